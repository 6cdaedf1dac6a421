#pragma once
// Keys from both sides without waiting, the carrier watch, and opening the remote line.
// Waiting for a key is the call's one wait (doorkit/call.h).
#include <cstdint>

bool OpenRemote();
bool DoorPollKey(uint8_t& key, bool& fromLocal);

// True when a remote caller's carrier is gone (never in local mode).
bool DoorCallerGone();
// For long work that waits for no key (a screen file played out): a caller who is gone
// ends the program at once.
void DoorWatchCarrier();
