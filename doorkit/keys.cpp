// Keys from the caller and the sysop merged into one stream. In local mode the serial
// driver is never touched, so a local call leaves the BBS's port alone.
#include "doorkit/keys.h"

#include <cstdint>

#include "doorkit/dropinfo.h"
#include "doorkit/remotekeys.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/line_charset.h"
#include "platform/runtime.h"
#include "serial/comdrv.h"

namespace {

constexpr uint8_t kLineCodeDefault = 0;  // ComOpen sets 8N1 itself
constexpr uint8_t kOneStopBit = 1;
constexpr const char* kNoConsoleMessage = "Local call, but no console to play it on.  Aborting.";

void NoLimits() {}
bool NoSysopKey() { return false; }

struct KeysModule {
  LimitsHook watchLimits = NoLimits;
  LimitsHook noteKey = NoLimits;
  TakeSysopKeyHook takeSysopKey = NoSysopKey;
};

KeysModule keys;

// In local mode the port is never asked.
bool CallerKeyWaits() { return !dropInfo.localMode && RemoteKeyWaits(); }

// A local key, unless it starts a sysop key: that is taken and acted on, and 0 comes back
// with nothing to return.
bool TakeLocalKey(uint8_t& key) {
  key = LocalReadKey();
  return key != kKeyNone || !keys.takeSysopKey();
}

}  // namespace

bool OpenRemote() {
  if (dropInfo.localMode) {
    // Nobody could ever press a key: the call ends here instead of waiting for ever.
    if (LocalKeyboardPresent()) return true;
    ConNoticeLn(kNoConsoleMessage);
    return false;
  }
  uint16_t result = kComBadPort;
  ComSetBaud(dropInfo.baudRate);
  ComSetLine(kLineCodeDefault, kOneStopBit);
  ComOpen(dropInfo.comPort, result);
  if (result != kComOpened) return false;
  // Before anything is shown: the answer decides how every later byte is sent.
  if (dropInfo.ansiEnabled) LineCallerHasAnsi(dropInfo.comPort);
  return true;
}

uint8_t DoorReadKey() {
  for (;;) {
    while (!CallerKeyWaits() && !LocalKeyPressed()) DoorWatchLine();
    DoorWatchLine();  // a lost carrier ends the call even when a key waits
    keys.noteKey();
    // The caller's key comes before a waiting local key. His cursor and function keys
    // answer no prompt: each is dropped whole, its 0 and its scan code.
    if (CallerKeyWaits()) {
      const uint8_t key = RemoteReadKey();
      if (key != kKeyNone || !RemoteScanCodeOwed()) return key;
      RemoteReadKey();
      continue;
    }
    uint8_t key = 0;
    if (TakeLocalKey(key)) return key;
  }
}

bool DoorPollKey(uint8_t& key, bool& fromLocal) {
  fromLocal = false;
  if (dropInfo.localMode) {
    if (!LocalKeyPressed()) return false;
    key = LocalReadKey();
    fromLocal = true;
    keys.noteKey();
    return true;
  }
  // Look at both sides first and take from one only: a received byte that loses to a
  // local key stays in the ring for the next poll.
  bool remoteWaits = RemoteKeyWaits();
  bool localWaits = LocalKeyPressed();
  if (!localWaits && !remoteWaits) return false;
  keys.noteKey();
  if (localWaits) {
    key = LocalReadKey();
    fromLocal = true;
    return true;
  }
  key = RemoteReadKey();
  return true;
}

bool PollRemoteByte(uint8_t& b) {
  if (!RemoteKeyWaits()) return false;
  b = RemoteReadKey();
  return true;
}

bool DoorCallerGone() { return !dropInfo.localMode && !ComCarrier(); }

void DoorWatchCarrier() {
  if (DoorCallerGone()) Halt(kExitCarrierLost);
}

void DoorWatchLine() {
  DoorWatchCarrier();
  keys.watchLimits();
}

void DoorHookLimits(LimitsHook watchLimits, LimitsHook noteKey) {
  keys.watchLimits = watchLimits;
  keys.noteKey = noteKey;
}

void DoorHookSysopKeys(TakeSysopKeyHook takeSysopKey) { keys.takeSysopKey = takeSysopKey; }
