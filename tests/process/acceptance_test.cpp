// The door used as a BBS uses it, from a DOOR.SYS and from a CHAIN.TXT, with the caller on a
// pty and the sysop's console on a second pty; and the same calls made locally. At every
// step the caller's screen and the sysop's mirror hold the same characters and colours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>

#include <fstream>

#include "tests/support/board_layout.h"
#include "tests/support/code_solver.h"
#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
// How soon a door ends after its line goes is bench/'s figure; here a busy machine gets time.
constexpr int kEndAfterCutMs = 8000;
constexpr char kLetters[] = "YBRGWM";
constexpr char32_t kMarker = U'\u258C';
constexpr const char* kF10 = "\x1b[21~";

struct Scenario {
  bool chainTxt;
  bool local;
  CallerLine line = CallerLine::kStdioPty;  // for a remote call
  // A BBS's own way of starting the door (its drop file, the path it passes, the wiring),
  // in place of the three above; the caller is always remote.
  void (*launch)(DoorOptions&) = nullptr;
  const char* name = nullptr;
  // The caller's terminal: a BBS terminal of 24 rows unless said otherwise.
  VtScreen::Input terminal = VtScreen::Input::kCp437;
  int rows = 24;
};

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  if (info.param.name != nullptr) return info.param.name;
  return std::string(info.param.chainTxt ? "ChainTxt" : "DoorSys") + (info.param.local ? "Local" : "Remote");
}

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << (s.name != nullptr ? s.name : s.chainTxt ? "CHAIN.TXT" : "DOOR.SYS");
}

// A BBS's start, named by its scenario.
Scenario FromBbs(void (*launch)(DoorOptions&), const char* name) {
  return Scenario{false, false, CallerLine::kStdioPty, launch, name};
}

// Where the mirror may differ from the caller's screen on purpose.
enum class Mirror { kExact, kChatTitle, kLocalScores };

class Call {
 public:
  explicit Call(const Scenario& scenario) : scenario_(scenario), door_(Options(scenario)) {}

  static DoorOptions Options(const Scenario& s) {
    DoorOptions options;
    if (s.launch != nullptr) {
      s.launch(options);
      return options;
    }
    options.line = s.local ? CallerLine::kNone : s.line;
    options.dropFileName = s.chainTxt ? "CHAIN.TXT" : "DOOR.SYS";
    options.dropFile = s.chainTxt ? MakeChainTxt(!s.local, "Ada Winner") : MakeDoorSys(!s.local, "Ada Winner");
    options.callerTerminal = s.terminal;
    options.callerRows = s.rows;
    return options;
  }

  DoorProcess& door() { return door_; }
  VtScreen& player() { return scenario_.local ? door_.sysop() : door_.caller(); }
  void Type(const std::string& keys) { scenario_.local ? door_.TypeSysop(keys) : door_.TypeCaller(keys); }

  bool WaitPlayer(const std::string& text, int ms = 5000) {
    return door_.WaitFor([&] { return player().Contains(text); }, ms);
  }

  // Both screens settled, then compared cell by cell on rows 1-24.
  void ExpectMirror(Mirror mirror = Mirror::kExact) {
    door_.Settle();
    EXPECT_NE(door_.sysop().Row(25).find("Ada Winner"), std::string::npos) << door_.sysop().Dump();
    if (scenario_.local || mirror == Mirror::kLocalScores) return;
    int differences = 0;
    for (int row = 1; row <= 24 && differences < 5; ++row) {
      if (mirror == Mirror::kChatTitle && row == 12) continue;
      for (int col = 1; col <= 80; ++col) {
        VtScreen::Cell c = door_.caller().At(col, row);
        VtScreen::Cell s = door_.sysop().At(col, row);
        bool blank = c.ch == U' ' && s.ch == U' ';
        bool same = c.ch == s.ch && (blank ? (c.attr & 0x70) == (s.attr & 0x70) : c.attr == s.attr);
        if (!same) {
          ADD_FAILURE() << "cell " << col << "," << row << ": caller '" << Utf8Of(c.ch) << "' 0x"
                        << std::hex << int(c.attr) << ", sysop '" << Utf8Of(s.ch) << "' 0x" << int(s.attr)
                        << std::dec << "\ncaller:\n" << door_.caller().Dump() << "sysop:\n" << door_.sysop().Dump();
          ++differences;
          break;
        }
      }
    }
  }

  void ToMenu() {
    ASSERT_TRUE(WaitPlayer("Tessiv v1.3", kStartMs)) << player().Dump();
    door_.WaitFor(nullptr, 1700);
    ExpectMirror();
  }

  // Types one guess on the board's current row and reads its markers back.
  Score Guess(const Code& code, int row) {
    std::string keys;
    for (int c : code) keys += kLetters[c];
    Type(keys);
    const int y = kGuessRow[row];
    door_.WaitFor([&] { return player().At(kPegColumn[4], y).ch == static_cast<char32_t>(kLetters[code[3]]); });
    door_.Settle();
    Score score{0, 0};
    for (int col = kBlackMarkerColumn; col < kBlackMarkerColumn + kMarkerCells; ++col) {
      score.black += player().At(col, y).ch == kMarker;
    }
    for (int col = kWhiteMarkerColumn; col < kWhiteMarkerColumn + kMarkerCells; ++col) {
      score.white += player().At(col, y).ch == kMarker;
    }
    return score;
  }

  // Plays to a win; returns the number of guesses.
  int Win() {
    CodeSolver solver;
    for (int row = 1; row <= 10; ++row) {
      Code guess = solver.NextGuess();
      Score score = Guess(guess, row);
      if (score.black == 4) return row;
      solver.Learn(guess, score);
    }
    return 0;
  }

  void Lose() {
    CodeSolver solver;
    for (int row = 1; row <= 10; ++row) {
      Code guess{};
      if (row == 1 || !solver.ImpossibleCode(&guess)) guess = solver.NextGuess();
      solver.Learn(guess, Guess(guess, row));
    }
  }

  void AnswerPlayAgain(const std::string& key) {
    ASSERT_TRUE(WaitPlayer("Play Again? [Y/n]")) << player().Dump();
    ExpectMirror();
    Type(key);
  }

 private:
  Scenario scenario_;
  DoorProcess door_;
};

class Acceptance : public ::testing::TestWithParam<Scenario> {};

// Title to farewell: instructions, a won game, the top ten, quit.
void WholeCallWithAWin(Call& call) {
  call.ToMenu();
  call.Type("i");
  ASSERT_TRUE(call.WaitPlayer("[PAUSE] - Press Any Key")) << call.player().Dump();
  call.ExpectMirror();
  call.Type(" ");
  ASSERT_TRUE(call.door().WaitFor([&] { return call.player().Row(23).find("Press Any Key") != std::string::npos; }));
  call.ExpectMirror();
  call.Type(" ");
  call.door().Settle();
  call.Type("p");
  call.door().Settle();
  call.ExpectMirror();
  const int tries = call.Win();
  ASSERT_GE(tries, 1);
  EXPECT_LE(tries, 5);
  ASSERT_TRUE(call.WaitPlayer("Congratulations!  You Guessed It!  Press A Key")) << call.player().Dump();
  call.ExpectMirror();
  call.Type(" ");
  ASSERT_TRUE(call.WaitPlayer("You've Ranked In The Top 10!  Press A Key")) << call.player().Dump();
  call.ExpectMirror();
  call.Type(" ");
  call.AnswerPlayAgain("n");
  call.door().Settle();
  call.Type("v");
  ASSERT_TRUE(call.WaitPlayer("Ada Winner")) << call.player().Dump();
  call.ExpectMirror(Mirror::kLocalScores);
  call.Type(" ");
  call.door().Settle();
  call.Type("q");
  ASSERT_TRUE(call.WaitPlayer("Now Returning You To")) << call.player().Dump();
  EXPECT_EQ(call.door().WaitExit(kStartMs), 0);
  struct stat st{};
  ASSERT_EQ(stat((call.door().dir() + "/TESSIV.HI").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 840);
}

TEST_P(Acceptance, WholeCallWithAWin) {
  Call call(GetParam());
  WholeCallWithAWin(call);
}

TEST_P(Acceptance, GameGivenUpAndGameLost) {
  Call call(GetParam());
  call.ToMenu();
  call.Type("p");
  call.door().Settle();
  call.Type("\x1b");
  ASSERT_TRUE(call.WaitPlayer("Sorry, You Did Not Guess It!  Press A Key")) << call.player().Dump();
  call.ExpectMirror();
  call.Type(" ");
  call.AnswerPlayAgain("y");
  call.door().Settle();
  call.Lose();
  ASSERT_TRUE(call.WaitPlayer("Sorry, You Did Not Guess It!  Press A Key")) << call.player().Dump();
  call.ExpectMirror();
  call.Type(" ");
  call.AnswerPlayAgain("n");
  call.door().Settle();
  call.Type("q");
  EXPECT_EQ(call.door().WaitExit(kStartMs), 0);
  struct stat st{};
  EXPECT_NE(stat((call.door().dir() + "/TESSIV.HI").c_str(), &st), 0) << "no win, no file";
}

// The sysop breaks in with F10 in the middle of a row; both type; the board comes back.
void ChatDuringPlay(Call& call, bool local) {
  call.ToMenu();
  call.Type("p");
  call.door().Settle();
  call.Type("YB");
  call.door().Settle();
  call.door().TypeSysop(kF10);
  ASSERT_TRUE(call.door().WaitForSysop("Tessiv Chat Mode")) << call.door().sysop().Dump();
  call.door().TypeSysop("Hello from the sysop");
  ASSERT_TRUE(call.door().WaitForSysop("Hello from the sysop"));
  if (!local) {
    call.door().TypeCaller("Hi sysop");
    ASSERT_TRUE(call.door().WaitForCaller("Hi sysop")) << call.door().caller().Dump();
    ASSERT_TRUE(call.door().WaitForSysop("Hi sysop"));
    EXPECT_EQ(call.door().caller().Row(13), "Hi sysop");
    EXPECT_EQ(call.door().caller().Row(1), "Hello from the sysop");
  }
  call.ExpectMirror(Mirror::kChatTitle);
  call.door().TypeSysop("\x1b");
  call.door().Settle(400);
  EXPECT_FALSE(call.player().Contains("Tessiv Chat Mode"));
  EXPECT_EQ(call.player().At(kPegColumn[1], kGuessRow[1]).ch, U'Y');
  EXPECT_EQ(call.player().At(kPegColumn[2], kGuessRow[1]).ch, U'B');
  call.ExpectMirror();
  call.Type("RG");  // the row goes on where it stopped
  call.door().Settle();
  EXPECT_EQ(call.player().At(kPegColumn[3], kGuessRow[1]).ch, U'R');
  EXPECT_EQ(call.player().At(kPegColumn[4], kGuessRow[1]).ch, U'G');
  call.ExpectMirror();
}

TEST_P(Acceptance, ChatDuringPlayTypedFromBothSides) {
  Call call(GetParam());
  ChatDuringPlay(call, GetParam().local);
}

TEST(AcceptanceOnASocket, ChatDuringPlayTypedFromBothSides) {
  Call call(Scenario{false, false, CallerLine::kSocketPair});
  ChatDuringPlay(call, false);
}

INSTANTIATE_TEST_SUITE_P(Calls, Acceptance,
                         ::testing::Values(Scenario{false, false}, Scenario{true, false},
                                           Scenario{false, true}, Scenario{true, true},
                                           // plain telnet in a UTF-8 terminal, found by the probe
                                           Scenario{false, false, CallerLine::kTelnet, nullptr,
                                                    "DoorSysRemoteTelnetUtf8", VtScreen::Input::kUtf8},
                                           // the most common BBS terminal, 80x25
                                           Scenario{true, false, CallerLine::kSocketPair, nullptr,
                                                    "ChainTxtRemote25Rows", VtScreen::Input::kCp437, 25}),
                         ScenarioName);

// Each way a Linux BBS starts a native door, unchanged and without a wrapper: the drop file
// by its real path, the line it names or the one the sysop gave its local calls.
void LowerCaseDoorSysByAbsolutePath(DoorOptions& o) {
  o.line = CallerLine::kStdioPty;
  o.dropFileName = "node1/door.sys";
  o.absoluteDropPath = true;
  o.dropFile = MakeDoorSys(true, "Ada Winner");
}
void Door32SysSocket(DoorOptions& o) {
  o.line = CallerLine::kHandedSocket;
  o.dropFileName = "node1/door32.sys";
  o.absoluteDropPath = true;
  o.dropFile = MakeDoor32Sys(2, kHandedSocketFd, "Ada Winner");
}
void DoorSysCom0OnStdio(DoorOptions& o) {
  o.line = CallerLine::kStdioPty;
  o.dropFile = MakeDoorSys(false, "Ada Winner");
  o.environment = {"TESSIV_COM0=stdio"};
}
void Door32SysLocalOnStdio(DoorOptions& o) {
  o.line = CallerLine::kStdioPty;
  o.dropFileName = "door32.sys";
  o.dropFile = MakeDoor32Sys(0, -1, "Ada Winner");
  o.environment = {"TESSIV_COM0=stdio"};
}
void DorinfoDefOnCom1(DoorOptions& o) {
  o.line = CallerLine::kStdioPty;
  o.dropFileName = "DORINFO1.DEF";
  o.dropFile = MakeDorinfoDef(1, "Ada", "Winner");
}

class FromABbs : public ::testing::TestWithParam<Scenario> {};

TEST_P(FromABbs, WholeCallWithAWin) {
  Call call(GetParam());
  WholeCallWithAWin(call);
}

INSTANTIATE_TEST_SUITE_P(Launches, FromABbs,
                         ::testing::Values(FromBbs(LowerCaseDoorSysByAbsolutePath, "LowerCaseDoorSysByAbsolutePath"),
                                           FromBbs(Door32SysSocket, "Door32SysSocketHandedOver"),
                                           FromBbs(DoorSysCom0OnStdio, "DoorSysCom0WithTessivCom0Stdio"),
                                           FromBbs(Door32SysLocalOnStdio, "Door32SysCommType0WithTessivCom0Stdio"),
                                           FromBbs(DorinfoDefOnCom1, "DorinfoDefOnCom1")),
                         ScenarioName);

// A hangup at each moment where the door waits or writes: it ends at once, gives the
// caller's terminal back and leaves the score file whole.
struct Hangup {
  const char* name;
  void (*reach)(Call&);
};

void AtMenu(Call&) {}
void MidRow(Call& call) {
  call.Type("p");
  call.door().Settle();
  call.Type("RG");
  call.door().Settle();
}
void InChat(Call& call) {
  call.Type("p");
  call.door().Settle();
  call.door().TypeSysop(kF10);
  call.door().WaitForSysop("Tessiv Chat Mode");
}
void AtPagePause(Call& call) {
  call.Type("i");
  call.WaitPlayer("[PAUSE] - Press Any Key");
}
void AtPlayAgain(Call& call) {
  call.Type("p");
  call.door().Settle();
  call.Type("\x1b");
  call.WaitPlayer("Press A Key");
  call.Type(" ");
  call.WaitPlayer("Play Again? [Y/n]");
}

class Hangups : public ::testing::TestWithParam<std::tuple<bool, Hangup>> {};

// The line closed under the door, as when a modem hangs up or a socket drops.
TEST_P(Hangups, DoorEndsWhenTheLineCloses) {
  const auto& [chainTxt, hangup] = GetParam();
  Call call(Scenario{chainTxt, false});
  call.ToMenu();
  hangup.reach(call);
  call.door().HangUp();
  EXPECT_EQ(call.door().WaitExit(kEndAfterCutMs), 0) << hangup.name << "\n" << call.door().Log();
  struct stat st{};
  if (stat((call.door().dir() + "/TESSIV.HI").c_str(), &st) == 0) {
    EXPECT_EQ(st.st_size, 840);
  }
}

// SIGHUP, as a BBS or the kernel sends it on carrier loss, with the pty still there to
// show that the door gave the caller's terminal back as it found it.
TEST_P(Hangups, DoorEndsOnSighupAndRestoresTheTerminal) {
  const auto& [chainTxt, hangup] = GetParam();
  Call call(Scenario{chainTxt, false});
  termios before{};
  ASSERT_EQ(tcgetattr(call.door().CallerPtySlave(), &before), 0);
  call.ToMenu();
  hangup.reach(call);
  call.door().Signal(SIGHUP);
  EXPECT_EQ(call.door().WaitExit(kEndAfterCutMs), 0) << hangup.name << "\n" << call.door().Log();
  termios after{};
  ASSERT_EQ(tcgetattr(call.door().CallerPtySlave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(HangupInScreenFile, DoorEndsInsideALongScreen) {
  Call call(Scenario{false, false});
  {
    std::ofstream menu(call.door().dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 40000; ++i) menu << "\x1b[1;33mA long menu line that keeps the caller busy.\r\n";
  }
  ASSERT_TRUE(call.WaitPlayer("Tessiv v1.3", kStartMs));
  ASSERT_TRUE(call.door().WaitFor([&] { return call.door().callerBytes().find("keeps the caller busy") != std::string::npos; }));
  call.door().HangUp();
  EXPECT_EQ(call.door().WaitExit(kEndAfterCutMs), 0) << call.door().Log();
}

std::string HangupName(const ::testing::TestParamInfo<std::tuple<bool, Hangup>>& info) {
  return std::string(std::get<0>(info.param) ? "ChainTxt_" : "DoorSys_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Moments, Hangups,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Hangup{"AtMenu", AtMenu}, Hangup{"MidRow", MidRow},
                                                              Hangup{"InChat", InChat},
                                                              Hangup{"AtPagePause", AtPagePause},
                                                              Hangup{"AtPlayAgain", AtPlayAgain})),
                         HangupName);

}  // namespace
