/*
 * Checks the text console by driving its free functions and reading cells, cursor, window and
 * attribute back, then checks the conversion between CP437 bytes and Unicode. The console is one
 * shared state with no handle, so the fixture starts it anew for each test. Most window tests fill
 * the screen with a letter per row, choose a window, run one operation and compare the rows inside
 * and outside it. ConGotoXY, ConWhereX and ConWhereY count from the window's corner, while
 * ConCellAt, ConCursorColumn and ConCursorRow count from the screen's, so expected values are
 * often converted between the two. The generation counter is checked for change, not for its size.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "tests/support/console_snapshot.h"
#include "tests/support/scratch_log.h"

namespace {

// The window most cases use: 21 columns by 6 rows, away from every screen edge.
constexpr ConsoleWindow kBox = {10, 5, 30, 10};
constexpr uint8_t kBlankAttr = 0x4F;  // white on red: blanks made by an operation show it

// Turns a case's name into the test's name. GoogleTest accepts letters, digits and underscores
// there and needs names to be unique within a suite, so the case names have no spaces.
template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// Row 1 gives 'A' and row 25 gives 'Y'. One capital letter per row works while the screen has no
// more than 26 rows.
char LetterOf(int row) { return static_cast<char>('A' + row - 1); }

// Row r holds its letter in columns 1-79 (column 80 would wrap the bottom row).
void FillScreen() {
  // The whole screen must be the window first, or the row numbers below would count from the top
  // of an older window and the text would wrap at its edge.
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  ConSetAttr(kAttrNormal);
  for (int row = 1; row <= kScreenRows; ++row) {
    ConGotoXY(1, row);
    for (int col = 1; col < kMaxColumns; ++col) ConWriteChar(static_cast<uint8_t>(LetterOf(row)));
  }
}

// Takes absolute columns, both included. When right is less than left the result is empty, which
// ExpectRows relies on for windows that touch the left edge.
std::string RowText(int row, int left, int right) {
  std::string out;
  for (int col = left; col <= right; ++col) out += static_cast<char>(ConCellAt(col, row).ch);
  return out;
}

// Call this after FillScreen: the letters then keep kAttrNormal, and blanks made later stand out
// by kBlankAttr. Setting the window also moves the cursor to its top left corner.
void UseWindow(const ConsoleWindow& w) {
  ConSetWindow(w.left, w.top, w.right, w.bottom);
  ConSetAttr(kBlankAttr);
}

void UseBox() { UseWindow(kBox); }

// inside: for each row of window w, the letter of the row whose cells it holds now (' ':
// blanked in the current attribute). Outside the window every row must keep its own
// letter (FillScreen leaves column 80 blank).
void ExpectRows(const ConsoleWindow& w, const std::string& inside) {
  const int width = w.right - w.left + 1;
  // Column 80 was never filled, so for a window that reaches it the text comparison stops at 79; a
  // row of letters would otherwise fail on its last cell.
  const int lastFilled = w.right == kMaxColumns ? kMaxColumns - 1 : w.right;
  for (int row = 1; row <= kScreenRows; ++row) {
    const bool inWindow = row >= w.top && row <= w.bottom;
    // inside is indexed from the window's top: in kBox, screen row 6 reads inside[1]. It must
    // therefore hold at least as many characters as the window has rows.
    const char mid = inWindow ? inside[static_cast<size_t>(row - w.top)] : LetterOf(row);
    EXPECT_EQ(RowText(row, 1, w.left - 1), std::string(w.left - 1u, LetterOf(row))) << "row " << row;
    EXPECT_EQ(RowText(row, w.left, lastFilled), std::string(static_cast<size_t>(lastFilled - w.left + 1), mid))
        << "row " << row;
    // A window ending at column 79 passes this test too, but then both strings are empty, since 80
    // - 1 - 79 is 0.
    if (w.right < kMaxColumns) {
      EXPECT_EQ(RowText(row, w.right + 1, kMaxColumns - 1),
                std::string(static_cast<size_t>(kMaxColumns - 1 - w.right), LetterOf(row)))
          << "row " << row;
    }
    // A space alone does not prove that the operation blanked the row in the right colour, so the
    // attribute is checked at both ends. The right end is the window's real edge, which takes in
    // column 80 where the text check left it out.
    if (inWindow && mid == ' ') {
      EXPECT_EQ(ConCellAt(w.left, row).attr, kBlankAttr) << "row " << row;
      EXPECT_EQ(ConCellAt(w.left + width - 1, row).attr, kBlankAttr) << "row " << row;
    }
  }
}

void ExpectBoxRows(const std::string& inside) { ExpectRows(kBox, inside); }

class ConsoleTest : public ::testing::Test {
 protected:
  // Cells, cursor, window and bell count would otherwise carry over from the test before, and the
  // cases expect to start from a fresh console.
  void SetUp() override {
    MachineReset();
    ConStartup();
  }
};

TEST_F(ConsoleTest, StartsBlankInNormalAttribute) {
  EXPECT_EQ(ConColumns(), kMaxColumns);
  EXPECT_EQ(ConMode(), kMode80Color);
  EXPECT_EQ(ConGetAttr(), kAttrNormal);
  EXPECT_EQ(ConCursorColumn(), 1);
  EXPECT_EQ(ConCursorRow(), 1);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kMaxColumns; ++col) {
      EXPECT_EQ(ConCellAt(col, row).ch, ' ');
      EXPECT_EQ(ConCellAt(col, row).attr, kAttrNormal);
    }
  }
}

// op is a std::function, so a case can hold a console function or a lambda. inside has six
// characters, one for each row of kBox from the top down.
struct RowCase {
  const char* name;
  int cursorRow;  // window-relative
  std::function<void()> op;
  const char* inside;
};

class ConsoleRowTest : public ConsoleTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ConsoleRowTest, MovesRowsInsideTheWindowOnly) {
  FillScreen();
  UseBox();
  // Column 7 is away from the window's left edge, so an operation that moved cells only from the
  // cursor onwards would leave part of a row behind and fail.
  ConGotoXY(7, GetParam().cursorRow);
  GetParam().op();
  ExpectBoxRows(GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleRowTest,
    ::testing::Values(
        RowCase{"InsertAtTop", 1, ConInsLine, " EFGHI"}, RowCase{"InsertInside", 2, ConInsLine, "E FGHI"},
        RowCase{"InsertAtBottom", 6, ConInsLine, "EFGHI "}, RowCase{"DeleteAtTop", 1, ConDelLine, "FGHIJ "},
        RowCase{"DeleteInside", 2, ConDelLine, "EGHIJ "}, RowCase{"DeleteAtBottom", 6, ConDelLine, "EFGHI "},
        RowCase{"LineFeedAtBottomScrolls", 6, [] { ConWriteChar('\n'); }, "FGHIJ "},
        RowCase{"LineFeedAboveBottomMovesOnly", 5, [] { ConWriteChar('\n'); }, "EFGHIJ"},
        RowCase{"ClearWindow", 3, ConClrScr, "      "}),
    NameOf<RowCase>);

struct WindowRowCase {
  const char* name;
  ConsoleWindow window;
  int cursorRow;  // window-relative
  void (*op)();
  const char* inside;  // one letter per window row, from the top
};

class ConsoleWindowRowTest : public ConsoleTest, public ::testing::WithParamInterface<WindowRowCase> {};

// Windows as wide as the grid move their rows as one block, narrower ones row by row: both
// keep every row outside the window.
TEST_P(ConsoleWindowRowTest, MovesWholeRowsOfTheWindowOnly) {
  const WindowRowCase& c = GetParam();
  FillScreen();
  UseWindow(c.window);
  ConGotoXY(1, c.cursorRow);
  c.op();
  ExpectRows(c.window, c.inside);
}

// FillScreen leaves C to G in rows 3 to 7, so scrolling this band once drops C and gives "DEFG ".
constexpr ConsoleWindow kFullWidthBand = {1, 3, kMaxColumns, 7};
// Differs from kFullWidthBand only by leaving out column 80, so both expect the same letters for
// the same operation.
constexpr ConsoleWindow kLeftPart = {1, 3, 79, 7};
constexpr ConsoleWindow kWholeScreen = {1, 1, kMaxColumns, kScreenRows};

// op in WindowRowCase is a plain function pointer without arguments, so the byte to write is fixed
// here.
void LineFeed() { ConWriteChar('\n'); }

INSTANTIATE_TEST_SUITE_P(
    Windows, ConsoleWindowRowTest,
    ::testing::Values(WindowRowCase{"BandScrolls", kFullWidthBand, 5, LineFeed, "DEFG "},
                      WindowRowCase{"BandInsertsInside", kFullWidthBand, 2, ConInsLine, "C DEF"},
                      WindowRowCase{"BandDeletesAtTop", kFullWidthBand, 1, ConDelLine, "DEFG "},
                      WindowRowCase{"LeftPartScrolls", kLeftPart, 5, LineFeed, "DEFG "},
                      WindowRowCase{"LeftPartInsertsAtTop", kLeftPart, 1, ConInsLine, " CDEF"},
                      WindowRowCase{"WholeScreenScrolls", kWholeScreen, kScreenRows, LineFeed,
                                    "BCDEFGHIJKLMNOPQRSTUVWXY "},
                      WindowRowCase{"WholeScreenInsertsAtTop", kWholeScreen, 1, ConInsLine,
                                    " ABCDEFGHIJKLMNOPQRSTUVWX"},
                      WindowRowCase{"WholeScreenDeletesAtBottom", kWholeScreen, kScreenRows, ConDelLine,
                                    "ABCDEFGHIJKLMNOPQRSTUVWX "}),
    NameOf<WindowRowCase>);

// The cursor is first moved away from the corner, since UseBox already leaves it there and the
// test would otherwise prove nothing. Home means window position 1,1, which is column 10, row 5 of
// the screen.
TEST_F(ConsoleTest, ClearScreenHomesCursor) {
  UseBox();
  ConGotoXY(5, 4);
  ConClrScr();
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 1);
  EXPECT_EQ(ConCursorColumn(), kBox.left);
  EXPECT_EQ(ConCursorRow(), kBox.top);
}

TEST_F(ConsoleTest, ClearToEndOfLineInCurrentAttributeToWindowEdge) {
  FillScreen();
  UseBox();
  ConGotoXY(5, 2);
  ConClrEol();
  // Window position 5,2 is screen column 14, row 6, the row of F. Columns 14 to 30 must turn
  // blank, while 13 and 31, the cells just outside that range, keep their letter.
  const int row = kBox.top + 1;
  const int cursorCol = kBox.left + 4;
  EXPECT_EQ(RowText(row, 1, cursorCol - 1), std::string(static_cast<size_t>(cursorCol - 1), 'F'));
  EXPECT_EQ(RowText(row, cursorCol, kBox.right),
            std::string(static_cast<size_t>(kBox.right - cursorCol + 1), ' '));
  EXPECT_EQ(ConCellAt(kBox.right + 1, row).ch, 'F');
  for (int col = cursorCol; col <= kBox.right; ++col) EXPECT_EQ(ConCellAt(col, row).attr, kBlankAttr);
  EXPECT_EQ(ConCellAt(cursorCol - 1, row).attr, kAttrNormal);
  // Clearing to the end of the line must leave the cursor where it was, unlike ConClrScr.
  EXPECT_EQ(ConWhereX(), 5);
  EXPECT_EQ(ConWhereY(), 2);
}

struct Placed {
  int col, row;  // absolute
  char ch;
};

// x, y, endX and endY count from the window's corner, but the places in cells are absolute. bytes
// is a C string, so a case cannot write a zero byte. bells is the total since the fixture's reset.
struct WriteCase {
  const char* name;
  int x, y;  // window-relative start
  const char* bytes;
  std::vector<Placed> cells;
  int endX, endY;
  int bells;
};

class ConsoleWriteTest : public ConsoleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ConsoleWriteTest, TeletypeInWindow) {
  const WriteCase& c = GetParam();
  UseBox();
  // Paints the box in kBlankAttr. The cells listed as ' ' are never written by their case, or come
  // from scrolling, yet the loop below expects that attribute in them as well.
  ConClrScr();
  ConGotoXY(c.x, c.y);
  ConWrite(Text(c.bytes));
  for (const Placed& p : c.cells) {
    EXPECT_EQ(ConCellAt(p.col, p.row).ch, p.ch) << p.col << "," << p.row;
    EXPECT_EQ(ConCellAt(p.col, p.row).attr, kBlankAttr) << p.col << "," << p.row;
  }
  EXPECT_EQ(ConWhereX(), c.endX);
  EXPECT_EQ(ConWhereY(), c.endY);
  EXPECT_EQ(ConBellCount(), c.bells);
}

// WrapsAtRightEdge starts at window column 20, screen column 29: a lands in 29, b in 30, and c
// wraps to column 10 of row 6, leaving the cursor at 2,2. In WrapAtBottomRightScrolls, x is
// written at 30,10 and the wrap scrolls it up to 30,9 before y lands at 10,10. A line feed alone
// keeps the column, so "\r\n" is needed to reach the start of the next line.
INSTANTIATE_TEST_SUITE_P(
    Writes, ConsoleWriteTest,
    ::testing::Values(
        WriteCase{"WrapsAtRightEdge", 20, 1, "abc", {{29, 5, 'a'}, {30, 5, 'b'}, {10, 6, 'c'}}, 2, 2, 0},
        WriteCase{
            "WrapAtBottomRightScrolls", 21, 6, "xy", {{30, 9, 'x'}, {10, 10, 'y'}, {30, 10, ' '}}, 2, 6, 0},
        WriteCase{"CarriageReturnToLeftColumn", 15, 3, "\r", {}, 1, 3, 0},
        WriteCase{"LineFeedKeepsColumn", 15, 3, "\n", {}, 15, 4, 0},
        WriteCase{"LineEnd", 15, 3, "\r\n", {}, 1, 4, 0},
        WriteCase{"BackspaceDoesNotErase", 1, 2, "ab\b", {{10, 6, 'a'}, {11, 6, 'b'}}, 2, 2, 0},
        WriteCase{"BackspaceStopsAtLeftEdge", 1, 2, "\b\b", {}, 1, 2, 0},
        WriteCase{"BackspaceThenOverwrite", 3, 1, "\bz", {{11, 5, 'z'}}, 3, 1, 0},
        WriteCase{"BellMovesNothing", 4, 4, "\a\a", {{13, 8, ' '}}, 4, 4, 2},
        WriteCase{"ControlCodesAreGlyphs",
                  1,
                  1,
                  "\x1b\x01\x0c",
                  {{10, 5, 0x1b}, {11, 5, 0x01}, {12, 5, 0x0c}},
                  4,
                  1,
                  0}),
    NameOf<WriteCase>);

TEST_F(ConsoleTest, WriteLnEndsTheLine) {
  UseBox();
  ConWriteLn("hi");
  // The text starts at the window's corner because UseBox put the cursor there; the line end then
  // returns to the window's left column, not the screen's.
  EXPECT_EQ(RowText(kBox.top, kBox.left, kBox.left + 1), "hi");
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 2);
}

struct GotoCase {
  int x, y;
  bool moves;
};

class ConsoleGotoTest : public ConsoleTest, public ::testing::WithParamInterface<GotoCase> {};

TEST_P(ConsoleGotoTest, OutsideWindowIgnored) {
  UseBox();
  // Gives a known place to fall back to. No case aims at 3,2, so an ignored move and an accepted
  // one end differently.
  ConGotoXY(3, 2);
  ConGotoXY(GetParam().x, GetParam().y);
  EXPECT_EQ(ConWhereX(), GetParam().moves ? GetParam().x : 3);
  EXPECT_EQ(ConWhereY(), GetParam().moves ? GetParam().y : 2);
}

// kBox is 21 columns by 6 rows, so 22 and 7 are the first values past it and 0 the first before
// it. The accepted moves are to its two opposite corners, 1,1 and 21,6.
INSTANTIATE_TEST_SUITE_P(Gotos, ConsoleGotoTest,
                         ::testing::Values(GotoCase{0, 1, false}, GotoCase{1, 0, false},
                                           GotoCase{22, 1, false}, GotoCase{1, 7, false},
                                           GotoCase{-1, -1, false}, GotoCase{1, 1, true},
                                           GotoCase{21, 6, true}));

TEST_F(ConsoleTest, SetWindowHomesCursorAndRestoreKeepsIt) {
  UseBox();
  EXPECT_EQ(ConCursorColumn(), kBox.left);
  EXPECT_EQ(ConCursorRow(), kBox.top);
  ConGotoXY(5, 3);
  const ConsoleWindow saved = ConGetWindow();
  ConSetWindow(1, 1, kMaxColumns, kScreenRows);
  // Column 40, row 20 lies outside kBox. Restoring the window must leave the cursor there, so a
  // restored window does not guarantee that the cursor is inside it.
  ConGotoXY(40, 20);
  ConRestoreWindow(saved);
  const ConsoleWindow now = ConGetWindow();
  EXPECT_EQ(now.left, kBox.left);
  EXPECT_EQ(now.top, kBox.top);
  EXPECT_EQ(now.right, kBox.right);
  EXPECT_EQ(now.bottom, kBox.bottom);
  EXPECT_EQ(ConCursorColumn(), 40);
  EXPECT_EQ(ConCursorRow(), 20);
}

// The fields are int, but ConsoleWindow takes uint8_t, so a case must stay within 0 to 255 or the
// cast for ConRestoreWindow would turn it into another number.
struct WindowCase {
  int left, top, right, bottom;
};

class ConsoleBadWindowTest : public ConsoleTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ConsoleBadWindowTest, Ignored) {
  UseBox();
  // An accepted ConSetWindow would move the cursor to its corner. Finding it still at 4,4 shows
  // that the refused call had no side effect.
  ConGotoXY(4, 4);
  const WindowCase& w = GetParam();
  ConSetWindow(w.left, w.top, w.right, w.bottom);
  ConRestoreWindow({static_cast<uint8_t>(w.left), static_cast<uint8_t>(w.top), static_cast<uint8_t>(w.right),
                    static_cast<uint8_t>(w.bottom)});
  EXPECT_EQ(ConGetWindow().left, kBox.left);
  EXPECT_EQ(ConGetWindow().bottom, kBox.bottom);
  EXPECT_EQ(ConWhereX(), 4);
  EXPECT_EQ(ConWhereY(), 4);
}

// Each case breaks one rule: left or top below 1, right past 80, bottom past 25, left beyond
// right, or top beyond bottom.
INSTANTIATE_TEST_SUITE_P(Windows, ConsoleBadWindowTest,
                         ::testing::Values(WindowCase{0, 1, 10, 10}, WindowCase{1, 0, 10, 10},
                                           WindowCase{1, 1, 81, 10}, WindowCase{1, 1, 10, 26},
                                           WindowCase{10, 1, 5, 10}, WindowCase{1, 10, 80, 5}));

// foreground picks the call to test, and value is its argument. A text colour may carry
// kBlinkOffset on top of the colour.
struct ColorCase {
  uint8_t start;
  bool foreground;
  int value;
  uint8_t expected;
};

class ConsoleColorTest : public ConsoleTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ConsoleColorTest, SetsItsBitsOnly) {
  const ColorCase& c = GetParam();
  ConSetAttr(c.start);
  if (c.foreground) {
    ConTextColor(c.value);
  } else {
    ConTextBackground(c.value);
  }
  EXPECT_EQ(ConGetAttr(), c.expected);
}

// The low four bits are the text colour, bits 4 to 6 the background and bit 7 blink. Yellow on
// 0x17 replaces the low digit and gives 0x1E. Green on 0x94 gives 0x12, because setting a text
// colour without the offset also clears blink. A cyan background on 0x8E gives 0xBE, because
// setting the background leaves blink alone.
INSTANTIATE_TEST_SUITE_P(
    Colors, ConsoleColorTest,
    ::testing::Values(ColorCase{0x17, true, kYellow, 0x1E}, ColorCase{0x10, true, kRed + kBlinkOffset, 0x94},
                      ColorCase{0x94, true, kGreen, 0x12}, ColorCase{0x00, true, kWhite + kBlinkOffset, 0x8F},
                      ColorCase{0x8E, false, kCyan, 0xBE}, ColorCase{0x07, false, kLightGray, 0x77},
                      ColorCase{0xFF, false, kBlack, 0x8F}));

struct ModeCase {
  int mode;
  int columns;
};

class ConsoleModeTest : public ConsoleTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ConsoleModeTest, ResetsWindowAttributeAndScreen) {
  // Letters, a small window, another attribute and a moved cursor are set up first, so anything
  // the mode change failed to reset would show below.
  FillScreen();
  UseBox();
  ConGotoXY(5, 5);
  ConTextMode(GetParam().mode);
  EXPECT_EQ(ConMode(), GetParam().mode);
  EXPECT_EQ(ConColumns(), GetParam().columns);
  EXPECT_EQ(ConGetAttr(), kAttrNormal);
  const ConsoleWindow w = ConGetWindow();
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.right, GetParam().columns);
  EXPECT_EQ(w.bottom, kScreenRows);
  EXPECT_EQ(ConCursorColumn(), 1);
  EXPECT_EQ(ConCursorRow(), 1);
  for (int row = 1; row <= kScreenRows; ++row) {
    // Reads just the columns the new mode has: 40 or 80, as the case says.
    EXPECT_EQ(RowText(row, 1, GetParam().columns), std::string(static_cast<size_t>(GetParam().columns), ' '));
    EXPECT_EQ(ConCellAt(GetParam().columns, row).attr, kAttrNormal);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsoleModeTest,
                         ::testing::Values(ModeCase{kMode40Mono, 40}, ModeCase{kMode40Color, 40},
                                           ModeCase{kMode80Mono, 80}, ModeCase{kMode80Color, 80}));

TEST_F(ConsoleTest, OtherModeNumbersChangeNothing) {
  FillScreen();
  UseBox();
  // Unknown numbers must be ignored altogether. Row 1 still holding A shows that the screen was
  // not cleared on the way to refusing the mode.
  for (int mode : {-1, 4, 7, 64}) ConTextMode(mode);
  EXPECT_EQ(ConMode(), kMode80Color);
  EXPECT_EQ(ConGetAttr(), kBlankAttr);
  EXPECT_EQ(ConGetWindow().left, kBox.left);
  EXPECT_EQ(ConCellAt(1, 1).ch, 'A');
}

TEST_F(ConsoleTest, FortyColumnModeWrapsAtColumnForty) {
  ConTextMode(kMode40Color);
  // Starts on the last column of the narrow screen: a fills column 40 and b wraps to the start of
  // row 2, although the grid itself has 80 columns.
  ConGotoXY(40, 1);
  ConWrite("ab");
  EXPECT_EQ(ConCellAt(40, 1).ch, 'a');
  EXPECT_EQ(ConCellAt(1, 2).ch, 'b');
  ConSetWindow(1, 1, 41, kScreenRows);  // past the narrow screen: ignored
  EXPECT_EQ(ConGetWindow().right, 40);
  // Column 41 is outside the window, so the move is ignored and the cursor stays at 2, just after
  // b.
  ConGotoXY(41, 1);
  EXPECT_EQ(ConWhereX(), 2);
  EXPECT_EQ(ConCellAt(41, 1).ch, ' ');
}

// col and row are absolute, even for a small window; Prepare converts them. With
// restoreWholeScreen the cursor can begin outside the window, where ConGotoXY could not put it.
struct RunCase {
  const char* name;
  int mode;
  ConsoleWindow window;  // set before the cursor is placed
  int col;               // absolute
  int row;
  int length;
  bool restoreWholeScreen = false;  // the cursor is placed in the whole screen, then the window put back
};

// GoogleTest finds this by its name and prints the case's name with it; without it a failure would
// show the struct as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRunTest : public ConsoleTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  // Runs twice in a test and must give the same console both times, so it starts from ConStartup
  // and wipes whatever the first round wrote.
  void Prepare() {
    const RunCase& c = GetParam();
    ConStartup();
    ConTextMode(c.mode);
    // FillScreen asks for an 80-column window, which a 40-column mode refuses, and its 79 letters
    // per row would then wrap. The narrow case therefore starts from a blank screen.
    if (c.mode == kMode80Color) FillScreen();
    if (c.restoreWholeScreen) {
      ConGotoXY(c.col, c.row);
      ConRestoreWindow(c.window);
    } else {
      UseWindow(c.window);
      // Turns the absolute place into a window position: column 21 in kBox becomes 21 - 10 + 1 =
      // 12. A place outside the window would make ConGotoXY ignore the move.
      ConGotoXY(c.col - c.window.left + 1, c.row - c.window.top + 1);
    }
    // Needed for the restore branch, which does not go through UseWindow and would otherwise write
    // in the normal attribute.
    ConSetAttr(kBlankAttr);
  }
};

// Every byte a glyph, none that ConWriteChar takes as a control, each differing from its
// neighbours so that a cell out of place shows.
std::vector<uint8_t> RunGlyphs(int length) {
  std::vector<uint8_t> glyphs;
  // Even places take letters from a to y and odd places bytes from 0xB1 to 0xBF: the run begins
  // 'a', 0xB1, 'c'. Both ranges stay clear of the bell, backspace, line feed and carriage return,
  // which ConWriteChar would act on instead of drawing.
  for (int i = 0; i < length; ++i) glyphs.push_back(static_cast<uint8_t>(i % 2 == 0 ? 'a' + i % 26 : 0xB0 + i % 16));
  if (length > 3) glyphs[3] = 0x01;  // a control byte that is no teletype control is a glyph too
  return glyphs;
}

TEST_P(ConsoleRunTest, LeavesWhatSingleGlyphsLeave) {
  const std::vector<uint8_t> glyphs = RunGlyphs(GetParam().length);
  Prepare();
  // Writing the glyphs singly gives the reference, so the expected wrapping and scrolling come
  // from ConWriteChar and are not worked out again here.
  for (uint8_t g : glyphs) ConWriteChar(g);
  const ConsoleSnapshot expected = TakeConsoleSnapshot();
  Prepare();
  // Read after Prepare, since the setup changes the generation too and would hide a run that
  // failed to.
  const uint32_t before = ConGeneration();
  ConWriteRun(glyphs);
  EXPECT_EQ(TakeConsoleSnapshot(), expected);
  EXPECT_NE(ConGeneration(), before);
}

constexpr ConsoleWindow kNarrowScreen = {1, 1, 40, kScreenRows};

// EndsAtTheWindowEdge fills columns 21 to 30 exactly, so it tests where the cursor goes after the
// last column. ScrollsTheWindow fits 19 glyphs on the bottom row and spreads the other 51 over
// three more rows. FortyColumns puts 6 on row 24, 40 on row 25 and the last 4 after a scroll.
// LongerThanTheScreen needs 2100 cells where the screen has 2000, so its first glyphs are scrolled
// away.
INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleRunTest,
    ::testing::Values(RunCase{"InsideOneRow", kMode80Color, kWholeScreen, 5, 3, 10},
                      RunCase{"EndsAtTheWindowEdge", kMode80Color, kBox, 21, 6, 10},
                      RunCase{"WrapsAtTheWindowEdge", kMode80Color, kBox, 25, 6, 30},
                      RunCase{"ScrollsTheWindow", kMode80Color, kBox, 12, 10, 70},
                      RunCase{"ScrollsTheWholeScreen", kMode80Color, kWholeScreen, 70, 25, 200},
                      RunCase{"LongerThanTheScreen", kMode80Color, kWholeScreen, 1, 1, 2100},
                      RunCase{"FortyColumns", kMode40Color, kNarrowScreen, 35, 24, 50},
                      RunCase{"CursorRightOfTheWindow", kMode80Color, kBox, 70, 3, 5, true},
                      RunCase{"CursorLeftOfTheWindow", kMode80Color, kBox, 2, 7, 30, true}),
    NameOf<RunCase>);

TEST_F(ConsoleTest, EmptyRunChangesNothing) {
  FillScreen();
  const ConsoleSnapshot before = TakeConsoleSnapshot();
  const uint32_t generation = ConGeneration();
  ConWriteRun({});
  EXPECT_EQ(TakeConsoleSnapshot(), before);
  // A run of no glyphs must not count as a change, whereas ConsoleRunTest requires a new
  // generation for every run with glyphs.
  EXPECT_EQ(ConGeneration(), generation);
}

TEST_F(ConsoleTest, EveryChangeBumpsTheGeneration) {
  // The changes run one after another on the same console, so some have nothing left to alter:
  // ConClrEol follows a full clear, and '\r' comes when ConTextMode has just put the cursor in
  // column 1. They must still bump the generation.
  const std::vector<std::function<void()>> changes = {
      [] { ConWriteChar('x'); }, [] { ConGotoXY(3, 3); },  [] { ConSetWindow(2, 2, 20, 20); },
      [] { ConClrScr(); },       [] { ConClrEol(); },      [] { ConInsLine(); },
      [] { ConDelLine(); },      [] { ConSetAttr(0x1F); }, [] { ConTextMode(kMode80Mono); },
      [] { ConWriteChar('\r'); }};
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint32_t before = ConGeneration();
    changes[i]();
    EXPECT_NE(ConGeneration(), before) << "change " << i;
  }
  const uint32_t before = ConGeneration();
  ConStartup();
  EXPECT_NE(ConGeneration(), before);  // a reset is a change too, never a step back
}

// Runs body with standard error going to a pipe and returns what it wrote there.
std::string CaptureStderr(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Keeps the real standard error open under another number, so that it can be put back once body
  // is done.
  const int saved = dup(2);
  dup2(fds[1], 2);
  // Descriptor 2 is now the one write end in use here. Were this copy left open, the read loop
  // below would never see the end of the pipe and would hang.
  close(fds[1]);
  // Nothing reads the pipe until body returns, so body must write no more than the pipe can hold
  // or it would block for good.
  body();
  // Besides restoring standard error, this closes the pipe's last write end, which is what lets
  // read return 0 after the final byte.
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST_F(ConsoleTest, NoticesShowAndGoToStderrOnce) {
  ScratchLog log;
  // ConNotice does not end the line, so this piece and the next must come out as the single line
  // "Usage: TESSIV" on the screen, on standard error and in the log.
  ConNotice("Usage:");
  ConNoticeLn(" TESSIV");
  // Shows on the screen like the others, but must be missing from standard error below: plain
  // console text is not kept as a notice.
  ConWriteLn("not a notice");
  ConNoticeLn("Runtime error 2 at X.");
  EXPECT_EQ(RowText(1, 1, 13), "Usage: TESSIV");
  EXPECT_EQ(RowText(2, 1, 12), "not a notice");
  EXPECT_EQ(RowText(3, 1, 21), "Runtime error 2 at X.");
  EXPECT_EQ(CaptureStderr(ConWriteNoticesToLog), "Usage: TESSIV\nRuntime error 2 at X.\n");
  // The first call empties the buffer, so notices written out twice do not appear twice.
  EXPECT_EQ(CaptureStderr(ConWriteNoticesToLog), "");
  const std::string logged = log.Contents();
  // The log gets a separate entry per notice line. The search starts at the end of the entry's
  // prefix, so the part before it is free to vary.
  EXPECT_NE(logged.find("]: Usage: TESSIV\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("]: Runtime error 2 at X.\n"), std::string::npos) << logged;
}

TEST_F(ConsoleTest, NoticeBufferCutsWithoutOverflow) {
  ScratchLog log;
  Text line(std::string(200, 'n'));
  // Each line is 200 letters and a line end, so 100 of them make 20100 bytes. Getting fewer than
  // 20000 back proves that the buffer cut some off, while more than 2000 shows that it holds a
  // useful amount.
  for (int i = 0; i < 100; ++i) ConNoticeLn(line);
  const std::string out = CaptureStderr(ConWriteNoticesToLog);
  EXPECT_GT(out.size(), 2000u);
  EXPECT_LT(out.size(), 20000u);
  // The start of the text survives whole: what no longer fits is dropped from the end, not the
  // beginning.
  EXPECT_EQ(out.substr(0, 201), std::string(200, 'n') + "\n");
}

// utf8 is compared as a whole string, so it checks the number of bytes as well as their values:
// 0x41 gives one byte, 0x80 two and 0x01 three.
struct GlyphCase {
  uint8_t ch;
  char32_t glyph;
  const char* utf8;
};

class Cp437Test : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Test, GlyphAndUtf8) {
  EXPECT_EQ(Cp437ToUnicode(GetParam().ch), GetParam().glyph);
  // The bytes are not relied on to end in a zero, so the string is built from the returned length.
  char out[4];
  const int n = Cp437ToUtf8(GetParam().ch, out);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Glyphs, Cp437Test,
                         ::testing::Values(GlyphCase{0x00, U' ', " "}, GlyphCase{0x01, U'☺', "\u263A"},
                                           GlyphCase{0x1B, U'←', "\u2190"}, GlyphCase{0x41, U'A', "A"},
                                           GlyphCase{0x7F, U'⌂', "\u2302"}, GlyphCase{0x80, U'Ç', "\u00C7"},
                                           GlyphCase{0x9B, U'¢', "\u00A2"}, GlyphCase{0xB3, U'│', "\u2502"},
                                           GlyphCase{0xC4, U'─', "\u2500"}, GlyphCase{0xDD, U'▌', "\u258C"},
                                           GlyphCase{0xE1, U'ß', "\u00DF"}, GlyphCase{0xFE, U'■', "\u25A0"},
                                           GlyphCase{0xFF, U' ', " "}));

TEST(Cp437, TypedCharactersMapBack) {
  // Going there and back works only if no two codes from 0x80 to 0xFE share a Unicode character.
  // The loop stops before 0xFF, so that code is not covered.
  for (int ch = 0x80; ch < 0xFF; ++ch)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(ch))), ch);
  EXPECT_EQ(UnicodeToCp437(U'q'), 'q');
  // CP437 has no euro sign, and -1 cannot be mistaken for a byte, since those run from 0 to 255.
  // Callers must test for it before narrowing the result.
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
}

}  // namespace
