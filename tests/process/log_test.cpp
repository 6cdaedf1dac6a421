// The door's log after a call, as a sysop reads it: the call's start, its win and its end,
// and every message; none of it on the screen of a caller whose pty is the door's
// standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/caller_play.h"
#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kExitMs = 5000;
constexpr const char* kMenu = "Choose P, V, I or Q";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DoorLog, HoldsTheCallsStartWinAndEndAndNothingReachesTheCaller) {
  DoorOptions options;
  options.line = CallerLine::kStdioPty;
  options.stderrOnStandardIo = true;
  options.dropFile = MakeDoorSys(true, "Log Winner");
  // A message at start-up, and a runtime error at the end.
  options.environment = {"TESSIV_COM2=modem"};
  options.prepare = [](const std::string& dir) { unlink((dir + "/TESSIV.INS").c_str()); };
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << door.caller().Dump();
  door.TypeCaller("p");
  ASSERT_TRUE(door.WaitForCaller("give up, see the code")) << door.caller().Dump();
  ASSERT_TRUE(WinTheGame(door)) << door.caller().Dump();
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller("You've Ranked In The Top 10!")) << door.caller().Dump();
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller("Play Again? [Y/n]")) << door.caller().Dump();
  door.TypeCaller("n");
  ASSERT_TRUE(door.WaitForCaller(kMenu)) << door.caller().Dump();
  door.TypeCaller("i");
  EXPECT_EQ(door.WaitExit(kExitMs), 2) << door.caller().Dump();

  const std::string log = ReadFile(door.dir() + "/TESSIV.LOG");
  for (const char* line : {"TESSIV_COM2: cannot use \"modem\"", "Call begins: \"Log Winner\", node 1, COM1 on stdio",
                           "Win: \"Log Winner\" in ", "Runtime error 2 at ShowInstructions.",
                           "Call ends: error, exit code 2"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in:\n" << log;
  }
  EXPECT_LT(log.find("Call begins"), log.find("Win:")) << log;
  EXPECT_LT(log.find("Win:"), log.find("Call ends")) << log;
  for (const char* text : {"TESSIV_COM2", "Runtime error", "tessiv[", "Call "}) {
    EXPECT_EQ(door.callerBytes().find(text), std::string::npos) << text << " reached the caller";
  }
}

// A local call in a shell: standard error is the sysop's own terminal, where the view
// draws. A notice waits for the view's end and is then shown there, as on the log.
TEST(DoorLog, ANoticeReachesTheSysopsTerminalOnceTheViewIsGone) {
  DoorOptions options;
  options.stderrOnStandardIo = true;
  options.dropFile = MakeDoorSys(false);
  options.prepare = [](const std::string& dir) { unlink((dir + "/TESSIV.INS").c_str()); };
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForSysop(kMenu, kStartMs)) << door.sysop().Dump();
  door.TypeSysop("i");
  EXPECT_EQ(door.WaitExit(kExitMs), 2) << door.sysop().Dump();
  door.WaitFor(nullptr, 300);
  EXPECT_NE(door.sysopBytes().find("Runtime error 2 at ShowInstructions.\r\n"), std::string::npos)
      << door.sysop().Dump();
  EXPECT_NE(ReadFile(door.dir() + "/TESSIV.LOG").find("Runtime error 2 at ShowInstructions."), std::string::npos);
}

// How each end is named, for the ends a caller, the sysop, the limits and a BBS make.
struct EndCase {
  const char* name;
  std::vector<std::string> environment;
  void (*end)(DoorProcess& door);  // nullptr: the limits end the call
  const char* says;
};

class DoorLogEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DoorLogEnd, NamesHowTheCallEnded) {
  constexpr int kLimitEndMs = 20000;  // a minute of the limits at 60 times their speed, and more
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true);
  options.environment = GetParam().environment;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << door.caller().Dump();
  if (GetParam().end != nullptr) GetParam().end(door);
  EXPECT_EQ(door.WaitExit(kLimitEndMs), 0);
  const std::string log = ReadFile(door.dir() + "/TESSIV.LOG");
  EXPECT_NE(log.find(std::string("Call ends: ") + GetParam().says + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DoorLogEnd,
    ::testing::Values(EndCase{"Quit", {}, [](DoorProcess& door) { door.TypeCaller("q"); }, "quit"},
                      EndCase{"CallerHangsUp", {}, [](DoorProcess& door) { door.HangUp(); }, "hang-up"},
                      EndCase{"Sighup", {}, [](DoorProcess& door) { door.Signal(SIGHUP); }, "hang-up"},
                      EndCase{"Sigterm", {}, [](DoorProcess& door) { door.Signal(SIGTERM); }, "signal SIGTERM"},
                      EndCase{"SysopHangsUp", {}, [](DoorProcess& door) { door.TypeSysop("\x1bh"); }, "sysop"},
                      // The drop file gives an hour: at 3600 times the speed, a second.
                      EndCase{"TimeUp", {"TESSIV_CLOCK_SPEED=3600", "TESSIV_IDLE=0"}, nullptr, "time"},
                      EndCase{"Idle", {"TESSIV_CLOCK_SPEED=60", "TESSIV_IDLE=60"}, nullptr, "idle"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
