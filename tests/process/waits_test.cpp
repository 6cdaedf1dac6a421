// How the door waits: idle at the menu it sleeps without wake-ups; a signal ends any wait
// through the exit chain, and a hangup that follows ends the drain at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <string>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kExitMs = 5000;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";
// How long the idle door is watched, and the wake-ups allowed in that time for strays
// (a redraw the menu still owed); a door that looks around every 100 ms makes 20.
constexpr int kIdleWatchMs = 2000;
constexpr long kStrayWakeUps = 3;

struct IdleCase {
  const char* name;
  CallerLine line;
  bool remote;
};

class IdleDoor : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleDoor, MakesNoWakeUpsAtTheMenu) {
  DoorOptions options;
  options.line = GetParam().line;
  options.dropFile = MakeDoorSys(GetParam().remote);
  DoorProcess door(options);
  VtScreen& screen = GetParam().remote ? door.caller() : door.sysop();
  ASSERT_TRUE(door.WaitFor([&] { return screen.Contains(kMenuPrompt); }, kStartMs)) << screen.Dump();
  door.Settle(300);
  const long before = door.VoluntarySwitches();
  door.WaitFor(nullptr, kIdleWatchMs);
  const long wakeUps = door.VoluntarySwitches() - before;
  EXPECT_LE(wakeUps, kStrayWakeUps) << "wake-ups in " << kIdleWatchMs << " ms at the menu";
  if (GetParam().remote) {
    door.TypeCaller("q");
  } else {
    door.TypeSysop("q");
  }
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Calls, IdleDoor,
                         ::testing::Values(IdleCase{"Local", CallerLine::kNone, false},
                                           IdleCase{"SocketPair", CallerLine::kSocketPair, true},
                                           IdleCase{"Telnet", CallerLine::kTelnet, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sysop's SIGTERM starts the exit chain while the caller reads nothing: the drain waits
// for the line. The BBS's SIGHUP that follows is a lost carrier, and the drain ends at
// once rather than at its stall limit of five seconds, whatever line the caller is on.
class SignalledDoor : public ::testing::TestWithParam<IdleCase> {};

TEST_P(SignalledDoor, HangupDuringTheDrainEndsItAtOnce) {
  constexpr int kBigScreenLines = 20000;
  // Well under the drain's five seconds of stall and its 500 ms pause after.
  constexpr int kEndAfterHangupMs = 3000;
  DoorOptions options;
  options.line = GetParam().line;
  options.dropFile = MakeDoorSys(true);
  DoorProcess door(options);
  {
    std::ofstream menu(door.dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kBigScreenLines; ++i) menu << "\x1b[1;36mA menu line long enough to fill every buffer.\r\n";
  }
  ASSERT_TRUE(door.WaitForCaller("Tessiv v1.3", kStartMs)) << door.Log();
  ASSERT_TRUE(door.WaitFor([&] { return door.callerBytes().find("every buffer") != std::string::npos; }, kStartMs));
  door.SetCallerReading(false);
  door.WaitFor(nullptr, 500);
  ASSERT_TRUE(door.Running());
  door.Signal(SIGTERM);
  door.WaitFor(nullptr, 300);
  ASSERT_TRUE(door.Running()) << "the drain waits for the stalled caller";
  door.Signal(SIGHUP);
  EXPECT_EQ(door.WaitExit(kEndAfterHangupMs), 0) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, SignalledDoor,
                         ::testing::Values(IdleCase{"StdioPty", CallerLine::kStdioPty, true},
                                           IdleCase{"SocketPair", CallerLine::kSocketPair, true},
                                           IdleCase{"Telnet", CallerLine::kTelnet, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
