// The settings file in the door folder, as a sysop whose BBS replaces the door's
// environment writes it: read before the machine is wired, the environment winning over
// it, and a bad line named in the BBS log.
#include <gtest/gtest.h>

#include <fstream>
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
                                          "TESSIV_IDEL=30\n";
  };
  DoorProcess door(options);  // sets TESSIV_CONSOLE to the sysop's pty
  EXPECT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump() << door.Log();
  EXPECT_TRUE(door.WaitForSysop(kMenuPrompt)) << "the file's TESSIV_CONSOLE won over the environment's";
  EXPECT_NE(door.Log().find("TESSIV.CFG line 4: unknown setting \"TESSIV_IDEL\"\n"), std::string::npos)
      << door.Log();
  door.TypeCaller("q");
  EXPECT_TRUE(door.WaitForCaller("Now Returning You To")) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0);
}

}  // namespace
