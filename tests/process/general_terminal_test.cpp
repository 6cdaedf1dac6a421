// Callers on general terminals (an xterm as Debian sets it up: black on white, bold not
// bright, a form feed a line feed): every screen of a call shows on the caller's terminal
// as on the sysop's console, cell by cell and colour by colour; on a code page 437 line
// the clears clear; and a line kept for BBS terminals gets the door's own bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>

#include "tests/support/board_layout.h"
#include "tests/support/caller_play.h"
#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kTitleShownMs = 700;  // well inside the title's pause
constexpr int kChatDividerRow = 12;
constexpr int kNoRow = 0;
constexpr const char* kTitle = "Tessiv v1.3";
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";
constexpr const char* kPause = "[PAUSE] - Press Any Key";
constexpr const char* kRanked = "You've Ranked In The Top 10!  Press A Key";
constexpr const char* kPlayAgain = "Play Again? [Y/n]";
constexpr const char* kChatTitle = "Tessiv Chat Mode";
constexpr const char* kReturning = "Now Returning You To";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kSysopSays = "Hello from the sysop";
constexpr const char* kCallerSays = "Hi sysop";
constexpr const char* kClear = "\x1b[H\x1b[2J";
constexpr char32_t kMarker = U'\u258C';
constexpr uint8_t kWhiteOnGrey = 0x7F;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr int kMaxReported = 3;

struct Terminal {
  const char* name;
  VtScreen::Input input;
  const char* wiring;  // nullptr: the line as the door finds it
};

void PrintTo(const Terminal& terminal, std::ostream* os) { *os << terminal.name; }

DoorOptions CallOn(const Terminal& terminal) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true, "Ada Winner");
  options.callerTerminal = terminal.input;
  if (terminal.wiring != nullptr) options.environment.push_back(std::string("TESSIV_COM1=") + terminal.wiring);
  return options;
}

// The cells to compare: all of rows 1-24, or only those the door wrote on a screen it
// did not clear (the title is written over what the BBS left on the caller's screen).
enum class Cells { kAll, kWritten };

int LastWrittenColumn(VtScreen& screen, int row) {
  int last = 0;
  for (int col = 1; col <= screen.Columns(); ++col) {
    if (screen.At(col, row).ch != U' ') last = col;
  }
  return last;
}

// The first few cells where the caller's screen and the console differ (a blank by its
// background only, as a blank's foreground shows nowhere).
std::string Differences(DoorProcess& door, int skipRow = kNoRow, Cells cells = Cells::kAll) {
  door.Settle();
  std::string found;
  int reported = 0;
  for (int row = 1; row <= 24 && reported < kMaxReported; ++row) {
    if (row == skipRow) continue;
    const int last = cells == Cells::kAll ? 80 : LastWrittenColumn(door.sysop(), row);
    for (int col = 1; col <= last; ++col) {
      const VtScreen::Cell c = door.caller().At(col, row);
      const VtScreen::Cell s = door.sysop().At(col, row);
      const bool blank = c.ch == U' ' && s.ch == U' ';
      const bool same =
          c.ch == s.ch && (blank ? (c.attr & kBackgroundBits) == (s.attr & kBackgroundBits) : c.attr == s.attr);
      if (same) continue;
      char cell[96];
      std::snprintf(cell, sizeof cell, "cell %d,%d: caller '%s' %02X, console '%s' %02X\n", col, row,
                    Utf8Of(c.ch).c_str(), c.attr, Utf8Of(s.ch).c_str(), s.attr);
      found += cell;
      ++reported;
      break;
    }
  }
  if (found.empty()) return found;
  return found + "caller:\n" + door.caller().Dump() + "console:\n" + door.sysop().Dump();
}

std::string ScreenFile(const char* name) {
  std::ifstream in(std::string(TESSIV_DATA_DIR) + "/" + name, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return bytes.substr(0, bytes.find('\x1a'));
}

// From the menu to the instructions' first page, and through their pages back.
bool ToInstructions(DoorProcess& door) {
  door.TypeCaller("i");
  return door.WaitForCaller(kPause);
}

bool BackToMenu(DoorProcess& door) {
  door.TypeCaller(" ");
  if (!door.WaitFor([&] { return door.caller().Row(23).find("Press Any Key") != std::string::npos; })) return false;
  door.TypeCaller(" ");
  const bool back = door.WaitForCaller(kMenuPrompt);
  door.Settle();
  return back;
}

// The caller answers "Play Again?" with N and is back at the menu.
bool NoMoreGames(DoorProcess& door) {
  if (!door.WaitForCaller(kPlayAgain)) return false;
  door.TypeCaller("n");
  const bool back = door.WaitForCaller(kMenuPrompt);
  door.Settle();
  return back;
}

// The caller gives the game up and goes back to the menu.
bool GiveUp(DoorProcess& door) {
  door.TypeCaller("\x1b");
  if (!door.WaitForCaller("Press A Key")) return false;
  door.TypeCaller(" ");
  return NoMoreGames(door);
}

// Two pegs into the board's first row; the sysop breaks in with F10, and both type.
bool ChatMidRow(DoorProcess& door) {
  door.TypeCaller("YB");
  door.Settle();
  door.TypeSysop(kF10);
  if (!door.WaitForSysop(kChatTitle)) return false;
  door.TypeSysop(kSysopSays);
  door.TypeCaller(kCallerSays);
  const bool typed = door.WaitForCaller(kCallerSays) && door.WaitForCaller(kSysopSays);
  door.Settle();
  return typed;
}

class GeneralTerminal : public ::testing::TestWithParam<Terminal> {};

// Title, menu, board, markers, the win, the top ten, the chat, the board again, farewell.
TEST_P(GeneralTerminal, EveryScreenShowsAsOnTheConsole) {
  DoorProcess door(CallOn(GetParam()));
  ASSERT_TRUE(door.WaitForCaller(kTitle, kStartMs)) << door.caller().Dump();
  door.WaitFor(nullptr, kTitleShownMs);
  EXPECT_EQ(Differences(door, kNoRow, Cells::kWritten), "") << "title";
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  EXPECT_EQ(Differences(door), "") << "menu";

  ASSERT_TRUE(ToInstructions(door)) << door.caller().Dump();
  EXPECT_EQ(Differences(door), "") << "instructions";
  ASSERT_TRUE(BackToMenu(door)) << door.caller().Dump();

  door.TypeCaller("p");
  EXPECT_EQ(Differences(door), "") << "board";
  ASSERT_TRUE(WinTheGame(door)) << door.caller().Dump();
  EXPECT_EQ(Differences(door), "") << "board with markers";
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller(kRanked)) << door.caller().Dump();
  door.TypeCaller(" ");
  ASSERT_TRUE(NoMoreGames(door)) << door.caller().Dump();

  door.TypeCaller("v");
  ASSERT_TRUE(door.WaitForCaller("Ada Winner")) << door.caller().Dump();
  EXPECT_EQ(Differences(door), "") << "top ten";
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt)) << door.caller().Dump();

  door.TypeCaller("p");
  door.Settle();
  ASSERT_TRUE(ChatMidRow(door)) << door.caller().Dump() << door.sysop().Dump();
  EXPECT_EQ(Differences(door, kChatDividerRow), "") << "chat";
  door.TypeSysop("\x1b");
  door.Settle(400);
  EXPECT_EQ(Differences(door), "") << "board after the chat";

  ASSERT_TRUE(GiveUp(door)) << door.caller().Dump();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller(kReturning)) << door.caller().Dump();
  EXPECT_EQ(Differences(door), "") << "farewell";
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  const std::string& bytes = door.callerBytes();
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\x1b[0m") << "the caller goes back in his own colours";
}

// The markers read as the game's colours: white ones bright white, black ones black, both
// on the board's grey, on a terminal that shows bold in the colour it modifies.
TEST_P(GeneralTerminal, WhiteMarkersShowBrightWhite) {
  DoorProcess door(CallOn(GetParam()));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle();
  door.TypeCaller("p");
  door.Settle();
  ASSERT_TRUE(WinTheGame(door)) << door.caller().Dump();
  door.Settle();
  int whites = 0;
  for (int row = 1; row <= 10; ++row) {
    for (int col = kWhiteMarkerColumn; col < kWhiteMarkerColumn + kMarkerCells; ++col) {
      const VtScreen::Cell cell = door.caller().At(col, kGuessRow[row]);
      if (cell.ch != kMarker) continue;
      ++whites;
      EXPECT_EQ(cell.attr, kWhiteOnGrey) << col << "," << kGuessRow[row];
    }
  }
  EXPECT_EQ(Differences(door), "");
  if (whites == 0) GTEST_SKIP() << "this game's guesses earned no white marker";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GeneralTerminal,
    ::testing::Values(Terminal{"Utf8FoundByTheProbe", VtScreen::Input::kGeneralUtf8, nullptr},
                      Terminal{"Cp437WithPcColors", VtScreen::Input::kGeneralCp437, "fd:3,cp437,pccolors"}),
    [](const auto& info) { return info.param.name; });

// The glyphs of rows 1-24 alike on both screens.
void ExpectSameRows(DoorProcess& door, const char* screen) {
  door.Settle();
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(door.caller().Row(row), door.sysop().Row(row))
        << screen << ", row " << row << "\n" << door.caller().Dump();
  }
}

// Through luit or a BBS that re-encodes: the colours are the BBS terminal's, but every
// clear clears, so the chat's halves and each screen file start on an empty screen.
TEST(Cp437OnAGeneralTerminal, EveryClearClears) {
  DoorProcess door(CallOn(Terminal{"", VtScreen::Input::kGeneralCp437, "fd:3,cp437"}));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle();
  ExpectSameRows(door, "menu");
  ASSERT_TRUE(ToInstructions(door)) << door.caller().Dump();
  ExpectSameRows(door, "instructions");
  ASSERT_TRUE(BackToMenu(door)) << door.caller().Dump();
  ExpectSameRows(door, "menu after the instructions");
  door.TypeCaller("p");
  ExpectSameRows(door, "board");
  ASSERT_TRUE(ChatMidRow(door)) << door.caller().Dump() << door.sysop().Dump();
  for (int row = 1; row <= 23; ++row) {
    if (row == kChatDividerRow) continue;
    const char* shown = row == 1 ? kSysopSays : row == kChatDividerRow + 1 ? kCallerSays : "";
    EXPECT_EQ(door.caller().Row(row), shown) << "chat, row " << row << "\n" << door.caller().Dump();
  }
  door.TypeSysop("\x1b");
  door.Settle(400);
  ExpectSameRows(door, "board after the chat");

  ASSERT_TRUE(GiveUp(door)) << door.caller().Dump();
  door.TypeCaller("v");
  ASSERT_TRUE(door.WaitForCaller("Top Ten Code Breakers")) << door.caller().Dump();
  ExpectSameRows(door, "top ten");
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt)) << door.caller().Dump();
  door.Settle();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller(kReturning)) << door.caller().Dump();
  ExpectSameRows(door, "farewell");
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

// A line kept for BBS terminals: the door's clears are bare form feeds, the screen files
// arrive byte for byte, and no colour is added.
TEST(Cp437ForBbsTerminals, GetsTheDoorsOwnBytes) {
  DoorProcess door(CallOn(Terminal{"", VtScreen::Input::kCp437, "fd:3,cp437,bbscolors"}));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller(kReturning)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  const std::string& bytes = door.callerBytes();
  EXPECT_EQ(bytes.find(kClear), std::string::npos);
  EXPECT_NE(bytes.find('\x0c'), std::string::npos);
  EXPECT_FALSE(std::regex_search(bytes, std::regex(";9[0-7]m"))) << "no bright colour added";
  EXPECT_EQ(bytes.find("\x1b[37;40m"), std::string::npos) << "no colours named";
  EXPECT_NE(bytes.find(ScreenFile("TESSIVM.ANS")), std::string::npos) << "the menu file as it stands";
  EXPECT_NE(bytes.find(ScreenFile("TESSIVB.ANS")), std::string::npos) << "the farewell as it stands";
}

}  // namespace
