// A caller handed over by a door server's RLogin client: the handshake answered before the
// title, window-size reports that the game never sees, and a bad handshake that ends the
// call within seconds instead of holding the node; with a drop file, without one, and with
// one door per caller behind systemd-socket-activate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/caller_play.h"
#include "tests/support/door_process.h"
#include "tests/support/door_server.h"

namespace {

constexpr int kStartMs = 8000;
// The handshake's budget, and the exit path's pause and more on top.
constexpr int kRefusedExitMs = 9000;
constexpr const char* kMenu = "Choose P, V, I or Q";
constexpr const char* kFarewell = "Now Returning You To The BBS.";

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
#define B(literal) Bytes(literal, sizeof(literal) - 1)

// A door server that knows system tag ABC by its secret; a peer on this host is trusted too
// when trustLocal says so.
DoorOptions RloginCall(bool trustLocal = false) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.environment = {"TESSIV_COM1=fd:3,rlogin", "TESSIV_RLOGIN_SECRET_ABC=" + SecretHash("open sesame")};
  if (trustLocal) options.environment.push_back("TESSIV_RLOGIN_LOOPBACK=1");
  options.dropFile = MakeDoorSys(true);
  return options;
}

TEST(RloginCall, PlaysToTheMenuAndAWindowSizeChangesNothing) {
  DoorProcess door(RloginCall());
  door.TypeCaller(B("\0[ABC]Rita\0open sesame\0ansi/38400\0"));
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << door.caller().Dump() << door.Log();
  ASSERT_FALSE(door.callerBytes().empty());
  EXPECT_EQ(door.callerBytes()[0], '\0') << "the answer comes before the title";
  // 24 rows by 80 columns: an 'P' (0x50) that would start a game if it leaked, cut in two.
  const std::string windowSize = B("\xFF\xFFss\x00\x18\x00\x50\x00\x00\x00\x00");
  door.TypeCaller(windowSize.substr(0, 5));
  door.WaitFor(nullptr, 200);
  door.TypeCaller(windowSize.substr(5));
  door.WaitFor(nullptr, 500);
  EXPECT_TRUE(door.caller().Contains(kMenu)) << door.caller().Dump();
  EXPECT_FALSE(door.caller().Contains("give up, see the code")) << door.caller().Dump();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller(kFarewell)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_EQ(door.Log().find("sesame"), std::string::npos) << door.Log();
}

TEST(RloginCall, ATrustedLocalPeerNeedsNoSecret) {
  DoorProcess door(RloginCall(true));
  door.TypeCaller(B("\0Rita\0\0ansi/38400\0"));
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << door.caller().Dump() << door.Log();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller(kFarewell)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

// --- no drop file: the handshake names the caller ---

DoorOptions DoorServerCall() {
  DoorOptions options = RloginCall();
  options.dropFile.clear();
  options.noArguments = true;
  options.environment.push_back("TESSIV_RLOGIN_BBS_ABC=Alpha Board");
  return options;
}

std::string TopTen(const DoorProcess& door) {
  std::ifstream in(door.dir() + "/TESSIV.HI", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DoorServerCall, PlaysTitleToFarewellAsNameAtTag) {
  DoorProcess door(DoorServerCall());
  door.TypeCaller(B("\0[ABC]Rita\0open sesame\0xterm-256color/19200\0"));
  ASSERT_TRUE(door.WaitForCaller(kMenu, kStartMs)) << door.caller().Dump() << door.Log();
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find("Min Left") != std::string::npos; }))
      << door.sysop().Dump();
  const std::string status = door.sysop().Row(25);
  SCOPED_TRACE(status);
  EXPECT_NE(status.find("Rita@ABC"), std::string::npos) << status;
  EXPECT_NE(status.find("#0 "), std::string::npos) << status;
  EXPECT_NE(status.find("19200"), std::string::npos) << status;
  EXPECT_NE(status.find("60 Min Left"), std::string::npos) << status;
  door.TypeCaller("p");
  ASSERT_TRUE(door.WaitForCaller("give up, see the code")) << door.caller().Dump();
  // Mid-game, with letters the board would take as pegs if they leaked.
  door.TypeCaller(B("\xFF\xFFssRGBY\x00\x00\x00\x00"));
  door.WaitFor(nullptr, 300);
  EXPECT_FALSE(door.caller().Contains("R  G  B  Y")) << door.caller().Dump();
  ASSERT_TRUE(WinTheGame(door)) << door.caller().Dump();
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller("You've Ranked In The Top 10!")) << door.caller().Dump();
  door.TypeCaller(" ");
  ASSERT_TRUE(door.WaitForCaller("Play Again?")) << door.caller().Dump();
  door.TypeCaller("n");
  ASSERT_TRUE(door.WaitForCaller(kMenu)) << door.caller().Dump();
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To Alpha Board.")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_NE(TopTen(door).find("Rita@ABC"), std::string::npos);
}

TEST(DoorServerCall, ADumbTerminalIsToldTheGameNeedsAnsi) {
  DoorProcess door(DoorServerCall());
  door.TypeCaller(B("\0[ABC]Rita\0open sesame\0dumb/2400\0"));
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_TRUE(door.caller().Contains("ANSI")) << door.caller().Dump();
  EXPECT_FALSE(door.caller().Contains(kMenu)) << door.caller().Dump();
}

TEST(DoorServerCall, ARefusedCallEndsWithoutADropFileToo) {
  DoorProcess door(DoorServerCall());
  door.TypeCaller(B("\0[ABC]Rita\0guess\0ansi\0"));
  EXPECT_EQ(door.WaitExit(kRefusedExitMs), 0) << door.StandingAt() << door.Log();
  EXPECT_TRUE(door.caller().Contains("the secret given for system tag ABC is wrong")) << door.caller().Dump();
}

TEST(DoorServerCall, AnotherLineWithoutADropFileStillGetsTheUsage) {
  DoorOptions options = DoorServerCall();
  options.environment[0] = "TESSIV_COM1=fd:3";
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_NE(door.Log().find("Usage:"), std::string::npos) << door.Log();
}

struct RefusalCase {
  const char* name;
  std::string wire;  // what the client sends before it falls silent
  bool hangUp;       // then it hangs up
  const char* logged;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RloginRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RloginRefusal, EndsTheCallWithinSeconds) {
  const RefusalCase& c = GetParam();
  DoorProcess door(RloginCall());
  door.TypeCaller(c.wire);
  if (c.hangUp) {
    door.WaitFor(nullptr, 300);
    door.HangUp();
  }
  EXPECT_EQ(door.WaitExit(kRefusedExitMs), 0) << door.StandingAt() << door.Log();
  EXPECT_NE(door.Log().find(c.logged), std::string::npos) << door.Log();
  EXPECT_FALSE(door.caller().Contains(kMenu)) << door.caller().Dump();
  // A client still there is told why, in the log's words.
  if (!c.hangUp) EXPECT_TRUE(door.caller().Contains(c.logged + std::string_view("RLogin: ").size())) << door.caller().Dump();
  EXPECT_EQ(door.Log().find("sesame"), std::string::npos) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, RloginRefusal,
    ::testing::Values(RefusalCase{"Malformed", B("rita\0rita\0ansi\0"), false,
                                  "RLogin: the handshake does not begin with a NUL byte"},
                      RefusalCase{"Cut", B("\0rita\0"), true, "RLogin: the call ended before its handshake"},
                      RefusalCase{"NeverEnding", B("\0rita\0ri"), false,
                                  "RLogin: no complete handshake within 5 seconds"},
                      RefusalCase{"WrongSecret", B("\0[ABC]Rita\0open sesame?\0ansi\0"), false,
                                  "RLogin: the secret given for system tag ABC is wrong"},
                      RefusalCase{"NoSecret", B("\0[ABC]Rita\0\0ansi\0"), false,
                                  "RLogin: no secret was given for system tag ABC"},
                      RefusalCase{"LocalPeerNotTrusted", B("\0Rita\0\0ansi\0"), false,
                                  "RLogin: the client user names no system tag"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- behind a super-server: one door per caller in one folder ---

class DoorServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSocketActivator, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate (Debian's systemd package)";
    ASSERT_TRUE(server.Listening());
  }
  DoorServer server{{"TESSIV_RLOGIN_SECRET_ABC=" + SecretHash("open sesame"), "TESSIV_RLOGIN_BBS_ABC=Alpha Board"}};
};

TEST_F(DoorServerTest, OneDoorPerCallerFromTitleToFarewell) {
  RloginClient rita(server.Connect());
  ASSERT_TRUE(rita.Send(B("\0[ABC]Rita\0open sesame\0ansi/38400\0")));
  ASSERT_TRUE(rita.WaitFor(kMenu, kStartMs)) << rita.Dump() << server.Log();
  EXPECT_EQ(rita.bytes()[0], '\0');
  // A second BBS's caller meanwhile, with a wrong secret: refused, his door ended.
  RloginClient mallory(server.Connect());
  EXPECT_TRUE(mallory.Send(B("\0[ABC]Mallory\0open sesame?\0ansi\0")));
  EXPECT_TRUE(mallory.WaitFor("the secret given for system tag ABC is wrong", kRefusedExitMs)) << mallory.Dump();
  EXPECT_TRUE(mallory.WaitForEnd(kRefusedExitMs));
  // A window-size report ("P" among its numbers) changes nothing Rita's door sees.
  EXPECT_TRUE(rita.Send(B("\xFF\xFFss\x00P\x00P\x00\x00\x00\x00")));
  EXPECT_TRUE(rita.Send("q"));
  ASSERT_TRUE(rita.WaitFor("Now Returning You To Alpha Board.", kStartMs)) << rita.Dump();
  EXPECT_TRUE(rita.WaitForEnd(kRefusedExitMs)) << "the door ends and frees the node";
  const std::string log = server.Log();
  EXPECT_NE(log.find("Call begins: \"Rita@ABC\""), std::string::npos) << log;
  EXPECT_NE(log.find("Call ends: quit"), std::string::npos) << log;
  EXPECT_NE(log.find("RLogin: the secret given for system tag ABC is wrong"), std::string::npos) << log;
  EXPECT_EQ(log.find("sesame"), std::string::npos) << "a secret in the log";
}

TEST_F(DoorServerTest, AHandshakeThatNeverEndsFreesTheNodeWithinSeconds) {
  RloginClient silent(server.Connect());
  EXPECT_TRUE(silent.Send(B("\0[ABC]Rita\0")));
  EXPECT_TRUE(silent.WaitForEnd(kRefusedExitMs)) << silent.Dump();
  EXPECT_NE(silent.bytes().find("no complete handshake within 5 seconds"), std::string::npos) << silent.bytes();
}

}  // namespace
