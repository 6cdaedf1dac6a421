// The limits and the sysop's keys in whole calls: a remote caller on a socket pair, the
// sysop's console on a pty, the limits' clock sped up through TESSIV_CLOCK_SPEED so that
// minutes pass in seconds.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kAltH = "\x1bh";
constexpr const char* kTimeWarning = "One minute of your time is left.";
constexpr const char* kIdleWarning = "Still there? Press a key, or the call ends in a minute.";

// The test DOOR.SYS with its seconds (line 18) and minutes (line 19) left replaced.
std::string DoorSysWithTimeLeft(const std::string& seconds, const std::string& minutes) {
  std::string text = MakeDoorSys(true);
  std::string out;
  int line = 1;
  for (size_t start = 0; start < text.size(); ++line) {
    const size_t end = text.find("\r\n", start);
    std::string field = text.substr(start, end - start);
    if (line == 18) field = seconds;
    if (line == 19) field = minutes;
    out += field + "\r\n";
    start = end + 2;
  }
  return out;
}

DoorOptions Call(const std::string& dropFile, std::vector<std::string> environment) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = dropFile;
  options.environment = std::move(environment);
  return options;
}

void WaitForMenu(DoorProcess& door) {
  ASSERT_TRUE(door.WaitForCaller("Choose", kStartMs)) << door.caller().Dump();
  door.Settle();
}

// The door's end of the caller's line is closed: the node is free for the next caller.
bool LineClosed(DoorProcess& door) {
  char buffer[4096];
  for (int i = 0; i < 100; ++i) {
    pollfd p{door.CallerFd(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(door.CallerFd(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
  }
  return false;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where text first reached the caller, and whether it was put on row 24 (the cursor moved
// there just before it); npos when it never came.
size_t SentAt(const DoorProcess& door, const std::string& text) { return door.callerBytes().find(text); }
bool SentOnRow24(const DoorProcess& door, const std::string& text) {
  const size_t at = SentAt(door, text);
  if (at == std::string::npos) return false;
  const size_t from = at < 24 ? 0 : at - 24;
  return door.callerBytes().substr(from, at - from).find("\x1b[24;") != std::string::npos;
}

// Two minutes left at 30 times the speed: the warning after about two seconds, the end
// after about four. What the caller received is read as a stream, so that a warning overwritten
// soon after still counts.
TEST(LimitsCall, TwoMinutesLeftEndAfterAWarning) {
  const auto start = std::chrono::steady_clock::now();
  DoorProcess door(Call(DoorSysWithTimeLeft("120", "2"), {"TESSIV_CLOCK_SPEED=30", "TESSIV_IDLE=0"}));
  ASSERT_TRUE(door.WaitForSysop("Min Left", kStartMs)) << door.sysop().Dump();
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To", kStartMs)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_GE(SecondsSince(start), 4.0) << "two minutes at 30 times the speed";
  const size_t menu = SentAt(door, "Choose");
  const size_t warning = SentAt(door, kTimeWarning);
  const size_t end = SentAt(door, "Your time for this call is up.");
  ASSERT_NE(warning, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(menu, warning) << "the warning comes over the menu";
  EXPECT_LT(warning, end);
  EXPECT_TRUE(SentOnRow24(door, kTimeWarning));
}

TEST(LimitsCall, UnlimitedTimeNeverEnds) {
  for (const char* seconds : {"0", "86400", "2147483647", "99999999999"}) {
    SCOPED_TRACE(seconds);
    DoorProcess door(Call(DoorSysWithTimeLeft(seconds, "32767"), {"TESSIV_CLOCK_SPEED=3600", "TESSIV_IDLE=0"}));
    WaitForMenu(door);
    door.WaitFor(nullptr, 1500);  // more than a day at this speed
    EXPECT_TRUE(door.Running());
    EXPECT_FALSE(door.caller().Contains("minute"));
    EXPECT_EQ(door.sysop().Row(25).find("Min Left"), std::string::npos);
    door.TypeCaller("q");
    EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  }
}

// An idle limit of a minute at 15 times the speed: the warning after four seconds of
// silence, the end four seconds after it.
TEST(LimitsCall, IdleCallerIsWarnedAnswersThenIsDropped) {
  DoorProcess door(Call(MakeDoorSys(true), {"TESSIV_CLOCK_SPEED=15", "TESSIV_IDLE=60"}));
  ASSERT_TRUE(door.WaitForCaller(kIdleWarning, kStartMs)) << door.caller().Dump();
  door.TypeCaller("x");  // answers: a key that does nothing at the menu
  ASSERT_TRUE(door.WaitFor([&] { return !door.caller().Contains(kIdleWarning); })) << door.caller().Dump();
  EXPECT_TRUE(door.caller().Contains("Choose"));
  EXPECT_TRUE(door.Running()) << "he plays on";
  const size_t answered = door.callerBytes().size();
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To", 3 * kStartMs)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_TRUE(LineClosed(door));
  const std::string after = door.callerBytes().substr(answered);
  const size_t warning = after.find(kIdleWarning);
  ASSERT_NE(warning, std::string::npos) << "warned again before the end";
  EXPECT_LT(warning, after.find("No key for too long: the call is ended."));
}

// Two minutes left at 20 times the speed; a chat of six seconds (two minutes at this
// speed, more than is left) costs none of them.
TEST(LimitsCall, CountdownStandsStillInTheChat) {
  DoorProcess door(Call(DoorSysWithTimeLeft("120", "2"), {"TESSIV_CLOCK_SPEED=20", "TESSIV_IDLE=0"}));
  WaitForMenu(door);
  door.TypeSysop(kF10);
  ASSERT_TRUE(door.WaitForCaller("Tessiv Chat Mode")) << door.caller().Dump();
  door.WaitFor(nullptr, 6000);
  EXPECT_TRUE(door.Running());
  EXPECT_FALSE(door.caller().Contains("Your time"));
  door.TypeSysop("\x1b");
  ASSERT_TRUE(door.WaitForCaller("Choose")) << "the menu is painted back\n" << door.caller().Dump();
  EXPECT_FALSE(door.caller().Contains("Tessiv Chat Mode"));
  ASSERT_TRUE(door.WaitForCaller("Your time for this call is up.", kStartMs)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

TEST(LimitsCall, F10FromTheMenuChatsAndPaintsTheMenuBack) {
  DoorProcess door(Call(MakeDoorSys(true), {}));
  WaitForMenu(door);
  const std::string menuRow = door.caller().Row(13);
  door.TypeSysop(kF10);
  ASSERT_TRUE(door.WaitForCaller("Tessiv Chat Mode")) << door.caller().Dump();
  door.TypeSysop("hello there");
  ASSERT_TRUE(door.WaitForCaller("hello there")) << door.caller().Dump();
  door.TypeCaller("hi sysop");
  ASSERT_TRUE(door.WaitForSysop("hi sysop")) << door.sysop().Dump();
  door.TypeSysop("\x1b");
  ASSERT_TRUE(door.WaitFor([&] { return door.caller().Row(13) == menuRow; })) << door.caller().Dump();
  door.Settle();
  EXPECT_FALSE(door.caller().Contains("hello there"));
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

// Alt-H hangs up from the menu, the board and the chat; at the board it never gives the
// caller's game up (once it came as Esc, the give-up key, and h).
enum class Where { kMenu, kBoard, kChat };

class AltHangUp : public ::testing::TestWithParam<Where> {};

TEST_P(AltHangUp, EndsTheCallWithTheFarewell) {
  DoorProcess door(Call(MakeDoorSys(true), {}));
  WaitForMenu(door);
  if (GetParam() == Where::kBoard) {
    door.TypeCaller("p");
    ASSERT_TRUE(door.WaitForCaller("Guesses")) << door.caller().Dump();
    door.TypeCaller("yb");
    door.Settle();
  } else if (GetParam() == Where::kChat) {
    door.TypeSysop(kF10);
    ASSERT_TRUE(door.WaitForCaller("Tessiv Chat Mode")) << door.caller().Dump();
  }
  door.TypeSysop(kAltH);
  ASSERT_TRUE(door.WaitForCaller("The sysop has ended the call.")) << door.caller().Dump();
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_EQ(door.callerBytes().find("Sorry, You Did Not Guess It!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Prompts, AltHangUp, ::testing::Values(Where::kMenu, Where::kBoard, Where::kChat),
                         [](const auto& info) {
                           switch (info.param) {
                             case Where::kMenu: return std::string("Menu");
                             case Where::kBoard: return std::string("Board");
                             default: return std::string("Chat");
                           }
                         });

TEST(LimitsCall, F1ShowsTheHelpRowOnTheConsoleOnly) {
  DoorProcess door(Call(MakeDoorSys(true), {}));
  WaitForMenu(door);
  ASSERT_NE(door.sysop().Row(25).find("F10 To Chat"), std::string::npos);
  door.TypeSysop("\x1bOP");  // F1
  ASSERT_TRUE(door.WaitForSysop("Alt-H Hang Up")) << door.sysop().Dump();
  EXPECT_FALSE(door.caller().Contains("Hang Up"));
  door.TypeSysop("\x1bOP");
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find("F10 To Chat") != std::string::npos; }))
      << door.sysop().Dump();
  door.TypeSysop("\x1bOA");  // Up (keypad mode): five minutes more
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find("65 Min Left") != std::string::npos; }))
      << door.sysop().Dump();
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

// A caller who stops reading while a long screen goes out: the output waits for him, and
// the limits and the sysop's Alt-H end the call all the same. The end's own output is
// bounded, so the door ends well within these generous limits.
enum class Stall { kIdle, kTime, kAltH };

class StalledCaller : public ::testing::TestWithParam<Stall> {};

TEST_P(StalledCaller, IsEndedAndTheDoorExits) {
  constexpr int kBigScreenLines = 20000;
  constexpr int kEndMs = 30000;
  DoorOptions options = GetParam() == Stall::kTime
                            ? Call(DoorSysWithTimeLeft("120", "2"), {"TESSIV_CLOCK_SPEED=30", "TESSIV_IDLE=0"})
                            : Call(DoorSysWithTimeLeft("0", "32767"), {GetParam() == Stall::kIdle ? "TESSIV_IDLE=2" : "TESSIV_IDLE=0"});
  options.line = CallerLine::kStdioPty;
  DoorProcess door(options);
  {
    std::ofstream menu(door.dir() + "/TESSIVM.ANS", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kBigScreenLines; ++i) menu << "\x1b[1;36mA menu line long enough to fill every buffer.\r\n";
  }
  ASSERT_TRUE(door.WaitFor([&] { return door.callerBytes().find("every buffer") != std::string::npos; }, kStartMs))
      << door.Log();
  door.SetCallerReading(false);
  door.WaitFor(nullptr, 500);
  ASSERT_TRUE(door.Running());
  if (GetParam() == Stall::kAltH) door.TypeSysop(kAltH);
  EXPECT_EQ(door.WaitExit(kEndMs), 0) << door.StandingAt() << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledCaller, ::testing::Values(Stall::kIdle, Stall::kTime, Stall::kAltH),
                         [](const auto& info) {
                           switch (info.param) {
                             case Stall::kIdle: return std::string("IdleLimit");
                             case Stall::kTime: return std::string("TimeUp");
                             default: return std::string("AltH");
                           }
                         });

// The idle warning falls due while the instructions' page pause stands: it waits, and the
// prompt stays whole on the caller's screen until he answers it.
TEST(LimitsCall, AWarningNeverHidesThePausePrompt) {
  constexpr int kPastTheWarningMs = 3000;  // the warning is due two seconds in
  DoorProcess door(Call(MakeDoorSys(true), {"TESSIV_CLOCK_SPEED=30", "TESSIV_IDLE=60"}));
  WaitForMenu(door);
  door.TypeCaller("i");
  ASSERT_TRUE(door.WaitForCaller("[PAUSE] - Press Any Key", kStartMs)) << door.caller().Dump();
  door.WaitFor(nullptr, kPastTheWarningMs);
  EXPECT_TRUE(door.caller().Contains("[PAUSE] - Press Any Key")) << door.caller().Dump();
  EXPECT_FALSE(door.caller().Contains(kIdleWarning)) << door.caller().Dump();
  door.TypeCaller(" ");  // then nothing more: the idle limit ends the call
  EXPECT_EQ(door.WaitExit(4 * kStartMs), 0) << door.Log();
}

}  // namespace
