// The call's one wait on a caller's line in memory, with the clock virtual: the limits'
// warnings and ends as the waits are handed them, rows 24 and 25, the sysop's keys, and
// output to a caller who stops reading.
#include "doorkit/call.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "doorkit/chat.h"
#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/statusline.h"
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

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    RuntimeThrowOnHalt(true);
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

  static void Begin(double secondsLeft, const char* idle = "0") {
    dropInfo.secondsLeft = secondsLeft;
    if (idle != nullptr) setenv("TESSIV_IDLE", idle, 1);
    CallBegin();
  }

  // One pass of a prompt's wait after ms more on the clock, handled as a prompt handles
  // it: a warning is shown, a key takes it away. Nothing: no event yet.
  static std::optional<CallEvent> PromptAfter(unsigned ms, CallWaiter waiter = CallWaiter::kPrompt) {
    Delay(ms);
    CallEvent event{};
    if (!CallPollEvent(waiter, event)) return std::nullopt;
    StatusFollow(event);
    return event;
  }
  static bool EndsAfter(unsigned ms, CallEndReason reason) {
    const std::optional<CallEvent> event = PromptAfter(ms);
    return event && event->kind == CallEventKind::kEnd && event->reason == reason;
  }
  // The next key a prompt is handed, the sysop's acts done on the way.
  static CallEvent NextKey(CallWaiter waiter = CallWaiter::kPrompt) {
    for (;;) {
      const CallEvent event = CallNextEvent(waiter);
      StatusFollow(event);
      if (event.kind == CallEventKind::kKey) return event;
    }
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
  static void DrawBoardWithRow24() {
    DoorGotoXY(3, kWarningRow);
    DoorColor(kYellow, kBlue);
    DoorWrite("under the warning");
    DoorGotoXY(10, 5);
    DoorColor(kLightGray, kBlack);
  }
  // A status line on row 25 and the window above it.
  static void StatusRow() {
    ConSetWindow(1, 1, kMaxColumns, kScreenRows);
    ConGotoXY(1, 25);
    ConWrite(" status line");
    ConSetWindow(1, 1, kMaxColumns, 24);
  }

  void ExpectRow24Is(const std::string& text) {
    EXPECT_EQ(ConsoleRowText(kWarningRow), text);
    EXPECT_EQ(CallerRow(kWarningRow), text);
  }

  MemoryLine line_;
  VtScreen caller_{VtScreen::Input::kCp437};
};

TEST_F(CallTest, TimeRunsOutAfterAWarningAMinuteBefore) {
  DrawBoardWithRow24();
  Begin(120);
  EXPECT_FALSE(PromptAfter(59 * kSecond));
  ExpectRow24Is("  under the warning");
  const std::optional<CallEvent> warning = PromptAfter(kSecond);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->kind, CallEventKind::kWarning);
  ExpectRow24Is(std::string(24, ' ') + kTimeWarning);
  EXPECT_EQ(ConWhereX(), 10) << "the cursor is back where the game left it";
  EXPECT_EQ(ConWhereY(), 5);
  EXPECT_EQ(Caller().CursorColumn(), 10);
  EXPECT_EQ(Caller().CursorRow(), 5);
  EXPECT_EQ(ConGetAttr(), kAttrNormal);

  line_.Feed("k");  // the caller's next key takes the warning away
  EXPECT_EQ(NextKey().key, 'k');
  ExpectRow24Is("  under the warning");
  EXPECT_EQ(ConCellAt(3, kWarningRow).attr, kYellow | kBlue << kAttrBackgroundShift);
  EXPECT_EQ(Caller().At(3, kWarningRow).attr, kYellow | kBlue << kAttrBackgroundShift);
  EXPECT_TRUE(EndsAfter(kMinute, CallEndReason::kTimeUp));
  EXPECT_TRUE(EndsAfter(0, CallEndReason::kTimeUp)) << "every wait after is handed the end";
  EXPECT_EQ(CallHowEnded(), CallEndReason::kTimeUp);
}

TEST_F(CallTest, IdleCallerIsWarnedThenDropped) {
  DrawBoardWithRow24();
  Begin(0, "10");
  EXPECT_FALSE(PromptAfter(9 * kSecond));
  EXPECT_TRUE(PromptAfter(kSecond));
  ExpectRow24Is(std::string(12, ' ') + kIdleWarning);
  KeyboardPushChar('x');  // he answers: he plays on
  EXPECT_EQ(NextKey().key, 'x');
  ExpectRow24Is("  under the warning");
  EXPECT_FALSE(PromptAfter(9 * kSecond));
  EXPECT_TRUE(PromptAfter(kSecond));
  EXPECT_FALSE(PromptAfter(kMinute - kSecond));
  EXPECT_TRUE(EndsAfter(kSecond, CallEndReason::kIdle)) << "a minute after the warning";
}

// Every key taken, by a wait or by a poll, starts the idle clock again; an end that is due
// comes before a key that waits.
TEST_F(CallTest, KeysStartTheIdleClockAgainAndAnEndComesFirst) {
  const struct {
    const char* name;
    uint8_t (*take)();
  } reads[] = {
      {"a prompt", [] { return NextKey().key; }},
      {"DoorPollKey", [] {
         uint8_t key = 0;
         bool fromLocal = false;
         EXPECT_TRUE(DoorPollKey(key, fromLocal));
         return key;
       }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    Begin(0, "10");
    EXPECT_TRUE(PromptAfter(10 * kSecond));
    KeyboardPushChar('x');
    EXPECT_EQ(read.take(), 'x');
    EXPECT_FALSE(PromptAfter(9 * kSecond));
  }
  Begin(60);
  Delay(kMinute);
  KeyboardPushChar('x');
  EXPECT_TRUE(EndsAfter(0, CallEndReason::kTimeUp));
}

// The page pause stands inside output: a warning that falls due waits for the next prompt,
// and the prompt stays whole.
TEST_F(CallTest, AWarningNeverHidesThePausePrompt) {
  Begin(0, "10");
  DoorGotoXY(1, kWarningRow);
  DoorWrite("[PAUSE] - Press Any Key");
  EXPECT_FALSE(PromptAfter(10 * kSecond, CallWaiter::kPause));
  ExpectRow24Is("[PAUSE] - Press Any Key");
  const std::optional<CallEvent> held = PromptAfter(0);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, CallEventKind::kWarning);
  EXPECT_EQ(held->warning, LimitDue::kIdleWarning);
}

TEST_F(CallTest, BothClocksStandStillInTheChat) {
  Begin(120, "30");
  EXPECT_FALSE(PromptAfter(20 * kSecond));
  CallChatOpen(true);
  EXPECT_FALSE(PromptAfter(60 * kMinute, CallWaiter::kChat));
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  CallChatOpen(false);
  EXPECT_EQ(DoorMinutesLeft(), 2) << "100 seconds left";
  EXPECT_FALSE(PromptAfter(29 * kSecond)) << "the idle clock starts again after the chat";
  EXPECT_TRUE(PromptAfter(kSecond));
  EXPECT_NE(ConsoleRowText(kWarningRow).find("Still there?"), std::string::npos);
}

TEST_F(CallTest, MoreTimeTakesTheWarningAwayAndBringsItBackLater) {
  Begin(60);
  EXPECT_TRUE(PromptAfter(0));
  EXPECT_NE(ConsoleRowText(kWarningRow), "");
  KeyboardPushExtended(kScanUp);
  EXPECT_FALSE(PromptAfter(0));
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  EXPECT_FALSE(PromptAfter(5 * kMinute - kSecond));
  EXPECT_EQ(ConsoleRowText(kWarningRow), "");
  EXPECT_TRUE(PromptAfter(kSecond));
  EXPECT_NE(ConsoleRowText(kWarningRow), "");
}

// A warning is put back only over what it covered: a screen drawn since keeps its row.
TEST_F(CallTest, NewScreenKeepsItsRowWhenTheWarningGoes) {
  DrawBoardWithRow24();
  Begin(60);
  EXPECT_TRUE(PromptAfter(0));
  DoorClearScreen();
  DoorGotoXY(1, kWarningRow);
  DoorWrite("new screen");
  KeyboardPushChar('x');
  NextKey();
  ExpectRow24Is("new screen");
}

TEST_F(CallTest, WithoutAnsiTheWarningIsALineOfItsOwn) {
  dropInfo.ansiEnabled = false;
  Begin(60);
  EXPECT_TRUE(PromptAfter(0));
  EXPECT_EQ(Sent(), std::string("\n\r") + kTimeWarning + "\n\r");
}

TEST_F(CallTest, TheStatusLineShowsTheMinutesLeft) {
  Begin(125);
  DrawStatusLine();
  EXPECT_EQ(ConsoleText(25, 55, 67), "   3 Min Left");
  EXPECT_EQ(ConCellAt(55, 25).attr, kLightGray << kAttrBackgroundShift);
  EXPECT_FALSE(PromptAfter(5 * kSecond));
  EXPECT_EQ(ConsoleText(25, 55, 67), "   2 Min Left");
  KeyboardPushExtended(kScanF1);
  EXPECT_FALSE(PromptAfter(0));
  EXPECT_TRUE(PromptAfter(kMinute)) << "the time warning";
  EXPECT_EQ(ConsoleText(25, 1, 26), kHelpStart) << "covered: not drawn";
  KeyboardPushExtended(kScanF1);
  EXPECT_FALSE(PromptAfter(0));
  EXPECT_EQ(ConsoleText(25, 55, 67), "   1 Min Left");
  EXPECT_EQ(Caller().Row(25), "") << "the caller never sees it";
}

TEST_F(CallTest, HelpRowIsTheConsolesAloneAndGoesWithF1) {
  StatusRow();
  Begin(600);
  KeyboardPushExtended(kScanF1);
  KeyboardPushChar('x');
  EXPECT_EQ(NextKey().key, 'x');
  EXPECT_EQ(ConsoleText(25, 1, 26), kHelpStart);
  EXPECT_EQ(CallerRow(25), "");
  EXPECT_EQ(Sent(), "") << "nothing reaches the caller";
  KeyboardPushExtended(kScanF1);
  KeyboardPushChar('y');
  EXPECT_EQ(NextKey().key, 'y');
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(CallTest, UpAndDownAtAPrompt) {
  Begin(600);
  KeyboardPushExtended(kScanUp);
  KeyboardPushExtended(kScanUp);
  KeyboardPushExtended(kScanDown);
  KeyboardPushChar('x');
  EXPECT_EQ(NextKey().key, 'x');
  EXPECT_EQ(DoorMinutesLeft(), 15);
}

TEST_F(CallTest, AltHEndsTheCallAtEveryWait) {
  for (CallWaiter waiter : {CallWaiter::kPrompt, CallWaiter::kPause, CallWaiter::kChat}) {
    SCOPED_TRACE(static_cast<int>(waiter));
    CallStartup(StatusCallScreen());
    Begin(600);
    KeyboardPushExtended(kScanAltH);
    KeyboardPushChar('x');
    const CallEvent event = CallNextEvent(waiter);
    EXPECT_EQ(event.kind, CallEventKind::kEnd);
    EXPECT_EQ(event.reason, CallEndReason::kSysop);
    KeyboardReset();
  }
}

// A chat key opens the chat at a prompt; at the page pause it waits for the next prompt,
// and inside a chat it opens nothing. In the chat's own wait it is the chat's.
TEST_F(CallTest, TheChatKeysOpenOneChatAtAPrompt) {
  const struct {
    const char* name;
    CallWaiter waiter;
    bool chatOpen;
    bool handedThere;
    bool handedAtTheNextPrompt;
  } cases[] = {
      {"prompt", CallWaiter::kPrompt, false, true, false},
      {"pause", CallWaiter::kPause, false, false, true},
      {"pause in a chat", CallWaiter::kPause, true, false, false},
      {"chat", CallWaiter::kChat, true, true, false},
  };
  for (const auto& c : cases) {
    for (uint8_t chatKey : {kScanF10, kScanAltC}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(chatKey));
      CallStartup(StatusCallScreen());
      Begin(600);
      CallChatOpen(c.chatOpen);
      KeyboardPushExtended(chatKey);
      KeyboardPushChar('x');
      const CallEvent there = CallNextEvent(c.waiter);
      EXPECT_EQ(there.kind, c.handedThere ? CallEventKind::kChat : CallEventKind::kKey);
      if (c.handedThere) {
        EXPECT_EQ(there.key, chatKey);
        EXPECT_EQ(NextKey(c.waiter).key, 'x');
      } else {
        EXPECT_EQ(there.key, 'x');
      }
      if (c.chatOpen) CallChatOpen(false);
      KeyboardPushChar('y');
      EXPECT_EQ(CallNextEvent(CallWaiter::kPrompt).kind,
                c.handedAtTheNextPrompt ? CallEventKind::kChat : CallEventKind::kKey);
      KeyboardReset();
    }
  }
}

// A chat key at a prompt: the sysop's chat over the screen, and the screen painted back on
// both sides after it, cursor and colour included.
TEST_F(CallTest, ChatFromAPromptPaintsTheScreenBack) {
  Begin(600);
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
    const CallEvent chat = CallNextEvent(CallWaiter::kPrompt);
    ASSERT_EQ(chat.kind, CallEventKind::kChat);
    DoorChat();
    EXPECT_EQ(NextKey().key, 'k');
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
TEST_F(CallTest, CallerBytesAreNeverSysopKeys) {
  StatusRow();
  Begin(600);
  const std::string bytes = std::string(1, '\0') + "#" + std::string(1, '\0') + "D" + "\x1bh" +
                            std::string(1, '\0') + ";";
  line_.Feed(bytes);
  for (char expected : bytes) {
    const CallEvent event = NextKey();
    EXPECT_EQ(event.key, static_cast<uint8_t>(expected));
    EXPECT_EQ(event.side, KeySide::kCaller);
  }
  line_.Feed("\x1b[A\x1b[Bz");  // his arrows are no sysop's Up and Down: they answer nothing
  EXPECT_EQ(NextKey().key, 'z');
  EXPECT_EQ(DoorMinutesLeft(), 10);
  EXPECT_EQ(CallHowEnded(), CallEndReason::kNone);
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(CallTest, InTheChatTheSysopKeysActToo) {
  StatusRow();
  Begin(600);
  KeyboardPushExtended(kScanF1);
  KeyboardPushExtended(kScanUp);
  PushKeys("a\x1b");
  SysopChat(kCyan, kBlack, kYellow, kBlack);
  EXPECT_EQ(ConsoleText(1, 1, 1), "a");
  EXPECT_EQ(ConsoleText(25, 1, 26), kHelpStart);
  EXPECT_EQ(DoorMinutesLeft(), 15);
  KeyboardPushExtended(kScanAltH);
  PushKeys("b");  // a chat deaf to the sysop's keys would type this and wait for ever
  SysopChat(kCyan, kBlack, kYellow, kBlack);
  EXPECT_EQ(CallHowEnded(), CallEndReason::kSysop);
  EXPECT_EQ(ConsoleText(1, 1, 1), "a") << "the chat gave way at once";
  EXPECT_TRUE(LocalKeyPressed());
}

// The help comes and goes on row 25 alone: the chat's typing goes on where it was.
TEST_F(CallTest, TheHelpRowLeavesTheCursorWhereTheChatHasIt) {
  StatusRow();
  KeyboardPushExtended(kScanF1);
  PushKeys("ab\r");
  KeyboardPushExtended(kScanF1);
  PushKeys("c\x1b");
  SysopChat(kCyan, kBlack, kYellow, kBlack);
  EXPECT_EQ(ConsoleText(1, 1, 2), "ab");
  EXPECT_EQ(ConsoleText(2, 1, 1), "c") << "typed on the chat's next line, not where the help was asked for";
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

TEST_F(CallTest, OnceTheCallEndsTheKeysDoNothing) {
  StatusRow();
  Begin(600);
  CallEndBegin(CallEndReason::kQuit);
  KeyboardPushExtended(kScanUp);
  KeyboardPushExtended(kScanAltH);
  const CallEvent event = CallNextEvent(CallWaiter::kPrompt);
  EXPECT_EQ(event.kind, CallEventKind::kEnd);
  EXPECT_EQ(event.reason, CallEndReason::kQuit);
  EXPECT_EQ(DoorMinutesLeft(), 10);
  EXPECT_EQ(ConsoleRowText(25), " status line");
}

// A caller who takes nothing: once the end is due the output stops waiting and is
// dropped, and the end's own output is dropped after a few seconds.
TEST_F(CallTest, OutputToAStalledCallerGivesWayToTheEnd) {
  Begin(60);
  Delay(kMinute);  // the time is up, with a send under way
  line_.SetSendCapacity(0);
  for (int i = 0; i < 2 * kComRingSize; ++i) CallSendByte('x');
  EXPECT_EQ(CallHowEnded(), CallEndReason::kTimeUp);
  CallEndBegin(CallEndReason::kTimeUp);
  TimerUseVirtualClock(false);
  const uint64_t before = TimerNowMs();
  CallSendByte('y');
  const uint64_t waited = TimerNowMs() - before;
  EXPECT_GE(waited, 2000u);
  EXPECT_LE(waited, 10000u);
  CallSendByte('z');
  CallEndBegin(CallEndReason::kQuit);  // the farewell after the message
  CallSendByte('z');
  EXPECT_LE(TimerNowMs() - before, waited + 100) << "the rest of the end's output goes at once";
  EXPECT_EQ(CallHowEnded(), CallEndReason::kTimeUp);
}

// Without a limit to end the call, output from the exit chain (a signal's end) waits a few
// seconds for a caller who takes nothing, then gives up.
TEST_F(CallTest, OutputFromTheExitChainIsBounded) {
  Begin(0, "0");
  line_.SetSendCapacity(0);
  while (ComTxHasRoom()) CallSendByte('x');
  TimerUseVirtualClock(false);
  SetExitHandler([] {
    CallSendByte('y');
    CallSendByte('z');
  });
  const uint64_t before = TimerNowMs();
  EXPECT_THROW(Halt(0), HaltSignal);
  EXPECT_GE(TimerNowMs() - before, 2000u);
  EXPECT_LE(TimerNowMs() - before, 10000u);
}

TEST_F(CallTest, ACallerWhoTakesNoByteForTheIdleLimitIsEnded) {
  TimerUseVirtualClock(false);
  Begin(0, "1");
  line_.SetSendCapacity(0);
  const uint64_t before = TimerNowMs();
  for (int i = 0; i < 2 * kComRingSize; ++i) CallSendByte('x');
  EXPECT_GE(TimerNowMs() - before, 1000u);
  EXPECT_EQ(CallHowEnded(), CallEndReason::kIdle);
  EXPECT_EQ(CallNextEvent(CallWaiter::kPrompt).kind, CallEventKind::kEnd);
}

TEST_F(CallTest, AltHEndsAStalledSendAndOtherKeysWait) {
  Begin(600);
  line_.SetSendCapacity(0);
  while (ComTxHasRoom()) CallSendByte('x');
  KeyboardPushExtended(kScanF10);
  KeyboardPushExtended(kScanAltH);
  // F10 is held for the next wait; Alt-H behind it is seen once F10 is out of the way.
  line_.SetSendCapacity(1);
  CallSendByte('y');
  EXPECT_EQ(CallHowEnded(), CallEndReason::kNone);
  const CallEvent chat = CallNextEvent(CallWaiter::kPrompt);
  EXPECT_EQ(chat.kind, CallEventKind::kChat);
  line_.SetSendCapacity(0);
  CallSendByte('z');
  EXPECT_EQ(CallHowEnded(), CallEndReason::kSysop);
}

}  // namespace
