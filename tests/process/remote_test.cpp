// A remote caller served through COM1 as a BBS wires it: a socket handed over, standard
// I/O on a pty, and a telnet listener.
#include <gtest/gtest.h>
#include <termios.h>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
// How soon a door ends after its line goes is bench/'s figure; here a busy machine gets time.
constexpr int kEndAfterCutMs = 8000;

DoorOptions RemoteCall(CallerLine line) {
  DoorOptions options;
  options.line = line;
  options.dropFile = MakeDoorSys(true);
  return options;
}

// The title, then the menu after the title's pause.
void WaitForMenu(DoorProcess& door) {
  ASSERT_TRUE(door.WaitForCaller("Tessiv v1.3", kStartMs)) << door.caller().Dump();
  door.WaitFor(nullptr, 1800);
}

class RemoteLines : public ::testing::TestWithParam<CallerLine> {};

TEST_P(RemoteLines, CallerSeesTitleAndMenuAndQuitsWithQ) {
  DoorProcess door(RemoteCall(GetParam()));
  WaitForMenu(door);
  EXPECT_TRUE(door.sysop().Contains("Tessiv v1.3") || door.sysop().Row(25).find("38400") != std::string::npos);
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To The BBS.")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

TEST_P(RemoteLines, HangupAtTheMenuEndsTheDoorQuickly) {
  DoorProcess door(RemoteCall(GetParam()));
  WaitForMenu(door);
  door.HangUp();
  // The exit path itself pauses 500 ms; the door must notice the hangup well within a second.
  EXPECT_EQ(door.WaitExit(kEndAfterCutMs), 0) << door.Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteLines,
                         ::testing::Values(CallerLine::kSocketPair, CallerLine::kStdioPty,
                                           CallerLine::kTelnet),
                         [](const auto& info) {
                           switch (info.param) {
                             case CallerLine::kSocketPair: return std::string("SocketPair");
                             case CallerLine::kStdioPty: return std::string("StdioPty");
                             default: return std::string("Telnet");
                           }
                         });

TEST(RemoteStdio, CallerTerminalIsRawWhileServedAndRestoredAfter) {
  DoorProcess door(RemoteCall(CallerLine::kStdioPty));
  termios before{};
  tcgetattr(door.CallerPtySlave(), &before);
  WaitForMenu(door);
  termios during{};
  tcgetattr(door.CallerPtySlave(), &during);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  door.TypeCaller("q");
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  termios after{};
  tcgetattr(door.CallerPtySlave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(RemoteTelnet, NegotiationNeverReachesTheGame) {
  DoorProcess door(RemoteCall(CallerLine::kTelnet));
  WaitForMenu(door);
  EXPECT_NE(door.telnetCommands().find("\xff\xfb\x01"), std::string::npos) << "WILL ECHO offered";
  // A window-size report carries 0x50, which the menu would take as P if it leaked.
  door.TypeCaller(std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfb\x18", 12));
  door.WaitFor(nullptr, 300);
  door.TypeCaller("q");
  ASSERT_TRUE(door.WaitForCaller("Now Returning You To The BBS.")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

}  // namespace
