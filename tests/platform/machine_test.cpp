#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/port_map.h"
#include "platform/time_units.h"
#include "platform/timer.h"
#include "platform/uart8250.h"
#include "tests/support/memory_line.h"

using namespace uart8250;

namespace {

constexpr uint16_t kCom1 = kComBaseAddress[0];
constexpr uint16_t kCom2 = kComBaseAddress[1];
constexpr uint16_t kCom3 = kComBaseAddress[2];
constexpr uint16_t kUnwiredPort = kComBaseAddress[3];  // COM4, never wired here
constexpr uint8_t kIrq4Vector = 0x0C;
constexpr uint8_t kUnmaskIrq4 = 0xEF;
constexpr uint8_t kUnmaskIrq3And4 = 0xE7;
constexpr uint8_t kIrq3Bit = 0x08;
constexpr uint8_t kMaskAll = 0xFF;
constexpr uint8_t kEoi = 0x20;
constexpr int kSettle = 10;  // safe points after which nothing more can be owed

void Settle() {
  for (int i = 0; i < kSettle; ++i) SafePoint();
}

// What the test's interrupt handler does and saw.
struct HandlerLog {
  bool readsData = true;
  bool sendsEoi = true;
  int runs = 0;
  bool interruptsWereOn = false;
  std::string received;
};

HandlerLog handlerLog;

void Handler() {
  ++handlerLog.runs;
  handlerLog.interruptsWereOn = handlerLog.interruptsWereOn || InterruptsEnabled();
  if (handlerLog.readsData && inportb(kCom1 + kIir) == kIirReceivedData) {
    handlerLog.received += static_cast<char>(inportb(kCom1 + kData));
  }
  if (handlerLog.sendsEoi) outportb(kPicPortCommand, kEoi);
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    handlerLog = HandlerLog{};
    MachineWireCom(1, &line);
    setvect(kIrq4Vector, Handler);
    outportb(kCom1 + kIer, kIerReceivedData);
    outportb(kCom1 + kMcr, kMcrOut2);
    outportb(kPicPortData, kUnmaskIrq4);
  }
  void TearDown() override { MachineReset(); }

  MemoryLine line;
};

TEST_F(DeliveryTest, HandlerRunsOncePerByteWithInterruptsOff) {
  line.Feed("abc");
  Settle();
  EXPECT_EQ(handlerLog.runs, 3);
  EXPECT_EQ(handlerLog.received, "abc");
  EXPECT_FALSE(handlerLog.interruptsWereOn);
  EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(DeliveryTest, CauseLeftPendingRaisesNoSecondInterrupt) {
  handlerLog.readsData = false;
  line.Feed("ab");
  Settle();
  EXPECT_EQ(handlerLog.runs, 1);
}

TEST_F(DeliveryTest, NothingIsDeliveredWhileInterruptsAreOff) {
  disable();
  line.Feed("a");
  outportb(kCom1 + kIer, kIerReceivedData | kIerThre);  // a cause raised with interrupts off
  for (int i = 0; i < kSettle; ++i) {
    CpuRelax();
    inportb(kCom1 + kLsr);
  }
  EXPECT_EQ(handlerLog.runs, 0);
  enable();
  EXPECT_EQ(handlerLog.runs, 1);
}

TEST_F(DeliveryTest, WithoutEoiTheLineStaysInService) {
  handlerLog.sendsEoi = false;
  line.Feed("ab");
  Settle();
  EXPECT_EQ(handlerLog.runs, 1);
  outportb(kPicPortCommand, kEoi);
  Settle();
  EXPECT_EQ(handlerLog.runs, 2);
  EXPECT_EQ(handlerLog.received, "ab");
}

TEST_F(DeliveryTest, MaskedRequestWaitsForUnmasking) {
  outportb(kPicPortData, kMaskAll);
  line.Feed("a");
  Settle();
  EXPECT_EQ(handlerLog.runs, 0);
  outportb(kPicPortData, kUnmaskIrq4);
  EXPECT_EQ(handlerLog.runs, 1);
}

// As the PC BIOS's default handler does: the unserved line (COM2's IRQ3, above COM1's
// IRQ4) is masked and its interrupt ended, so that it blocks no lower-priority line.
TEST_F(DeliveryTest, RequestOnAnEmptyVectorBlocksNoLowerLine) {
  MemoryLine com2;
  MachineWireCom(2, &com2);
  outportb(kCom2 + kMcr, kMcrOut2);
  outportb(kCom2 + kIer, kIerThre);  // THR is empty: COM2 requests at once
  outportb(kPicPortData, kUnmaskIrq3And4);
  line.Feed("a");
  Settle();
  EXPECT_EQ(handlerLog.runs, 1);
  EXPECT_EQ(handlerLog.received, "a");
  EXPECT_EQ(PicImr(), kUnmaskIrq3And4 | kIrq3Bit);
  EXPECT_EQ(PicIsr(), 0);
  MachineWireCom(2, nullptr);
}

TEST_F(DeliveryTest, UartsSharingAnIrqLineHoldItTogether) {
  MemoryLine com3;
  MachineWireCom(3, &com3);
  handlerLog.readsData = false;
  outportb(kCom1 + kIer, 0);
  outportb(kCom3 + kMcr, kMcrOut2);

  outportb(kCom1 + kIer, kIerThre);
  EXPECT_EQ(handlerLog.runs, 1);
  outportb(kCom3 + kIer, kIerThre);  // the line is already high: no edge
  inportb(kCom1 + kIir);              // COM1's cause ends; COM3 still holds the line
  EXPECT_EQ(handlerLog.runs, 1);
  inportb(kCom3 + kIir);
  outportb(kCom1 + kIer, 0);
  outportb(kCom1 + kIer, kIerThre);
  EXPECT_EQ(handlerLog.runs, 2);
  MachineWireCom(3, nullptr);
}

TEST_F(DeliveryTest, WaitUntilRunsSafePointsToTheDeadline) {
  line.Feed("w");
  int64_t deadline = MachineNowNs() + 2'000'000;
  MachineWaitUntil(deadline);
  EXPECT_GE(MachineNowNs(), deadline);
  EXPECT_EQ(handlerLog.received, "w");
}

TEST(MachineTest, ResetGoesBackToPowerOn) {
  MachineReset();  // the bus runs the machine's safe point from power-on
  MemoryLine line;
  MachineWireCom(1, &line);
  setvect(kIrq4Vector, Handler);
  outportb(kPicPortData, 0x00);
  disable();
  MachineReset();
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(getvect(kIrq4Vector), nullptr);
  EXPECT_EQ(inportb(kPicPortData), kMaskAll);
  EXPECT_EQ(inportb(kCom1 + kScr), 0xFF);
  MachineShutdown();
  EXPECT_EQ(line.ShutdownCount(), 0);  // no longer a source
}

TEST(MachineTest, VectorTableKeepsEveryEntry) {
  MachineReset();
  for (int v = 0; v < 256; ++v) setvect(static_cast<uint8_t>(v), (v % 2) ? Handler : nullptr);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(getvect(static_cast<uint8_t>(v)), (v % 2) ? Handler : nullptr);
  MachineReset();
}

class FakeSource : public HostSource {
 public:
  FakeSource(std::vector<int>* log, int id) : log_(log), id_(id) {}
  void Pump() override { ++pumps; }
  int PollFds(pollfd* out, int max) override {
    ++polls;
    if (fd < 0 || max < 1) return 0;
    out[0] = pollfd{fd, POLLIN, 0};
    return 1;
  }
  void Shutdown() override { log_->push_back(id_); }

  int fd = -1;
  int pumps = 0;
  int polls = 0;

 private:
  std::vector<int>* log_;
  int id_;
};

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override { MachineReset(); }
  void TearDown() override {
    MachineReset();
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  // Source a sleeps on a descriptor that is always ready, so every sleep ends at once
  // and shows as one more poll.
  void AddReadySource() {
    ASSERT_EQ(pipe(pipe_), 0);
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    a.fd = pipe_[0];
    MachineAddSource(&a);
  }
  int pipe_[2] = {-1, -1};
  std::vector<int> log;
  FakeSource a{&log, 1}, b{&log, 2}, c{&log, 3};
};

TEST_F(SourceTest, ShutdownRunsInReverseOrderOfAdding) {
  MachineAddSource(&a);
  MachineAddSource(&b);
  MachineAddSource(&c);
  MachineAddSource(&a);  // already there
  MachineShutdown();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  log.clear();
  MachineRemoveSource(&b);
  MachineShutdown();
  EXPECT_EQ(log, (std::vector<int>{3, 1}));
}

// A poll is news when it reads what the program's own polls have not seen. Looks at the
// same register from a critical section (ComPutChar's at CTS, while a screen goes out)
// are not the wait's: after the carrier drops, the key wait's first read of MSR must not
// sleep, or the door would lie asleep with the hangup in hand.
TEST_F(SourceTest, ASectionsLookLeavesTheCarriersLossNewsForTheWait) {
  AddReadySource();
  MemoryLine line;
  MachineWireCom(1, &line);
  for (int i = 0; i < 4; ++i) inportb(kCom1 + kMsr);
  ASSERT_GT(a.polls, 0) << "a quiet poll sleeps";
  line.SetCarrier(false);
  SafePointBusy();  // the UART takes the line's inputs
  for (int i = 0; i < 6; ++i) {
    disable();
    inportb(kCom1 + kMsr);
    enable();
  }
  const int polls = a.polls;
  EXPECT_EQ(inportb(kCom1 + kMsr) & kMsrDcd, 0);
  EXPECT_EQ(a.polls, polls) << "the read that shows the carrier gone slept";
  MachineWireCom(1, nullptr);
}

// The handler takes the carrier's loss first (its read clears the delta bits) and work
// follows that makes the quiet count run out; the key wait then looks at the keyboard
// before it reads MSR. Until that read the loss is news: a sleep there would hold the
// hung-up door until its next deadline.
TEST_F(SourceTest, AChangedInputIsNewsUntilTheProgramReadsMsr) {
  AddReadySource();
  MemoryLine line;
  MachineWireCom(1, &line);
  inportb(kCom1 + kMsr);
  line.SetCarrier(false);
  SafePointBusy();  // the UART takes the line's inputs
  disable();
  inportb(kCom1 + kMsr);  // the handler's read
  enable();
  const int polls = a.polls;
  for (int i = 0; i < 6; ++i) SafePoint();
  EXPECT_EQ(a.polls, polls) << "the wait slept before it read MSR";
  EXPECT_EQ(inportb(kCom1 + kMsr) & kMsrDcd, 0);
  for (int i = 0; i < 6; ++i) SafePoint();
  EXPECT_GT(a.polls, polls) << "a wait that has seen the loss still sleeps";
  MachineWireCom(1, nullptr);
}

TEST_F(SourceTest, WiredLineIsASourceUntilUnwired) {
  MemoryLine line;
  MachineWireCom(2, &line);
  MachineShutdown();
  EXPECT_EQ(line.ShutdownCount(), 1);
  MachineWireCom(2, nullptr);
  MachineShutdown();
  EXPECT_EQ(line.ShutdownCount(), 1);
}

TEST_F(SourceTest, IdleSafePointsPumpThenSleepOnDescriptors) {
  AddReadySource();
  for (int i = 0; i < kSettle; ++i) {
    MachineNoteActivity();
    SafePoint();
  }
  EXPECT_EQ(a.pumps, 0);  // busy: no host work yet
  SafePoint();
  SafePoint();
  EXPECT_EQ(a.pumps, 0);
  SafePoint();  // the third in a row without activity
  EXPECT_EQ(a.polls, 1);
  EXPECT_EQ(a.pumps, 2);  // before and after the sleep
}

// Closing a critical section or writing a port is work, however quiet the polls before
// it were: a wait that has just taken a byte from a ring must not sleep before using it.
TEST_F(SourceTest, EnableAndPortWritesNeverSleep) {
  AddReadySource();
  for (int i = 0; i < 3; ++i) SafePoint();
  ASSERT_EQ(a.polls, 1) << "quiet polls sleep";
  for (int i = 0; i < 10; ++i) {
    disable();
    inportb(kUnwiredPort);  // a section that polls is part of the wait
    enable();
    outportb(kUnwiredPort, 0);
  }
  EXPECT_EQ(a.polls, 1);
  SafePoint();
  EXPECT_EQ(a.polls, 2) << "the next poll still sleeps";
}

// A status register that changed is news to the wait that reads it, even when a handler
// or a critical section read the change first: the wait must act on it, not sleep after
// the read (a carrier gone would hold the door until some other event).
TEST_F(SourceTest, AChangedRegisterIsNewsToTheWaitThatReadsIt) {
  MemoryLine line;
  MachineWireCom(1, &line);
  AddReadySource();
  inportb(kCom1 + kMsr);  // the wait's first look: carrier up
  for (int i = 0; i < 3; ++i) SafePoint();
  line.SetCarrier(false);
  SafePoint();  // the devices see the carrier drop
  disable();
  inportb(kCom1 + kMsr);  // a handler reads the change first, clearing its delta bit,
  inportb(kCom1 + kMsr);  // and reads the register again as it will now stay
  enable();
  for (int i = 0; i < 3; ++i) SafePoint();
  const int polls = a.polls;
  const uint8_t msr = inportb(kCom1 + kMsr);
  EXPECT_EQ(msr & kMsrDcd, 0);
  EXPECT_EQ(a.polls, polls) << "slept after reading the news";
  MachineWireCom(1, nullptr);
}

// Taking bytes from a full ring is done in critical sections that read no port; the polls
// between them must not put the machine to sleep. A section that polls a status register,
// as a wait for room does, leaves the wait free to sleep.
TEST_F(SourceTest, ACriticalSectionThatOnlyMovesMemoryIsWork) {
  AddReadySource();
  for (int i = 0; i < 10; ++i) {
    SafePoint();
    disable();
    enable();
  }
  EXPECT_EQ(a.polls, 0);
  for (int i = 0; i < 3; ++i) {
    SafePoint();
    disable();
    inportb(kUnwiredPort);
    enable();
  }
  EXPECT_GT(a.polls, 0);
}

TEST_F(SourceTest, BusyProgramIsStillPumped) {
  // The millisecond counts from the reset's pump mark, so the clock is read before it.
  const int64_t start = MachineNowNs();
  MachineReset();
  MachineAddSource(&a);
  int passes = 0;
  while (a.pumps == 0 && passes < 10'000'000) {
    MachineNoteActivity();
    SafePoint();
    ++passes;
  }
  EXPECT_GT(a.pumps, 0);
  EXPECT_GE(MachineNowNs() - start, kNsPerMs);  // not before a millisecond has passed
  EXPECT_EQ(a.polls, 0);                         // and never put to sleep
}

// An idle machine with nothing due sleeps until its descriptor is ready, and only then:
// no wake-up to look around. A helper makes the descriptor ready after a while; where the
// machine must wake by itself, the helper only rescues a machine that never wakes, so that
// the test fails instead of hanging.
class IdleSleepTest : public SourceTest {
 protected:
  static constexpr std::chrono::milliseconds kReadyAfter{400};
  static constexpr std::chrono::milliseconds kRescueAfter{20000};

  void SetUp() override {
    SourceTest::SetUp();
    ASSERT_EQ(pipe(pipe_), 0);
    a.fd = pipe_[0];
    MachineAddSource(&a);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      cancelled_ = true;
    }
    wake_.notify_all();
    if (helper_.joinable()) helper_.join();
    SourceTest::TearDown();
  }
  void ReadyAfter(std::chrono::milliseconds after) {
    helper_ = std::thread([this, after] {
      std::unique_lock<std::mutex> hold(lock_);
      if (wake_.wait_for(hold, after, [this] { return cancelled_; })) return;
      ready_ = true;
      EXPECT_EQ(write(pipe_[1], "x", 1), 1);
    });
  }
  // Safe points until the machine has slept once (it pumps again after each sleep).
  void SleepOnce() {
    const int polls = a.polls;
    while (a.polls == polls) SafePoint();
  }

  std::thread helper_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::atomic<bool> ready_{false};
};

TEST_F(IdleSleepTest, NothingDueSleepsUntilTheDescriptorIsReady) {
  ReadyAfter(kReadyAfter);
  SleepOnce();
  EXPECT_TRUE(ready_) << "woke before anything happened";
}

struct DeadlineCase {
  const char* name;
  void (*nameDeadline)();
};

class NamedDeadlineTest : public IdleSleepTest, public ::testing::WithParamInterface<DeadlineCase> {};

// A wait that watches the clock gets its wake-up although no descriptor moves.
TEST_P(NamedDeadlineTest, EndsTheSleep) {
  ReadyAfter(kRescueAfter);
  GetParam().nameDeadline();
  SleepOnce();
  EXPECT_FALSE(ready_) << "slept past the deadline until rescued";
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, NamedDeadlineTest,
    ::testing::Values(DeadlineCase{"WakeBy", [] { MachineWakeBy(MachineNowNs() + 20'000'000); }},
                      DeadlineCase{"TimerAlarm", [] { TimerSetAlarm(TimerNowMs() + 20); }},
                      // Reading the tick count: woken when it next moves.
                      DeadlineCase{"BiosTickRead", [] { peek(kBiosDataSegment, kBiosTimerLow); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The runtime's signal pipe ends a sleep but brings no work.
class SignalPipeSource : public FakeSource {
 public:
  using FakeSource::FakeSource;
  bool CarriesOnlySignals() const override { return true; }
};

// A wait with nothing but the signal pipe to sleep on (a poll of a port where nothing is
// wired) comes back to look again instead of sleeping until it is killed.
TEST_F(IdleSleepTest, TheSignalPipeAloneIsNoReasonToSleep) {
  MachineRemoveSource(&a);
  SignalPipeSource signals{&log, 4};
  signals.fd = pipe_[0];
  MachineAddSource(&signals);
  ReadyAfter(kRescueAfter);
  for (int i = 0; i < kSettle * 10; ++i) SafePoint();
  EXPECT_GT(signals.polls, 0) << "never went idle";
  EXPECT_FALSE(ready_) << "slept on the signal pipe until rescued";
  MachineRemoveSource(&signals);
}

// A named deadline wakes once: the next sleep, with nothing named, waits for the descriptor.
TEST_F(IdleSleepTest, APassedDeadlineIsForgotten) {
  MachineWakeBy(MachineNowNs() + kNsPerMs);
  SleepOnce();
  ReadyAfter(kReadyAfter);
  SleepOnce();
  EXPECT_TRUE(ready_);
}

// The end of a wait is news: the program acts on it (a key decoded while it waited, the
// time a limit named), and the polls on its way there must not sleep before it has.
struct WaitEndCase {
  const char* name;
  void (*wait)();
};

class WaitEndTest : public IdleSleepTest, public ::testing::WithParamInterface<WaitEndCase> {};

TEST_P(WaitEndTest, TheNextSafePointsDoNotSleep) {
  ReadyAfter(kRescueAfter);
  GetParam().wait();
  const int polls = a.polls;
  SafePoint();
  SafePoint();
  EXPECT_EQ(a.polls, polls);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitEndTest,
    ::testing::Values(WaitEndCase{"Delay", [] { Delay(2); }},
                      WaitEndCase{"TimerAlarm",
                                  [] {
                                    TimerSetAlarm(TimerNowMs() + 2);
                                    for (int i = 0; i < 3; ++i) SafePoint();  // the third sleeps
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
