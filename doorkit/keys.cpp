// Keys from the caller and the sysop, looked at without waiting. In local mode the serial
// driver is never touched, so a local call leaves the BBS's port alone.
#include "doorkit/keys.h"

#include <cstdint>

#include "doorkit/dropinfo.h"
#include "doorkit/limits.h"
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

bool DoorPollKey(uint8_t& key, bool& fromLocal) {
  fromLocal = false;
  if (dropInfo.localMode) {
    if (!LocalKeyPressed()) return false;
    key = LocalReadKey();
    fromLocal = true;
    DoorNoteKey();
    return true;
  }
  // Look at both sides first and take from one only: a received byte that loses to a
  // local key stays in the ring for the next poll.
  bool remoteWaits = RemoteKeyWaits();
  bool localWaits = LocalKeyPressed();
  if (!localWaits && !remoteWaits) return false;
  DoorNoteKey();
  if (localWaits) {
    key = LocalReadKey();
    fromLocal = true;
    return true;
  }
  key = RemoteReadKey();
  return true;
}

bool DoorCallerGone() { return !dropInfo.localMode && !ComCarrier(); }

void DoorWatchCarrier() {
  if (DoorCallerGone()) Halt(kExitNormal);
}
