// Key input from the caller's line and the local keyboard, and the carrier watch, as the
// call's wait hands the keys on.
#include "doorkit/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/call.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "doorkit/remotekeys.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/port_map.h"
#include "platform/timer.h"
#include "platform/uart8250_registers.h"
#include "serial/comdrv.h"
#include "tests/support/memory_line.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr int kArrivalPasses = 10000;
constexpr uint16_t kCom1Base = kComBaseAddress[0];
constexpr uint16_t kDivisor19200 = 6;

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorKit();
    MachineWireCom(1, &line_);
  }
  void TearDown() override {
    ComClose();
    MachineWireCom(1, nullptr);
    MachineReset();
  }

  void OpenCom1() {
    dropInfo.localMode = false;
    dropInfo.comPort = 1;
    ASSERT_TRUE(OpenRemote());
  }

  // The caller types bytes; they reach the receive ring at the next safe points.
  void CallerTypes(const std::string& bytes) {
    line_.Feed(bytes);
    for (int i = 0; i < kArrivalPasses && ComRxRing().count < bytes.size(); ++i) SafePoint();
    ASSERT_EQ(ComRxRing().count, bytes.size());
  }

  MemoryLine line_;
};

// A key as a prompt's wait hands it on: "c:x" from the caller, "s:x" from the sysop's
// keyboard, "s:#N" for his key without a character (scan code N).
std::string PromptKey() {
  const CallEvent event = CallNextEvent(CallWaiter::kPrompt);
  if (event.kind != CallEventKind::kKey) return "event " + std::to_string(static_cast<int>(event.kind));
  std::string shown = event.side == KeySide::kCaller ? "c:" : "s:";
  return event.extended ? shown + "#" + std::to_string(event.key) : shown + static_cast<char>(event.key);
}

TEST_F(KeysTest, LocalModeNeverTouchesThePort) {
  line_.Feed("r");
  KeyboardPushChar('a');
  KeyboardPushExtended(kScanF10);
  KeyboardPushExtended(kScanPgUp);
  EXPECT_TRUE(OpenRemote());
  EXPECT_FALSE(ComPortIsOpen());
  EXPECT_EQ(PromptKey(), "s:a");
  uint8_t key = 1;
  bool fromLocal = false;
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kKeyNone);
  EXPECT_TRUE(fromLocal);
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kScanF10);
  EXPECT_EQ(PromptKey(), "s:#" + std::to_string(kScanPgUp));
  EXPECT_FALSE(DoorPollKey(key, fromLocal));
  EXPECT_FALSE(line_.Activated()) << "the UART was never touched";
}

TEST_F(KeysTest, LocalModeRunsOnAnUnwiredMachine) {
  MachineWireCom(1, nullptr);  // an unwired machine: the port reads as an empty bus
  KeyboardPushChar('k');
  EXPECT_TRUE(OpenRemote());
  EXPECT_EQ(PromptKey(), "s:k");
}

TEST_F(KeysTest, OpenRemoteNeedsAPortThatOpens) {
  const struct {
    uint16_t port;
    bool opens;
  } cases[] = {{0, false}, {5, false}, {2, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    dropInfo.localMode = false;
    dropInfo.comPort = c.port;
    dropInfo.baudRate = 2400;
    EXPECT_EQ(OpenRemote(), c.opens);
    EXPECT_EQ(ComPortIsOpen(), c.opens);
  }
  EXPECT_FALSE(OpenRemote()) << "already open";
}

TEST_F(KeysTest, OpenRemoteKeepsTheBbsBitRate) {
  outportb(kCom1Base + uart8250::kLcr, uart8250::kLcrDlab);
  outport(kCom1Base, kDivisor19200);
  outportb(kCom1Base + uart8250::kLcr, uart8250::kLcrWordLength8);
  dropInfo.baudRate = 2400;
  OpenCom1();
  EXPECT_EQ(line_.Divisor(), kDivisor19200);
}

// PgUp: an extended key that is none of the sysop's, which the wait hands on whole. A
// prompt takes the caller first, the chat the sysop.
TEST_F(KeysTest, APromptTakesTheCallerFirstAndTheChatTheSysop) {
  OpenCom1();
  KeyboardPushChar('L');
  KeyboardPushExtended(kScanPgUp);
  CallerTypes("R");
  EXPECT_EQ(PromptKey(), "c:R");
  EXPECT_EQ(PromptKey(), "s:L");
  CallerTypes("S");
  EXPECT_EQ(PromptKey(), "c:S") << "a waiting byte comes before the sysop's next key";
  EXPECT_EQ(PromptKey(), "s:#" + std::to_string(kScanPgUp));
  KeyboardPushChar('L');
  CallerTypes("xy");
  const CallEvent first = CallNextEvent(CallWaiter::kChat);
  EXPECT_EQ(first.side, KeySide::kSysop);
  EXPECT_EQ(first.key, 'L');
  for (char expected : {'x', 'y'}) {
    const CallEvent next = CallNextEvent(CallWaiter::kChat);
    EXPECT_EQ(next.side, KeySide::kCaller);
    EXPECT_EQ(next.key, expected);
  }
}

TEST_F(KeysTest, PollKeyTakesTheLocalKeyFirstAndKeepsTheByte) {
  OpenCom1();
  KeyboardPushChar('L');
  CallerTypes("R");
  uint8_t key = 0;
  bool fromLocal = false;
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, 'L');
  EXPECT_TRUE(fromLocal);
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, 'R');
  EXPECT_FALSE(fromLocal);
  key = 99;
  fromLocal = true;
  EXPECT_FALSE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, 99) << "no key: key stays";
  EXPECT_FALSE(fromLocal);
}

TEST_F(KeysTest, ZeroFromEitherSide) {
  OpenCom1();
  KeyboardPushExtended(kScanF10);
  uint8_t key = 1;
  bool fromLocal = false;
  ASSERT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kKeyNone);
  EXPECT_TRUE(fromLocal);
  EXPECT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), kScanF10);
  CallerTypes(std::string(1, '\0'));
  key = 1;
  ASSERT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(fromLocal);
}

TEST_F(KeysTest, LostCarrierEndsTheWaitEvenWithAByteWaiting) {
  OpenCom1();
  CallerTypes("R");
  KeyboardPushChar('L');
  line_.SetCarrier(false);
  SafePoint();  // the UART sees the line's inputs at safe points
  ASSERT_FALSE(ComCarrier());
  ASSERT_FALSE(ComRxEmpty());
  EXPECT_EXIT(CallNextEvent(CallWaiter::kPrompt), ::testing::ExitedWithCode(0), "");
}

TEST_F(KeysTest, PollKeyDoesNotWatchTheCarrier) {
  OpenCom1();
  CallerTypes("R");
  line_.SetCarrier(false);
  SafePoint();
  ASSERT_FALSE(ComCarrier());
  uint8_t key = 0;
  bool fromLocal = true;
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, 'R');
  EXPECT_FALSE(fromLocal);
}

// The caller's terminal sends cursor and function keys as sequences; they arrive as the
// PC keyboard gives the same keys. Whatever is no key is dropped; what stops short of a
// sequence is keys as it stands.
struct RemoteKeyCase {
  const char* name;
  std::string typed;
  std::vector<uint8_t> keys;  // as DoorPollKey gives them, in order
};

const std::string E = "\x1b";
const RemoteKeyCase kRemoteKeyCases[] = {
    {"cursor keys", E + "[A" + E + "[B" + E + "[C" + E + "[D", {0, kScanUp, 0, kScanDown, 0, kScanRight, 0, kScanLeft}},
    {"application cursor keys", E + "OA" + E + "OD", {0, kScanUp, 0, kScanLeft}},
    {"F1-F4 as SS3 and CSI", E + "OP" + E + "OS" + E + "[11~" + E + "[14~", {0, kScanF1, 0, kScanF1 + 3, 0, kScanF1, 0, kScanF1 + 3}},
    {"F5-F12", E + "[15~" + E + "[21~" + E + "[23~" + E + "[24~", {0, kScanF1 + 4, 0, kScanF10, 0, kScanF11, 0, kScanF12}},
    {"Linux console function keys", E + "[[A" + E + "[[E", {0, kScanF1, 0, kScanF1 + 4}},
    {"editing keys", E + "[2~" + E + "[3~" + E + "[5~" + E + "[6~", {0, kScanIns, 0, kScanDel, 0, kScanPgUp, 0, kScanPgDn}},
    {"Home and End, all forms", E + "[H" + E + "[F" + E + "[1~" + E + "[4~" + E + "OH" + E + "[K",
     {0, kScanHome, 0, kScanEnd, 0, kScanHome, 0, kScanEnd, 0, kScanHome, 0, kScanEnd}},
    {"BBS terminal paging keys", E + "[V" + E + "[U" + E + "[@", {0, kScanPgUp, 0, kScanPgDn, 0, kScanIns}},
    {"modifiers do not change the key", E + "[1;5C" + E + "[5;2~", {0, kScanRight, 0, kScanPgUp}},
    {"DEL is Backspace", "a\x7f", {'a', kKeyBackspace}},
    {"a lone ESC", E, {kKeyEsc}},
    {"ESC and a letter", E + "x", {kKeyEsc, 'x'}},
    {"ESC then a key's sequence", E + E + "[B", {kKeyEsc, 0, kScanDown}},
    {"a sequence cut short", E + "[", {kKeyEsc, '['}},
    {"a sequence broken by a control", E + "[1\r", {kKeyEsc, '[', '1', '\r'}},
    {"no key: paste marks, reports, long sequences", E + "[200~" + E + "[24;80R" + E + "[1;2R" + E + "[123456789A" + "q", {'q'}},
    {"a NUL owes no scan code", std::string(1, '\0') + "n", {0, 'n'}},
};

TEST_F(KeysTest, CallersCursorAndFunctionKeysArriveAsThePcGivesThem) {
  OpenCom1();
  for (const RemoteKeyCase& c : kRemoteKeyCases) {
    SCOPED_TRACE(c.name);
    CallerTypes(c.typed);
    uint8_t key = 0;
    bool fromLocal = false;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const bool scanCode = i > 0 && c.keys[i - 1] == kKeyNone && c.typed[0] != '\0';
      EXPECT_EQ(RemoteScanCodeOwed(), scanCode) << "key " << i;
      ASSERT_TRUE(DoorPollKey(key, fromLocal)) << "key " << i;
      EXPECT_EQ(key, c.keys[i]) << "key " << i;
    }
    EXPECT_FALSE(DoorPollKey(key, fromLocal)) << "left over: " << int(key);
  }
}

// A wait for a letter or any key: the caller's extended keys answer nothing, whole; the
// sysop's keep their two codes.
TEST_F(KeysTest, EveryWaitDropsTheCallersExtendedKeysWhole) {
  OpenCom1();
  for (CallWaiter waiter : {CallWaiter::kPrompt, CallWaiter::kPause, CallWaiter::kChat}) {
    SCOPED_TRACE(static_cast<int>(waiter));
    CallerTypes(E + "[B" + E + "OB" + E + "[5~" + E + "[[A" + "v" + E + "[6~" + std::string(1, '\0'));
    const CallEvent letter = CallNextEvent(waiter);
    EXPECT_EQ(letter.key, 'v');
    const CallEvent nul = CallNextEvent(waiter);
    EXPECT_EQ(nul.key, kKeyNone) << "a NUL from the caller is a key of its own";
    EXPECT_FALSE(nul.extended);
    uint8_t key = 0;
    bool fromLocal = false;
    EXPECT_FALSE(DoorPollKey(key, fromLocal)) << "left over: " << int(key);
  }
}

// A poll hands the caller's scan code on as the next key after its zero.
TEST_F(KeysTest, TheCallersScanCodeFollowsItsZero) {
  OpenCom1();
  CallerTypes(E + "[D");
  uint8_t key = 1;
  bool fromLocal = true;
  ASSERT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kKeyNone);
  EXPECT_FALSE(fromLocal);
  EXPECT_TRUE(RemoteScanCodeOwed());
  ASSERT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kScanLeft);
  EXPECT_FALSE(RemoteScanCodeOwed());
}

}  // namespace
