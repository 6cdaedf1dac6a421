// Dual-channel output: what the console shows and the exact bytes the caller receives.
#include "doorkit/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/memory_line.h"
#include "tests/support/door_kit_reset.h"

namespace {

// Bounds the wait for the transmitter, so a queue that does not drain fails a comparison instead
// of hanging the test.
constexpr int kDrainPasses = 10000;

// COM1 is opened on an in-memory line for every test, local ones included. An empty Sent()
// therefore means that nothing was queued, not that there was no port to send to.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    MachineWireCom(1, &line_);
    // Starts as a failure value, so the assertion holds only if ComOpen reports success itself.
    uint16_t result = kComNoUart;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
  }
  void TearDown() override {
    ComClose();
    // The line is a member of the fixture and dies with it, so the machine must let go of it here,
    // after the port is closed.
    MachineWireCom(1, nullptr);
    MachineReset();
  }

  // A remote caller with or without ANSI.
  void Remote(bool ansi) {
    dropInfo.localMode = false;
    dropInfo.ansiEnabled = ansi;
  }
  // Changes the mode alone and leaves the port open.
  void Local(bool ansi) {
    dropInfo.localMode = true;
    dropInfo.ansiEnabled = ansi;
  }

  // Everything queued so far, once the transmitter has handed it to the line.
  std::string Sent() {
    for (int i = 0; i < kDrainPasses && !ComTxEmpty(); ++i) SafePoint();
    // An empty transmit queue does not yet mean an idle UART: a few more safe points let the last
    // bytes reach the line. TakeSent also removes what it returns, so each call to Sent() gives
    // just the bytes since the one before.
    for (int i = 0; i < 4; ++i) SafePoint();
    return line_.TakeSent();
  }

  MemoryLine line_;
};

std::string Esc(const std::string& rest) { return "\x1b[" + rest; }

// --- colour ----------------------------------------------------------------------------

struct ColorStep {
  // Values 16 to 31 are the colours 0 to 15 with blinking, so 30 is blinking yellow, 14 + 16.
  int16_t foreground;
  int16_t background;
  std::string sent;
  // Foreground in the low four bits, background in the next three, blink in the top bit: 30 on 0
  // gives 0x8E.
  uint8_t attr;  // the console's attribute afterwards
};

// The steps run in order on one session, because what is sent depends on what went before. The two
// states are compared after the last step.
struct ColorCase {
  const char* name;
  std::vector<ColorStep> steps;
  // What is remembered of the caller's terminal, which can differ from its real state: grey on
  // black sends a plain reset and leaves both states as they were.
  uint8_t blinkState;
  uint8_t boldState;
};

// A reset is the one way used to turn bold or blink off, and it clears both, so it goes first and
// whatever should stay is sent again: 30 to 14 sends 0;1;33;40. After blinking yellow and grey the
// states still say on, so green gets a further 0. Colour numbers are mapped to ANSI order, where 1
// (blue) becomes 34 and 4 (red) 31. Out-of-range values are masked: 46 & 31 = 14, and -1 gives 31
// on 7.
TEST_F(OutputTest, ColorSendsOnlyTheNeededParts) {
  const ColorCase cases[] = {
      {"grey on black resets", {{7, 0, Esc("0m"), 0x07}}, kRemoteStateOff, kRemoteStateOff},
      {"bright, then plain, then the same again",
       {{14, 0, Esc("1;33;40m"), 0x0E}, {3, 0, Esc("0;36;40m"), 0x03}, {3, 0, "", 0x03}},
       kRemoteStateOff,
       kRemoteStateOff},
      {"blinking yellow, grey keeps both states, green resets once",
       {{30, 0, Esc("1;5;33;40m"), 0x8E}, {7, 0, Esc("0m"), 0x07}, {2, 0, Esc("0;32;40m"), 0x02}},
       kRemoteStateOff,
       kRemoteStateOff},
      {"blinking yellow then grey", {{30, 0, Esc("1;5;33;40m"), 0x8E}, {7, 0, Esc("0m"), 0x07}},
       kRemoteStateOn,
       kRemoteStateOn},
      {"white on grey", {{15, 7, Esc("1;37;47m"), 0x7F}}, kRemoteStateOff, kRemoteStateOn},
      {"bright off", {{9, 0, Esc("1;34;40m"), 0x09}, {1, 0, Esc("0;34;40m"), 0x01}}, kRemoteStateOff,
       kRemoteStateOff},
      {"bright off, blink on: reset before blink",
       {{9, 0, Esc("1;34;40m"), 0x09}, {17, 0, Esc("0;5;34;40m"), 0x81}},
       kRemoteStateOn,
       kRemoteStateOff},
      {"blink off keeps bright", {{30, 0, Esc("1;5;33;40m"), 0x8E}, {14, 0, Esc("0;1;33;40m"), 0x0E}},
       kRemoteStateOff,
       kRemoteStateOn},
      {"same pair as the last sends nothing", {{12, 1, Esc("1;31;44m"), 0x1C}, {12, 1, "", 0x1C}},
       kRemoteStateOff,
       kRemoteStateOn},
      {"a foreground past 31 keeps its low five bits", {{46, 0, Esc("1;33;40m"), 0x0E}}, kRemoteStateOff,
       kRemoteStateOn},
      {"a background past 7 keeps its low three bits", {{1, 9, Esc("34;44m"), 0x11}}, kRemoteStateOff,
       kRemoteStateOff},
      {"negative values keep their low bits", {{-1, -1, Esc("1;5;37;47m"), 0xFF}}, kRemoteStateOn,
       kRemoteStateOn},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // DoorInit forgets colours and states from the previous row, but it also selects local mode,
    // so Remote has to come after it.
    DoorInit();
    Remote(true);
    for (const ColorStep& step : c.steps) {
      DoorColor(step.foreground, step.background);
      EXPECT_EQ(Sent(), step.sent) << step.foreground << "," << step.background;
      EXPECT_EQ(ConGetAttr(), step.attr) << step.foreground << "," << step.background;
    }
    EXPECT_EQ(DoorOutput().blinkState, c.blinkState);
    EXPECT_EQ(DoorOutput().boldState, c.boldState);
    EXPECT_EQ(DoorOutput().lastForeground, c.steps.back().foreground & 0x1F);
    EXPECT_EQ(DoorOutput().lastBackground, c.steps.back().background & 0x07);
  }
}

TEST_F(OutputTest, ColorInLocalModeSetsTheConsoleAndMemoryOnly) {
  Local(true);
  DoorColor(30, 1);
  EXPECT_EQ(Sent(), "");
  // Blink 0x80, background 0x10 and foreground 0x0E. The pair is remembered, but the blink and
  // bold states stay off because no terminal was sent them.
  EXPECT_EQ(ConGetAttr(), 0x9E);
  EXPECT_EQ(DoorOutput().lastForeground, 30);
  EXPECT_EQ(DoorOutput().lastBackground, 1);
  EXPECT_EQ(DoorOutput().blinkState, kRemoteStateOff);
  EXPECT_EQ(DoorOutput().boldState, kRemoteStateOff);
}

TEST_F(OutputTest, ForgottenColorIsSentAgain) {
  Remote(true);
  DoorColor(14, 0);
  // Drains the first sequence, so the comparison below sees the second alone. Without
  // DoorForgetColor the repeated pair would send nothing.
  Sent();
  DoorForgetColor();
  DoorColor(14, 0);
  EXPECT_EQ(Sent(), Esc("1;33;40m"));
}

TEST_F(OutputTest, WithoutAnsiOnlyTheFormFeedGoesOut) {
  Remote(false);
  ConGotoXY(5, 6);
  DoorWrite("abc");
  Sent();
  // The generation stands for any change to the console: colour, positioning and clearing to the
  // end of the line must leave the local screen alone too, so that both sides show the same.
  uint32_t generation = ConGeneration();
  DoorColor(14, 1);
  DoorGotoXY(10, 10);
  DoorClearEol();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ConGeneration(), generation);
  EXPECT_EQ(ConGetAttr(), kAttrNormal);
  EXPECT_EQ(DoorOutput().lastForeground, kColorUnknown);
  // The refused move to row 10 must not count as a page position either.
  EXPECT_EQ(DoorOutput().lineCounter, 1);
  // ConsoleText takes the row, then the first and last column, while ConGotoXY takes the column
  // first.
  EXPECT_EQ(ConsoleText(6, 5, 7), "abc");
  EXPECT_TRUE(BuildColorSequence(14, 1).empty());
  // A form feed needs no ANSI, so clearing the screen still works on both sides.
  DoorClearScreen();
  EXPECT_EQ(Sent(), "\f");
  EXPECT_EQ(ConsoleText(6, 5, 7), "   ");
}

// --- positioning and clearing ----------------------------------------------------------

TEST_F(OutputTest, GotoXYMovesBothSidesWithinTheScreen) {
  const struct {
    int16_t column;
    int16_t row;
    std::string sent;
  } cases[] = {
      {28, 12, Esc("12;28f")}, {1, 1, Esc("1;1f")}, {80, 25, Esc("25;80f")}, {81, 5, ""},
      {5, 26, ""},             {0, 5, ""},          {5, 0, ""},             {-3, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
    Remote(true);
    DoorClearScreen();
    // Moves the console alone. The line counter stays at 1 from the clear, which is what a
    // rejected position must leave behind.
    ConGotoXY(3, 4);
    Sent();
    // The sequence names the row before the column, the reverse of the arguments. A position off
    // the screen is dropped whole, not clamped: 81,5 sends nothing and moves nothing.
    DoorGotoXY(c.column, c.row);
    EXPECT_EQ(Sent(), c.sent);
    bool moved = !c.sent.empty();
    EXPECT_EQ(ConWhereX(), moved ? c.column : 3);
    EXPECT_EQ(ConWhereY(), moved ? c.row : 4);
    EXPECT_EQ(DoorOutput().lineCounter, moved ? c.row : 1);
  }
}

TEST_F(OutputTest, ClearScreenAndClearEol) {
  Remote(true);
  DoorWriteLn("line one");
  DoorWrite("abcdef");
  // Puts the local cursor inside the text without telling the caller, so the erase from column 3
  // leaves "ab" on the console.
  ConGotoXY(3, 2);
  DoorClearEol();
  EXPECT_EQ(ConsoleText(2, 1, 6), "ab    ");
  EXPECT_EQ(ConWhereX(), 3);
  EXPECT_EQ(Sent(), "line one\n\rabcdef" + Esc("K"));
  DoorClearScreen();
  EXPECT_EQ(Sent(), "\f");
  EXPECT_EQ(ConsoleText(1, 1, 8), "        ");
  EXPECT_EQ(DoorOutput().lineCounter, 1);
}

// --- text ------------------------------------------------------------------------------

TEST_F(OutputTest, WriteLnEndsTheRemoteLineWithLfCr) {
  const struct {
    const char* name;
    std::string text;
    int cursorRow;  // on the console afterwards
  } cases[] = {
      {"empty", "", 2},
      {"short", "Hello", 2},
      {"254 bytes", std::string(254, 'x'), 5},
      {"255 bytes", std::string(255, 'y'), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remote(true);
    DoorClearScreen();
    Sent();
    DoorWriteLn(Text(c.text));
    EXPECT_EQ(Sent(), c.text + "\n\r");
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), c.cursorRow);
    // The page counter counts lines written, not rows filled, so a line that wraps over four rows
    // still adds one.
    EXPECT_EQ(DoorOutput().lineCounter, 2);
  }
}

TEST_F(OutputTest, TextWithEscapeGoesThroughTheInterpreterOnce) {
  Remote(true);
  DoorWrite("\x1b[31mred");
  EXPECT_EQ(Sent(), "\x1b[31mred");
  EXPECT_EQ(ConsoleText(1, 1, 3), "red");
  EXPECT_EQ(ConCellAt(1, 1).attr, kRed);
  // Four bytes of escape sequence and 251 letters, to take a long text through the interpreter
  // together with its line end.
  std::string long_line = "\x1b[0m" + std::string(251, 'z');  // 255 bytes
  DoorWriteLn(Text(long_line));
  // The caller gets the bytes as they were given and once; the interpreter draws on the console
  // and echoes nothing to the line.
  EXPECT_EQ(Sent(), long_line + "\n\r");
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(DoorOutput().lastForeground, kColorUnknown) << "embedded colour leaves the memory alone";
}

TEST_F(OutputTest, LocalModeQueuesNothing) {
  Local(true);
  DoorWrite("abc");
  DoorWriteLn("def");
  DoorWrite("\x1b[1mghi");
  DoorGotoXY(5, 5);
  DoorClearEol();
  DoorClearScreen();
  DoorEraseBack(2);
  DoorBeep(false);
  // One check covers all the calls above, since bytes queued by any of them would still be here.
  EXPECT_EQ(Sent(), "");
}

TEST_F(OutputTest, EraseBackInterleavesBothSides) {
  const struct {
    int16_t count;
    std::string sent;
    std::string left;
    int column;
  } cases[] = {
      {3, "\b \b\b \b\b \b", "ab   ", 3},
      {1, "\b \b", "abcd ", 5},
      {0, "", "abcde", 6},
      {-3, "", "abcde", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Remote(true);
    DoorClearScreen();
    DoorWrite("abcde");
    Sent();
    // Each erased character is a full "\b \b", so a count of 3 moves the cursor from column 6 to
    // 3. Zero and negative counts do nothing on either side.
    DoorEraseBack(c.count);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(ConsoleText(1, 1, 5), c.left);
    EXPECT_EQ(ConWhereX(), c.column);
  }
}

TEST_F(OutputTest, BeepSoundsTheConsoleOnceAtMost) {
  const struct {
    bool local;
    bool alsoLocal;
    int bells;
    std::string sent;
  } cases[] = {
      {false, false, 0, "\a"},
      {false, true, 1, "\a"},
      {true, false, 1, ""},
      {true, true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "local " << c.local << " alsoLocal " << c.alsoLocal);
    dropInfo.localMode = c.local;
    int before = ConBellCount();
    // In local mode the console is the one place to ring, so it rings whatever alsoLocal says, and
    // not twice when both ask for it.
    DoorBeep(c.alsoLocal);
    EXPECT_EQ(ConBellCount() - before, c.bells);
    EXPECT_EQ(Sent(), c.sent);
  }
}

// --- the page pause --------------------------------------------------------------------

TEST_F(OutputTest, PauseComesBeforeTheTwentyFourthLine) {
  Remote(true);
  DoorClearScreen();
  Sent();
  // The key waits in the buffer before any line is written: it shows when a pause reads it, and it
  // keeps that pause from waiting for input.
  KeyboardPushChar(' ');
  std::string expected;
  for (int i = 1; i <= 23; ++i) {
    Text line("L");
    line.Append(DecimalText(i));
    DoorWriteLn(line);
    expected += std::string(line.view()) + "\n\r";
  }
  EXPECT_TRUE(LocalKeyPressed()) << "no pause within the first 23 lines";
  DoorWriteLn("L24");
  EXPECT_FALSE(LocalKeyPressed()) << "the pause took the key";
  expected += "[PAUSE] - Press Any Key";
  // The prompt is 23 characters long and is rubbed out one by one, which leaves the cursor at the
  // start of the row for the held-back line.
  for (int i = 0; i < 23; ++i) expected += "\b \b";
  expected += "L24\n\r";
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(ConsoleText(24, 1, 23), "L24" + std::string(20, ' ')) << "the line stands where the prompt was";
  // The pause starts a new page at 1, and the line written after it makes 2.
  EXPECT_EQ(DoorOutput().lineCounter, 2);
}

// Moving the cursor sets the counter to the new row, so 24 minus the row lines fit before the
// pause: 14 from row 10, none from row 24. The pause works the same way in local mode.
TEST_F(OutputTest, PositioningMovesThePagePause) {
  const struct {
    int16_t row;
    int linesWithoutPause;
  } cases[] = {{23, 1}, {24, 0}, {1, 23}, {10, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // A key left by a row that failed would otherwise answer the next row's pause.
    KeyboardReset();
    Local(true);
    DoorClearScreen();
    DoorGotoXY(1, c.row);
    KeyboardPushChar('x');
    for (int i = 0; i < c.linesWithoutPause; ++i) DoorWriteLn("text");
    EXPECT_TRUE(LocalKeyPressed());
    DoorWriteLn("text");
    EXPECT_FALSE(LocalKeyPressed());
    EXPECT_EQ(DoorOutput().lineCounter, 2);
  }
}

// DoorInit starts from nothing known, whatever came before: the console alone until the
// drop file says otherwise, the caller's colours unknown with bold and blink off, and a
// page of 23 lines before the pause.
TEST_F(OutputTest, InitSetsTheStartValues) {
  Remote(true);
  // Leaves blink and bold on, and the ten lines move the page counter on. If DoorInit kept them,
  // yellow below would be sent with a leading 0 and the pause would come after 13 lines instead of
  // 23.
  DoorColor(kYellow + kBlinkOffset, kBlue);
  for (int i = 0; i < 10; ++i) DoorWriteLn("before");
  Sent();
  DoorInit();
  EXPECT_TRUE(dropInfo.localMode);
  DoorWrite("local");
  EXPECT_EQ(Sent(), "");
  // The drop file's part is played again here, because DoorInit has put the session in local mode.
  Remote(true);
  DoorColor(kLightGray, kBlack);
  DoorColor(kYellow, kBlack);
  EXPECT_EQ(Sent(), Esc("0m") + Esc("1;33;40m"));
  KeyboardPushChar('x');
  for (int i = 0; i < 23; ++i) DoorWriteLn("line");
  EXPECT_TRUE(LocalKeyPressed()) << "23 lines without a pause";
  DoorWriteLn("line 24");
  EXPECT_FALSE(LocalKeyPressed()) << "the page pause took the key";
  EXPECT_NE(Sent().find("[PAUSE] - Press Any Key"), std::string::npos);
}

// --- control bytes from the interpreter ------------------------------------------------

TEST_F(OutputTest, TabStopsAndTheirEnd) {
  const struct {
    int mode;
    int from;
    int to;
  } cases[] = {
      {kMode80Color, 1, 9},   {kMode80Color, 8, 9},   {kMode80Color, 9, 17},  {kMode80Color, 64, 65},
      {kMode80Color, 70, 73}, {kMode80Color, 71, 71}, {kMode80Color, 79, 79}, {kMode40Color, 25, 33},
      {kMode40Color, 33, 40}, {kMode40Color, 38, 40}, {kMode40Color, 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " from " << c.from);
    ConTextMode(c.mode);
    ConGotoXY(c.from, 3);
    DoorLocalControl(kKeyTab);
    EXPECT_EQ(ConWhereX(), c.to);
    EXPECT_EQ(ConWhereY(), 3);
  }
  EXPECT_EQ(Sent(), "") << "control bytes act on the console only";
}

TEST_F(OutputTest, BackspaceErasesLeftOfTheCursor) {
  Remote(true);
  ConWrite("abc");
  DoorLocalControl(kKeyBackspace);
  EXPECT_EQ(ConsoleText(1, 1, 3), "ab ");
  EXPECT_EQ(ConWhereX(), 3);
  ConGotoXY(1, 2);
  ConWrite("x");
  ConGotoXY(1, 2);
  // At column 1 there is nothing to the left: the cursor does not go back to the row above, and
  // the character under it stays.
  DoorLocalControl(kKeyBackspace);
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConsoleText(2, 1, 1), "x");
  // Enter returns to column 1, line feed goes from row 2 to 3 in the same column, and the space
  // moves one column on, which gives 2,3.
  DoorLocalControl(kKeyEnter);
  DoorLocalControl(kKeyLineFeed);
  DoorLocalControl(' ');
  EXPECT_EQ(ConWhereX(), 2);
  EXPECT_EQ(ConWhereY(), 3);
  EXPECT_EQ(Sent(), "");
}

// The speaker tone takes 100 ms of virtual time and must be off again afterwards. It is separate
// from the console bell that DoorBeep rings, so the bell count stays the same in both modes.
TEST_F(OutputTest, BellSoundsTheSpeakerOnlyInLocalMode) {
  const struct {
    bool local;
    uint64_t elapsedMs;
  } cases[] = {{true, 100}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    dropInfo.localMode = c.local;
    uint64_t start = TimerVirtualElapsedMs();
    int bells = ConBellCount();
    DoorLocalControl(7);
    EXPECT_EQ(TimerVirtualElapsedMs() - start, c.elapsedMs);
    EXPECT_EQ(SpeakerFrequency(), 0u);
    EXPECT_EQ(ConBellCount(), bells);
  }
}

// Each control byte, DEL included, becomes one question mark, so the length is kept and the rest
// of a sequence shows as plain text. Bytes from 0x80 up pass unchanged. In the data, "\x7f" stands
// apart from "F" because F would be read as another hex digit, and the name with a NUL needs its
// length given.
TEST(PrintableNameTest, ControlBytesBecomeAQuestionMarkAndTheRestStays) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Ada Winner", "Ada Winner"},
      {"\x1b[2J", "?[2J"},                                  // clear the screen
      {"\x1b]52;c;SGVsbG8=\x07", "?]52;c;SGVsbG8=?"},       // write the clipboard
      {"\x1b]0;owned\x1b\\", "?]0;owned?\\"},               // set the window title
      {"A\rB\nC\bD\tE\x7f" "F", "A?B?C?D?E?F"},              // move the cursor, ring, delete
      {std::string("N\0L", 3), "N?L"},
      {"J\x81rgen \xB3\xFE\xFF", "J\x81rgen \xB3\xFE\xFF"},  // code page 437 glyphs are letters
      {" ~", " ~"},                                         // the first and last printable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(PrintableName(Text(c.name)).view()), c.shown);
  }
}

}  // namespace
