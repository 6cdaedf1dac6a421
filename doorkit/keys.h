#pragma once
// Keys from both sides, the line watch, and opening the remote line.
#include <cstdint>

// The program's exit code when the caller's carrier is gone.
constexpr int kExitCarrierLost = 0;

bool OpenRemote();
uint8_t DoorReadKey();
bool DoorPollKey(uint8_t& key, bool& fromLocal);
bool PollRemoteByte(uint8_t& b);

// True when a remote caller's carrier is gone (never in local mode).
bool DoorCallerGone();
// The carrier half of the line watch, for long work that waits for no key (a screen file
// played out): a caller who is gone ends the program at once.
void DoorWatchCarrier();
// The line watch: every wait for a key makes it at each pass. With a remote caller whose
// carrier is gone it ends the program (not in local mode); then the time and idle limits.
void DoorWatchLine();

// The modules above the key input take part in its waits through hooks that their start-up
// fills in; a hook not filled in does nothing. The limits watch their clocks at each pass
// of the line watch and hear of every key taken; the sysop takes his keys after a local 0
// at a prompt, before the program sees them (true: taken, with nothing to return).
using LimitsHook = void (*)();
using TakeSysopKeyHook = bool (*)();
void DoorHookLimits(LimitsHook watchLimits, LimitsHook noteKey);
void DoorHookSysopKeys(TakeSysopKeyHook takeSysopKey);
