// Saved rows are painted back with the door's own output, so the caller's screen and the
// colour memory move together; the console's cells are then put back exactly, since a
// glyph or the window's last cell cannot go through teletype output unchanged.
#include "doorkit/savedrows.h"

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kBackgroundBits = 0x07;
constexpr int16_t kLastWindowRow = kScreenRows - 1;  // its last cell would scroll the window

const ConsoleCell& SavedCell(const SavedRows& saved, int16_t col, int16_t row) {
  return saved.cells[row - 1][col - 1];
}

bool IsPlainBlank(ConsoleCell cell) { return cell.ch == kBlank && cell.attr == kAttrNormal; }

int16_t Foreground(uint8_t attr) {
  const auto color = static_cast<int16_t>(attr & (kAttrForegroundMask | kAttrBright));
  return (attr & kAttrBlink) != 0 ? static_cast<int16_t>(color + kBlinkOffset) : color;
}

int16_t Background(uint8_t attr) { return static_cast<int16_t>(attr >> kAttrBackgroundShift & kBackgroundBits); }

uint8_t ShownToCaller(uint8_t ch) { return IsControlByte(ch) ? kBlank : ch; }

// The last column of the row that is not a plain blank; 0 when the row is empty.
int16_t LastFilledColumn(const SavedRows& saved, int16_t row) {
  for (auto col = static_cast<int16_t>(kMaxColumns); col >= 1; --col) {
    if (!IsPlainBlank(SavedCell(saved, col, row))) return col;
  }
  return 0;
}

void PaintRow(const SavedRows& saved, int16_t row) {
  int16_t last = LastFilledColumn(saved, row);
  const bool full = last == kMaxColumns;
  if (full && row >= kLastWindowRow) last = kMaxColumns - 1;
  DoorGotoXY(1, row);
  int16_t col = 1;
  while (col <= last) {
    const uint8_t attr = SavedCell(saved, col, row).attr;
    Text run;
    for (; col <= last && SavedCell(saved, col, row).attr == attr; ++col) {
      run.Append(ShownToCaller(SavedCell(saved, col, row).ch));
    }
    DoorColor(Foreground(attr), Background(attr));
    DoorWrite(run);
  }
  if (full) return;
  DoorColor(kLightGray, kBlack);
  DoorClearEol();
}

void PutCellsLocally(const SavedRows& saved) {
  for (int16_t row = saved.first; row <= saved.last; ++row) {
    for (int16_t col = 1; col <= kMaxColumns; ++col) ConPutCell(col, row, SavedCell(saved, col, row));
  }
}

}  // namespace

CursorState SaveCursor() {
  return {static_cast<int16_t>(ConWhereX()), static_cast<int16_t>(ConWhereY()), ConGetAttr(),
          DoorOutput().lineCounter};
}

void RestoreCursor(const CursorState& cursor) {
  if (dropInfo.ansiEnabled) {
    DoorGotoXY(cursor.column, cursor.row);
    DoorColor(Foreground(cursor.attr), Background(cursor.attr));
  }
  ConGotoXY(cursor.column, cursor.row);
  ConSetAttr(cursor.attr);
  DoorSetLineCounter(cursor.lineCounter);
}

void SaveRows(SavedRows& saved, int16_t first, int16_t last) {
  saved.first = first;
  saved.last = last;
  for (int16_t row = first; row <= last; ++row) {
    for (int16_t col = 1; col <= kMaxColumns; ++col) saved.cells[row - 1][col - 1] = ConCellAt(col, row);
  }
  saved.cursor = SaveCursor();
}

void PaintRows(const SavedRows& saved) {
  if (dropInfo.ansiEnabled) {
    for (int16_t row = saved.first; row <= saved.last; ++row) PaintRow(saved, row);
  }
  PutCellsLocally(saved);
}

void RestoreRows(const SavedRows& saved) {
  PaintRows(saved);
  RestoreCursor(saved.cursor);
}

void RestoreRowsLocally(const SavedRows& saved) { PutCellsLocally(saved); }

void PutLocalText(int16_t col, int16_t row, uint8_t attr, const Text& text) {
  for (int i = 0; i < text.size(); ++i) ConPutCell(col + i, row, {text[i], attr});
}

bool LocalRowShows(int16_t col, int16_t row, const Text& text) {
  for (int i = 0; i < text.size(); ++i) {
    if (ConCellAt(col + i, row).ch != text[i]) return false;
  }
  return true;
}
