// Drop files as BBS packages really write them: local lines with port 0, fast remote lines,
// LF-only line ends, the short and the long DOOR.SYS, dashed dates, long time limits and
// birth dates that are no dates. Each reads where its format allows and ends the program
// with the drop-file message where it does not.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doorkit/dropinfo.h"
#include "tests/doorkit/drop_file_fixture.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/timer.h"

namespace {

constexpr int kDosInvalidNumeric = 106;
constexpr int kCallerAge = 41;
constexpr double kMaxSecondsLeft = 2147483647.0;  // the most a 32-bit count of seconds holds

std::string Str(const Text& t) { return std::string(t.view()); }

std::string TwoDigits(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", n % 100);
  return buffer;
}

// Today kCallerAge years ago, MM<sep>DD<sep>YY.
std::string BirthDate(char separator) {
  DosDate today = GetDate();
  return TwoDigits(today.month) + separator + TwoDigits(today.day) + separator + TwoDigits(today.year - kCallerAge);
}

enum class Format { kDoorSys, kChainTxt };

// A 52-line DOOR.SYS for a telnet caller, as a BBS of today writes it.
std::vector<std::string> DoorSys() {
  return {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Ruth Calder", "Duluth, MN", "218-555-0110",
          "218-555-0111", "", "50", "231", "03/14/25", "3600", "60", "GR", "23", "N", "", "0", "", "112", "",
          "3", "17", "0", "0", BirthDate('/'), "C:\\BBS\\DOORS\\", "C:\\BBS\\TEXT\\", "Ivo Marsh", "Quill", "00:00",
          "Y", "N", "N", "7", "0", "03/14/25", "19:02", "19:10", "32768", "2", "512", "2048", "", "0", "0"};
}

// A 32-line CHAIN.TXT for the same caller.
std::vector<std::string> ChainTxt() {
  return {"112", "Quill", "Ruth Calder", "", "41", "F", "0", "03/14/25", "80", "23", "50", "0", "0", "1", "1",
          "3600.0", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "250314.LOG", "38400", "1", "Lakeside BBS",
          "Ivo Marsh", "68520", "480", "512", "3", "2048", "17", "N81", "38400", "2"};
}

// The fields the door uses, and those the variants move.
struct Expected {
  bool localMode = false;
  bool remote = true;
  uint16_t comPort = 1;
  uint16_t baudRate = 38400;
  const char* alias = "Quill";
  const char* realName = "Ruth Calder";
  int16_t userNumber = 112;
  bool ansiEnabled = true;
  double secondsLeft = 3600;
  const char* lastOnDate = "03/14/25";
  uint16_t age = kCallerAge;
  int32_t downloadKb = 2048;
  int32_t wwivNode = 0;
};

using Lines = std::map<int, std::string>;  // line number (from 1) -> its text

struct Variant {
  const char* name;
  Format format;
  Lines lines;           // replaced lines
  int lineCount;         // the file is cut or padded to this many lines (0: as it is)
  const char* lineEnd;
  std::function<void(Expected&)> expect;  // null: the file cannot be read
};

void LocalPortZero(Expected& e) {
  e.localMode = true;
  e.remote = false;
  e.comPort = 0;
  e.baudRate = 0;
}

// What a DOOR.SYS of 31 lines leaves out: everything from line 32 on.
void DoorSysOf31Lines(Expected& e) {
  e.alias = "";
  e.age = 0;
  e.downloadKb = 0;
}

void ChainTxtBase(Expected& e) {
  e.wwivNode = 2;
  e.downloadKb = 2048;
}

const Variant kVariants[] = {
    {"DOOR.SYS COM0: with 0 baud is local", Format::kDoorSys, {{1, "COM0:"}, {2, "0"}}, 0, "\r\n", LocalPortZero},
    {"DOOR.SYS COM1: with 38400 is remote", Format::kDoorSys, {}, 0, "\r\n", [](Expected&) {}},
    {"DOOR.SYS with LF-only line ends", Format::kDoorSys, {}, 0, "\n", [](Expected&) {}},
    {"DOOR.SYS local with LF-only line ends", Format::kDoorSys, {{1, "COM0:"}, {2, "0"}}, 0, "\n", LocalPortZero},
    {"DOOR.SYS of 31 lines", Format::kDoorSys, {}, 31, "\r\n", DoorSysOf31Lines},
    {"DOOR.SYS of 31 lines, LF only", Format::kDoorSys, {}, 31, "\n", DoorSysOf31Lines},
    {"DOOR.SYS of 55 lines", Format::kDoorSys, {{53, "Extra 1"}, {54, "2"}, {55, "03-14-25"}}, 55, "\r\n",
     [](Expected&) {}},
    {"DOOR.SYS with MM-DD-YY dates", Format::kDoorSys,
     {{17, "03-14-25"}, {25, "12-31-99"}, {32, BirthDate('-')}, {43, "03-14-25"}}, 0, "\r\n",
     [](Expected& e) { e.lastOnDate = "03-14-25"; }},
    {"DOOR.SYS with a time left above 32767 seconds", Format::kDoorSys, {{18, "86400"}, {19, "1440"}}, 0, "\r\n",
     [](Expected& e) { e.secondsLeft = 86400; }},
    {"DOOR.SYS with a time left above 65535 seconds", Format::kDoorSys, {{18, "4000000"}}, 0, "\n",
     [](Expected& e) { e.secondsLeft = 4000000; }},
    {"DOOR.SYS with a negative time left", Format::kDoorSys, {{18, "-60"}}, 0, "\r\n",
     [](Expected& e) { e.secondsLeft = 0; }},
    {"DOOR.SYS with an unlimited time left", Format::kDoorSys, {{18, "99999999999"}}, 0, "\n",
     [](Expected& e) { e.secondsLeft = kMaxSecondsLeft; }},
    {"DOOR.SYS with a time left of 1e300", Format::kDoorSys, {{18, "1e300"}}, 0, "\n",
     [](Expected& e) { e.secondsLeft = kMaxSecondsLeft; }},
    {"DOOR.SYS birth date holding a day number", Format::kDoorSys, {{32, "29220"}}, 0, "\r\n",
     [](Expected& e) { e.age = 0; }},
    {"DOOR.SYS birth date holding a day number, LF only", Format::kDoorSys, {{32, "29220"}}, 0, "\n",
     [](Expected& e) { e.age = 0; }},
    {"DOOR.SYS time left as minutes:seconds", Format::kDoorSys, {{18, "60:00"}}, 0, "\r\n", nullptr},
    {"CHAIN.TXT with 38400", Format::kChainTxt, {}, 0, "\r\n", ChainTxtBase},
    {"CHAIN.TXT with LF-only line ends", Format::kChainTxt, {}, 0, "\n", ChainTxtBase},
    {"CHAIN.TXT of 31 lines", Format::kChainTxt, {}, 31, "\r\n", [](Expected&) {}},
    {"CHAIN.TXT of 55 lines", Format::kChainTxt, {{40, "7"}, {55, "x"}}, 55, "\n", ChainTxtBase},
    {"CHAIN.TXT with an MM-DD-YY last date", Format::kChainTxt, {{8, "03-14-25"}}, 0, "\r\n",
     [](Expected& e) { ChainTxtBase(e); e.lastOnDate = "03-14-25"; }},
    {"CHAIN.TXT with a time left above 32767 seconds", Format::kChainTxt, {{16, "86400.000"}}, 0, "\r\n",
     [](Expected& e) { ChainTxtBase(e); e.secondsLeft = 86400; }},
    {"CHAIN.TXT with a negative time left", Format::kChainTxt, {{16, "-1.5"}}, 0, "\r\n",
     [](Expected& e) { ChainTxtBase(e); e.secondsLeft = 0; }},
    {"CHAIN.TXT with an unlimited time left", Format::kChainTxt, {{16, "9999999999.0"}}, 0, "\n",
     [](Expected& e) { ChainTxtBase(e); e.secondsLeft = kMaxSecondsLeft; }},
    {"CHAIN.TXT age line holding an MM-DD-YY date", Format::kChainTxt, {{5, "01-15-84"}}, 0, "\r\n", nullptr},
};

class DropFileVariants : public DropFileFixture {
 protected:
  Text Write(const Variant& v) {
    std::vector<std::string> lines = v.format == Format::kDoorSys ? DoorSys() : ChainTxt();
    if (v.lineCount > 0) lines.resize(static_cast<size_t>(v.lineCount));
    for (const auto& [n, text] : v.lines) lines[static_cast<size_t>(n - 1)] = text;
    return WriteLines(v.format == Format::kDoorSys ? "DOOR.SYS" : "CHAIN.TXT", lines, v.lineEnd);
  }
};

void Read(Format format, const Text& path) {
  if (format == Format::kDoorSys) {
    ReadDoorSys(path);
  } else {
    ReadChainTxt(path);
  }
}

TEST_F(DropFileVariants, ReadWhereTheFormatAllows) {
  for (const Variant& v : kVariants) {
    if (!v.expect) continue;
    SCOPED_TRACE(v.name);
    DropInfoReset();
    DoorInit();
    Read(v.format, Write(v));
    Expected e;
    v.expect(e);
    EXPECT_EQ(dropInfo.localMode, e.localMode);
    EXPECT_EQ(dropInfo.remote, e.remote);
    EXPECT_EQ(dropInfo.comPort, e.comPort);
    EXPECT_EQ(dropInfo.baudRate, e.baudRate);
    EXPECT_EQ(Str(dropInfo.alias), e.alias);
    EXPECT_EQ(Str(dropInfo.realName), e.realName);
    EXPECT_EQ(dropInfo.userNumber, e.userNumber);
    EXPECT_EQ(dropInfo.ansiEnabled, e.ansiEnabled);
    EXPECT_DOUBLE_EQ(dropInfo.secondsLeft, e.secondsLeft);
    EXPECT_EQ(Str(dropInfo.lastOnDate), e.lastOnDate);
    EXPECT_EQ(dropInfo.age, e.age);
    EXPECT_EQ(dropInfo.downloadKb, e.downloadKb);
    EXPECT_EQ(dropInfo.wwivNode, e.wwivNode);
  }
}

TEST_F(DropFileVariants, EndWithTheDropFileMessageWhereItDoesNot) {
  for (const Variant& v : kVariants) {
    if (v.expect) continue;
    SCOPED_TRACE(v.name);
    Text path = Write(v);
    const char* message = v.format == Format::kDoorSys ? "Error Reading DOOR\\.SYS\\.\\.\\. Aborting\\."
                                                       : "Error Reading CHAIN\\.TXT\\.\\.\\. Aborting\\.";
    EXPECT_EXIT(Read(v.format, path), ::testing::ExitedWithCode(kDosInvalidNumeric), message);
  }
}

}  // namespace
