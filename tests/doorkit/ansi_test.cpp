// The local ANSI interpreter against the console grid: byte streams fed whole (through
// DoorWrite) and one byte at a time (AnsiFeed), erasing inside a window, and the copy
// that reaches the caller.
#include "doorkit/ansi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/console_attr.h"
#include "tests/support/console_snapshot.h"
#include "tests/support/door_kit_reset.h"
#include "tests/support/memory_line.h"

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kFillColumns = 79;  // the last cell of the screen would scroll it

// A distinct glyph per cell, so that a moved row or a shifted cell shows.
uint8_t Fill(int col, int row) { return static_cast<uint8_t>('a' + (col + row * 3) % 26); }

// Writes columns 1 to 79 of the 25 rows in the current attribute, then homes the cursor. Column 80
// keeps what the reset left, so checks on it expect a blank. The glyph steps by 3 per row, and 3
// shares no factor with 26, so the rows of one column all differ: column 1 holds 'e' in row 1, 'k'
// in row 3 and 'q' in row 5. ConGotoXY counts inside the window, so call this before setting one.
void FillScreen() {
  for (int row = 1; row <= kScreenRows; ++row) {
    ConGotoXY(1, row);
    for (int col = 1; col <= kFillColumns; ++col) ConWriteChar(Fill(col, row));
  }
  ConGotoXY(1, 1);
}

// ansiEnabled is set after the reset, so the tests don't depend on the value the reset leaves
// there.
void StartDoor() {
  ResetDoorKit();
  dropInfo.ansiEnabled = true;
}

enum class FeedMode { kWhole, kByteByByte };

// The whole form goes through a single Text, which has a fixed capacity, so long streams belong in
// the byte form or in AnsiFeedBytes.
void Feed(const std::string& bytes, FeedMode mode) {
  if (mode == FeedMode::kWhole) {
    DoorWrite(Text(bytes));
  } else {
    for (char c : bytes) AnsiFeed(static_cast<uint8_t>(c));
  }
}

// An absolute, 1-based screen cell and the glyph expected there. The colour is not compared.
struct CellCheck {
  int col;
  int row;
  uint8_t ch;
};

// One row of the table: the state before the bytes, then what must hold after them. The defaults
// describe a stream that changes nothing from a plain start, so a row names only what differs. A
// row that sets startAttr or startCol and expects it kept has to repeat it in attr or col.
// Designated initialisers must follow the order of the fields here.
struct FeedCase {
  const char* name;
  std::string input;
  int startCol = 1;
  int startRow = 1;
  uint8_t startAttr = kAttrNormal;
  bool filled = false;
  int col = 1;  // expected cursor, window-relative
  int row = 1;
  int attr = kAttrNormal;
  std::vector<CellCheck> cells = {};
  // Ground unless stated, so a stream that leaves the interpreter inside a sequence fails even
  // when the screen looks right.
  uint8_t state = kAnsiGround;
};

// A std::string, so that the + in the tables joins strings; two bare literals could not be added.
const std::string E = "\x1b";

// Many rows pair a sequence with a second one that exposes hidden state. After a reset, the
// trailing 32m gives green on black only if reverse was really switched off; with reverse still on
// it would give black on green, as in ColourUnderReverse. Rows about movement rely on clamping at
// the edges, and a count of zero is taken as one.
std::vector<FeedCase> FeedCases() {
  // Reverse swaps the halves of the attribute, so bright and blink change places: 5;7 gives black
  // made bright, dark gray, on light gray. In TwelveParamsFoldIntoTenth, 4 sets blue, 5 sets blink
  // and 7 reverses; the last 5 has overwritten 31 and 1 in the tenth slot, so the result is dark
  // gray on blue. In NumbersWrapModulo65536, 65539 becomes 3 and the cursor goes from column 1 to
  // 4.
  return {
      // Escapes that are not sequences, and unknown final bytes.
      {.name = "EscThenLetterShowsLetter", .input = E + "x", .col = 2, .cells = {{1, 1, 'x'}}},
      {.name = "UnknownFinalIsShown", .input = E + "[5x", .col = 2, .cells = {{1, 1, 'x'}}},
      {.name = "SecondEscStartsOver", .input = E + E + "[32m", .attr = Attr(kGreen, kBlack), .cells = {{1, 1, kBlank}}},
      {.name = "EscCutsSequence", .input = E + "[3" + E + "[32m", .attr = Attr(kGreen, kBlack), .cells = {{1, 1, kBlank}}},
      {.name = "HighBytesAreGlyphs", .input = "\xb3\xfe" + E + "[m\xdd", .col = 4,
       .cells = {{1, 1, 0xb3}, {2, 1, 0xfe}, {3, 1, 0xdd}}},
      // Select graphic rendition.
      {.name = "ForegroundKeepsBright", .input = E + "[31m", .startAttr = Attr(kWhite, kBlue), .attr = Attr(kLightRed, kBlue),
       .cells = {{1, 1, kBlank}}},
      {.name = "EmptySgrResets", .input = E + "[7m" + E + "[m" + E + "[32m", .startAttr = Attr(kYellow + kBlinkOffset, kBlue), .attr = Attr(kGreen, kBlack)},
      {.name = "ZeroSgrResets", .input = E + "[7m" + E + "[0m" + E + "[32m", .startAttr = Attr(kYellow + kBlinkOffset, kBlue), .attr = Attr(kGreen, kBlack)},
      {.name = "TwoEmptyParamsReset", .input = E + "[7m" + E + "[;m" + E + "[32m", .startAttr = Attr(kYellow + kBlinkOffset, kBlue), .attr = Attr(kGreen, kBlack)},
      {.name = "Reverse", .input = E + "[7m", .attr = Attr(kBlack, kLightGray)},
      {.name = "ColourUnderReverse", .input = E + "[7m" + E + "[32m", .attr = Attr(kBlack, kGreen)},
      {.name = "ReverseOff", .input = E + "[7m" + E + "[32m" + E + "[27m", .attr = Attr(kGreen, kBlack)},
      {.name = "BlinkMovesToBrightUnderReverse", .input = E + "[5;7m", .attr = Attr(kDarkGray, kLightGray)},
      {.name = "ReverseOnAndOffInOneSequence", .input = E + "[7;32;27;41m", .attr = Attr(kGreen, kRed)},
      {.name = "ColourThenReverseInOneSequence", .input = E + "[32;7;1m", .attr = Attr(kBlack + kBlinkOffset, kGreen)},
      {.name = "Sgr24IsRed", .input = E + "[24m", .startAttr = Attr(kWhite, kBlue), .attr = Attr(kLightRed, kBlue)},
      {.name = "Sgr4IsBlue", .input = E + "[4m", .attr = Attr(kBlue, kBlack)},
      {.name = "BrightBlinkAndOff", .input = E + "[1;5;44m" + E + "[22;25m", .attr = Attr(kLightGray, kBlue)},
      {.name = "Sgr2ClearsBright", .input = E + "[1;33m" + E + "[2m", .attr = Attr(kBrown, kBlack)},
      {.name = "BackgroundsInPcOrder", .input = E + "[41m", .attr = Attr(kLightGray, kRed)},
      {.name = "UnknownSgrChangesNothing", .input = E + "[3;8;39;49;100m", .startAttr = Attr(kYellow, kBlue), .attr = Attr(kYellow, kBlue)},
      {.name = "TwelveParamsFoldIntoTenth", .input = E + "[1;2;3;4;5;6;7;8;9;31;1;5m", .attr = Attr(kDarkGray, kBlue)},
      {.name = "SplitSequence", .input = E + "[1;3" + "1m", .attr = Attr(kLightRed, kBlack)},
      // Cursor movement and positioning.
      {.name = "LeftStopsAtColumn1", .input = E + "[10D", .startCol = 3, .startRow = 4, .col = 1, .row = 4},
      {.name = "UpZeroCountsAsOne", .input = E + "[0A", .startCol = 7, .startRow = 4, .col = 7, .row = 3},
      {.name = "UpStopsAtRow1", .input = E + "[9A", .startCol = 7, .startRow = 4, .col = 7, .row = 1},
      {.name = "DownStopsAtBottom", .input = E + "[99B", .startCol = 2, .startRow = 20, .col = 2, .row = 25},
      {.name = "RightStopsAtWidth", .input = E + "[200C", .startCol = 2, .startRow = 2, .col = 80, .row = 2},
      {.name = "RightNoNumber", .input = E + "[C", .startCol = 2, .startRow = 2, .col = 3, .row = 2},
      {.name = "HomeNoParams", .input = E + "[H", .startCol = 10, .startRow = 10},
      {.name = "HomeZeros", .input = E + "[0;0H", .startCol = 10, .startRow = 10},
      {.name = "EmptyRowParam", .input = E + "[;5H", .startCol = 10, .startRow = 10, .col = 5},
      {.name = "PositionClampsToScreen", .input = E + "[99;99H", .col = 80, .row = 25},
      {.name = "PositionWithF", .input = E + "[12;28f", .col = 28, .row = 12},
      {.name = "NumbersWrapModulo65536", .input = E + "[65539C", .col = 4},
      {.name = "RestoreBeforeSaveStays", .input = E + "[u", .startCol = 10, .startRow = 10, .col = 10, .row = 10},
      {.name = "SaveAndRestore", .input = E + "[s" + E + "[5;5H" + E + "[u", .startCol = 12, .startRow = 9,
       .col = 12, .row = 9},
      // Rows inserted and deleted.
      {.name = "DeleteTwoRows", .input = E + "[2M", .startRow = 3, .filled = true, .row = 3,
       .cells = {{1, 3, Fill(1, 5)}, {1, 2, Fill(1, 2)}, {1, 23, Fill(1, 25)}, {1, 24, kBlank}, {1, 25, kBlank}}},
      {.name = "DeleteAfterPrefix", .input = E + "[=2M", .startRow = 3, .filled = true, .row = 3,
       .cells = {{1, 3, Fill(1, 5)}, {1, 24, kBlank}}},
      {.name = "DeleteZeroDeletesOne", .input = E + "[0M", .startRow = 3, .filled = true, .row = 3,
       .cells = {{1, 3, Fill(1, 4)}, {1, 24, Fill(1, 25)}, {1, 25, kBlank}}},
      {.name = "InsertNoNumberInsertsOne", .input = E + "[L", .startRow = 3, .filled = true, .row = 3,
       .cells = {{1, 3, kBlank}, {1, 4, Fill(1, 3)}, {1, 25, Fill(1, 24)}}},
      {.name = "InsertThree", .input = E + "[3L", .startCol = 5, .startRow = 3, .filled = true, .col = 5, .row = 3,
       .cells = {{1, 5, kBlank}, {1, 6, Fill(1, 3)}, {1, 2, Fill(1, 2)}}},
      {.name = "InsertHugeCountBlanksToBottom", .input = E + "[65535L", .startRow = 20, .filled = true, .row = 20,
       .cells = {{1, 19, Fill(1, 19)}, {1, 20, kBlank}, {1, 25, kBlank}}},
      // ANSI music: everything is dropped until the next ESC, a byte 14 included.
      {.name = "MusicSkipsText", .input = E + "[MT120 L4 CDE\x0e", .cells = {{1, 1, kBlank}},
       .state = kAnsiMusicSkip},
      {.name = "MusicEndsAtEsc", .input = E + "[MCDE\x0e" + E + "x", .col = 2, .cells = {{1, 1, 'x'}}},
      // Quoted strings inside a sequence have no local effect.
      {.name = "QuotedStringSkipped", .input = E + "[\"a;1H\"m" + "z", .startAttr = Attr(kYellow, kBlue), .col = 2,
       .cells = {{1, 1, 'z'}}},
      {.name = "ApostropheStringThenParams", .input = E + "['x\"y'3;4H", .col = 4, .row = 3},
      {.name = "OpenQuoteSwallowsUntilEsc", .input = E + "[\"abc\r\ndef" + E + "x", .col = 2,
       .cells = {{1, 1, 'x'}, {1, 2, kBlank}}},
      // Prefixes, modes and the ignored commands.
      {.name = "QuestionSevenChangesNothing", .input = E + "[?7h", .filled = true, .cells = {{1, 1, Fill(1, 1)}}},
      {.name = "LateEqualsIsFinal", .input = E + "[1=", .col = 2, .cells = {{1, 1, '='}}},
      {.name = "LateQuestionIsFinal", .input = E + "[=1?", .col = 2, .cells = {{1, 1, '?'}}},
      {.name = "IgnoredCommands", .input = E + "[5P" + E + "[R" + E + "[2@", .filled = true,
       .cells = {{1, 1, Fill(1, 1)}}},
      // Control bytes end a sequence and act as controls.
      {.name = "CarriageReturnEndsNumber", .input = E + "[5\rX", .startCol = 10, .startRow = 2, .col = 2, .row = 2,
       .cells = {{1, 2, 'X'}}},
      {.name = "BackspaceEndsEntry", .input = E + "[\b", .startCol = 3, .filled = true, .col = 2,
       .cells = {{2, 1, kBlank}, {1, 1, Fill(1, 1)}, {3, 1, Fill(3, 1)}}},
      {.name = "TabEndsParam", .input = E + "[=\t", .col = 9},
      {.name = "LineFeedEndsAfterValue", .input = E + "[2;\n", .startCol = 4, .startRow = 2, .col = 4, .row = 3},
      // Erasing on the whole screen.
      {.name = "EraseLineToCursorAtColumn1", .input = E + "[1K", .startRow = 2, .filled = true, .row = 2,
       .cells = {{1, 2, Fill(1, 2)}}},
      {.name = "EraseLineToCursorLeavesCursorCell", .input = E + "[1K", .startCol = 3, .startRow = 2,
       .filled = true, .col = 3, .row = 2, .cells = {{1, 2, kBlank}, {2, 2, kBlank}, {3, 2, Fill(3, 2)}}},
      {.name = "EraseToEndOnLastRow", .input = E + "[0J", .startCol = 2, .startRow = 25, .filled = true,
       .col = 2, .row = 25, .cells = {{1, 25, Fill(1, 25)}, {2, 25, kBlank}, {79, 25, kBlank}, {2, 24, Fill(2, 24)}}},
  };
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when a
// test fails, in place of the raw bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class AnsiFeedTest : public ::testing::TestWithParam<std::tuple<FeedCase, FeedMode>> {
 protected:
  void SetUp() override { StartDoor(); }
};

// Runs one row in one feed mode. Both modes share the same expectations, which ties DoorWrite and
// AnsiFeed to one behaviour.
TEST_P(AnsiFeedTest, RendersOnConsole) {
  const auto& [c, mode] = GetParam();
  // The fill comes before the cursor and the colour are set, because it moves the cursor home and
  // must be written in the plain attribute rather than in startAttr.
  if (c.filled) FillScreen();
  ConGotoXY(c.startCol, c.startRow);
  ConSetAttr(c.startAttr);
  Feed(c.input, mode);
  EXPECT_EQ(ConWhereX(), c.col);
  EXPECT_EQ(ConWhereY(), c.row);
  EXPECT_EQ(ConGetAttr(), c.attr);
  EXPECT_EQ(AnsiState().state, c.state);
  for (const CellCheck& cell : c.cells) {
    EXPECT_EQ(ConCellAt(cell.col, cell.row).ch, cell.ch) << "cell " << cell.col << "," << cell.row;
  }
}

// GoogleTest needs unique names made of letters, digits and underscores. The suffix keeps the two
// runs of a row apart, as in Reverse_Whole and Reverse_ByteByByte.
std::string FeedCaseName(const ::testing::TestParamInfo<AnsiFeedTest::ParamType>& info) {
  const auto& [c, mode] = info.param;
  return std::string(c.name) + (mode == FeedMode::kWhole ? "_Whole" : "_ByteByByte");
}

INSTANTIATE_TEST_SUITE_P(Streams, AnsiFeedTest,
                         ::testing::Combine(::testing::ValuesIn(FeedCases()),
                                            ::testing::Values(FeedMode::kWhole, FeedMode::kByteByByte)),
                         FeedCaseName);

class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override { StartDoor(); }
};

// The reverse flag has to agree with the colours on the console, so AnsiReset must leave it alone.
// Here 7m turns light gray on black into black on light gray. If the reset dropped the flag, the
// later 31m would treat the shown black as the real foreground and produce red on light gray.
TEST_F(AnsiTest, ReverseSurvivesResetAndSequenceEnd) {
  Feed(E + "[7m", FeedMode::kByteByByte);
  AnsiReset();
  EXPECT_TRUE(AnsiState().reverseVideo);
  Feed(E + "[31m", FeedMode::kByteByByte);
  EXPECT_EQ(ConGetAttr(), Attr(kBlack, kRed));  // red applied to the unreversed foreground, shown as background
}

// A screen file cut short mid-sequence: the next one starts on plain text, and the
// position saved before stays saved.
TEST_F(AnsiTest, ResetOnlyReturnsToGround) {
  // Saves column 7, row 5, then stops inside a position command. Without the reset, the H fed next
  // would complete it and move to row 12, column 3.
  Feed(E + "[5;7H" + E + "[s" + E + "[12;3", FeedMode::kByteByByte);
  AnsiReset();
  Feed("H", FeedMode::kByteByByte);
  EXPECT_EQ(ConCellAt(7, 5).ch, 'H') << "the cut sequence's final byte is text now";
  EXPECT_EQ(ConWhereX(), 8);
  EXPECT_EQ(ConWhereY(), 5);
  // Moving away first makes the restore visible: only the saved position can bring the cursor back
  // to column 7, row 5.
  Feed(E + "[20;1H" + E + "[u", FeedMode::kByteByByte);
  EXPECT_EQ(ConWhereX(), 7);
  EXPECT_EQ(ConWhereY(), 5);
}

// Past ten parameters each new one takes the tenth place: 1 (bright) ends in it, over 31
// (red); the blue between is lost.
TEST_F(AnsiTest, TwelveParamsLeaveTheLastInTheTenthSlot) {
  // The nine zeros fill slots 1 to 9 and reset the colours; 31, 44 and 1 then take the tenth slot
  // in turn. Only bright is left to apply, which makes light gray white. The x shows that text is
  // written in that colour too.
  Feed(E + "[0;0;0;0;0;0;0;0;0;31;44;1mx", FeedMode::kByteByByte);
  EXPECT_EQ(ConGetAttr(), Attr(kWhite, kBlack));
  EXPECT_EQ(ConCellAt(1, 1).attr, Attr(kWhite, kBlack));
}

// Starting in 40 columns makes the switch to 80 visible. Modes are accepted with or without the
// "=" prefix, and 1l selects 40 columns although it ends in l. The last feed uses 4 and 7, which
// must leave the mode as it is.
TEST_F(AnsiTest, ModeSwitchResetsWindowAndColumns) {
  ConTextMode(kMode40Color);
  Feed(E + "[=3h", FeedMode::kByteByByte);
  EXPECT_EQ(ConMode(), kMode80Color);
  EXPECT_EQ(ConColumns(), kMaxColumns);
  const ConsoleWindow w = ConGetWindow();
  EXPECT_EQ(w.right, kMaxColumns);
  EXPECT_EQ(w.bottom, kScreenRows);
  Feed(E + "[1l", FeedMode::kByteByByte);
  EXPECT_EQ(ConMode(), kMode40Color);
  Feed(E + "[4h" + E + "[7l", FeedMode::kByteByByte);
  EXPECT_EQ(ConMode(), kMode40Color);
}

// With ANSI off, sequences are still parsed to their end, so that their bytes don't show as text,
// but they have no effect: the fill survives 2J, the cursor stays at 5,5 after 1;1H, and 31m
// changes no colour. The unknown final x is still shown at column 5, followed by a and b, and the
// line end takes c and d to row 6.
TEST_F(AnsiTest, WithoutAnsiCommandsAreConsumedAndTextShown) {
  FillScreen();
  dropInfo.ansiEnabled = false;
  ConGotoXY(5, 5);
  Feed(E + "[2J" + E + "[1;1H" + E + "[31m" + E + "[5P" + E + "[5x" + "ab\r\ncd", FeedMode::kByteByByte);
  EXPECT_EQ(ConCellAt(1, 1).ch, Fill(1, 1));
  EXPECT_EQ(ConCellAt(5, 5).ch, 'x');
  EXPECT_EQ(ConCellAt(6, 5).ch, 'a');
  EXPECT_EQ(ConCellAt(7, 5).ch, 'b');
  EXPECT_EQ(ConCellAt(1, 6).ch, 'c');
  EXPECT_EQ(ConCellAt(2, 6).ch, 'd');
  EXPECT_EQ(ConGetAttr(), kAttrNormal);
}

// Erasing inside a window that leaves a margin on every side and a status row below.
struct Rect {
  int left, top, right, bottom;
  // All four edges belong to the rectangle.
  bool Holds(int col, int row) const { return col >= left && col <= right && row >= top && row <= bottom; }
};

// One erase command and the cells it may touch. The default cursor is the starting one, since of
// these commands only 2J moves it, to the window's top left.
struct EraseCase {
  const char* name;
  std::string input;
  std::vector<Rect> blank;  // absolute cells that end up blank; all others unchanged
  int col = 10;             // expected cursor, window-relative
  int row = 5;
};

// Window positions become absolute by adding the corner and taking one away: column 10 is 5 + 10 -
// 1 = 14 and row 5 is 3 + 5 - 1 = 7.
constexpr ConsoleWindow kWindow = {5, 3, 60, 20};
// Differs from the attribute the screen is filled in, so an erased cell shows that it was blanked
// in the current colour.
constexpr uint8_t kEraseAttr = Attr(kYellow, kBlue);

// An erase over several rows needs two rectangles: the part of the cursor's row, then the full
// rows of the window. 1J blanks the cursor's cell, up to column 14, while 1K stops before it at
// column 13. Inserting 16 rows exceeds the 14 left from row 7 to row 20, so all of those go blank
// and nothing may spill below the window.
std::vector<EraseCase> EraseCases() {
  // The cursor starts at window column 10, row 5: absolute column 14, row 7.
  return {
      {"ClearWindow", E + "[2J", {{5, 3, 60, 20}}, 1, 1},
      {"ToEndOfWindow", E + "[0J", {{14, 7, 60, 7}, {5, 8, 60, 20}}},
      {"ToEndNoNumber", E + "[J", {{14, 7, 60, 7}, {5, 8, 60, 20}}},
      {"FromWindowStart", E + "[1J", {{5, 3, 60, 6}, {5, 7, 14, 7}}},
      {"UnknownSelector", E + "[3J" + E + "[3K", {}},
      {"LineToEnd", E + "[K", {{14, 7, 60, 7}}},
      {"LineToCursor", E + "[1K", {{5, 7, 13, 7}}},
      {"WholeLine", E + "[2K", {{5, 7, 60, 7}}},
      {"InsertInsideWindow", E + "[16L", {{5, 7, 60, 20}}},
  };
}

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class AnsiEraseTest : public ::testing::TestWithParam<std::tuple<EraseCase, FeedMode>> {
 protected:
  // The order matters. The fill needs the whole screen, so it precedes the window; the cursor is
  // placed after the window because its position counts from there; the erase colour comes last so
  // that the filled cells don't carry it.
  void SetUp() override {
    StartDoor();
    FillScreen();
    ConSetWindow(kWindow.left, kWindow.top, kWindow.right, kWindow.bottom);
    ConGotoXY(10, 5);
    ConSetAttr(kEraseAttr);
  }
};

// Checks all 80 by 25 cells, so an erase that leaks out of the window or misses a cell is caught.
// Fill gives only letters, so a cell left unerased can't pass for a blank.
TEST_P(AnsiEraseTest, BlanksOnlyItsCells) {
  const auto& [c, mode] = GetParam();
  Feed(c.input, mode);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kMaxColumns; ++col) {
      bool blank = false;
      for (const Rect& r : c.blank) blank = blank || r.Holds(col, row);
      const ConsoleCell cell = ConCellAt(col, row);
      if (blank) {
        ASSERT_EQ(cell.ch, kBlank) << col << "," << row;
        ASSERT_EQ(cell.attr, kEraseAttr) << col << "," << row;
      } else {
        // Cells outside the rectangles are compared by glyph only. Column 80 was not filled and
        // must still be blank.
        ASSERT_EQ(cell.ch, col <= kFillColumns ? Fill(col, row) : kBlank) << col << "," << row;
      }
    }
  }
  // The window and the cursor must come through the erase as the case expects, whatever the
  // interpreter does to them on the way.
  const ConsoleWindow w = ConGetWindow();
  EXPECT_EQ(w.left, kWindow.left);
  EXPECT_EQ(w.top, kWindow.top);
  EXPECT_EQ(w.right, kWindow.right);
  EXPECT_EQ(w.bottom, kWindow.bottom);
  EXPECT_EQ(ConWhereX(), c.col);
  EXPECT_EQ(ConWhereY(), c.row);
}

std::string EraseCaseName(const ::testing::TestParamInfo<AnsiEraseTest::ParamType>& info) {
  const auto& [c, mode] = info.param;
  return std::string(c.name) + (mode == FeedMode::kWhole ? "_Whole" : "_ByteByByte");
}

INSTANTIATE_TEST_SUITE_P(Window, AnsiEraseTest,
                         ::testing::Combine(::testing::ValuesIn(EraseCases()),
                                            ::testing::Values(FeedMode::kWhole, FeedMode::kByteByByte)),
                         EraseCaseName);

// ClearRegion takes absolute coordinates even with a window set: counted inside this window, 10,5
// to 20,6 would land on columns 14 to 24 of rows 7 and 8. It blanks in the current attribute.
TEST_F(AnsiTest, ClearRegionBlanksRectangleAndPutsBackWindowAndCursor) {
  FillScreen();
  ConSetWindow(kWindow.left, kWindow.top, kWindow.right, kWindow.bottom);
  ConGotoXY(3, 4);
  ConSetAttr(kEraseAttr);
  ClearRegion(10, 5, 20, 6);
  ClearRegion(30, 5, 29, 6);  // crossed corners: nothing
  const Rect r{10, 5, 20, 6};
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kFillColumns; ++col) {
      ASSERT_EQ(ConCellAt(col, row).ch, r.Holds(col, row) ? kBlank : Fill(col, row)) << col << "," << row;
    }
  }
  EXPECT_EQ(ConCellAt(10, 5).attr, kEraseAttr);
  EXPECT_EQ(ConGetWindow().left, kWindow.left);
  EXPECT_EQ(ConGetWindow().bottom, kWindow.bottom);
  EXPECT_EQ(ConWhereX(), 3);
  EXPECT_EQ(ConWhereY(), 4);
}

// The limit for moving down is the window's height: from row 20, a count of 99 ends at 24 and
// leaves row 25 alone.
TEST_F(AnsiTest, DownStopsAtWindowBottomAboveStatusRow) {
  ConSetWindow(1, 1, kMaxColumns, kScreenRows - 1);
  ConGotoXY(1, 20);
  Feed(E + "[99B", FeedMode::kByteByByte);
  EXPECT_EQ(ConWhereY(), 24);
}

// Fed in pieces through AnsiFeedBytes, a stream must leave the console, the interpreter
// and the bell as AnsiFeed leaves them byte by byte, wherever the pieces are cut: inside a
// sequence, a quoted string, music, a run of text.
struct InterpreterSnapshot {
  ConsoleSnapshot console;
  AnsiInterpreter ansi;
  int bells;
};

// Copies the state out by value, so it can be kept while the next run resets the shared console
// and interpreter.
InterpreterSnapshot TakeInterpreterSnapshot() { return {TakeConsoleSnapshot(), AnsiState(), ConBellCount()}; }

// Compares the parser's own fields as well as the screen, because two runs can look alike and
// still treat the next byte differently; a stream ending in a lone ESC shows only in state.
// Parameters are numbered from 1. The bell count is a running total, so both runs must start from
// the same count.
void ExpectSameInterpreter(const InterpreterSnapshot& got, const InterpreterSnapshot& want, const std::string& where) {
  EXPECT_EQ(got.console, want.console) << where;
  EXPECT_EQ(got.ansi.state, want.ansi.state) << where;
  EXPECT_EQ(got.ansi.paramIndex, want.ansi.paramIndex) << where;
  for (int i = 1; i <= kAnsiMaxParams; ++i) {
    EXPECT_EQ(got.ansi.params[i], want.ansi.params[i]) << where << " param " << i;
  }
  EXPECT_EQ(got.ansi.quoteChar, want.ansi.quoteChar) << where;
  EXPECT_EQ(got.ansi.reverseVideo, want.ansi.reverseVideo) << where;
  EXPECT_EQ(got.ansi.savedCol, want.ansi.savedCol) << where;
  EXPECT_EQ(got.ansi.savedRow, want.ansi.savedRow) << where;
  EXPECT_EQ(got.bells, want.bells) << where;
}

// Where the stream starts: the whole screen, a window inside it, or 40 columns.
enum class Start { kWholeScreen, kWindow, kFortyColumns };
constexpr Start kStarts[] = {Start::kWholeScreen, Start::kWindow, Start::kFortyColumns};
// Only 21 columns by 6 rows, so even short runs of text wrap and scroll inside it.
constexpr ConsoleWindow kInnerWindow = {10, 5, 30, 10};

// Brings the shared console and interpreter to the same point before a run, which the comparison
// of two runs depends on. The cursor is set last, so that 3,4 counts inside the window; with
// kInnerWindow that is absolute column 12, row 8.
void StartAt(Start start) {
  StartDoor();
  FillScreen();
  if (start == Start::kWindow) {
    ConSetWindow(kInnerWindow.left, kInnerWindow.top, kInnerWindow.right, kInnerWindow.bottom);
  }
  if (start == Start::kFortyColumns) ConTextMode(kMode40Color);
  ConGotoXY(3, 4);
}

// A view of the string's own bytes, not a copy, so the string must outlive the span.
std::span<const uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The reference run that the runs in pieces are measured against.
InterpreterSnapshot FedByteByByte(const std::string& stream, Start start) {
  StartAt(start);
  Feed(stream, FeedMode::kByteByByte);
  return TakeInterpreterSnapshot();
}

// The stream in pieces, cut before each position of cuts.
InterpreterSnapshot FedInPieces(const std::string& stream, Start start, const std::vector<size_t>& cuts) {
  StartAt(start);
  size_t from = 0;
  // The cuts must be in ascending order and within the stream: with a smaller one after a larger,
  // cut - from would wrap round, being unsigned. A cut at 0 or a repeated one yields an empty
  // piece, so empty input is tested as well.
  for (size_t cut : cuts) {
    AnsiFeedBytes(BytesOf(stream).subspan(from, cut - from));
    from = cut;
  }
  AnsiFeedBytes(BytesOf(stream).subspan(from));
  return TakeInterpreterSnapshot();
}

struct PiecesCase {
  const char* name;
  std::string stream;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class AnsiPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

// A stream of n bytes is split at n + 1 places for each of the three starts. The first and last
// cuts hand over the whole stream in one call, with an empty piece beside it. The reference is
// taken once per start, since it doesn't depend on the cut.
TEST_P(AnsiPiecesTest, EveryCutLeavesWhatBytesLeave) {
  const std::string& stream = GetParam().stream;
  for (Start start : kStarts) {
    const InterpreterSnapshot want = FedByteByByte(stream, start);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      ExpectSameInterpreter(FedInPieces(stream, start, {cut}), want,
                            "start " + std::to_string(static_cast<int>(start)) + ", cut at " + std::to_string(cut));
      // Stops at the first bad cut, as later ones would probably repeat the same failure many
      // times over.
      if (HasFailure()) return;
    }
  }
}

// The streams put the places where text and sequences meet under the cut. In TextWrapsAndScrolls,
// on 80 columns, 11 glyphs fit from column 70 of the last row, so the other 89 wrap and scroll. In
// NumberWrapsAt65536, 65538 counts as 2, and 70000;65537 becomes row 4464, held to the last row,
// and column 1. The literal after \x01 is split because the f would otherwise be read as part of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Streams, AnsiPiecesTest,
    ::testing::Values(
        PiecesCase{"TextAndColours", "ab" + E + "[1;31mcd" + E + "[0m" + E + "[44mef gh"},
        PiecesCase{"ControlsInText", "a\rb\nc\bd\te\x01" "f\x07g \x0eh"},
        PiecesCase{"TextWrapsAndScrolls", E + "[25;70H" + std::string(100, '\xdb') + E + "[7m" + std::string(30, 'x')},
        PiecesCase{"MovesAndErases", E + "[5;7H" + E + "[2A" + E + "[3C" + E + "[B" + E + "[D" + E + "[K" + E +
                                         "[1J" + E + "[2K" + E + "[0J" + E + "[s" + E + "[1;1f" + E + "[u" + E +
                                         "[2L" + E + "[M"},
        PiecesCase{"PastTenParameters", E + "[0;0;0;0;0;0;0;0;0;31;44;1mx" + E + "[1;2;3;4;5;6;7;8;9;10;5;;m"},
        PiecesCase{"EmptyParameters", E + "[;31m" + E + "[;;H" + E + "[;5H" + E + "[5;;1H" + E + "[m"},
        PiecesCase{"NumberWrapsAt65536", E + "[65538C" + E + "[70000;65537H"},
        PiecesCase{"QuotedStrings", E + "[\"a;b\"m" + E + "[5\"x" + E + "['q'1;31m"},
        PiecesCase{"PrefixesAndModes", E + "[=1h" + E + "[?7h" + E + "[=3l" + E + "[1;=m"},
        PiecesCase{"MusicAndUnknownFinals", E + "[MCDE\x0e" + E + "[5P" + E + "[5x" + E + "[2;3M" + E + "[R"},
        PiecesCase{"EscapesCutShort", E + "x" + E + E + "[31" + E + "[1m" + E + "[3\r5m" + E + "[\x07m" + E}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

// Random streams of sequence bytes, text and controls, cut in three random places: a small
// fuzz of the pieces against the bytes.
TEST(AnsiPiecesRandom, RandomStreamsLeaveWhatBytesLeave) {
  // ESC, the bracket, the semicolon and m are repeated to make them likelier, so that more of the
  // random bytes form real sequences.
  const std::string alphabet = "\x1b\x1b\x1b[[[0123456789;;;mmHCAJKLMsuh\"'=?\r\n\b\t\x07 a\xdb";
  // The fixed seed, with a plain remainder in place of a library distribution, gives the same
  // streams on every platform, so a trial number in a failure is enough to repeat it.
  std::mt19937 rng(7);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int trial = 0; trial < 400; ++trial) {
    std::string stream;
    const size_t length = 1 + pick(80);
    for (size_t i = 0; i < length; ++i) stream += alphabet[pick(alphabet.size())];
    std::vector<size_t> cuts = {pick(length + 1), pick(length + 1), pick(length + 1)};
    // FedInPieces needs ascending cuts. Equal ones may stay.
    std::sort(cuts.begin(), cuts.end());
    const Start start = kStarts[pick(std::size(kStarts))];
    // The compiler may evaluate these two calls in either order. That is harmless because each
    // resets the shared console first and returns its own copy.
    ExpectSameInterpreter(FedInPieces(stream, start, cuts), FedByteByByte(stream, start),
                          "trial " + std::to_string(trial));
    if (HasFailure()) return;
  }
}

// The caller gets every byte unchanged, in order, whatever the interpreter makes of it.
class AnsiRemoteTest : public ::testing::Test {
 protected:
  // The line is wired to port 1 before the port is opened, and a failed open ends the test here,
  // so an empty result later can't come from a closed port.
  void SetUp() override {
    StartDoor();
    MachineWireCom(1, &line_);
    uint16_t result = 0;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
  }
  // The port is closed before the line is taken away, and the machine must drop its pointer here
  // because line_ is destroyed with the fixture.
  void TearDown() override {
    ComClose();
    MachineWireCom(1, nullptr);
  }
  // Waits for the transmit buffer to drain before collecting the bytes; an empty buffer still
  // leaves one byte on its way out. What is returned is taken from the line, so the next call
  // starts afresh.
  std::string Sent() {
    while (!ComTxEmpty()) CpuRelax();
    for (int i = 0; i < 4; ++i) CpuRelax();  // the last byte leaves the UART
    return line_.TakeSent();
  }
  MemoryLine line_;
};

// Mixes what the interpreter shows, obeys, skips and ignores, and ends inside a sequence, so bytes
// held back until a sequence was complete would be missed at the end.
const std::string kMixedStream = E + "x" + E + "[1;31mRed" + E + "[MCDE\x0e" + E + "[\"q\"m" + E +
                                 "[2J\r\n\x07\b\t\xb3" + E + "[5P" + E + "[?7h" + E + "[3";

TEST_F(AnsiRemoteTest, EveryByteReachesTheCallerUnchanged) {
  dropInfo.localMode = false;
  Feed(kMixedStream, FeedMode::kByteByByte);
  EXPECT_EQ(Sent(), kMixedStream);
}

// The first run has a caller, and its cells are kept row by row; the second starts again from
// StartDoor without clearing localMode. The index i walks the cells in the same order, so both
// loops must keep rows outside and columns inside.
TEST_F(AnsiRemoteTest, LocalResultIsTheSameWithOrWithoutCaller) {
  dropInfo.localMode = false;
  Feed(kMixedStream, FeedMode::kByteByByte);
  std::vector<ConsoleCell> remote;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kMaxColumns; ++col) remote.push_back(ConCellAt(col, row));
  }
  const int remoteCol = ConWhereX();
  StartDoor();
  Feed(kMixedStream, FeedMode::kByteByByte);
  size_t i = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kMaxColumns; ++col, ++i) {
      ASSERT_EQ(ConCellAt(col, row).ch, remote[i].ch);
      ASSERT_EQ(ConCellAt(col, row).attr, remote[i].attr);
    }
  }
  EXPECT_EQ(ConWhereX(), remoteCol);
}

TEST_F(AnsiRemoteTest, PiecesReachTheCallerUnchanged) {
  dropInfo.localMode = false;
  for (size_t cut = 0; cut <= kMixedStream.size(); ++cut) {
    // The stream ends in an unfinished sequence, so the interpreter is put back to plain text
    // before the next round. The screen is not reset, as only the sent bytes are compared.
    AnsiReset();
    AnsiFeedBytes(BytesOf(kMixedStream).first(cut));
    AnsiFeedBytes(BytesOf(kMixedStream).subspan(cut));
    EXPECT_EQ(Sent(), kMixedStream) << "cut at " << cut;
  }
}

TEST_F(AnsiRemoteTest, LocalModeSendsNothing) {
  // The port is open and wired by now, so the silence checked below comes from localMode alone.
  dropInfo.localMode = true;
  Feed(kMixedStream, FeedMode::kByteByByte);
  EXPECT_EQ(Sent(), "");
}

}  // namespace
