// The code-breaking game: scoring, a whole game on the local keyboard checked on the
// console grid, and the sysop's F10 chat during play.
#include "game/codegame.h"

#include <array>
#include <string>

#include "doorkit/call.h"
#include "doorkit/limits.h"
#include "game/prompts.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "tests/game/game_fixture.h"
#include "tests/support/board_layout.h"
#include "tests/support/memory_line.h"

namespace {

constexpr uint8_t kHole = 254;
constexpr uint8_t kMarker = 221;
constexpr int kGrey = kLightGray;

using Code = std::array<int16_t, 4>;

// Any letter not listed becomes magenta, lower case included, so the tables here must use
// capitals.
int16_t ColorOf(char letter) {
  switch (letter) {
    case 'Y': return kYellow;
    case 'B': return kLightBlue;
    case 'R': return kLightRed;
    case 'G': return kLightGreen;
    case 'W': return kWhite;
    default: return kLightMagenta;
  }
}

// The game's arrays count pegs from 1, hence the i + 1. The state is shared by all tests, so won
// is cleared first and an earlier win cannot be taken for this one.
void Score(const Code& code, const Code& guess) {
  CodeGame& g = CodeGameState();
  g.won = false;
  for (int i = 0; i < 4; ++i) {
    g.secretCode[i + 1] = code[i];
    g.guess[i + 1] = guess[i];
  }
  ScoreGuess();
}

Code CodeOf(const char* letters) {
  Code c{};
  for (int i = 0; i < 4; ++i) c[i] = ColorOf(letters[i]);
  return c;
}

TEST(ScoreGuess, CountsEachPegOnce) {
  // Black counts pegs right in colour and place, white those right in colour only. For RRRG
  // against GRRR the two middle R's are black; the R and G left over on each side pair up
  // crosswise as two whites. For YYBB against YYYY the two surplus Y's find no partner and earn
  // nothing.
  const struct {
    const char* code;
    const char* guess;
    int black, white;
  } cases[] = {
      {"YYBB", "BBYY", 0, 4}, {"YYBB", "YBYB", 2, 2}, {"YYBB", "YYYY", 2, 0},
      {"RGWM", "RGWM", 4, 0}, {"RGWM", "MWGR", 0, 4}, {"RRRG", "GRRR", 2, 2},
      {"YBRG", "WWWW", 0, 0}, {"BYYY", "YBBB", 0, 2},
  };
  for (const auto& c : cases) {
    Score(CodeOf(c.code), CodeOf(c.guess));
    EXPECT_EQ(CodeGameState().black, c.black) << c.code << " " << c.guess;
    EXPECT_EQ(CodeGameState().white, c.white) << c.code << " " << c.guess;
    EXPECT_EQ(CodeGameState().won, c.black == 4) << c.code << " " << c.guess;
  }
}

TEST(ScoreGuess, AgreesWithColourCountsOverEveryPair) {
  constexpr int16_t kColors[] = {kYellow, kLightBlue, kLightRed, kLightGreen, kWhite, kLightMagenta};
  std::array<Code, 1296> all{};
  for (int n = 0; n < 1296; ++n) {
    // The four base-6 digits of n choose the colours, lowest digit first, so 0 to 1295 gives each
    // code once. For example n = 7 has the digits 1, 1, 0, 0: blue, blue, yellow, yellow.
    for (int i = 0, v = n; i < 4; ++i, v /= 6) all[n][i] = kColors[v % 6];
  }
  int mismatches = 0;
  for (const Code& code : all) {
    for (const Code& guess : all) {
      int black = 0;
      for (int i = 0; i < 4; ++i) black += code[i] == guess[i];
      int common = 0;
      for (int16_t color : kColors) {
        int inCode = 0, inGuess = 0;
        for (int i = 0; i < 4; ++i) {
          inCode += code[i] == color;
          inGuess += guess[i] == color;
        }
        // The smaller of the two counts is the number of pegs of this colour that can be paired at
        // all, whatever their places. The sum includes the black ones, so white is the sum less
        // black: RRRG against GRRR gives 3 + 1 = 4, less 2 black, leaves 2 white.
        common += std::min(inCode, inGuess);
      }
      Score(code, guess);
      const CodeGame& g = CodeGameState();
      // Mismatches are counted and checked once at the end, which avoids an assertion for each of
      // the 1,679,616 pairs.
      if (g.black != black || g.white != common - black || g.won != (black == 4)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A test queues the secret code and every key in advance, because PlayGame returns only when the
// game is over. Afterwards it compares the console grid, the score table and the keys left over
// with what that input should have produced. Columns, rows and pegs count from 1, as in the game's
// own tables.
class CodeGameTest : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    dropInfo.alias = "Pat";
    // The chat's redraw plays the board file: here one that clears the screen.
    WriteScreen("TESSIVP.ANS", "\x1b[0m\x1b[2J");
  }
  // Each draw from 0 to 5 picks a colour in the order yellow, blue, red, green, white, magenta, so
  // {0, 0, 1, 1} makes the code YYBB.
  static void QueueCode(std::array<uint32_t, 4> draws) { RandomQueue(draws.data(), 4); }
  static void ExpectPeg(int col, int row, uint8_t ch, uint8_t attr) {
    EXPECT_EQ(ConCellAt(col, row).ch, ch) << col << "," << row;
    EXPECT_EQ(ConCellAt(col, row).attr, attr) << col << "," << row;
  }
  static void ExpectRow(int row, const char* letters) {
    for (int j = 1; j <= 4; ++j) {
      ExpectPeg(kPegColumn[j], kGuessRow[row], static_cast<uint8_t>(letters[j - 1]), Attr(ColorOf(letters[j - 1]), kGrey));
    }
  }
  // The cell after the last expected marker is checked as well, so one marker too many fails just
  // as one too few does. A full set of cells has no such neighbour, hence the tests against
  // kMarkerCells.
  static void ExpectMarkers(int row, int black, int white) {
    for (int i = 0; i < 4; ++i) {
      if (i < black) ExpectPeg(kBlackMarkerColumn + i, kGuessRow[row], kMarker, Attr(kBlack, kGrey));
      if (i < white) ExpectPeg(kWhiteMarkerColumn + i, kGuessRow[row], kMarker, Attr(kWhite, kGrey));
    }
    if (black < kMarkerCells) EXPECT_NE(ConCellAt(kBlackMarkerColumn + black, kGuessRow[row]).ch, kMarker);
    if (white < kMarkerCells) EXPECT_NE(ConCellAt(kWhiteMarkerColumn + white, kGuessRow[row]).ch, kMarker);
  }
  static void ExpectCodeShown(const char* letters) {
    for (int i = 1; i <= 4; ++i) {
      ExpectPeg(kCodeColumn[i], kCodeRow, static_cast<uint8_t>(letters[i - 1]), Attr(ColorOf(letters[i - 1]), kGrey));
    }
  }
  static void ExpectMessageRowErased() {
    // 46 columns is the width of the longest message, the winning one with its "Press A Key".
    for (int col = kMessageAtColumn; col < kMessageAtColumn + 46; ++col) ExpectPeg(col, kMessageAtRow, ' ', kBlankAttr);
  }
  static bool ScoreFileExists() { return std::filesystem::exists("TESSIV.HI"); }
};

TEST_F(CodeGameTest, MakeSecretCodeTakesColoursInDrawOrder) {
  QueueCode({5, 4, 3, 2});
  MakeSecretCode();
  const CodeGame& g = CodeGameState();
  EXPECT_EQ(g.secretCode[1], kLightMagenta);
  EXPECT_EQ(g.secretCode[2], kWhite);
  EXPECT_EQ(g.secretCode[3], kLightGreen);
  EXPECT_EQ(g.secretCode[4], kLightRed);
  // A second draw into the same state shows that the new code replaces the old one; g is a
  // reference and sees the change.
  QueueCode({0, 1, 2, 3});
  MakeSecretCode();
  EXPECT_EQ(g.secretCode[1], kYellow);
  EXPECT_EQ(g.secretCode[2], kLightBlue);
}

// Code Y Y B B, won on row 2 after keys that must do nothing: stray characters and
// extended keys whose scan codes equal peg letters (Home 71 'G', Right 77 'M', Ins 82 'R').
void PushWinningGame(const std::string& playAgain) {
  PushKeys("bbyy");
  PushKeys("x1");
  KeyboardPushExtended(kScanHome);
  KeyboardPushExtended(kScanRight);
  KeyboardPushExtended(kScanIns);
  KeyboardPushExtended(kScanF1);
  // The r is placed and taken back, then y, y, b and B fill the row. The capital B shows that
  // either case is accepted.
  PushKeys("r\byybB");
  PushKeys(" k");  // the winning message's key, then the top-ten announcement's
  PushKeys(playAgain);
}

TEST_F(CodeGameTest, WholeGameLeavesTheBoardWhenThePlayerQuits) {
  QueueCode({0, 0, 1, 1});
  // The x is no answer to "Play Again?" and must be passed over; the n then quits.
  PushWinningGame("xn");
  PlayGame();

  EXPECT_TRUE(quitFlag);
  // An empty key queue shows that each prompt took exactly the keys meant for it.
  EXPECT_EQ(DrainKeys(), 0);
  ExpectRow(1, "BBYY");
  ExpectMarkers(1, 0, 4);
  ExpectRow(2, "YYBB");
  ExpectMarkers(2, 4, 0);
  ExpectPeg(kRowNumberColumn, kRowNumberRow, '2', Attr(kLightCyan + kBlinkOffset, kGrey));
  // Adding kBlinkOffset to a foreground colour has to come out as the blink bit of the attribute;
  // the check above uses the same Attr call and could not tell.
  EXPECT_EQ(ConCellAt(kRowNumberColumn, kRowNumberRow).attr, Attr(kLightCyan, kGrey) | kAttrBlink);
  ExpectCodeShown("YYBB");
  ExpectMessageRowErased();
  EXPECT_EQ(ConBellCount(), 2) << "the win and the top-ten entry each beep once";
  EXPECT_EQ(Scores().slot[1].tries, 2);
  EXPECT_EQ(std::string(Scores().slot[1].name, Scores().slot[1].nameLength), "Pat");
  EXPECT_TRUE(ScoreFileExists());
}

TEST_F(CodeGameTest, PlayingAgainResetsTheBoard) {
  // Enter counts as yes, like y in either case.
  for (const char* answer : {"y", "\r", "Y"}) {
    SCOPED_TRACE(answer);
    ConStartup();
    QueueCode({0, 0, 1, 1});
    PushWinningGame(answer);
    PlayGame();
    EXPECT_FALSE(quitFlag);
    EXPECT_EQ(DrainKeys(), 0);
    const uint8_t reset = Attr(kDarkGray, kGrey);
    for (int r = 1; r <= 10; ++r) {
      for (int j = 1; j <= 4; ++j) ExpectPeg(kPegColumn[j], kGuessRow[r], kHole, reset);
      for (int i = 0; i < 4; ++i) {
        ExpectPeg(kBlackMarkerColumn + i, kGuessRow[r], ' ', reset);
        ExpectPeg(kWhiteMarkerColumn + i, kGuessRow[r], ' ', reset);
      }
    }
    for (int i = 1; i <= 4; ++i) ExpectPeg(kCodeColumn[i], kCodeRow, kHole, reset);
    ExpectPeg(kRowNumberColumn, kRowNumberRow, ' ', reset);
    // This cell holds the second digit of the row number, used only on row 10, and has to be reset
    // with the first.
    ExpectPeg(64, 7, ' ', reset);
  }
}

TEST_F(CodeGameTest, EscBeforeTheFirstPegRevealsTheCodeAndEntersNoScore) {
  QueueCode({2, 3, 4, 5});
  // Esc gives up, the space dismisses the losing message and n declines another game.
  PushKeys("\x1b n");
  PlayGame();
  ExpectCodeShown("RGWM");
  ExpectPeg(kRowNumberColumn, kRowNumberRow, '1', Attr(kLightCyan + kBlinkOffset, kGrey));
  // The peg cell is still untouched: PlayGame does not draw the board itself, and giving up draws
  // no hole there.
  ExpectPeg(kPegColumn[1], kGuessRow[1], ' ', kBlankAttr);
  ExpectMessageRowErased();
  EXPECT_EQ(ConBellCount(), 0);
  EXPECT_EQ(Scores().slot[1].tries, kEmptySlotTries);
  EXPECT_FALSE(ScoreFileExists());
  EXPECT_EQ(DrainKeys(), 0);
}

TEST_F(CodeGameTest, TheTenthRowIsTheLast) {
  const struct {
    const char* lastGuess;
    bool won;
  } cases[] = {{"yyyy", true}, {"bbbb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastGuess);
    // The first case wins and enters a score. Without removing the file and loading the table
    // again, the losing case would find that entry in slot 1.
    std::filesystem::remove("TESSIV.HI");
    ScoresStartup();
    ConStartup();
    QueueCode({0, 0, 0, 0});
    // The code is YYYY, so nine rows of blue score nothing and lead to row 10 without ending the
    // game.
    for (int r = 1; r < 10; ++r) PushKeys("bbbb");
    PushKeys(c.lastGuess);
    // A win needs one key more than a loss, for the top-ten announcement.
    PushKeys(c.won ? " kn" : " n");
    PlayGame();
    EXPECT_EQ(DrainKeys(), 0);
    ExpectMarkers(10, c.won ? 4 : 0, 0);
    ExpectPeg(kRowNumberColumn, kRowNumberRow, '1', Attr(kLightCyan + kBlinkOffset, kGrey));
    ExpectPeg(64, 7, '0', Attr(kLightCyan + kBlinkOffset, kGrey));
    // The row counter moves past the last row whether the tenth guess wins or loses.
    EXPECT_EQ(CodeGameState().row, 11);
    EXPECT_EQ(ScoreFileExists(), c.won);
    EXPECT_EQ(Scores().slot[1].tries, c.won ? 10 : kEmptySlotTries);
  }
}

TEST_F(CodeGameTest, BackspaceEmptiesThePegAndStopsAtTheFirst) {
  QueueCode({0, 0, 0, 0});
  PushKeys("rw\b\b\b");  // back to peg 1, and once more at peg 1
  // The g lands on peg 1, which shows that the extra backspace did not move before it. Esc then
  // leaves the row unfinished, so that its state can be examined.
  PushKeys("g\x1b n");
  PlayGame();
  ExpectPeg(kPegColumn[1], kGuessRow[1], 'G', Attr(kLightGreen, kGrey));
  ExpectPeg(kPegColumn[2], kGuessRow[1], kHole, Attr(kDarkGray, kGrey));
  const GuessRow& row = CodeGameState().guessBoard[1];
  EXPECT_EQ(row[1], 'G');
  EXPECT_EQ(row[2], 0) << "a redraw shows the hole the screen shows";
  EXPECT_EQ(row[3], 0);
}

TEST_F(CodeGameTest, ChatMidRowRedrawsTheBoardAndPlayGoesOn) {
  QueueCode({0, 0, 1, 1});
  PushKeys("bbyy");  // row 1: no black, four white
  // One peg is already set when the chat starts, so the redraw has to restore a finished row, its
  // markers and a partly filled one.
  PushKeys("y");
  KeyboardPushExtended(kScanF10);
  PushKeys("hi\x1b");  // the sysop chats, then Esc ends it
  // The y goes to peg 2 and b, b complete YYBB. The space and k dismiss the two messages, and n
  // quits.
  PushKeys("ybb kn");
  PlayGame();

  EXPECT_EQ(DrainKeys(), 0);
  ExpectRow(1, "BBYY");
  ExpectMarkers(1, 0, 4);
  ExpectRow(2, "YYBB");  // the second Y landed on the first empty peg
  ExpectMarkers(2, 4, 0);
  ExpectPeg(kRowNumberColumn, kRowNumberRow, '2', Attr(kLightCyan + kBlinkOffset, kGrey));  // the current row is drawn again
  ExpectPeg(1, 1, ' ', kBlankAttr);   // the chat text is gone
  ExpectPeg(1, 12, ' ', kBlankAttr);  // and so is its divider
  EXPECT_EQ(Scores().slot[1].tries, 2);
}

// Alt-C is the sysop's chat key too.
TEST_F(CodeGameTest, ChatBeforeTheFirstPegRedrawsOneHoleAndNothingElse) {
  for (uint8_t chatKey : {kScanF10, kScanAltC}) {
    SCOPED_TRACE(static_cast<int>(chatKey));
    ConStartup();
    QueueCode({0, 1, 2, 3});
    KeyboardPushExtended(chatKey);
    PushKeys("\x1b");       // ends the chat
    PushKeys("\x1b n");     // gives up
    PlayGame();

    EXPECT_EQ(DrainKeys(), 0);
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kMaxColumns; ++col) {
        // These cells and the row number are checked after the loop. The rest must be blank,
        // because the board file played here only clears the screen and the redraw may add nothing
        // beyond the current row's first hole.
        if (row == kCodeRow && (col == kPegColumn[1] || col == kCodeColumn[1] || col == kCodeColumn[2] || col == kCodeColumn[3] ||
                         col == kCodeColumn[4])) {
          continue;
        }
        if (row == kRowNumberRow && col == kRowNumberColumn) continue;
        ExpectPeg(col, row, ' ', kBlankAttr);
      }
    }
    // The hole comes from the redraw after the chat; giving up without a chat leaves this cell
    // blank.
    ExpectPeg(kPegColumn[1], kGuessRow[1], kHole, Attr(kDarkGray, kGrey));
    ExpectPeg(kRowNumberColumn, kRowNumberRow, '1', Attr(kLightCyan + kBlinkOffset, kGrey));
    ExpectCodeShown("YBRG");
  }
}

// Alt-H ends the call from the board; it was once Esc and h, which gave the game up.
TEST_F(CodeGameTest, AltHAtTheBoardHangsUpAndNeverGivesUp) {
  CallBegin();
  QueueCode({0, 1, 2, 3});
  PushKeys("yb");
  KeyboardPushExtended(kScanAltH);
  try {
    PlayGame();
    FAIL() << "the call must end";
  } catch (const HaltSignal& halt) {
    EXPECT_EQ(halt.code, kExitNormal);
  }
  EXPECT_EQ(CallHowEnded(), CallEndReason::kSysop);
  bool farewell = false;
  for (int row = 1; row <= 24; ++row) farewell = farewell || ScreenText(1, row, 80).find("Now Returning You To") != std::string::npos;
  EXPECT_TRUE(farewell);
  // The second peg is still in the row, so the hang-up neither erased the guess nor finished the
  // game.
  EXPECT_EQ(CodeGameState().guessBoard[1][2], 'B');
  EXPECT_FALSE(CodeGameState().won);
}

// The same game with a caller on COM1; the caller's terminal receives every screen.
class RemoteGameTest : public CodeGameTest {
 protected:
  void SetUp() override {
    CodeGameTest::SetUp();
    MachineWireCom(1, &line_);
    // The result starts as a failure, so the check passes only if ComOpen itself reports success.
    uint16_t result = kComBadPort;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
    dropInfo.localMode = false;
  }
  // The reverse of SetUp: the port is closed before its line is unplugged, and the line is
  // unplugged while line_ still exists, since the machine was given its address.
  void TearDown() override {
    ComClose();
    MachineWireCom(1, nullptr);
    CodeGameTest::TearDown();
  }
  std::string Sent() {
    while (!ComTxEmpty()) CpuRelax();
    return line_.TakeSent();
  }
  // Each character is erased by stepping back, writing a space over it and stepping back again, so
  // the cursor ends where the message began.
  static std::string Erased(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "\b \b";
    return s;
  }
  MemoryLine line_;
};

TEST_F(RemoteGameTest, TheCallerSeesEachMessageAndItsErasure) {
  QueueCode({0, 0, 1, 1});
  line_.Feed("bbyyyybb k\r");
  PlayGame();
  const std::string sent = Sent();
  EXPECT_FALSE(quitFlag);
  // The erasure counts visible columns only: 35 for the winning text and 11 for "Press A Key" make
  // 46. The bell and the colour sequence take no column, and counting them would erase cells to
  // the left of the message.
  for (const std::string& part : {"\aCongratulations!  You Guessed It!  \x1b[0mPress A Key" + Erased(46),
                                  "\aYou've Ranked In The Top 10!  \x1b[0mPress A Key" + Erased(41),
                                  "Play Again? [Y/n]" + Erased(17)}) {
    EXPECT_NE(sent.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(ConBellCount(), 0) << "with a caller, the console stays silent";
}

TEST_F(RemoteGameTest, GivingUpShowsTheLosingMessage) {
  QueueCode({0, 0, 1, 1});
  line_.Feed("\x1b n");
  PlayGame();
  const std::string sent = Sent();
  EXPECT_NE(sent.find("Sorry, You Did Not Guess It!  \x1b[0mPress A Key" + Erased(41)), std::string::npos);
  // Only a win or a top-ten entry rings the bell, so the caller must receive none here.
  EXPECT_EQ(sent.find('\a'), std::string::npos);
  EXPECT_TRUE(quitFlag);
}

TEST_F(RemoteGameTest, TheCallersF10IsNoChat) {
  QueueCode({0, 0, 1, 1});
  // The length is given because the zero byte would otherwise end the string after the first b. If
  // the pair is ignored, the pegs are b, b, y, y and the game moves on to row 2.
  line_.Feed(std::string_view("b\0Dbyy\x1b n", 9));  // a terminal's F10 as 0 and 'D'
  PlayGame();
  EXPECT_EQ(Sent().find("Tessiv Chat Mode"), std::string::npos);
  ExpectRow(1, "BBYY");
  ExpectPeg(kRowNumberColumn, kRowNumberRow, '2', Attr(kLightCyan + kBlinkOffset, kGrey));
}

// A terminal's cursor and function keys mid-row; Home, Right and F1 would read as the
// letters G, M and ; were their scan codes taken for keys. DEL takes the last peg back.
TEST_F(RemoteGameTest, CallersCursorKeysLeaveTheRowAndDelErasesThePeg) {
  QueueCode({0, 0, 1, 1});
  // After b and y come Up, Left, F1, Home and Right, then DEL takes back the y, and r, g, w
  // complete BRGW. The sequences begin with Esc too, yet must not give the game up; only the lone
  // Esc at the end does.
  line_.Feed("by\x1b[A\x1b[D\x1bOP\x1b[H\x1b[C\x7frgw\x1b n");
  PlayGame();
  ExpectRow(1, "BRGW");
  ExpectPeg(kRowNumberColumn, kRowNumberRow, '2', Attr(kLightCyan + kBlinkOffset, kGrey));
  EXPECT_EQ(Sent().find("Tessiv Chat Mode"), std::string::npos);
}

TEST_F(RemoteGameTest, ALostCarrierEndsTheGameWithExitCode0) {
  QueueCode({0, 0, 1, 1});
  line_.Feed("bb");  // the keys that wait are taken; then the wait finds no carrier
  line_.SetCarrier(false);
  // Starting from -1 means the expected 0 can only come from a halt, not from PlayGame returning
  // normally.
  int code = -1;
  try {
    PlayGame();
  } catch (const HaltSignal& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 0);
}

}  // namespace
