// The settings file in the door folder, as a sysop whose BBS replaces the door's
// environment writes it: read before the machine is wired, the environment winning over
// it, a bad line named in the BBS log, and in the door's log when the file names one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";

TEST(SettingsFile, WiresTheLineLosesToTheEnvironmentAndNamesABadLine) {
  DoorOptions options;
  options.line = CallerLine::kStdioPty;  // the caller's pty, and a drop file that says local
  options.dropFile = MakeDoorSys(false);
  options.prepare = [](const std::string& dir) {
    std::ofstream(dir + "/TESSIV.CFG") << "# Tessiv's settings\n"
                                          "TESSIV_COM0 = stdio\n"
                                          "TESSIV_CONSOLE=none\n"
                                          "TESSIV_IDEL=30\n"
                                          "TESSIV_LOG=node1.log\n";
  };
  DoorProcess door(options);  // sets TESSIV_CONSOLE to the sysop's pty
  EXPECT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump() << door.Log();
  EXPECT_TRUE(door.WaitForSysop(kMenuPrompt)) << "the file's TESSIV_CONSOLE won over the environment's";
  const std::string unknown = "TESSIV.CFG line 4: unknown setting \"TESSIV_IDEL\"\n";
  EXPECT_NE(door.Log().find(unknown), std::string::npos) << door.Log();
  std::ifstream named(door.dir() + "/node1.log");
  const std::string logged((std::istreambuf_iterator<char>(named)), {});
  EXPECT_NE(logged.find("]: " + unknown), std::string::npos) << "the log the file names has the file's own problems";
  door.TypeCaller("q");
  EXPECT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

}  // namespace
