#include "platform/console.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/machine.h"

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kNarrowColumns = 40;
constexpr uint8_t kColorMask = 0x0F;
constexpr uint8_t kBlinkRequestMask = 0xF0;  // any bit above the 16 colours asks for blink
constexpr int kNoticeCapacity = 4096;

// Usable before ConStartup too: a runtime error report may come before the console starts.
// Screen row r (from 0) is held in cells[rowOf[r]].
constexpr std::array<uint8_t, kScreenRows> IdentityRows() {
  std::array<uint8_t, kScreenRows> rows{};
  for (int r = 0; r < kScreenRows; ++r) rows[r] = static_cast<uint8_t>(r);
  return rows;
}

struct ConsoleState {
  ConsoleCell cells[kScreenRows][kMaxColumns] = {};
  // Which row of storage each screen row is: a window as wide as the grid scrolls by
  // turning this map, so that no cell moves.
  std::array<uint8_t, kScreenRows> rowOf = IdentityRows();
  ConsoleWindow window = {1, 1, kMaxColumns, kScreenRows};
  int col = 1;  // absolute cursor position, from 1; always on the screen
  int row = 1;
  uint8_t attr = kAttrNormal;
  int mode = kMode80Color;
  int columns = kMaxColumns;
  uint32_t generation = 0;
  int bellCount = 0;
  char notices[kNoticeCapacity] = {};
  int noticeLength = 0;
};

ConsoleState con;

ConsoleWindow WholeScreen() {
  return {1, 1, static_cast<uint8_t>(con.columns), static_cast<uint8_t>(kScreenRows)};
}

// Every visible change goes through here: the view redraws on a new generation, and the
// machine must not put a program to sleep that is busy drawing.
void Changed() {
  ++con.generation;
  MachineNoteActivity();
}

ConsoleCell& Cell(int col, int row) { return con.cells[con.rowOf[row - 1]][col - 1]; }

void BlankCells(int row, int left, int right) {
  std::fill(&Cell(left, row), &Cell(right, row) + 1, ConsoleCell{kBlank, con.attr});
}

bool WindowIsFullWidth() { return con.window.left == 1 && con.window.right == kMaxColumns; }

// Moves the window's part of count rows from row from to row to, one block per row.
void MoveRowParts(int from, int to, int count) {
  const ConsoleWindow& w = con.window;
  const size_t width = sizeof(ConsoleCell) * (w.right - w.left + 1);
  if (to < from) {
    for (int i = 0; i < count; ++i) std::memmove(&Cell(w.left, to + i), &Cell(w.left, from + i), width);
  } else {
    for (int i = count - 1; i >= 0; --i) std::memmove(&Cell(w.left, to + i), &Cell(w.left, from + i), width);
  }
}

// Moves the window's rows below first one row up over it; the bottom row becomes blank.
// Whole rows move by turning the row map: the row that leaves at the top comes back,
// blanked, at the bottom.
void ShiftUp(int first) {
  const int bottom = con.window.bottom;
  if (WindowIsFullWidth()) {
    std::rotate(&con.rowOf[first - 1], &con.rowOf[first], &con.rowOf[bottom - 1] + 1);
  } else {
    MoveRowParts(first + 1, first, bottom - first);
  }
  BlankCells(bottom, con.window.left, con.window.right);
}

// Moves the window's rows from first down by one; the bottom row is lost, first becomes blank.
void ShiftDown(int first) {
  const int bottom = con.window.bottom;
  if (WindowIsFullWidth()) {
    std::rotate(&con.rowOf[first - 1], &con.rowOf[bottom - 1], &con.rowOf[bottom - 1] + 1);
  } else {
    MoveRowParts(first, first + 1, bottom - first);
  }
  BlankCells(first, con.window.left, con.window.right);
}

bool CursorRowInWindow() { return con.row >= con.window.top && con.row <= con.window.bottom; }

void NextRow() {
  if (con.row >= con.window.bottom) {
    con.row = con.window.bottom;
    ShiftUp(con.window.top);
  } else {
    ++con.row;
  }
}

void PutGlyph(uint8_t ch) {
  Cell(con.col, con.row) = {ch, con.attr};
  if (con.col >= con.window.right) {
    con.col = con.window.left;
    NextRow();
  } else {
    ++con.col;
  }
}

// Cells from the cursor to the window's right edge. A cursor at or past the edge (a window
// put back around it) has room for one, and wraps after it, as PutGlyph does.
size_t RoomInRow() { return static_cast<size_t>(std::max(1, con.window.right - con.col + 1)); }

// Glyphs into the cursor's row from the cursor on; the cursor stays.
void PutCells(std::span<const uint8_t> glyphs) {
  ConsoleCell* at = &Cell(con.col, con.row);
  const uint8_t attr = con.attr;
  for (size_t i = 0; i < glyphs.size(); ++i) at[i] = {glyphs[i], attr};
}

// The last of a run, which fits in the cursor's row: the cursor goes after it, and the run
// makes one change.
void EndRun(std::span<const uint8_t> glyphs) {
  PutCells(glyphs);
  con.col += static_cast<int>(glyphs.size());
  Changed();
}

// A run that reaches the window's edge: rows filled to the edge, each followed by the wrap,
// then the rest. Kept out of line, so that the usual run, inside one row, does not pay for
// the registers the wrap's scrolling needs.
[[gnu::noinline]] void WriteWrappingRun(std::span<const uint8_t> glyphs) {
  for (size_t room = RoomInRow(); glyphs.size() >= room; room = RoomInRow()) {
    PutCells(glyphs.first(room));
    glyphs = glyphs.subspan(room);
    con.col = con.window.left;
    NextRow();
  }
  EndRun(glyphs);
}

bool IsTeletypeControl(uint8_t ch) {
  return ch == kCarriageReturn || ch == kLineFeed || ch == kBackspace || ch == kBell;
}

bool ValidWindow(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= con.columns && bottom <= kScreenRows && left <= right &&
         top <= bottom;
}

void ClearScreen() {
  for (int row = 1; row <= kScreenRows; ++row) BlankCells(row, 1, kMaxColumns);
}

void AppendNotice(std::string_view bytes) {
  for (char c : bytes) {
    if (con.noticeLength == kNoticeCapacity) return;
    con.notices[con.noticeLength++] = c;
  }
}

void ConLineEnd() {
  ConWriteChar(kCarriageReturn);
  ConWriteChar(kLineFeed);
}

}  // namespace

void ConStartup() {
  // The generation only grows, so that a view never mistakes a reset console for one it drew.
  const uint32_t generation = con.generation;
  con.columns = kMaxColumns;
  con.mode = kMode80Color;
  con.attr = kAttrNormal;
  con.window = WholeScreen();
  con.col = 1;
  con.row = 1;
  con.bellCount = 0;
  con.noticeLength = 0;
  ClearScreen();
  con.generation = generation;
  Changed();
}

void ConWriteChar(uint8_t ch) {
  switch (ch) {
    case kCarriageReturn:
      con.col = con.window.left;
      break;
    case kLineFeed:
      NextRow();
      break;
    case kBackspace:
      if (con.col > con.window.left) --con.col;
      break;
    case kBell:
      ++con.bellCount;
      break;
    default:
      PutGlyph(ch);
      break;
  }
  Changed();
}

void ConWriteRun(std::span<const uint8_t> glyphs) {
  if (glyphs.empty()) return;
  if (glyphs.size() >= RoomInRow()) {
    WriteWrappingRun(glyphs);
  } else {
    EndRun(glyphs);
  }
}

// The glyphs between teletype controls go in as runs.
void ConWrite(const Text& text) {
  const std::span<const uint8_t> bytes = text.bytes();
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = std::find_if(bytes.begin() + at, bytes.end(), IsTeletypeControl) - bytes.begin();
    ConWriteRun(bytes.subspan(at, end - at));
    if (end < bytes.size()) ConWriteChar(bytes[end]);
    at = end + 1;
  }
}

void ConWriteLn(const Text& text) {
  ConWrite(text);
  ConLineEnd();
}

void ConNotice(const Text& text) {
  ConWrite(text);
  AppendNotice(text.view());
}

void ConNoticeLn(const Text& text) {
  ConWriteLn(text);
  AppendNotice(text.view());
  AppendNotice("\r\n");
}

int ConWhereX() { return con.col - con.window.left + 1; }
int ConWhereY() { return con.row - con.window.top + 1; }

void ConGotoXY(int x, int y) {
  const int width = con.window.right - con.window.left + 1;
  const int height = con.window.bottom - con.window.top + 1;
  if (x < 1 || x > width || y < 1 || y > height) return;
  con.col = con.window.left + x - 1;
  con.row = con.window.top + y - 1;
  Changed();
}

ConsoleWindow ConGetWindow() { return con.window; }

void ConRestoreWindow(ConsoleWindow window) {
  // Corners saved before a switch to 40 columns no longer fit; keeping them would let
  // later writes land off the grid.
  if (!ValidWindow(window.left, window.top, window.right, window.bottom)) return;
  con.window = window;
  Changed();
}

void ConSetWindow(int left, int top, int right, int bottom) {
  if (!ValidWindow(left, top, right, bottom)) return;
  con.window = {static_cast<uint8_t>(left), static_cast<uint8_t>(top), static_cast<uint8_t>(right),
                static_cast<uint8_t>(bottom)};
  con.col = left;
  con.row = top;
  Changed();
}

void ConClrScr() {
  for (int row = con.window.top; row <= con.window.bottom; ++row) {
    BlankCells(row, con.window.left, con.window.right);
  }
  con.col = con.window.left;
  con.row = con.window.top;
  Changed();
}

void ConClrEol() {
  if (!CursorRowInWindow()) return;
  BlankCells(con.row, con.col, con.window.right);
  Changed();
}

void ConInsLine() {
  if (!CursorRowInWindow()) return;
  ShiftDown(con.row);
  Changed();
}

void ConDelLine() {
  if (!CursorRowInWindow()) return;
  ShiftUp(con.row);
  Changed();
}

void ConTextColor(int foreground) {
  const auto color = static_cast<uint8_t>(foreground);
  uint8_t attr = static_cast<uint8_t>((con.attr & kAttrBackgroundMask) | (color & kColorMask));
  if ((color & kBlinkRequestMask) != 0) attr |= kAttrBlink;
  ConSetAttr(attr);
}

void ConTextBackground(int background) {
  const auto color = static_cast<uint8_t>(background);
  const auto bits = static_cast<uint8_t>((color << kAttrBackgroundShift) & kAttrBackgroundMask);
  ConSetAttr(static_cast<uint8_t>((con.attr & ~kAttrBackgroundMask) | bits));
}

uint8_t ConGetAttr() { return con.attr; }

void ConSetAttr(uint8_t attr) {
  con.attr = attr;
  Changed();
}

void ConTextMode(int mode) {
  if (mode < kMode40Mono || mode > kMode80Color) return;
  con.mode = mode;
  con.columns = mode <= kMode40Color ? kNarrowColumns : kMaxColumns;
  con.window = WholeScreen();
  con.attr = kAttrNormal;
  ClearScreen();
  con.col = 1;
  con.row = 1;
  Changed();
}

int ConColumns() { return con.columns; }
int ConMode() { return con.mode; }

ConsoleCell ConCellAt(int col, int row) {
  if (col < 1 || col > con.columns || row < 1 || row > kScreenRows) return {kBlank, kAttrNormal};
  return Cell(col, row);
}

void ConPutCell(int col, int row, ConsoleCell cell) {
  if (col < 1 || col > con.columns || row < 1 || row > kScreenRows) return;
  ConsoleCell& at = Cell(col, row);
  if (at.ch == cell.ch && at.attr == cell.attr) return;  // no change to show
  at = cell;
  Changed();
}

int ConCursorColumn() { return con.col; }
int ConCursorRow() { return con.row; }
uint32_t ConGeneration() { return con.generation; }
int ConBellCount() { return con.bellCount; }

void ConWriteNoticesToLog() {
  // One log line per notice line; a notice without a line end (a drop file's) is a line too.
  std::string_view rest(con.notices, static_cast<size_t>(con.noticeLength));
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    LogMessage(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  con.noticeLength = 0;
}
