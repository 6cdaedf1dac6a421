// The door started as a BBS starts it, on ptys: start-up messages, the title, the status
// line, the menu, the instructions and the farewell of a local call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;

DoorOptions LocalCall(const std::string& dropFile = MakeDoorSys(false)) {
  DoorOptions options;
  options.dropFile = dropFile;
  return options;
}

// The status line comes right after the title; the menu follows the title's pause.
void WaitForMenu(DoorProcess& door) {
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find("F10 To Chat") != std::string::npos; },
                           kStartMs))
      << door.sysop().Dump();
  door.WaitFor(nullptr, 1800);
}

TEST(Spine, NoArgumentShowsUsageAndExitsZero) {
  DoorOptions options;
  options.noArguments = true;
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  EXPECT_NE(door.Log().find("Usage:  TESSIV %1"), std::string::npos) << door.Log();
  EXPECT_NE(door.Log().find("drop file, ie. DOOR.SYS"), std::string::npos);
}

TEST(Spine, MissingDropFileIsReported) {
  DoorOptions options;
  options.arguments = {"nowhere/door.sys"};
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  EXPECT_NE(door.Log().find("NOWHERE/DOOR.SYS File Not Found.  Aborting."), std::string::npos)
      << door.Log();
}

TEST(Spine, LetterInANumberFieldEndsWithInvalidNumberCode) {
  struct Case {
    std::string name;
    std::string contents;
    std::string message;
  };
  std::string doorSys = MakeDoorSys(false);
  doorSys.replace(doorSys.find("\r\n3600\r\n"), 8, "\r\nlots\r\n");  // line 18, seconds left
  std::string chain = MakeChainTxt(false);
  chain.replace(0, 1, "abc");  // line 1, the user number
  for (const Case& c : {Case{"DOOR.SYS", doorSys, "Error Reading DOOR.SYS... Aborting."},
                        Case{"CHAIN.TXT", chain, "Error Reading CHAIN.TXT... Aborting."}}) {
    DoorOptions options = LocalCall(c.contents);
    options.dropFileName = c.name;
    DoorProcess door(options);
    EXPECT_EQ(door.WaitExit(kStartMs), 106) << c.name;
    EXPECT_NE(door.Log().find(c.message), std::string::npos) << door.Log();
  }
}

// The two line-per-field formats, malformed as a BBS might write them, on a caller's pty:
// the drop-file message and 106, and nothing on the caller's line, never a local call.
TEST(Spine, MalformedDoor32AndDorinfoEndWithTheirMessage) {
  struct Case {
    std::string name;
    std::string contents;
    std::string message;
  };
  std::string door32 = MakeDoor32Sys(2, 5);
  door32.replace(0, 1, "telnet");  // line 1, the comm type
  std::string dorinfo = MakeDorinfoDef(1, "Test", "Caller");
  dorinfo.replace(dorinfo.find("COM1"), 4, "LPT1");  // line 4, the port
  for (const Case& c : {Case{"node1/door32.sys", door32, "Error Reading DOOR32.SYS... Aborting."},
                        Case{"DORINFO1.DEF", dorinfo, "Error Reading DORINFO1.DEF... Aborting."}}) {
    DoorOptions options;
    options.line = CallerLine::kStdioPty;
    options.dropFileName = c.name;
    options.absoluteDropPath = true;
    options.dropFile = c.contents;
    DoorProcess door(options);
    EXPECT_EQ(door.WaitExit(kStartMs), 106) << c.name;
    EXPECT_NE(door.Log().find(c.message), std::string::npos) << door.Log();
    EXPECT_EQ(door.callerBytes(), "") << c.name;
  }
}

TEST(Spine, LocalCallShowsTitleThenStatusLine) {
  DoorProcess door(LocalCall());
  ASSERT_TRUE(door.WaitForSysop("Tessiv v1.3", kStartMs)) << door.sysop().Dump();
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(25).find("F10 To Chat") != std::string::npos; },
                           kStartMs))
      << door.sysop().Dump();
  door.Settle();
  const std::string status = door.sysop().Row(25);
  EXPECT_EQ(status.rfind(" \u2502 Test Caller \u2502 #7 \u2502 LOCAL @ 0 \u2502", 0), 0u) << status;
  EXPECT_NE(status.find("F10 To Chat"), std::string::npos);
  EXPECT_EQ(door.sysop().At(69, 25).ch, U'F');
  EXPECT_EQ(door.sysop().At(1, 25).attr, 0x70) << "black on light grey";
}

TEST(Spine, LocalCallRunsFromTitleToFarewell) {
  DoorProcess door(LocalCall());
  WaitForMenu(door);
  door.TypeSysop("i");
  ASSERT_TRUE(door.WaitForSysop("[PAUSE] - Press Any Key")) << door.sysop().Dump();
  door.TypeSysop(" ");
  ASSERT_TRUE(door.WaitFor([&] { return door.sysop().Row(23).find("Press Any Key") != std::string::npos; }))
      << door.sysop().Dump();
  door.Settle();
  EXPECT_FALSE(door.sysop().Contains("[PAUSE]"));
  EXPECT_EQ(door.sysop().At(33, 23).ch, U'P');
  door.TypeSysop(" ");
  door.WaitFor(nullptr, 300);
  door.TypeSysop("q");
  ASSERT_TRUE(door.WaitForSysop("Now Returning You To The BBS.")) << door.sysop().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
  // (80 - 29) div 2 + 2
  bool centred = false;
  for (int row = 1; row <= 24; ++row) {
    if (door.sysop().Row(row).find("Now Returning") != std::string::npos) {
      centred = door.sysop().At(27, row).ch == U'N';
    }
  }
  EXPECT_TRUE(centred) << door.sysop().Dump();
  EXPECT_EQ(door.sysop().Row(25), "") << "the status line is gone";
}

TEST(Spine, InstructionsViewedManyTimesLeaveNoFileOpen) {
  DoorProcess door(LocalCall());
  WaitForMenu(door);
  const int before = door.OpenDescriptorCount();
  for (int i = 0; i < 5; ++i) {
    door.TypeSysop("i");
    ASSERT_TRUE(door.WaitForSysop("[PAUSE] - Press Any Key")) << door.sysop().Dump();
    door.TypeSysop(" ");
    door.WaitFor(nullptr, 100);
    door.TypeSysop(" ");
    door.WaitFor([&] { return !door.sysop().Contains("Press Any Key"); }, 2000);
  }
  EXPECT_EQ(door.OpenDescriptorCount(), before);
  door.TypeSysop("q");
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

TEST(Spine, MissingInstructionsEndWithRuntimeError) {
  DoorProcess door(LocalCall());
  std::remove((door.dir() + "/TESSIV.INS").c_str());
  WaitForMenu(door);
  door.TypeSysop("i");
  EXPECT_EQ(door.WaitExit(kStartMs), 2);
  EXPECT_NE(door.Log().find("Runtime error 2 at"), std::string::npos) << door.Log();
}

// A drop file of 200 GB, its lines first and then a hole: only what its format can hold
// is read, so the call starts at once, and a signal ends it as at any other time.
TEST(Spine, AHugeSparseDropFileIsReadOnlyAsFarAsItsFormatGoes) {
  DoorOptions options;
  options.line = CallerLine::kSocketPair;
  options.dropFile = MakeDoorSys(true);
  options.prepare = [](const std::string& dir) {
    const int fd = open((dir + "/DOOR.SYS").c_str(), O_WRONLY);
    ASSERT_EQ(ftruncate(fd, off_t{200} << 30), 0);
    close(fd);
  };
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("Choose P, V, I or Q", kStartMs)) << door.caller().Dump() << door.Log();
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
}

}  // namespace
