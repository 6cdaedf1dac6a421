// The door entry of each BBS that runs native Linux doors, as the README gives it: a
// stand-in writes the drop file that BBS writes, in its node folder, and starts the door
// the way that BBS does (on a pty, with the caller's socket, or through a bridge port),
// with the settings the entry says to set; the caller goes from the title to the farewell.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr int kStatusRow = 25;
constexpr const char* kMenuPrompt = "Choose P, V, I or Q";
constexpr const char* kFarewell = "Now Returning You To";
constexpr const char* kBbsOnPty = "TESSIV_COM0=stdio\nTESSIV_COM1=stdio\n";

std::string Lines(const std::vector<std::string>& lines, const char* end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}
std::string CrLf(const std::vector<std::string>& lines) { return Lines(lines, "\r\n"); }
std::string Lf(const std::vector<std::string>& lines) { return Lines(lines, "\n"); }

// ENiGMA's DOOR.SYS: COM1 at 57600 whatever the line, CR LF, the user name as the alias.
std::string EnigmaDoorSys() {
  return CrLf({"COM1:", "57600", "8", "1", "57600", "Y", "Y", "Y", "Y", "Ada Lovelace", "Anywhere",
               "123-456-7890", "123-456-7890", "NOPE", "30", "12", "12/25/26", "15360", "256", "GR", "25",
               "N", "1,2,3,4,5,6,7", "1", "01/01/99", "2", "Z", "0", "0", "0", "999999", "12/10/80",
               "X:\\MAIN\\", "X:\\GEN\\", "sysop", "ada", "00:05", "Y", "Y", "Y", "7", "256", "07/07/90",
               "10:00", "10:00", "9999", "0", "0", "0", "None", "0", "0"});
}

// ENiGMA's DOOR32.SYS: a telnet call (comm type 2) whose socket it cannot hand over (-1).
std::string EnigmaDoor32Sys() {
  return CrLf({"2", "-1", "115200", "Enigma Test Board", "2", "Ada Lovelace", "ada", "30", "546", "1", "1"});
}

// ENiGMA's DORINFO1.DEF: the user name up to its first blank on both name lines.
std::string EnigmaDorinfo() {
  return CrLf({"Enigma Test Board", "sysop", "sysop", "COM1", "57600", "0", "ada", "ada", "", "2", "30", "546",
               "-1"});
}

// Synchronet's DOOR32.SYS for a native door, LF only: comm type 0 and no socket when the
// door's I/O is standard I/O, comm type 2 and the caller's socket otherwise.
std::string SynchronetDoor32Sys(bool socket) {
  return Lf({socket ? "2" : "0", socket ? std::to_string(kHandedSocketFd) : "-1", "38400", "Synchronet 3.20a",
             "2", "Ada Lovelace", "Ada", "60", "60", "1", "1"});
}

// Magicka's drop files, CR LF: a DOOR32.SYS naming the caller's telnet socket, and a
// DORINFO1.DEF on COM1.
std::string MagickaDoor32Sys() {
  return CrLf({"2", std::to_string(kHandedSocketFd), "38400", "Magicka 0.10", "2", "Ada Lovelace", "ada", "20",
               "60", "1", "1"});
}
std::string MagickaDorinfo() {
  return CrLf({"Magicka Test BBS", "The", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "Ada", "Lovelace",
               "Anywhere", "1", "30", "60", "-1"});
}

// Mystic's drop files on Unix, LF only: DOOR.SYS on COM1 for a remote call, and a DOOR32.SYS
// whose handle is 0, the door's own standard input.
std::string MysticDoorSys() {
  return Lf({"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y", "Ada Lovelace", "Anywhere", "", "", "secret",
             "20", "12", "12/24/26", "3600", "60", "GR", "24", "N", "", "", "", "2", "", "0", "0", "0", "1000",
             "12/10/80", "/mystic/data/", "/mystic/msgs/", "The Sysop", "Ada", "00:00", "Y", "N", "Y", "3", "0",
             "00/00/00", "10:00", "10:00", "32768", "0", "0", "0", "", "0", "0"});
}
std::string MysticDoor32Sys() {
  return Lf({"2", "0", "38400", "Mystic 1.12", "2", "Ada Lovelace", "Ada", "20", "60", "1", "1"});
}

// Talisman's DOOR32.SYS on Linux, in its temp folder's node folder: a telnet call whose
// socket is Talisman's own; the door's line is its standard I/O, which the socket is not.
std::string TalismanDoor32Sys() {
  return CrLf({"2", "7", "38400", "Talisman 0.42", "2", "Ada Lovelace", "ada", "20", "60", "1", "1"});
}

// WWIV's CHAIN.TXT, LF only: line 20 is the modem speed of a remote call ("KB" when local).
std::string WwivChainTxt() {
  return Lf({"2", "ADA", "Ada Lovelace", "", "46", "F", "      0.00", "12/24/26", "80", "25", "30", "0", "0",
             "1", "1", "   3600.00", "/wwiv/gfiles/", "/wwiv/data/", "/wwiv/temp/log.txt", "38400", "1",
             "WWIV Test BBS", "The Sysop", "0", "0", "0", "0", "0", "0", "8N1", "38400", "0", "N", "N", "N", "0",
             "0"});
}

struct Entry {
  const char* name;
  CallerLine line;
  const char* dropPath;  // the node's folder and the drop file's name in it
  std::string dropFile;
  const char* settingsFile;  // the door folder's TESSIV.CFG, as the entry gives it
  std::vector<std::string> environment;
  const char* caller;  // as the status line shows him
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"Enigma_Stdio_DoorSys", CallerLine::kStdioPty, "node1/DOOR.SYS", EnigmaDoorSys(), "", {}, "ada"},
      {"Enigma_Stdio_Door32Sys", CallerLine::kStdioPty, "node1/DOOR32.SYS", EnigmaDoor32Sys(), "", {}, "ada"},
      {"Enigma_Stdio_Dorinfo", CallerLine::kStdioPty, "node1/DORINFO1.DEF", EnigmaDorinfo(), "", {}, "ada ada"},
      // Its env map replaces the environment: the bridge port comes through /usr/bin/env.
      {"Enigma_Socket_DoorSys", CallerLine::kBridge, "node1/DOOR.SYS", EnigmaDoorSys(), "",
       {"TESSIV_COM1=connect:127.0.0.1:{srvPort},cp437"}, "ada"},
      {"Synchronet_Stdio_Door32Sys", CallerLine::kStdioPty, "node1/door32.sys", SynchronetDoor32Sys(false),
       kBbsOnPty, {}, "Ada"},
      {"Synchronet_Socket_Door32Sys", CallerLine::kHandedSocket, "node1/door32.sys", SynchronetDoor32Sys(true), "", {},
       "Ada"},
      {"Magicka_Socket_Door32Sys", CallerLine::kHandedSocket, "node1/door32.sys", MagickaDoor32Sys(), "", {}, "ada"},
      {"Magicka_Stdio_Dorinfo", CallerLine::kStdioPty, "node1/dorinfo1.def", MagickaDorinfo(), "", {}, "Ada Lovelace"},
      {"Mystic_Stdio_DoorSys", CallerLine::kStdioPty, "node1/DOOR.SYS", MysticDoorSys(), "", {}, "Ada"},
      {"Mystic_Stdio_Door32Sys", CallerLine::kStdioPty, "node1/door32.sys", MysticDoor32Sys(), kBbsOnPty, {}, "Ada"},
      {"Talisman_Stdio_Door32Sys", CallerLine::kStdioPty, "temp/1/door32.sys", TalismanDoor32Sys(), kBbsOnPty, {},
       "ada"},
      {"Wwiv_Stdio_ChainTxt", CallerLine::kStdioPty, "node1/chain.txt", WwivChainTxt(), kBbsOnPty, {}, "ADA"},
  };
  return entries;
}

void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.name; }

class BbsEntry : public ::testing::TestWithParam<Entry> {};

TEST_P(BbsEntry, TakesTheCallerFromTheTitleToTheFarewell) {
  const Entry& entry = GetParam();
  DoorOptions options;
  options.line = entry.line;
  options.dropFileName = entry.dropPath;
  options.dropFile = entry.dropFile;
  options.absoluteDropPath = true;
  options.environment = entry.environment;
  const std::string settings = entry.settingsFile;
  options.prepare = [settings](const std::string& dir) {
    if (!settings.empty()) std::ofstream(dir + "/TESSIV.CFG") << settings;
  };
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kStartMs)) << door.caller().Dump() << door.Log();
  EXPECT_TRUE(door.WaitForSysop(kMenuPrompt)) << door.sysop().Dump();
  EXPECT_NE(door.sysop().Row(kStatusRow).find(std::string(" ") + entry.caller + " "), std::string::npos)
      << door.sysop().Row(kStatusRow);
  door.TypeCaller("q");
  EXPECT_TRUE(door.WaitForCaller(kFarewell)) << door.caller().Dump();
  EXPECT_EQ(door.WaitExit(kStartMs), 0) << door.Log();
  EXPECT_EQ(door.Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Documented, BbsEntry, ::testing::ValuesIn(Entries()),
                         [](const ::testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

}  // namespace
