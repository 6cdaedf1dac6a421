// The status line is drawn on the console alone; row 24's texts go to both sides and
// whatever they covered is painted back when they go, unless a screen drawn since owns the
// row.
#include "doorkit/statusline.h"

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "doorkit/savedrows.h"
#include "platform/console.h"

namespace {

constexpr int16_t kWarningRow = kCallerRows;
constexpr int16_t kStatusRow = kScreenRows;
constexpr int16_t kChatHintColumn = 69;
// The field for the minutes left, right-aligned before "F10 To Chat".
constexpr int16_t kTimeLeftFirstColumn = 55;
constexpr int16_t kTimeLeftLastColumn = 67;
constexpr uint8_t kBoxVertical = 179;
constexpr uint8_t kStatusAttr = kLightGray << kAttrBackgroundShift | kBlack;
constexpr int16_t kTextColor = kLightGray;
constexpr int16_t kTextBackground = kBlack;

constexpr const char* kHelpRow =
    " F1 Back \xB3 F10, Alt-C Chat \xB3 Alt-H Hang Up \xB3 Up, Down 5 Minutes More, Less";

constexpr const char* kTimeWarning = "One minute of your time is left.";
constexpr const char* kIdleWarning = "Still there? Press a key, or the call ends in a minute.";

struct EndMessage {
  CallEndReason reason;
  const char* text;
};
constexpr EndMessage kEndMessages[] = {
    {CallEndReason::kTimeUp, "Your time for this call is up."},
    {CallEndReason::kIdle, "No key for too long: the call is ended."},
    {CallEndReason::kSysop, "The sysop has ended the call."},
};

struct StatusState {
  bool lineShown;
  bool helpShown;
  SavedRows underHelp;
  LimitDue warning;  // the warning standing on row 24, kNone for none
  Text warningText;
  int16_t warningColumn;
  SavedRows underWarning;
};

StatusState status;

Text Separator() {
  Text t(" ");
  t.Append(kBoxVertical).Append(' ');
  return t;
}

void DrawTimeLeft() {
  if (!status.lineShown || status.helpShown || !DoorTimeLimited()) return;
  const Text figure = DecimalText(DoorMinutesLeft()) + Text(" Min Left");
  Text field;
  while (field.size() + figure.size() < kTimeLeftLastColumn - kTimeLeftFirstColumn + 1) field.Append(' ');
  PutLocalText(kTimeLeftFirstColumn, kStatusRow, kStatusAttr, field + figure);
}

void TakeWarning() {
  if (status.warning == LimitDue::kNone) return;
  status.warning = LimitDue::kNone;
  // A screen drawn since then owns the row now.
  if (!dropInfo.ansiEnabled || !LocalRowShows(status.warningColumn, kWarningRow, status.warningText)) return;
  const CursorState cursor = SaveCursor();
  PaintRows(status.underWarning);
  RestoreCursor(cursor);
}

void ShowOnWarningRow(const Text& text) {
  status.warningText = text;
  status.warningColumn = static_cast<int16_t>((kMaxColumns - text.size()) / 2 + 1);
  const CursorState cursor = SaveCursor();
  SaveRows(status.underWarning, kWarningRow, kWarningRow);
  DoorGotoXY(1, kWarningRow);
  DoorColor(kLightGray, kBlack);
  DoorClearEol();
  DoorGotoXY(status.warningColumn, kWarningRow);
  DoorColor(kWhite, kRed);
  DoorWrite(text);
  RestoreCursor(cursor);
}

void ShowLine(const Text& text) {
  if (dropInfo.ansiEnabled) {
    ShowOnWarningRow(text);
  } else {
    DoorWrite(Text("\n\r") + text + Text("\n\r"));
  }
}

void ShowWarning(LimitDue warning) {
  TakeWarning();
  ShowLine(warning == LimitDue::kTimeWarning ? kTimeWarning : kIdleWarning);
  status.warning = warning;
}

}  // namespace

void StatusStartup() { status = StatusState{}; }

CallScreen StatusCallScreen() { return {StatusToggleHelp, StatusShowTimeLeft}; }

void DrawStatusLine() {
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConGotoXY(1, kStatusRow);
  ConTextColor(kBlack);
  ConTextBackground(kLightGray);

  Text tail = Separator();
  tail += "#";
  tail += DecimalText(dropInfo.userNumber);
  tail += Separator();
  tail += dropInfo.localMode ? Text("LOCAL") : DecimalText(dropInfo.shownRate);
  tail += " @ ";
  tail += DecimalText(dropInfo.comPort);
  tail += Separator();
  // The alias is cut so that the line ends before the next field: it never runs under
  // the time left or "F10 To Chat", nor wraps at the screen's last cell and scrolls it.
  const int room = (DoorTimeLimited() ? kTimeLeftFirstColumn : kChatHintColumn) - 1;
  Text alias = PrintableName(dropInfo.alias);
  alias.Truncate(room - Separator().size() - tail.size());
  Text line = Separator() + alias + tail;
  line.Truncate(room);

  ConWrite(line);
  ConClrEol();
  ConGotoXY(kChatHintColumn, kStatusRow);
  ConWrite("F10 To Chat");
  ConSetWindow(1, 1, kMaxColumns, kCallerRows);
  ConTextColor(kTextColor);
  ConTextBackground(kTextBackground);
  status.lineShown = true;
  DrawTimeLeft();
}

void StatusShowTimeLeft() {
  // More time from the sysop: the end is no longer a minute away.
  if (status.warning == LimitDue::kTimeWarning && DoorMinutesLeft() > 1) TakeWarning();
  DrawTimeLeft();
}

void StatusToggleHelp() {
  if (status.helpShown) {
    RestoreRowsLocally(status.underHelp);
    status.helpShown = false;
    DrawTimeLeft();
    return;
  }
  SaveRows(status.underHelp, kStatusRow, kStatusRow);
  Text row(kHelpRow);
  while (row.size() < kMaxColumns) row.Append(' ');
  PutLocalText(1, kStatusRow, kStatusAttr, row);
  status.helpShown = true;
}

void StatusFollow(const CallEvent& event) {
  if (event.kind == CallEventKind::kKey) TakeWarning();
  if (event.kind == CallEventKind::kWarning) ShowWarning(event.warning);
}

void StatusShowEndMessage(CallEndReason reason) {
  TakeWarning();
  for (const EndMessage& message : kEndMessages) {
    if (message.reason == reason) ShowLine(message.text);
  }
}

void StatusTakeOff() {
  const int x = ConWhereX();
  const int y = ConWhereY();
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConGotoXY(1, kStatusRow);
  ConClrEol();
  ConGotoXY(x, y);
  status.lineShown = false;
}
