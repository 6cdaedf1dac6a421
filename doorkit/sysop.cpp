#include "doorkit/sysop.h"

#include "doorkit/chat.h"
#include "doorkit/keys.h"
#include "doorkit/limits.h"
#include "doorkit/savedrows.h"
#include "platform/keyboard.h"

namespace {

constexpr int32_t kMinutesPerKey = 5;
constexpr int16_t kStatusRow = 25;
constexpr int16_t kLastCallerRow = 24;
constexpr uint8_t kHelpAttr = kLightGray << 4 | kBlack;
constexpr const char* kHelpRow =
    " F1 Back \xB3 F10, Alt-C Chat \xB3 Alt-H Hang Up \xB3 Up, Down 5 Minutes More, Less";
constexpr const char* kHangUp = "The sysop has ended the call.";

struct SysopState {
  bool helpShown;
  SavedRows statusLine;
  SavedRows screen;  // kept during a chat from a prompt
};

SysopState sysop;

void ToggleHelp() {
  if (sysop.helpShown) {
    RestoreRowsLocally(sysop.statusLine);
    sysop.helpShown = false;
    DoorCoverStatusLine(false);
    return;
  }
  SaveRows(sysop.statusLine, kStatusRow, kStatusRow);
  DoorCoverStatusLine(true);
  Text row(kHelpRow);
  while (row.size() < kMaxColumns) row.Append(' ');
  PutLocalText(1, kStatusRow, kHelpAttr, row);
  sysop.helpShown = true;
}

bool IsSysopKey(uint8_t scan) {
  return scan == kScanF1 || scan == kScanAltH || scan == kScanUp || scan == kScanDown;
}

}  // namespace

bool IsChatKey(uint8_t scan) { return scan == kScanF10 || scan == kScanAltC; }

bool DoorSysopKey(uint8_t scan) {
  if (!IsSysopKey(scan)) return false;
  if (DoorCallEnding()) return true;
  switch (scan) {
    case kScanF1: ToggleHelp(); break;
    case kScanAltH: DoorEndCall(kHangUp);  // ends the program
    case kScanUp: DoorAddMinutes(kMinutesPerKey); break;
    default: DoorAddMinutes(-kMinutesPerKey); break;
  }
  return true;
}

bool DoorTakeSysopKey() {
  uint8_t scan = 0;
  if (!LocalPeekKey(scan)) return false;
  if (IsChatKey(scan)) {
    LocalReadKey();
    if (!DoorCallEnding() && !ChatOpen()) DoorChat();
    return true;
  }
  if (!IsSysopKey(scan)) return false;
  return DoorSysopKey(LocalReadKey());
}

void DoorChat() {
  SaveRows(sysop.screen, 1, kLastCallerRow);
  ChatScreen();
  RestoreRows(sysop.screen);
}

void DoorSysopStartup() {
  sysop = SysopState{};
  DoorHookSysopKeys(DoorTakeSysopKey);
  ChatHookSysopKeys(DoorSysopKey);
}
