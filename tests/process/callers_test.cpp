// Callers on today's terminals: the character-set probe against a UTF-8, a code page 437
// and a silent terminal, the sysop's own choice of character set, a caller without ANSI,
// and an 80x25 terminal under screens that scroll and move rows near the bottom.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";
constexpr const char* kAskPosition = "\x1b[6n";

DoorOptions Caller(VtScreen::Input terminal, bool answers, const char* wiring = nullptr) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true);
  options.callerTerminal = terminal;
  options.callerAnswers = answers;
  if (wiring != nullptr) options.environment.push_back(std::string("TESSIV_COM1=") + wiring);
  return options;
}

// Everything the caller receives up to the settled main menu.
std::string BytesToMenu(DoorProcess& door) {
  EXPECT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
  door.Settle();
  return door.callerBytes();
}

// The probe's glyph is blanked and the cursor put back without waiting for an answer, so a
// terminal that never answers is left as it was.
void ExpectNothingShown(const std::string& probe) {
  VtScreen untouched(VtScreen::Input::kCp437);
  VtScreen probed(VtScreen::Input::kCp437);
  probed.Feed(probe);
  EXPECT_EQ(probed.Dump(), untouched.Dump()) << "nothing visible goes to a terminal that does not answer";
  EXPECT_EQ(probed.CursorColumn(), untouched.CursorColumn());
  EXPECT_EQ(probed.CursorRow(), untouched.CursorRow());
}

void ExpectSameRows(VtScreen& caller, VtScreen& sysop, int last = 24) {
  for (int row = 1; row <= last; ++row) EXPECT_EQ(caller.Row(row), sysop.Row(row)) << "row " << row;
}

TEST(CallerCharset, AUtf8TerminalIsFoundAndGetsTheGlyphsAsUtf8) {
  DoorProcess door(Caller(VtScreen::Input::kUtf8, true));
  const std::string bytes = BytesToMenu(door);
  EXPECT_EQ(bytes.rfind(kAskPosition, 0), 0u);
  EXPECT_EQ(bytes.find('\x0c'), std::string::npos) << "a form feed is a line feed to an xterm";
  EXPECT_NE(bytes.find("\x1b[H\x1b[2J"), std::string::npos);
  ExpectSameRows(door.caller(), door.sysop());
  EXPECT_FALSE(door.caller().Contains("\u00e4")) << "the probe's glyph stays on the screen";
  door.TypeCaller("q");
  EXPECT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

// What a BBS terminal receives after the probe is byte for byte what it receives from a
// line the sysop set to code page 437, where no probe is made.
TEST(CallerCharset, ACodePage437TerminalGetsTodaysBytesAfterTheProbe) {
  DoorProcess chosen(Caller(VtScreen::Input::kCp437, true, "fd:3,cp437"));
  const std::string today = BytesToMenu(chosen);
  ASSERT_EQ(today.find(kAskPosition), std::string::npos);

  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers" : "never answers");
    DoorProcess probed(Caller(VtScreen::Input::kCp437, answers));
    const std::string bytes = BytesToMenu(probed);
    ASSERT_GT(bytes.size(), today.size());
    const std::string probe = bytes.substr(0, bytes.size() - today.size());
    EXPECT_EQ(bytes.substr(probe.size()), today);
    EXPECT_EQ(probe.rfind(kAskPosition, 0), 0u);
    if (!answers) ExpectNothingShown(probe);
    ExpectSameRows(probed.caller(), probed.sysop());
  }
}

// The sysop's choice holds whatever the terminal is: no question is asked.
TEST(CallerCharset, TheSysopsChoiceIsNotProbed) {
  DoorProcess door(Caller(VtScreen::Input::kUtf8, true, "fd:3,utf8"));
  const std::string bytes = BytesToMenu(door);
  EXPECT_EQ(bytes.find(kAskPosition), std::string::npos);
  ExpectSameRows(door.caller(), door.sysop());
}

// A BBS that runs the door on the caller's line with no sysop's view, and a caller who
// types nothing: setting the port up is no wait, so the door reaches its probe and its
// title by itself, and a terminal that never answers holds the title for the probe's bound only.
TEST(SilentCaller, GetsTheTitleWithoutTypingWhenTheDoorHasNoView) {
  for (CallerLine line : {CallerLine::kStdioPty, CallerLine::kSocketPair}) {
    for (bool answers : {true, false}) {
      SCOPED_TRACE(std::string(line == CallerLine::kStdioPty ? "pty" : "socket") + (answers ? "" : ", silent terminal"));
      DoorOptions options = Caller(VtScreen::Input::kCp437, answers);
      options.line = line;
      options.environment.push_back("TESSIV_CONSOLE=none");
      DoorProcess door(options);
      EXPECT_TRUE(door.WaitForCaller("Tessiv v1.3", kStartMs)) << door.caller().Dump();
      EXPECT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump();
    }
  }
}

TEST(CallerWithoutAnsi, GetsAPlainMessageAndGoesBackToTheBbs) {
  for (bool chainTxt : {false, true}) {
    SCOPED_TRACE(chainTxt ? "CHAIN.TXT" : "DOOR.SYS");
    DoorOptions options = Caller(VtScreen::Input::kCp437, true);
    options.dropFileName = chainTxt ? "CHAIN.TXT" : "DOOR.SYS";
    options.dropFile = chainTxt ? MakeChainTxt(true, "Plain Caller", false) : MakeDoorSys(true, "Plain Caller", false);
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller("Tessiv needs a terminal with ANSI graphics.", kStartMs)) << door.caller().Dump();
    EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
    EXPECT_TRUE(door.caller().Contains("Now Returning You To")) << door.caller().Dump();
    EXPECT_FALSE(door.caller().Contains("Tessiv v1.3")) << "no title, no pause";
    EXPECT_EQ(door.callerBytes().find('\x1b'), std::string::npos) << "plain text only";
  }
}

// An 80x25 terminal scrolls at row 24 like the console's window, so rows moved near the
// bottom move the same way on both screens.
TEST(TwentyFiveRows, RowsInsertedAndDeletedNearTheBottomMatchTheConsole) {
  DoorOptions options = Caller(VtScreen::Input::kCp437, true);
  options.callerRows = 25;
  DoorProcess door(options);
  {
    std::ofstream menu(door.dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
    for (int row = 18; row <= 24; ++row) menu << "\x1b[" << row << ";1Hrow " << row;
    menu << "\x1b[20;1H\x1b[2L\x1b[23;1H\x1b[1M\x1b[24;1H\r\nscrolled\r\n" << kMenuPrompt;
  }
  BytesToMenu(door);
  ExpectSameRows(door.caller(), door.sysop());
  EXPECT_EQ(door.caller().Row(25), "") << door.caller().Dump() << "---\n" << door.sysop().Dump();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  EXPECT_NE(door.callerBytes().find("\x1b[s\x1b[r\x1b[u"), std::string::npos) << "the whole screen given back";
}

// The status line's rate is the drop file's, and a local call the sysop made remote shows
// its line 2 and the port it is served on.
TEST(StatusLine, ShowsTheDropFilesRateAndTheServingPort) {
  const struct {
    const char* name;
    bool remote;
    std::vector<std::string> environment;
    const char* shown;
  } cases[] = {
      {"COM1 at 115200", true, {}, " 115200 @ 1 "},
      {"COM0 made remote", false, {"TESSIV_COM0=stdio"}, " 115200 @ 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorOptions options;
    options.line = CallerLine::kStdioPty;
    options.dropFile = WithLine(MakeDoorSys(c.remote), 2, "115200");
    options.environment = c.environment;
    DoorProcess door(options);
    BytesToMenu(door);
    EXPECT_NE(door.sysop().Row(25).find(c.shown), std::string::npos) << door.sysop().Row(25);
    door.TypeCaller("q");
    EXPECT_EQ(door.WaitExit(kStartMs), 0);
  }
}

// However the call ends while the line is up, the caller's terminal goes back to the BBS
// with the whole screen to scroll in and plain colours. (SIGHUP is a hang-up: it drops the
// line first.)
struct LineUpEnd {
  const char* name;
  const char* menuKey;  // typed at the menu; empty: none
  int signal;           // sent at the menu; 0: none
  int exitCode;
  const char* secondsLeft = "3600";  // DOOR.SYS line 18
  std::vector<std::string> environment = {};
};

class EndWithTheLineUp : public ::testing::TestWithParam<LineUpEnd> {};

TEST_P(EndWithTheLineUp, GivesTheScrollingRegionAndPlainColoursBack) {
  const LineUpEnd& c = GetParam();
  DoorOptions options = Caller(VtScreen::Input::kCp437, true);
  options.callerRows = 25;
  options.dropFile = WithLine(options.dropFile, 18, c.secondsLeft);
  options.environment = c.environment;
  // Without the instructions, I at the menu is a runtime error.
  options.prepare = [](const std::string& dir) { std::remove((dir + "/TESSIV.INS").c_str()); };
  DoorProcess door(options);
  BytesToMenu(door);
  if (*c.menuKey != 0) door.TypeCaller(c.menuKey);
  if (c.signal != 0) door.Signal(c.signal);
  EXPECT_EQ(door.WaitExit(kStartMs), c.exitCode) << door.Log() << door.StandingAt();
  const std::string& bytes = door.callerBytes();
  const size_t limited = bytes.rfind("\x1b[1;24r");
  ASSERT_NE(limited, std::string::npos);
  const size_t freed = bytes.find("\x1b[r", limited);
  ASSERT_NE(freed, std::string::npos) << "the scrolling region stays rows 1-24";
  EXPECT_NE(bytes.find("\x1b[0m", freed), std::string::npos) << "no plain colours at the end";
  EXPECT_EQ(door.caller().Row(25), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWithTheLineUp,
                         ::testing::Values(LineUpEnd{"Farewell", "q", 0, 0},
                                           LineUpEnd{"RuntimeError", "i", 0, 2},
                                           LineUpEnd{"Sigterm", "", SIGTERM, 0},
                                           // Two minutes at sixty times the speed: the time is up.
                                           LineUpEnd{"TimeUp", "", 0, 0, "120", {"TESSIV_CLOCK_SPEED=60"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
