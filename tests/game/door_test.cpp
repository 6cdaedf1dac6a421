// The program body: the start-up wait, the usage text, the status line, the menu, the
// instructions and the farewell.
#include "game/door.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "doorkit/limits.h"
#include "doorkit/output.h"
#include "doorkit/statusline.h"
#include "game/prompts.h"
#include "platform/bios.h"
#include "platform/runtime.h"
#include "tests/game/game_fixture.h"
#include "tests/support/ticking_clock.h"
#include "tests/support/door_process.h"

namespace {

constexpr uint8_t kStatusAttr = Attr(kBlack, kLightGray);

class DoorTest : public GameFixture {};

// On a clock that moves at every read, the ticks a wait took are the ticks it waited
// for, and a little more: the reads of the clock and the motor byte around the wait.
TEST_F(DoorTest, DiskMotorWaitWaitsFiveSecondsForRunningMotorsOnly) {
  constexpr int64_t kTicksAroundTheWait = 32;
  constexpr int64_t kFiveSeconds = 91;
  const struct {
    const char* name;
    uint8_t motors;
    int64_t start;
    int64_t stopAfter;  // the motors stop this many ticks in; -1: they keep running
    int64_t waited;     // ticks the wait should take
  } cases[] = {
      {"NoMotorRunning", 0x00, 1000, -1, 0},
      {"OnlyTheHighBitsNoDrive", 0xF0, 1000, -1, 0},
      {"AMotorRunsFiveSeconds", 0x01, 1000, -1, kFiveSeconds},
      {"TheLastDriveCountsToo", 0x08, 1000, -1, kFiveSeconds},
      {"MotorsThatStopEndTheWait", 0x03, 1000, 30, 30},
      {"ADeadlinePastTheWrapIsAlreadyPassed", 0x01, 0x17FE40, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BiosSetMotorStatus(c.motors);
    TickingClock clock(c.start);
    if (c.stopAfter >= 0) clock.motorsStopAt = c.start + c.stopAfter;
    DiskMotorWait();
    const int64_t took = clock.Now() - c.start;
    EXPECT_GE(took, c.waited);
    EXPECT_LE(took, c.waited + kTicksAroundTheWait);
  }
  BiosSetMotorStatus(0);
}

TEST_F(DoorTest, NoArgumentShowsTheUsageTextAndEnds) {
  try {
    GetDropFileName();
    FAIL() << "the program must end";
  } catch (const HaltSignal& halt) {
    EXPECT_EQ(halt.code, kExitNormal);
  }
  EXPECT_EQ(ScreenText(1, 1, 31), std::string(19, ' ') + "Tessiv v1.3 ");
  EXPECT_EQ(ScreenText(1, 4, 80), std::string(80, ' '));
  EXPECT_EQ(ScreenText(1, 5, 38), std::string(20, ' ') + "Usage:  TESSIV %1 ");
  EXPECT_EQ(ScreenText(1, 6, 80), std::string(80, ' '));
  EXPECT_EQ(ScreenText(21, 7, 36), "Where %1 = Location and name of BBS ");
  EXPECT_EQ(ScreenText(1, 8, 55), std::string(31, ' ') + "drop file, ie. DOOR.SYS ");
  EXPECT_EQ(ConCursorRow(), 10);
  EXPECT_EQ(ConCursorColumn(), 1);
}

TEST_F(DoorTest, StatusLineShowsTheCallerOnTheBottomRowOnly) {
  const std::string bar = " \xB3 ";
  const struct {
    const char* alias;
    int16_t user;
    bool local;
    uint32_t rate;
    uint16_t port;
    std::string line;
  } cases[] = {
      {"Sysop Sam", 1, true, 0, 0, bar + "Sysop Sam" + bar + "#1" + bar + "LOCAL @ 0" + bar},
      {"Caller", -5, false, 38400, 2, bar + "Caller" + bar + "#-5" + bar + "38400 @ 2" + bar},
      // The drop file's rate, not the most its 16-bit field holds.
      {"Fast", 3, false, 115200, 1, bar + "Fast" + bar + "#3" + bar + "115200 @ 1" + bar},
      // A name's control bytes would move the cursor off the row or scroll the screen.
      {"Evil\x1b[2J\r\n\b\x07", 7, false, 2400, 1, bar + "Evil?[2J????" + bar + "#7" + bar + "2400 @ 1" + bar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    ConStartup();
    dropInfo.alias = c.alias;
    dropInfo.userNumber = c.user;
    dropInfo.localMode = c.local;
    dropInfo.baudRate = static_cast<uint16_t>(std::min<uint32_t>(c.rate, UINT16_MAX));
    dropInfo.shownRate = c.rate;
    dropInfo.comPort = c.port;
    DrawStatusLine();
    const int n = static_cast<int>(c.line.size());
    EXPECT_EQ(ScreenText(1, 25, n), c.line);
    EXPECT_EQ(ScreenText(n + 1, 25, 68 - n), std::string(68 - n, ' '));
    EXPECT_EQ(ScreenText(69, 25, 12), "F10 To Chat ");
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(ConCellAt(col, 25).attr, kStatusAttr) << col;
    const ConsoleWindow w = ConGetWindow();
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.bottom, 24);
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(ConGetAttr(), kBlankAttr);
    EXPECT_EQ(ScreenText(1, 24, 80), std::string(80, ' '));
  }
}

// A long alias is cut so that nothing moves: the line never reaches the next field, and
// never the screen's last cell, whose write would scroll the whole console.
TEST_F(DoorTest, StatusLineCutsALongAliasAndNeverScrolls) {
  const struct {
    int aliasLength;
    double secondsLeft;
    int shown;  // characters of the alias on the line
  } cases[] = {
      {10, 0, 10},   {45, 0, 45},   {46, 0, 45},   {57, 0, 45}, {80, 0, 45},
      {10, 600, 10}, {31, 600, 31}, {32, 600, 31}, {57, 600, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aliasLength);
    ConStartup();
    ConGotoXY(1, 1);
    ConWrite("top row");
    dropInfo.alias = Text(std::string_view(std::string(c.aliasLength, 'A')));
    dropInfo.userNumber = 1;
    dropInfo.localMode = false;
    dropInfo.shownRate = 38400;
    dropInfo.comPort = 1;
    dropInfo.secondsLeft = c.secondsLeft;
    DoorLimitsBegin();
    DrawStatusLine();
    EXPECT_EQ(ScreenText(1, 1, 7), "top row") << "the console did not scroll";
    EXPECT_EQ(ScreenText(4, 25, c.shown + 3), std::string(c.shown, 'A') + " \xB3 ");
    if (c.secondsLeft > 0) EXPECT_EQ(ScreenText(55, 25, 14), "  10 Min Left ");
    EXPECT_EQ(ScreenText(69, 25, 12), "F10 To Chat ");
  }
}

TEST_F(DoorTest, FarewellCentresTheBbsNameAndTakesTheStatusLineOff) {
  WriteScreen("TESSIVB.ANS", "\x1b[10;1H");  // leaves the cursor on row 10
  const struct {
    int nameLength;
    int column;  // 0: the cursor is not moved
  } cases[] = {{0, 31}, {8, 27}, {58, 2}, {59, 0}, {60, 0}, {61, 0}, {62, 0}, {63, 0}, {200, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nameLength);
    ConStartup();
    DoorInit();
    dropInfo.localMode = true;
    dropInfo.bbsName = Text(std::string_view(std::string(c.nameLength, 'N')));
    DrawStatusLine();
    ShowFarewell();
    const std::string text = "Now Returning You To " + std::string(c.nameLength, 'N') + ".";
    const int col = c.column == 0 ? 1 : c.column;
    EXPECT_EQ(ScreenText(col, 10, std::min<int>(text.size(), 81 - col)), text.substr(0, 81 - col));
    // A position that was taken sets the page's line counter to its row.
    EXPECT_EQ(DoorOutput().lineCounter, c.column == 0 ? 3 : 12);
    EXPECT_EQ(ScreenText(1, 25, 80), std::string(80, ' '));
    const ConsoleWindow w = ConGetWindow();
    EXPECT_EQ(w.bottom, 25);
  }
}

int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

TEST_F(DoorTest, InstructionsArePagedAndLeaveNoFileOpen) {
  const std::string text = ReadBytes(std::string(TESSIV_DATA_DIR) + "/TESSIV.INS");
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  // Longer than one page, so the pause shows once.
  ASSERT_GT(lines.size(), 23u);
  ASSERT_LT(lines.size(), 47u);
  for (const std::string& line : lines) EXPECT_LT(line.size(), 76u) << line;
  WriteBytes("TESSIV.INS", text);

  DrawStatusLine();  // the instructions run in the window under it, rows 1-24
  const int before = OpenDescriptors();
  for (int view = 0; view < 5; ++view) {
    PushKeys("abc");  // the pause, the last key, and one more that stays
    ShowInstructions();
    EXPECT_EQ(DrainKeys(), 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // The prompt stands on a row of its own: the text ends with an empty line.
  EXPECT_EQ(ScreenText(1, 23, 80), std::string(32, ' ') + "Press Any Key" + std::string(35, ' '));
  std::string lastText;
  for (const std::string& line : lines) {
    if (!line.empty()) lastText = line;
  }
  bool lastTextShown = false;
  for (int row = 1; row <= 22; ++row) lastTextShown |= ScreenText(1, row, 80).find(lastText) == 0;
  EXPECT_TRUE(lastTextShown) << lastText;
}

TEST_F(DoorTest, MissingInstructionsEndTheProgramWithError2) {
  RuntimeThrowOnHalt(false);
  EXPECT_EXIT(ShowInstructions(), ::testing::ExitedWithCode(2), "Runtime error 2 at ShowInstructions\\.");
}

// The program's start-up in a child process, with the drop-file path on its command line.
void StartAsProgram(const char* path) {
  setenv("TESSIV_CONSOLE", "none", 1);
  for (const char* port : {"TESSIV_COM1", "TESSIV_COM2", "TESSIV_COM3", "TESSIV_COM4"}) setenv(port, "none", 1);
  static char program[] = "tessiv";
  static char argument[256];
  snprintf(argument, sizeof argument, "%s", path);
  static char* argv[] = {program, argument, nullptr};
  RuntimeStartup(2, argv);
  ConStartup();
  ComStartup();
  DoorInit();
}

// Ends with the number of keys the door left unread.
[[noreturn]] void RunDoorWith(const char* path, void (*pushKeys)()) {
  StartAsProgram(path);
  pushKeys();
  RunDoor();
  _exit(DrainKeys());
}

[[noreturn]] void RunDoorThenHalt(const char* path) {
  StartAsProgram(path);
  RunDoor();
  Halt(0);
}

TEST_F(DoorTest, MissingDropFileIsReportedUpperCased) {
  RuntimeThrowOnHalt(false);
  EXPECT_EXIT(RunDoorThenHalt("nodrop.sys"), ::testing::ExitedWithCode(0),
              "NODROP\\.SYS File Not Found\\.  Aborting\\.");
}

TEST_F(DoorTest, MenuKeysAndTheirScanCodeTwins) {
  WriteBytes("INFO.TXT", "not a drop file\n");  // read by neither reader: local, no ANSI
  WriteBytes("TESSIV.INS", "A short help text.\n");
  RuntimeThrowOnHalt(false);
  const struct {
    const char* what;
    void (*keys)();
    int left;
  } cases[] = {
      // A game: ESC gives up, one key for the message, n leaves the game, q the menu.
      {"p plays", [] { PushKeys("p\x1bqnq"); }, 0},
      // Down is the sysop's key (five minutes less), so its scan code is no P.
      {"Down does not play", [] { KeyboardPushExtended(kScanDown); PushKeys("\x1bqnq"); }, 2},
      // Scores and instructions take one key before the menu comes back.
      {"v shows the scores", [] { PushKeys("vqq"); }, 0},
      {"Shift-F3 shows the scores", [] { KeyboardPushExtended(kScanShiftF3); PushKeys("qq"); }, 0},
      {"i shows the instructions", [] { PushKeys("iqq"); }, 0},
      {"PgUp shows the instructions", [] { KeyboardPushExtended(kScanPgUp); PushKeys("qq"); }, 0},
      {"PgDn quits", [] { KeyboardPushExtended(kScanPgDn); PushKeys("q"); }, 1},
      {"Q quits", [] { PushKeys("Qq"); }, 1},
      {"other keys do nothing", [] { PushKeys("x1 \r"); KeyboardPushExtended(kScanLeft); PushKeys("qq"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(RunDoorWith("info.txt", c.keys), ::testing::ExitedWithCode(c.left), "");
  }
}

// Every sysop key at every kind of prompt, in whole local calls: the key is taken and the
// prompt goes on (three keys are left at the end), or Alt-H ends the call at once with
// exit code 0. The chat keys are followed by the Esc that ends the chat.
struct SysopKeyAtPrompt {
  const char* prompt;
  const char* before;  // keys up to the prompt
  const char* after;   // keys from the prompt to the menu's Q
};

const SysopKeyAtPrompt kPrompts[] = {
    {"menu", "", "q"},
    {"top ten", "v", " q"},
    {"instructions", "i", " q"},
    {"board", "p", "\x1b n q"},
    {"game message", "p\x1b", " nq"},
    {"play again", "p\x1b ", "nq"},
};

struct SysopKey {
  const char* name;
  uint8_t scan;
  const char* then;  // what the sysop types after it
};

const SysopKey kSysopKeys[] = {
    {"F1", kScanF1, ""},      {"F1 twice", kScanF1, ""}, {"Up", kScanUp, ""},
    {"Down", kScanDown, ""},  {"F10", kScanF10, "hi\x1b"}, {"Alt-C", kScanAltC, "\x1b"},
    {"Alt-H", kScanAltH, ""},
};

const SysopKeyAtPrompt* currentPrompt = nullptr;
const SysopKey* currentKey = nullptr;

void PushSysopKeyAtPrompt() {
  PushKeys(currentPrompt->before);
  KeyboardPushExtended(currentKey->scan);
  if (std::string(currentKey->name) == "F1 twice") KeyboardPushExtended(kScanF1);
  PushKeys(currentKey->then);
  PushKeys(currentPrompt->after);
  PushKeys("xyz");
}

TEST_F(DoorTest, EverySysopKeyAtEveryPrompt) {
  WriteBytes("INFO.TXT", "not a drop file\n");  // read by neither reader: local, no ANSI
  WriteBytes("TESSIV.INS", "A short help text.\n");
  RuntimeThrowOnHalt(false);
  for (const SysopKeyAtPrompt& prompt : kPrompts) {
    for (const SysopKey& key : kSysopKeys) {
      SCOPED_TRACE(std::string(key.name) + " at the " + prompt.prompt);
      currentPrompt = &prompt;
      currentKey = &key;
      const int left = key.scan == kScanAltH ? 0 : 3;
      EXPECT_EXIT(RunDoorWith("info.txt", PushSysopKeyAtPrompt), ::testing::ExitedWithCode(left), "");
    }
  }
}

[[noreturn]] void RunDoorAndCheckAlias(const char* path, const char* alias) {
  StartAsProgram(path);
  PushKeys("q");
  RunDoor();
  _exit(dropInfo.alias == alias ? 0 : 1);
}

TEST_F(DoorTest, TheDropFileIsReadByTheReaderItsNameCalls) {
  RuntimeThrowOnHalt(false);
  const struct {
    const char* fileName;
    const char* argument;
    std::string contents;
    const char* alias;  // what DropInfo holds afterwards
  } cases[] = {
      {"CHAIN.DOOR.TXT", "chain.door.txt", MakeChainTxt(false, "Chain Caller"), "Chain Caller"},
      {"DOOR.SYS", "door.sys", MakeDoorSys(false, "Door Caller"), "Door Caller"},
      {"CALLER.INF", "caller.inf", MakeDoorSys(false, "Door Caller"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    WriteBytes(c.fileName, c.contents);
    EXPECT_EXIT(RunDoorAndCheckAlias(c.argument, c.alias), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
