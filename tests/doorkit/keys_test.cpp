// Key input from the caller's line and the local keyboard, and the carrier watch.
#include "doorkit/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/memory_line.h"
#include "tests/support/door_kit_reset.h"

namespace {

constexpr int kArrivalPasses = 10000;
constexpr uint16_t kCom1Base = 0x3F8;
constexpr uint16_t kLcr = 3;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcr8N1 = 0x03;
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

TEST_F(KeysTest, LocalModeNeverTouchesThePort) {
  line_.Feed("r");
  KeyboardPushChar('a');
  KeyboardPushExtended(kScanF10);
  EXPECT_TRUE(OpenRemote());
  EXPECT_FALSE(ComPortIsOpen());
  EXPECT_EQ(DoorReadKey(), 'a');
  uint8_t key = 1;
  bool fromLocal = false;
  EXPECT_TRUE(DoorPollKey(key, fromLocal));
  EXPECT_EQ(key, kKeyNone);
  EXPECT_TRUE(fromLocal);
  EXPECT_EQ(DoorReadKey(), kScanF10);
  EXPECT_FALSE(DoorPollKey(key, fromLocal));
  EXPECT_FALSE(line_.Activated()) << "the UART was never touched";
}

TEST_F(KeysTest, LocalModeRunsOnAnUnwiredMachine) {
  MachineWireCom(1, nullptr);  // an unwired machine: the port reads as an empty bus
  KeyboardPushChar('k');
  EXPECT_TRUE(OpenRemote());
  EXPECT_EQ(DoorReadKey(), 'k');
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
  outportb(kCom1Base + kLcr, kLcrDlab);
  outport(kCom1Base, kDivisor19200);
  outportb(kCom1Base + kLcr, kLcr8N1);
  dropInfo.baudRate = 2400;
  OpenCom1();
  EXPECT_EQ(line_.Divisor(), kDivisor19200);
}

// PgUp: an extended key that is none of the sysop's, which the door kit takes itself.
TEST_F(KeysTest, ReadKeyTakesTheCallerFirst) {
  OpenCom1();
  KeyboardPushChar('L');
  KeyboardPushExtended(kScanPgUp);
  CallerTypes("R");
  EXPECT_EQ(DoorReadKey(), 'R');
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_EQ(DoorReadKey(), kKeyNone);
  CallerTypes("S");
  EXPECT_EQ(DoorReadKey(), 'S') << "a waiting byte comes before the scan code";
  EXPECT_EQ(DoorReadKey(), kScanPgUp);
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

TEST_F(KeysTest, PollRemoteByteTakesOneReceivedByte) {
  OpenCom1();
  uint8_t b = 7;
  EXPECT_FALSE(PollRemoteByte(b));
  EXPECT_EQ(b, 7);
  KeyboardPushChar('L');
  CallerTypes("xy");
  EXPECT_TRUE(PollRemoteByte(b));
  EXPECT_EQ(b, 'x');
  EXPECT_TRUE(PollRemoteByte(b));
  EXPECT_EQ(b, 'y');
  EXPECT_FALSE(PollRemoteByte(b));
  EXPECT_TRUE(LocalKeyPressed()) << "the keyboard is not read";
}

TEST_F(KeysTest, LostCarrierEndsReadKeyEvenWithAByteWaiting) {
  OpenCom1();
  CallerTypes("R");
  KeyboardPushChar('L');
  line_.SetCarrier(false);
  SafePoint();  // the UART sees the line's inputs at safe points
  ASSERT_FALSE(ComCarrier());
  ASSERT_FALSE(ComRxEmpty());
  EXPECT_EXIT(DoorReadKey(), ::testing::ExitedWithCode(0), "");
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

}  // namespace
