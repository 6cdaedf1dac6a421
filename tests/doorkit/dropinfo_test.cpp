// The drop-file readers against whole records: every field is compared, for files with
// CR LF and with LF-only line ends.
#include "doorkit/dropinfo.h"
#include "tests/doorkit/drop_file_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/timer.h"

namespace {

std::string Str(const Text& t) { return std::string(t.view()); }

void ExpectSameRecord(const DropInfo& a, const DropInfo& e) {
  EXPECT_EQ(a.userNumber, e.userNumber);
  EXPECT_EQ(Str(a.alias), Str(e.alias));
  EXPECT_EQ(Str(a.realName), Str(e.realName));
  EXPECT_EQ(Str(a.callsign), Str(e.callsign));
  EXPECT_EQ(a.age, e.age);
  EXPECT_EQ(Str(a.sex), Str(e.sex));
  EXPECT_EQ(Str(a.gold), Str(e.gold));
  EXPECT_EQ(Str(a.lastOnDate), Str(e.lastOnDate));
  EXPECT_EQ(a.screenWidth, e.screenWidth);
  EXPECT_EQ(a.screenLength, e.screenLength);
  EXPECT_EQ(a.securityLevel, e.securityLevel);
  EXPECT_EQ(a.coSysop, e.coSysop);
  EXPECT_EQ(a.sysop, e.sysop);
  EXPECT_EQ(a.ansiEnabled, e.ansiEnabled);
  EXPECT_EQ(a.remote, e.remote);
  EXPECT_DOUBLE_EQ(a.secondsLeft, e.secondsLeft);
  EXPECT_EQ(Str(a.gfilesDir), Str(e.gfilesDir));
  EXPECT_EQ(Str(a.dataDir), Str(e.dataDir));
  EXPECT_EQ(Str(a.logFile), Str(e.logFile));
  EXPECT_EQ(a.localMode, e.localMode);
  EXPECT_EQ(a.baudRate, e.baudRate);
  EXPECT_EQ(a.comPort, e.comPort);
  EXPECT_EQ(Str(a.bbsName), Str(e.bbsName));
  EXPECT_EQ(Str(a.sysopName), Str(e.sysopName));
  EXPECT_EQ(a.logonTime, e.logonTime);
  EXPECT_EQ(a.secondsOn, e.secondsOn);
  EXPECT_EQ(a.uploadKb, e.uploadKb);
  EXPECT_EQ(a.uploads, e.uploads);
  EXPECT_EQ(a.downloadKb, e.downloadKb);
  EXPECT_EQ(a.downloads, e.downloads);
  EXPECT_EQ(Str(a.parity), Str(e.parity));
  EXPECT_EQ(a.wwivNode, e.wwivNode);
  EXPECT_EQ(a.node, e.node);
  EXPECT_EQ(a.lockedRate, e.lockedRate);
  EXPECT_EQ(a.socketLine, e.socketLine);
  EXPECT_EQ(a.socketHandle, e.socketHandle);
}

std::string TwoDigits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n % 100);
  return buffer;
}

std::string DateText(int month, int day, int year, char separator = '/') {
  return TwoDigits(month) + separator + TwoDigits(day) + separator + TwoDigits(year);
}

constexpr int kBaseAge = 30;

// A birth date kBaseAge years ago today.
std::string BirthdayToday(char separator = '/') {
  DosDate today = GetDate();
  return DateText(today.month, today.day, today.year - kBaseAge, separator);
}

using Lines = std::map<int, std::string>;  // line number (from 1) -> text
using Adjust = std::function<void(DropInfo&)>;

struct Case {
  const char* name;
  Lines lines;       // replaced lines of the base file
  int keepLines;     // the file is cut after this many lines (0: whole)
  Adjust expect;     // the base record's changes
};

constexpr const char* kLineEnds[] = {"\r\n", "\n"};

class DropFileTest : public DropFileFixture {
 protected:
  // Each case, with CR LF and with LF line ends, read into a fresh record and compared
  // field by field with the expected one as the case changes it. prepare, when given,
  // sets fields before the read that the reader is to leave as they are.
  void ExpectRecords(const char* name, void (*read)(const Text&), const std::vector<std::string>& base,
                     const std::vector<Case>& cases, const DropInfo& expectedBase,
                     void (*prepare)(DropInfo&) = nullptr) {
    for (const Case& c : cases) {
      for (const char* lineEnd : kLineEnds) {
        SCOPED_TRACE(std::string(c.name) + (lineEnd[0] == '\r' ? " (CR LF)" : " (LF)"));
        DropInfoReset();
        DoorInit();
        DropInfo expected = expectedBase;
        if (prepare != nullptr) {
          prepare(dropInfo);
          prepare(expected);
        }
        read(Write(name, base, c, lineEnd));
        c.expect(expected);
        ExpectSameRecord(dropInfo, expected);
      }
    }
  }

  Text Write(const char* name, const std::vector<std::string>& base, const Case& c, const char* lineEnd) {
    std::vector<std::string> lines = base;
    for (const auto& [n, text] : c.lines) {
      if (static_cast<size_t>(n) > lines.size()) lines.resize(static_cast<size_t>(n));
      lines[n - 1] = text;
    }
    if (c.keepLines > 0) lines.resize(c.keepLines);
    return WriteLines(name, lines, lineEnd);
  }
};


// --- DOOR.SYS ---------------------------------------------------------------------------

std::vector<std::string> DoorSysBase() {
  return {"COM1:", "38400", "8", "2", "57600", "Y", "N", "Y", "Y", "Dana Whitfield", "Portland, OR",
          "503-555-0147", "503-555-0199", "secret", "30", "112", "01/12/25", "2700", "45", "GR", "24", "Y",
          "1,2", "1", "06/30/26", "47", "Z", "12", "85", "0", "4096", BirthdayToday(), "C:\\BBS\\DATA\\",
          "C:\\BBS\\GEN\\", "Marcus Hale", "Night Owl", "02:00", "Y", "N", "Y", "7", "0", "01/12/25", "21:14",
          "20:02", "200", "3", "764", "10240", "Likes puzzle games", "9", "14"};
}

DropInfo DoorSysExpected() {
  DropInfo e{};
  e.userNumber = 47;
  e.alias = "Night Owl";
  e.realName = "Dana Whitfield";
  e.age = kBaseAge;
  e.sex.Append(0);
  e.gold = "0";
  e.lastOnDate = "01/12/25";
  e.screenWidth = 80;
  e.screenLength = 24;
  e.securityLevel = 30;
  e.ansiEnabled = true;
  e.remote = true;
  e.secondsLeft = 2700;
  e.gfilesDir = "C:\\BBS\\GEN\\";
  e.dataDir = "C:\\BBS\\DATA\\";
  e.localMode = false;
  e.baudRate = 38400;
  e.comPort = 1;
  e.bbsName = "The BBS";
  e.sysopName = "Marcus Hale";
  e.uploadKb = 764;
  e.uploads = 12;
  e.downloadKb = 10240;
  e.downloads = 85;
  e.parity = "N";
  e.node = 2;
  e.lockedRate = 57600;
  return e;
}

void LocalWithoutBaud(DropInfo& e) {
  e.localMode = true;
  e.remote = false;
  e.baudRate = 0;
}

std::vector<Case> DoorSysCases() {
  DosDate today = GetDate();
  std::vector<Case> cases = {
      {"whole file", {}, 0, [](DropInfo&) {}},
      {"COM0: is local and skips line 2", {{1, "COM0:"}, {2, "2400"}}, 0,
       [](DropInfo& e) { LocalWithoutBaud(e); e.comPort = 0; }},
      {"COM2: with 2400", {{1, "COM2:"}, {2, "2400"}}, 0,
       [](DropInfo& e) { e.comPort = 2; e.baudRate = 2400; }},
      {"COM1 without colon is local", {{1, "COM1"}}, 0, [](DropInfo& e) { LocalWithoutBaud(e); e.comPort = 0; }},
      {"port text 00 is local", {{1, "COM00:"}}, 0, [](DropInfo& e) { LocalWithoutBaud(e); e.comPort = 0; }},
      {"port text not a number is local", {{1, "COMx:"}}, 0,
       [](DropInfo& e) { LocalWithoutBaud(e); e.comPort = 0; }},
      {"lower-case gr is no ANSI", {{20, "gr"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"NG is no ANSI", {{20, "NG"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"a bit rate too large for the field keeps the largest", {{2, "115200"}}, 0,
       [](DropInfo& e) { e.baudRate = 65535; }},
      {"signed and padded numbers", {{26, "  -5"}, {15, "+100"}}, 0,
       [](DropInfo& e) { e.userNumber = -5; e.securityLevel = 100; }},
      {"seconds left with a fraction", {{18, "2700.5"}}, 0, [](DropInfo& e) { e.secondsLeft = 2700.5; }},
      {"an empty number line takes the next line's number", {{49, ""}, {50, "77"}}, 0,
       [](DropInfo& e) { e.downloadKb = 77; }},
      {"birth date with dashes", {{32, BirthdayToday('-')}}, 0, [](DropInfo&) {}},
      {"birth date not a date", {{32, "unknown"}}, 0, [](DropInfo& e) { e.age = 0; }},
      {"birth date month 13", {{32, "13/01/80"}}, 0, [](DropInfo& e) { e.age = 0; }},
      {"birth date with mixed separators", {{32, DateText(1, 1, 80, '/').replace(5, 1, "-")}}, 0,
       [](DropInfo& e) { e.age = 0; }},
      {"birth date with a four-digit year", {{32, "01/01/1980"}}, 0, [](DropInfo& e) { e.age = 0; }},
      {"born this year's two digits is this century",
       {{32, DateText(today.month, today.day, today.year)}}, 0, [](DropInfo& e) { e.age = 0; }},
      {"a year past this year's two digits is the last century",
       {{32, DateText(today.month, today.day, today.year + 1)}}, 0, [](DropInfo& e) { e.age = 99; }},
      {"short file of 20 lines", {}, 20,
       [](DropInfo& e) {
         e.screenLength = 0;
         e.userNumber = 0;
         e.uploads = 0;
         e.downloads = 0;
         e.age = 0;
         e.dataDir.Clear();
         e.gfilesDir.Clear();
         e.sysopName.Clear();
         e.alias.Clear();
         e.uploadKb = 0;
         e.downloadKb = 0;
       }},
      {"short file of one local line", {{1, "COM0:"}}, 1,
       [](DropInfo& e) {
         DropInfo base = e;
         e = DropInfo{};
         LocalWithoutBaud(e);
         e.sex = base.sex;
         e.gold = base.gold;
         e.screenWidth = base.screenWidth;
         e.parity = base.parity;
         e.bbsName = base.bbsName;
       }},
  };
  // The birthday one day ahead makes one year less (no such day on 31 December).
  int month = today.month;
  int day = today.day + 1;
  if (today.day >= 28 && today.month < 12) {
    month = today.month + 1;
    day = 1;
  }
  if (day <= 31) {
    cases.push_back({"birthday not yet reached", {{32, DateText(month, day, today.year - kBaseAge)}}, 0,
                     [](DropInfo& e) { e.age = kBaseAge - 1; }});
  }
  return cases;
}

TEST_F(DropFileTest, DoorSysFillsEveryField) {
  ExpectRecords("DOOR.SYS", ReadDoorSys, DoorSysBase(), DoorSysCases(), DoorSysExpected());
}

// --- CHAIN.TXT --------------------------------------------------------------------------

std::vector<std::string> ChainBase() {
  return {"47", "Night Owl", "Dana Whitfield", "KD7XYZ", "35", "F", "120", "01/12/25", "80", "25", "30",
          "0", "0", "1", "1", "2700.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "250112.LOG", "19200", "1",
          "The Owl's Nest", "Marcus Hale", "76440", "312", "764", "12", "10240", "85", "N", "19200", "3"};
}

DropInfo ChainExpected() {
  DropInfo e{};
  e.userNumber = 47;
  e.alias = "Night Owl";
  e.realName = "Dana Whitfield";
  e.callsign = "KD7XYZ";
  e.age = 35;
  e.sex = "F";
  e.gold = "120";
  e.lastOnDate = "01/12/25";
  e.screenWidth = 80;
  e.screenLength = 25;
  e.securityLevel = 30;
  e.ansiEnabled = true;
  e.remote = true;
  e.secondsLeft = 2700;
  e.gfilesDir = "C:\\WWIV\\GFILES\\";
  e.dataDir = "C:\\WWIV\\DATA\\";
  e.logFile = "250112.LOG";
  e.localMode = false;
  e.baudRate = 19200;
  e.comPort = 1;
  e.bbsName = "The Owl's Nest";
  e.sysopName = "Marcus Hale";
  e.logonTime = 76440;
  e.secondsOn = 312;
  e.uploadKb = 764;
  e.uploads = 12;
  e.downloadKb = 10240;
  e.downloads = 85;
  e.parity = "N";
  e.wwivNode = 3;
  return e;
}

std::vector<Case> ChainCases() {
  return {
      {"whole file", {}, 0, [](DropInfo&) {}},
      {"KB is local at 9600", {{20, "KB"}}, 0, [](DropInfo& e) { e.localMode = true; e.baudRate = 9600; }},
      {"0 is local at 9600", {{20, "0"}}, 0, [](DropInfo& e) { e.localMode = true; e.baudRate = 9600; }},
      {"2400 is remote at 2400", {{20, "2400"}}, 0, [](DropInfo& e) { e.baudRate = 2400; }},
      {"a rate that is no number is remote at 0", {{20, "fast"}}, 0, [](DropInfo& e) { e.baudRate = 0; }},
      {"ANSI flag Y is off", {{14, "Y"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"ANSI flag 2 is off", {{14, "2"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"flags with leading blanks", {{12, "  1"}, {13, " 1"}}, 0,
       [](DropInfo& e) { e.coSysop = true; e.sysop = true; }},
      {"a flag with a trailing letter is off", {{15, "1x"}}, 0, [](DropInfo& e) { e.remote = false; }},
      {"a flag field looks at ten characters only", {{14, "         1x"}}, 0, [](DropInfo&) {}},
      {"seconds left with a fraction", {{16, "3540.5"}}, 0, [](DropInfo& e) { e.secondsLeft = 3540.5; }},
      {"seconds left no number", {{16, "lots"}}, 0, [](DropInfo& e) { e.secondsLeft = 0; }},
      {"transfer counts that are no number are 0", {{26, "n/a"}, {29, "-7"}}, 0,
       [](DropInfo& e) { e.uploadKb = 0; e.downloads = -7; }},
      {"an empty number line takes the next line's number and later lines shift", {{24, ""}}, 0,
       [](DropInfo& e) {
         e.logonTime = 312;
         e.secondsOn = 764;
         e.uploadKb = 12;
         e.uploads = 10240;
         e.downloadKb = 85;
         e.downloads = 0;
         e.parity = "19200";
         e.wwivNode = 0;
       }},
      {"short file of 15 lines", {}, 15,
       [](DropInfo& e) {
         DropInfo full = e;
         e = DropInfo{};
         e.userNumber = full.userNumber;
         e.alias = full.alias;
         e.realName = full.realName;
         e.callsign = full.callsign;
         e.age = full.age;
         e.sex = full.sex;
         e.gold = full.gold;
         e.lastOnDate = full.lastOnDate;
         e.screenWidth = full.screenWidth;
         e.screenLength = full.screenLength;
         e.securityLevel = full.securityLevel;
         e.ansiEnabled = true;
         e.remote = true;
         e.localMode = false;  // an empty line 20 is no "KB"
         e.node = full.node;
         e.lockedRate = full.lockedRate;
       }},
  };
}

// CHAIN.TXT leaves node and lockedRate as they were.
void NodeAndLockedRateSet(DropInfo& info) {
  info.node = 4;
  info.lockedRate = 9600;
}

TEST_F(DropFileTest, ChainTxtFillsEveryField) {
  ExpectRecords("CHAIN.TXT", ReadChainTxt, ChainBase(), ChainCases(), ChainExpected(), NodeAndLockedRateSet);
}

TEST_F(DropFileTest, ShippedFilesRead) {
  ReadDoorSys(Text(TESSIV_DATA_DIR "/local/DOOR.SYS"));
  EXPECT_TRUE(dropInfo.localMode);
  EXPECT_TRUE(dropInfo.ansiEnabled);
  EXPECT_EQ(Str(dropInfo.alias), "Sysop");
  DropInfoReset();
  ReadDoorSys(Text(TESSIV_DATA_DIR "/samples/DOOR.SYS"));
  EXPECT_FALSE(dropInfo.localMode);
  EXPECT_EQ(dropInfo.comPort, 1);
  DropInfoReset();
  ReadChainTxt(Text(TESSIV_DATA_DIR "/samples/CHAIN.TXT"));
  EXPECT_FALSE(dropInfo.localMode);
  EXPECT_TRUE(dropInfo.ansiEnabled);
  DropInfoReset();
  ReadDoor32Sys(Text(TESSIV_DATA_DIR "/samples/DOOR32.SYS"));
  EXPECT_TRUE(dropInfo.socketLine);
  EXPECT_EQ(dropInfo.comPort, 1);
  EXPECT_EQ(Str(dropInfo.alias), "Night Owl");
  DropInfoReset();
  ReadDorinfoDef(Text(TESSIV_DATA_DIR "/samples/DORINFO1.DEF"));
  EXPECT_FALSE(dropInfo.localMode);
  EXPECT_EQ(dropInfo.comPort, 1);
  EXPECT_TRUE(dropInfo.ansiEnabled);
  EXPECT_EQ(Str(dropInfo.alias), "Night Owl");
}

// --- DOOR32.SYS -------------------------------------------------------------------------

// A caller on a telnet socket that the BBS hands over as descriptor 7.
std::vector<std::string> Door32Base() {
  return {"2", "7", "38400", "Synchronet BBS for Linux  Version 3.20", "47", "Dana Whitfield", "Night Owl", "30",
          "45", "1", "2"};
}

// What DOOR32.SYS does not hold is set as for DOOR.SYS.
DropInfo LackingFields() {
  DropInfo e{};
  e.sex.Append(0);
  e.gold = "0";
  e.screenWidth = 80;
  e.parity = "N";
  e.bbsName = "The BBS";
  return e;
}

DropInfo Door32Expected() {
  DropInfo e = LackingFields();
  e.socketLine = true;
  e.socketHandle = 7;
  e.localMode = false;
  e.remote = true;
  e.comPort = 1;
  e.baudRate = 38400;
  e.userNumber = 47;
  e.realName = "Dana Whitfield";
  e.alias = "Night Owl";
  e.securityLevel = 30;
  e.secondsLeft = 2700;
  e.ansiEnabled = true;
  e.node = 2;
  return e;
}

void LocalCall(DropInfo& e) {
  e.socketLine = false;
  e.socketHandle = 0;
  e.localMode = true;
  e.remote = false;
  e.comPort = 0;
}

constexpr double kMostSeconds = 2147483647.0;

std::vector<Case> Door32Cases() {
  return {
      {"whole file", {}, 0, [](DropInfo&) {}},
      {"comm type 0 is local (Synchronet's stdio doors)", {{1, "0"}, {2, "-1"}}, 0, LocalCall},
      {"comm type 1 names the COM port", {{1, "1"}, {2, "2"}}, 0,
       [](DropInfo& e) { e.socketLine = false; e.socketHandle = 0; e.comPort = 2; }},
      {"comm type 1 with port 0 is local", {{1, "1"}, {2, "0"}}, 0, LocalCall},
      {"a socket with no handle (-1)", {{2, "-1"}}, 0, [](DropInfo& e) { e.socketHandle = -1; }},
      {"numbers padded with blanks", {{1, " 2 "}, {2, "\t7"}, {8, "30  "}}, 0, [](DropInfo&) {}},
      {"names padded with blanks", {{6, "Dana Whitfield  "}, {7, "  Night Owl "}}, 0, [](DropInfo&) {}},
      {"emulation 0 is ASCII", {{10, "0"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"emulation 4 (MaxGfx) is ANSI", {{10, "4"}}, 0, [](DropInfo&) {}},
      {"a blank number line is 0 and shifts nothing", {{5, ""}}, 0, [](DropInfo& e) { e.userNumber = 0; }},
      {"a bit rate too large for the field keeps the largest", {{3, "115200"}}, 0,
       [](DropInfo& e) { e.baudRate = 65535; }},
      {"unlimited minutes", {{9, "99999999999999999999999"}}, 0, [](DropInfo& e) { e.secondsLeft = kMostSeconds; }},
      {"negative minutes", {{9, "-5"}}, 0, [](DropInfo& e) { e.secondsLeft = 0; }},
      {"more lines than the format", {{12, "extra"}, {13, "3"}}, 0, [](DropInfo&) {}},
      {"short file: where the caller is and nothing else", {}, 2,
       [](DropInfo& e) {
         DropInfo full = e;
         e = LackingFields();
         e.socketLine = true;
         e.socketHandle = 7;
         e.localMode = false;
         e.remote = true;
         e.comPort = full.comPort;
       }},
  };
}

TEST_F(DropFileTest, Door32SysFillsEveryField) {
  ExpectRecords("door32.sys", ReadDoor32Sys, Door32Base(), Door32Cases(), Door32Expected());
}

// --- DORINFOn.DEF -----------------------------------------------------------------------

std::vector<std::string> DorinfoBase() {
  return {"The Owl's Nest", "Marcus", "Hale", "COM1", "38400 BAUD,N,8,1", "0", "Night", "Owl", "Portland, OR",
          "1", "30", "45", "-1"};
}

DropInfo DorinfoExpected() {
  DropInfo e = LackingFields();
  e.bbsName = "The Owl's Nest";
  e.sysopName = "Marcus Hale";
  e.localMode = false;
  e.remote = true;
  e.comPort = 1;
  e.baudRate = 38400;
  e.alias = "Night Owl";
  e.realName = "Night Owl";
  e.ansiEnabled = true;
  e.securityLevel = 30;
  e.secondsLeft = 2700;
  return e;
}

std::vector<Case> DorinfoCases() {
  return {
      {"whole file", {}, 0, [](DropInfo&) {}},
      {"COM0 is local", {{4, "COM0"}, {5, "0 BAUD,N,8,1"}}, 0,
       [](DropInfo& e) { LocalCall(e); e.baudRate = 0; }},
      {"a bare port number", {{4, "2"}}, 0, [](DropInfo& e) { e.comPort = 2; }},
      {"a bare 0 is local", {{4, "0"}}, 0, LocalCall},
      {"lower case and a colon", {{4, " com2: "}}, 0, [](DropInfo& e) { e.comPort = 2; }},
      {"the rate alone (ENiGMA)", {{5, "57600"}}, 0, [](DropInfo& e) { e.baudRate = 57600; }},
      {"a rate too large for the field keeps the largest", {{5, "115200 BAUD,N,8,1"}}, 0,
       [](DropInfo& e) { e.baudRate = 65535; }},
      {"graphics 2 is ANSI with colour", {{10, "2"}}, 0, [](DropInfo&) {}},
      {"graphics 0 is none", {{10, "0"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"graphics 3 is no ANSI", {{10, "3"}}, 0, [](DropInfo& e) { e.ansiEnabled = false; }},
      {"the alias whole on line 7 (WWIV)", {{7, "NIGHT OWL"}, {8, ""}}, 0,
       [](DropInfo& e) { e.alias = "NIGHT OWL"; e.realName = "NIGHT OWL"; }},
      {"a sysop with one name", {{2, "Marcus"}, {3, ""}}, 0, [](DropInfo& e) { e.sysopName = "Marcus"; }},
      {"names padded with blanks", {{7, "Night  "}, {8, " Owl"}, {1, "The Owl's Nest   "}}, 0, [](DropInfo&) {}},
      {"unlimited minutes", {{12, "9999999999999"}}, 0, [](DropInfo& e) { e.secondsLeft = kMostSeconds; }},
      {"no FOSSIL line", {}, 12, [](DropInfo&) {}},
      {"short file: up to the port", {}, 4,
       [](DropInfo& e) {
         DropInfo full = e;
         e = LackingFields();
         e.bbsName = full.bbsName;
         e.sysopName = full.sysopName;
         e.localMode = false;
         e.remote = true;
         e.comPort = 1;
       }},
  };
}

TEST_F(DropFileTest, DorinfoDefFillsEveryField) {
  ExpectRecords("dorinfo1.def", ReadDorinfoDef, DorinfoBase(), DorinfoCases(), DorinfoExpected());
}

// The status line's rate is the file's own, beyond the 16-bit field's reach too, and a
// DOOR.SYS local call keeps its line 2 for a call the sysop makes remote.
TEST_F(DropFileTest, TheShownRateIsTheFilesOwn) {
  const struct {
    const char* name;
    void (*read)(const Text&);
    std::vector<std::string> base;
    Lines lines;
    uint32_t shownRate;
    uint16_t baudRate;
  } cases[] = {
      {"DOOR.SYS", ReadDoorSys, DoorSysBase(), {{2, "115200"}}, 115200, 65535},
      {"DOOR.SYS", ReadDoorSys, DoorSysBase(), {{1, "COM0:"}, {2, "115200"}}, 115200, 0},
      {"DOOR.SYS", ReadDoorSys, DoorSysBase(), {{1, "COM0:"}, {2, "local"}}, 0, 0},
      {"CHAIN.TXT", ReadChainTxt, ChainBase(), {{20, "230400"}}, 230400, 65535},
      {"door32.sys", ReadDoor32Sys, Door32Base(), {{3, "115200"}}, 115200, 65535},
      {"dorinfo1.def", ReadDorinfoDef, DorinfoBase(), {{5, "115200 BAUD,N,8,1"}}, 115200, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.lines.rbegin()->second);
    DropInfoReset();
    DoorInit();
    c.read(Write(c.name, c.base, Case{c.name, c.lines, 0, [](DropInfo&) {}}, "\r\n"));
    EXPECT_EQ(dropInfo.shownRate, c.shownRate);
    EXPECT_EQ(dropInfo.baudRate, c.baudRate);
  }
}

TEST(DropFileNames, FormatsKnownByTheirFileName) {
  const struct {
    const char* upperPath;
    bool door32;
    bool dorinfo;
  } cases[] = {
      {"DOOR32.SYS", true, false},
      {"/SBBS/NODE1/DOOR32.SYS", true, false},
      {"/BBS/DOOR32.SYS.OLD", false, false},
      {"/BBS/DOOR32.SYS/X", false, false},
      {"/BBS/MYDOOR32.SYS", false, false},
      {"DORINFO1.DEF", false, true},
      {"/BBS/NODE9/DORINFO9.DEF", false, true},
      {"DORINFO.DEF", false, true},
      {"DORINFO0.DEF", false, true},
      {"DORINFOA.DEF", false, true},
      {"DORINFO10.DEF", false, false},
      {"DORINFO_.DEF", false, false},
      {"XDORINFO1.DEF", false, false},
      {"/DORINFO1.DEF/DOOR.SYS", false, false},
      {"DOOR.SYS", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDoor32SysName(Text(c.upperPath)), c.door32) << c.upperPath;
    EXPECT_EQ(IsDorinfoDefName(Text(c.upperPath)), c.dorinfo) << c.upperPath;
  }
}

// --- failures ---------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  bool chain;
  Lines lines;
  int exitCode;
  const char* message;
};

TEST_F(DropFileTest, UnreadableFilesEndTheProgram) {
  const FailureCase cases[] = {
      {"letter in CHAIN.TXT line 1", true, {{1, "abc"}}, 106, "Error Reading CHAIN\\.TXT\\.\\.\\. Aborting\\."},
      {"letter in CHAIN.TXT line 32", true, {{32, "x1"}}, 106, "Error Reading CHAIN\\.TXT"},
      {"letter in DOOR.SYS line 15", false, {{15, "abc"}}, 106, "Error Reading DOOR\\.SYS\\.\\.\\. Aborting\\."},
      {"remote DOOR.SYS with no number on line 2", false, {{2, "fast"}}, 106, "Error Reading DOOR\\.SYS"},
      {"an empty number line reaching a word", false, {{26, ""}}, 106, "Error Reading DOOR\\.SYS"},
      {"bad seconds left in DOOR.SYS", false, {{18, "lots"}}, 106, "Error Reading DOOR\\.SYS"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Case file{c.name, c.lines, 0, nullptr};
    for (const char* lineEnd : kLineEnds) {
      if (c.chain) {
        Text path = Write("CHAIN.TXT", ChainBase(), file, lineEnd);
        EXPECT_EXIT(ReadChainTxt(path), ::testing::ExitedWithCode(c.exitCode), c.message);
      } else {
        Text path = Write("DOOR.SYS", DoorSysBase(), file, lineEnd);
        EXPECT_EXIT(ReadDoorSys(path), ::testing::ExitedWithCode(c.exitCode), c.message);
      }
    }
  }
}

// Malformed files of the two line-per-field formats end the program with their message,
// never a silent local call.
TEST_F(DropFileTest, MalformedDoor32AndDorinfoEndTheProgram) {
  const struct {
    const char* name;
    bool door32;
    Lines lines;
    int keepLines;  // 0: whole
    int exitCode;
  } cases[] = {
      {"comm type not a number", true, {{1, "telnet"}}, 0, 106},
      {"comm type 3", true, {{1, "3"}}, 0, 106},
      {"comm type blank", true, {{1, ""}}, 0, 106},
      {"handle not a number", true, {{2, "0x7"}}, 0, 106},
      {"handle blank", true, {{2, " "}}, 0, 106},
      {"minutes not a number", true, {{9, "sixty"}}, 0, 106},
      {"emulation as a word", true, {{10, "ANSI"}}, 0, 106},
      {"a number with a trailing word", true, {{8, "30 users"}}, 0, 106},
      {"no line at all", true, {}, -1, 100},
      {"only the comm type", true, {}, 1, 100},
      {"port LPT1", false, {{4, "LPT1"}}, 0, 106},
      {"port COMX", false, {{4, "COMX"}}, 0, 106},
      {"port COM alone", false, {{4, "COM"}}, 0, 106},
      {"port blank", false, {{4, ""}}, 0, 106},
      {"port COM-1", false, {{4, "COM-1"}}, 0, 106},
      {"rate not a number", false, {{5, "fast,N,8,1"}}, 0, 106},
      {"graphics as a letter", false, {{10, "Y"}}, 0, 106},
      {"security level as a word", false, {{11, "high"}}, 0, 106},
      {"minutes not a number", false, {{12, "lots"}}, 0, 106},
      {"cut before the port", false, {}, 3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Case file{c.name, c.lines, c.keepLines, nullptr};
    for (const char* lineEnd : kLineEnds) {
      if (c.door32) {
        Text path = c.keepLines < 0 ? WriteLines("door32.sys", {}, lineEnd)
                                    : Write("door32.sys", Door32Base(), file, lineEnd);
        EXPECT_EXIT(ReadDoor32Sys(path), ::testing::ExitedWithCode(c.exitCode),
                    "Error Reading DOOR32\\.SYS\\.\\.\\. Aborting\\.");
      } else {
        Text path = Write("dorinfo1.def", DorinfoBase(), file, lineEnd);
        EXPECT_EXIT(ReadDorinfoDef(path), ::testing::ExitedWithCode(c.exitCode),
                    "Error Reading DORINFO1\\.DEF\\.\\.\\. Aborting\\.");
      }
    }
  }
}

TEST_F(DropFileTest, MissingFileEndsWithFileNotFound) {
  Text path(dir_ + "/NOPE.SYS");
  EXPECT_EXIT(ReadDoorSys(path), ::testing::ExitedWithCode(2), "Error Reading DOOR\\.SYS");
  EXPECT_EXIT(ReadChainTxt(path), ::testing::ExitedWithCode(2), "Error Reading CHAIN\\.TXT");
}

TEST(UpperString, ChangesOnlyLowerCaseLetters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"door.sys", "DOOR.SYS"}, {"/bbs/Node1/chain.txt", "/BBS/NODE1/CHAIN.TXT"},
               {"az{`@[", "AZ{`@["}, {"\x81\xe1x", "\x81\xe1X"}};
  for (const auto& c : cases) EXPECT_EQ(Str(UpperString(Text(c.in))), c.out) << c.in;
}

}  // namespace
