// The time and idle limits and the sysop's keys, on a caller's line in memory, with the
// clock virtual: Delay moves it, so minutes pass at once.
#include "doorkit/limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "doorkit/chat.h"
#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/sysop.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/door_kit_reset.h"
#include "tests/support/memory_line.h"
#include "tests/support/vterm_screen.h"

namespace {

constexpr unsigned kSecond = 1000;
constexpr unsigned kMinute = 60 * kSecond;
constexpr int kWarningRow = 24;
constexpr const char* kTimeWarning = "One minute of your time is left.";
constexpr const char* kIdleWarning = "Still there? Press a key, or the call ends in a minute.";
constexpr const char* kHelpStart = " F1 Back \xB3 F10, Alt-C Chat";

void PushKeys(const std::string& keys) {
  for (char c : keys) KeyboardPushChar(static_cast<uint8_t>(c));
}

int farewells = 0;
void CountFarewell() { ++farewells; }

std::string ConsoleRowText(int row) {
  std::string text = ConsoleText(row, 1, kMaxColumns);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The caller's screen as glyphs, trailing blanks removed, in the console's code page.
std::string AsCp437(const std::string& utf8Row) {
  std::string out;
  for (size_t i = 0; i < utf8Row.size();) {
    char32_t ch = 0;
    const auto lead = static_cast<uint8_t>(utf8Row[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ch = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) ch = ch << 6 | (static_cast<uint8_t>(utf8Row[i + k]) & 0x3F);
    out += static_cast<char>(UnicodeToCp437(ch));
    i += static_cast<size_t>(length);
  }
  return out;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    RuntimeThrowOnHalt(true);
    farewells = 0;
    unsetenv("TESSIV_IDLE");
    unsetenv("TESSIV_CLOCK_SPEED");
    MachineWireCom(1, &line_);
    uint16_t result = 0;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
    dropInfo.localMode = false;
    dropInfo.ansiEnabled = true;
  }
  void TearDown() override {
    RuntimeThrowOnHalt(false);
    RuntimeResetForTests();
    unsetenv("TESSIV_IDLE");
    unsetenv("TESSIV_CLOCK_SPEED");
    ComClose();
    MachineWireCom(1, nullptr);
    TimerUseVirtualClock(true);
  }

  void Begin(double secondsLeft, const char* idle = "0") {
    dropInfo.secondsLeft = secondsLeft;
    if (idle != nullptr) setenv("TESSIV_IDLE", idle, 1);
    DoorLimitsBegin(CountFarewell);
  }

  // The watch after ms more on the clock; true when it ended the call (exit code 0).
  bool WatchAfter(unsigned ms) {
    Delay(ms);
    try {
      DoorWatchLimits();
    } catch (const HaltSignal& halt) {
      EXPECT_EQ(halt.code, kExitCallEnded);
      return true;
    }
    return false;
  }

  // Every byte sent since the last call, once the UART has sent them all.
  std::string Sent() {
    while (!ComTxEmpty()) CpuRelax();
    for (int i = 0; i < 4; ++i) CpuRelax();  // the last byte leaves the UART
    return line_.TakeSent();
  }
  // What the caller's terminal shows now, from every byte sent so far.
  VtScreen& Caller() {
    caller_.Feed(Sent());
    return caller_;
  }
  std::string CallerRow(int row) { return AsCp437(Caller().Row(row)); }

  // Something on the row the warnings use, and the cursor somewhere else.
  void DrawBoardWithRow24() {
    DoorGotoXY(3, kWarningRow);
    DoorColor(kYellow, kBlue);
    DoorWrite("under the warning");
    DoorGotoXY(10, 5);
    DoorColor(kLightGray, kBlack);
  }

  void ExpectRow24Is(const std::string& text) {
    EXPECT_EQ(ConsoleRowText(kWarningRow), text);
    EXPECT_EQ(CallerRow(kWarningRow), text);
  }

  MemoryLine line_;
  VtScreen caller_{VtScreen::Input::kCp437};
};

TEST_F(LimitsTest, TimeLeftFromTheDropFile) {
  const struct {
    double seconds;
    int32_t minutes;  // -1: no limit
  } cases[] = {
      {0, -1},          {-1, -1},         {30, 1},   {60, 1},           {61, 2},
      {120, 2},         {5400, 90},       {86399, 1440}, {86400, -1}, {2147483647.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Begin(c.seconds);
    EXPECT_EQ(DoorTimeLimited(), c.minutes >= 0);
    EXPECT_EQ(DoorMinutesLeft(), c.minutes);
    if (c.minutes < 0) EXPECT_FALSE(WatchAfter(23 * 60 * kMinute));
  }
}

TEST_F(LimitsTest, TimeRunsOutAfterAWarningAMinuteBefore) {
  DrawBoardWithRow24();
  Begin(120);
  EXPECT_FALSE(WatchAfter(59 * kSecond));
  ExpectRow24Is("  under the warning");
  EXPECT_FALSE(WatchAfter(kSecond));
  const std::string warning = std::string(24, ' ') + kTimeWarning;
  ExpectRow24Is(warning);
  EXPECT_EQ(ConWhereX(), 10) << "the cursor is back where the game left it";
  EXPECT_EQ(ConWhereY(), 5);
  EXPECT_EQ(Caller().CursorColumn(), 10);
  EXPECT_EQ(Caller().CursorRow(), 5);
  EXPECT_EQ(ConGetAttr(), kAttrNormal);

  DoorNoteKey();  // the caller's next key takes the warning away
  ExpectRow24Is("  under the warning");
  EXPECT_EQ(ConCellAt(3, kWarningRow).attr, kYellow | kBlue << 4);
  EXPECT_EQ(Caller().At(3, kWarningRow).attr, kYellow | kBlue << 4);
  EXPECT_EQ(farewells, 0);
  EXPECT_TRUE(WatchAfter(kMinute));
  EXPECT_EQ(farewells, 1);
  EXPECT_NE(ConsoleRowText(kWarningRow).find("Your time for this call is up."), std::string::npos);
}

TEST_F(LimitsTest, IdleCallerIsWarnedThenDropped) {
  DrawBoardWithRow24();
  Begin(0, "10");
  EXPECT_FALSE(WatchAfter(9 * kSecond));
  EXPECT_FALSE(WatchAfter(kSecond));
  ExpectRow24Is(std::string(12, ' ') + kIdleWarning);
  DoorNoteKey();  // the caller answers: he plays on
  ExpectRow24Is("  under the warning");
  EXPECT_FALSE(WatchAfter(9 * kSecond));
  ExpectRow24Is("  under the warning");
  EXPECT_FALSE(WatchAfter(kSecond));
  EXPECT_FALSE(WatchAfter(kMinute - kSecond));
  EXPECT_EQ(farewells, 0);
  EXPECT_TRUE(WatchAfter(kSecond)) << "a minute after the warning";
  EXPECT_EQ(farewells, 1);
}

// The key input reaches the limits: every key it takes, by a wait or by a poll, starts the
// idle clock again, and its waits make the watch, even for a key that waits already.
TEST_F(LimitsTest, TheKeyInputNotesItsKeysAndMakesTheWatch) {
  const struct {
    const char* name;
    uint8_t (*take)();
  } reads[] = {
      {"DoorReadKey", [] { return DoorReadKey(); }},
      {"DoorPollKey", [] {
         uint8_t key = 0;
         bool fromLocal = false;
         EXPECT_TRUE(DoorPollKey(key, fromLocal));
         return key;
       }},
  };
  DrawBoardWithRow24();
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    Begin(0, "10");
    EXPECT_FALSE(WatchAfter(10 * kSecond));
    ExpectRow24Is(std::string(12, ' ') + kIdleWarning);
    KeyboardPushChar('x');
    EXPECT_EQ(read.take(), 'x');
    ExpectRow24Is("  under the warning");
    EXPECT_FALSE(WatchAfter(9 * kSecond));
    ExpectRow24Is("  under the warning");
  }
  Begin(60);
  Delay(kMinute);
  KeyboardPushChar('x');
  EXPECT_THROW(DoorReadKey(), HaltSignal);
  EXPECT_EQ(farewells, 1);
  EXPECT_NE(ConsoleRowText(kWarningRow).find("Your time for this call is up."), std::string::npos);
}

TEST_F(LimitsTest, IdleLimitSettings) {
  const struct {
    const char* setting;  // nullptr: unset
    bool local;
    unsigned warnsAfterMs;  // 0: never within a day
  } cases[] = {
      {nullptr, false, 300 * kSecond}, {"0", false, 0},          {"45", false, 45 * kSecond},
      {"abc", false, 300 * kSecond},   {"-5", false, 300 * kSecond}, {"99999999999", false, 24 * 60 * kMinute},
      {nullptr, true, 0},              {"10", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    dropInfo.localMode = c.local;
    unsetenv("TESSIV_IDLE");
    Begin(0, c.setting);
    if (c.warnsAfterMs == 0) {
      EXPECT_FALSE(WatchAfter(24 * 60 * kMinute));
      EXPECT_EQ(ConsoleRowText(kWarningRow), "");
      continue;
    }
    EXPECT_FALSE(WatchAfter(c.warnsAfterMs - 1));
    EXPECT_EQ(ConsoleRowText(kWarningRow), "");
    EXPECT_FALSE(WatchAfter(1));
    EXPECT_NE(ConsoleRowText(kWarningRow), "");
    DoorNoteKey();
  }
}

TEST_F(LimitsTest, BothClocksStandStillInTheChat) {
  Begin(120, "30");
  EXPECT_FALSE(WatchAfter(20 * kSecond));
  DoorPauseLimits(true);
  EXPECT_FALSE(WatchAfter(60 * kMinute));
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  DoorPauseLimits(false);
  EXPECT_EQ(DoorMinutesLeft(), 2) << "100 seconds left";
  EXPECT_FALSE(WatchAfter(29 * kSecond)) << "the idle clock starts again after the chat";
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  EXPECT_FALSE(WatchAfter(kSecond));
  EXPECT_NE(ConsoleRowText(kWarningRow).find("Still there?"), std::string::npos);
}

TEST_F(LimitsTest, TheSysopMovesTheEndFiveMinutesAtATime) {
  const struct {
    double seconds;
    const char* keys;  // U: Up, D: Down
    int32_t minutes;
  } cases[] = {
      {600, "U", 15}, {600, "DD", 0}, {600, "DDD", 0}, {600, "DDU", 5},
      {0, "U", -1},   {0, "D", -1},   {86000, "UUU", 1439},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Begin(c.seconds);
    for (const char* k = c.keys; *k != '\0'; ++k) EXPECT_TRUE(DoorSysopKey(*k == 'U' ? kScanUp : kScanDown));
    EXPECT_EQ(DoorMinutesLeft(), c.minutes);
    EXPECT_EQ(WatchAfter(0), c.minutes == 0) << "no time left ends the call";
    RuntimeResetForTests();
  }
}

TEST_F(LimitsTest, MoreTimeTakesTheWarningAwayAndBringsItBackLater) {
  Begin(60);
  EXPECT_FALSE(WatchAfter(0));
  EXPECT_NE(ConsoleRowText(kWarningRow), "");
  DoorSysopKey(kScanUp);
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  EXPECT_FALSE(WatchAfter(5 * kMinute - kSecond));
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  EXPECT_FALSE(WatchAfter(kSecond));
  EXPECT_NE(ConsoleRowText(kWarningRow), "");
}

// A warning is put back only over what it covered: a screen drawn since keeps its row.
TEST_F(LimitsTest, NewScreenKeepsItsRowWhenTheWarningGoes) {
  DrawBoardWithRow24();
  Begin(60);
  EXPECT_FALSE(WatchAfter(0));
  DoorClearScreen();
  DoorGotoXY(1, kWarningRow);
  DoorWrite("new screen");
  DoorNoteKey();
  ExpectRow24Is("new screen");
}

TEST_F(LimitsTest, WithoutAnsiTheWarningIsALineOfItsOwn) {
  dropInfo.ansiEnabled = false;
  Begin(60);
  EXPECT_FALSE(WatchAfter(0));
  EXPECT_EQ(Sent(), std::string("\n\r") + kTimeWarning + "\n\r");
}

TEST_F(LimitsTest, TheStatusLineShowsTheMinutesLeft) {
  Begin(125);
  DoorShowTimeLeft();
  EXPECT_EQ(ConsoleText(25, 55, 67), "   3 Min Left");
  EXPECT_EQ(ConCellAt(55, 25).attr, kLightGray << 4);
  EXPECT_FALSE(WatchAfter(5 * kSecond));
  EXPECT_EQ(ConsoleText(25, 55, 67), "   2 Min Left");
  DoorCoverStatusLine(true);
  EXPECT_FALSE(WatchAfter(kMinute));
  EXPECT_EQ(ConsoleText(25, 55, 67), "   2 Min Left") << "covered: not drawn";
  DoorCoverStatusLine(false);
  EXPECT_EQ(ConsoleText(25, 55, 67), "   1 Min Left");
  EXPECT_EQ(Caller().Row(25), "") << "the caller never sees it";
}

// A limit is a deadline: the machine is woken for the next one, never polled.
TEST_F(LimitsTest, TheAlarmIsSetForTheNextDeadline) {
  TimerUseVirtualClock(false);
  const struct {
    double seconds;
    const char* idle;
    int64_t dueInMs;  // 0: no alarm
  } cases[] = {
      {3600, "300", 300 * kSecond},
      {3600, "0", 3540 * kSecond},
      {30, "300", 0},  // the warning is due at once
      {0, "0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto before = static_cast<int64_t>(TimerNowMs());
    Begin(c.seconds, c.idle);
    if (c.dueInMs < 0) {
      EXPECT_EQ(TimerAlarm(), 0u);
      continue;
    }
    const auto alarm = static_cast<int64_t>(TimerAlarm());
    EXPECT_GE(alarm, before + c.dueInMs);
    EXPECT_LE(alarm, static_cast<int64_t>(TimerNowMs()) + c.dueInMs + 1);
  }
  setenv("TESSIV_CLOCK_SPEED", "60", 1);
  const auto before = static_cast<int64_t>(TimerNowMs());
  Begin(3600, "0");
  const auto alarm = static_cast<int64_t>(TimerAlarm());
  EXPECT_GE(alarm, before + 59 * kSecond) << "a clock 60 times as fast";
  EXPECT_LE(alarm, static_cast<int64_t>(TimerNowMs()) + 59 * kSecond + 1);
}

// The sysop's keys at a key wait, and the caller's bytes that look like them.
class SysopKeysTest : public LimitsTest {
 protected:
  void SetUp() override {
    LimitsTest::SetUp();
    ConSetWindow(1, 1, kMaxColumns, kScreenRows);
    ConGotoXY(1, 25);
    ConWrite(" status line");
    ConSetWindow(1, 1, kMaxColumns, 24);
    Begin(600);
  }
  // The caller types bytes; they reach the receive ring at the next safe points.
  void CallerTypes(const std::string& bytes) {
    line_.Feed(bytes);
    for (int i = 0; i < 10000 && ComRxRing().count < bytes.size(); ++i) SafePoint();
  }
};

TEST_F(SysopKeysTest, HelpRowIsTheConsolesAloneAndGoesWithF1) {
  KeyboardPushExtended(kScanF1);
  KeyboardPushChar('x');
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(ConsoleText(25, 1, 26), kHelpStart);
  EXPECT_EQ(CallerRow(25), "");
  EXPECT_EQ(Sent(), "") << "nothing reaches the caller";
  KeyboardPushExtended(kScanF1);
  KeyboardPushChar('y');
  EXPECT_EQ(DoorReadKey(), 'y');
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(SysopKeysTest, UpAndDownAtAPrompt) {
  KeyboardPushExtended(kScanUp);
  KeyboardPushExtended(kScanUp);
  KeyboardPushExtended(kScanDown);
  KeyboardPushChar('x');
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(DoorMinutesLeft(), 15);
}

TEST_F(SysopKeysTest, AltHHangsUpWithTheFarewell) {
  KeyboardPushExtended(kScanAltH);
  try {
    DoorReadKey();
    FAIL() << "the call must end";
  } catch (const HaltSignal& halt) {
    EXPECT_EQ(halt.code, kExitCallEnded);
  }
  EXPECT_EQ(farewells, 1);
  EXPECT_NE(CallerRow(kWarningRow).find("The sysop has ended the call."), std::string::npos);
}

TEST_F(SysopKeysTest, ChatFromAPromptPaintsTheScreenBack) {
  for (uint8_t chatKey : {kScanF10, kScanAltC}) {
    SCOPED_TRACE(static_cast<int>(chatKey));
    DoorColor(kWhite, kBlue);
    DoorClearScreen();
    DoorGotoXY(30, 10);
    DoorWrite("Main Menu");
    DoorColor(kYellow + kBlinkOffset, kRed);
    DoorGotoXY(75, 24);
    DoorWrite("edge");  // the window's last cell is not written through teletype output
    ConPutCell(80, 24, {'!', kAttrNormal});
    DoorGotoXY(12, 20);
    DoorColor(kLightGreen, kBlack);
    std::string consoleBefore, callerBefore;
    for (int row = 1; row <= 24; ++row) {
      consoleBefore += ConsoleText(row, 1, kMaxColumns) + "\n";
      callerBefore += CallerRow(row) + "\n";
    }
    const uint8_t attrBefore = Caller().At(30, 10).attr;
    KeyboardPushExtended(chatKey);
    PushKeys("hi\x1bk");  // the sysop types, Esc ends the chat, then a key for the prompt
    EXPECT_EQ(DoorReadKey(), 'k');
    std::string consoleAfter, callerAfter;
    for (int row = 1; row <= 24; ++row) {
      consoleAfter += ConsoleText(row, 1, kMaxColumns) + "\n";
      callerAfter += CallerRow(row) + "\n";
    }
    EXPECT_EQ(consoleAfter, consoleBefore);
    EXPECT_EQ(callerAfter, callerBefore);
    EXPECT_EQ(Caller().At(30, 10).attr, attrBefore);
    EXPECT_EQ(ConWhereX(), 12);
    EXPECT_EQ(ConWhereY(), 20);
    EXPECT_EQ(Caller().CursorColumn(), 12);
    EXPECT_EQ(Caller().CursorRow(), 20);
    EXPECT_EQ(ConGetAttr(), kLightGreen);
  }
}

// The caller's bytes are his keys, whatever they look like.
TEST_F(SysopKeysTest, CallerBytesAreNeverSysopKeys) {
  const std::string bytes = std::string(1, '\0') + "#" + std::string(1, '\0') + "D" + "\x1bh" +
                            std::string(1, '\0') + ";";
  CallerTypes(bytes);
  for (char expected : bytes) EXPECT_EQ(DoorReadKey(), static_cast<uint8_t>(expected));
  CallerTypes("\x1b[A\x1b[Bz");  // his arrows are no sysop's Up and Down: they answer nothing
  EXPECT_EQ(DoorReadKey(), 'z');
  EXPECT_EQ(DoorMinutesLeft(), 10);
  EXPECT_EQ(farewells, 0);
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(SysopKeysTest, InTheChatTheSysopKeysActToo) {
  KeyboardPushExtended(kScanF1);
  KeyboardPushExtended(kScanUp);
  PushKeys("a\x1b");
  SysopChat(kCyan, kBlack, kYellow, kBlack);
  EXPECT_EQ(ConsoleText(1, 1, 1), "a");
  EXPECT_EQ(ConsoleText(25, 1, 26), kHelpStart);
  EXPECT_EQ(DoorMinutesLeft(), 15);
  KeyboardPushExtended(kScanAltH);
  PushKeys("\x1b");  // a chat deaf to the sysop's keys ends here instead of waiting for ever
  EXPECT_THROW(SysopChat(kCyan, kBlack, kYellow, kBlack), HaltSignal);
  EXPECT_EQ(farewells, 1);
}

// The help comes and goes on row 25 alone: the chat's typing goes on where it was.
TEST_F(SysopKeysTest, TheHelpRowLeavesTheCursorWhereTheChatHasIt) {
  KeyboardPushExtended(kScanF1);
  PushKeys("ab\r");
  KeyboardPushExtended(kScanF1);
  PushKeys("c\x1b");
  SysopChat(kCyan, kBlack, kYellow, kBlack);
  EXPECT_EQ(ConsoleText(1, 1, 2), "ab");
  EXPECT_EQ(ConsoleText(2, 1, 1), "c") << "typed on the chat's next line, not where the help was asked for";
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(SysopKeysTest, OnceTheCallEndsTheKeysDoNothing) {
  DoorLimitsStop();
  KeyboardPushExtended(kScanAltH);
  KeyboardPushExtended(kScanF10);
  KeyboardPushExtended(kScanF1);
  KeyboardPushChar('x');
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(farewells, 0);
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

}  // namespace
