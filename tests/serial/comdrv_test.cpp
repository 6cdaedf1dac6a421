#include "serial/comdrv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/port_map.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "platform/uart8250_registers.h"
#include "tests/support/memory_line.h"

using namespace comdrv;
using namespace uart8250;

namespace {

constexpr uint16_t kCom1Base = kComBaseAddress[0];
constexpr uint8_t kCom1Vector = 0x0C;
constexpr int kCom1Irq = kComIrqLine[0];
constexpr uint8_t kCom1MaskBit = 0x10;
constexpr uint8_t kAllMasked = 0xFF;
constexpr uint8_t kPicReadIrr = 0x0A;  // OCW3
constexpr uint8_t kPicReadIsr = 0x0B;
constexpr uint8_t kLcr8N1 = 0x03;
constexpr uint8_t kIerResting = kIerReceivedData | kIerModemStatus;
constexpr uint32_t kStallTicks = 91;  // 5 s of BIOS ticks
constexpr int kPassLimit = 200000;    // a wait that runs this long has hung

uint8_t Reg(uint16_t base, Register r) { return inportb(static_cast<uint16_t>(base + r)); }
void SetReg(uint16_t base, Register r, uint8_t v) { outportb(static_cast<uint16_t>(base + r), v); }

uint8_t PicRead(uint8_t ocw3) {
  outportb(kPicCommand, ocw3);
  return inportb(kPicCommand);
}

// A byte pattern that does not repeat within a ring's length.
char PatternByte(int i, int salt = 0) { return static_cast<char>((i * 7 + i / 251 + salt) & 0xFF); }

std::string Pattern(int n, int salt = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(PatternByte(i, salt));
  return s;
}

std::string Taken(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ComGetChar()));
  return s;
}

// Something for the machine to run at every safe point, like a clock or a slow caller.
class PumpHook : public HostSource {
 public:
  explicit PumpHook(std::function<void()> onPump) : onPump_(std::move(onPump)) { MachineAddSource(this); }
  ~PumpHook() override { MachineRemoveSource(this); }
  void Pump() override { onPump_(); }
  int PollFds(pollfd*, int) override { return 0; }

 private:
  std::function<void()> onPump_;
};

void StubHandler() { outportb(kPicCommand, kPicEoi); }

bool previousHandlerSawPortClosed = false;
uint64_t previousHandlerSawMs = 0;
void PreviousExitHandler() {
  previousHandlerSawPortClosed = !ComPortIsOpen();
  previousHandlerSawMs = TimerVirtualElapsedMs();
}

class ComDrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    RuntimeResetForTests();
    TimerUseVirtualClock(true);
    BiosSetTicks(-1);
    ComStartup();
  }
  void TearDown() override {
    MachineReset();
    RuntimeResetForTests();
    RuntimeThrowOnHalt(false);
    TimerUseVirtualClock(false);
    BiosSetTicks(-1);
  }

  void OpenCom1() {
    MachineWireCom(1, &line);
    uint16_t result = kComNoUart;
    ComOpen(1, result);
    ASSERT_EQ(result, kComOpened);
  }

  // Runs safe points until the UART has taken every byte fed to it.
  void SettleReceive() {
    for (int i = 0; i < kPassLimit && line.Waiting() > 0; ++i) CpuRelax();
    ASSERT_EQ(line.Waiting(), 0);
  }

  // Runs safe points until n bytes in all have reached the caller.
  void SettleSend(size_t n) {
    for (int i = 0; i < kPassLimit && sent.size() < n; ++i) {
      CpuRelax();
      sent += line.TakeSent();
    }
    ASSERT_EQ(sent.size(), n);
  }

  // Queues bytes with CTS up and the caller taking nothing until the ring is full.
  int FillTxRing() {
    line.SetSendCapacity(0);
    int queued = 0;
    while (ComTxRing().count < kComRingSize && queued < kComRingSize + kComRingSize) {
      ComPutChar(static_cast<uint8_t>(PatternByte(queued)));
      ++queued;
    }
    return queued;
  }

  MemoryLine line;
  std::string sent;
};

// --- Open -----------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  int wiredCom;  // 0: nothing wired
  uint16_t firstPort;  // 0: no earlier open
  uint16_t port;
  uint16_t result;
  bool openAfter;
};

class ComOpenResultTest : public ComDrvTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ComOpenResultTest, GivesItsCodeAndKeepsTheDriverState) {
  const OpenCase& c = GetParam();
  if (c.wiredCom != 0) MachineWireCom(c.wiredCom, &line);
  uint16_t result = 0xFFFF;
  if (c.firstPort != 0) {
    ComOpen(c.firstPort, result);
    ASSERT_EQ(result, kComOpened);
  }
  const uint8_t maskBefore = inportb(kPicMask);
  const InterruptHandler vectorBefore = getvect(kCom1Vector);
  ComOpen(c.port, result);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ComPortIsOpen(), c.openAfter);
  EXPECT_EQ(inportb(kPicMask), maskBefore);
  EXPECT_EQ(getvect(kCom1Vector), vectorBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComOpenResultTest,
    ::testing::Values(OpenCase{"PortZero", 1, 0, 0, kComBadPort, false},
                      OpenCase{"PortFive", 1, 0, 5, kComBadPort, false},
                      OpenCase{"NothingWired", 0, 0, 1, kComNoUart, false},
                      OpenCase{"WiredElsewhere", 2, 0, 1, kComNoUart, false},
                      OpenCase{"SecondOpen", 1, 1, 1, kComAlreadyOpen, true},
                      OpenCase{"PortFiveWhileOpen", 1, 1, 5, kComAlreadyOpen, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
  uint16_t com;
  uint16_t base;
  uint8_t vector;
  uint8_t maskBit;
  uint8_t mcrBefore;
  uint8_t mcrAfter;
};

class ComOpenPortTest : public ComDrvTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(ComOpenPortTest, HooksTheVectorUnmasksTheIrqAndSetsTheRegisters) {
  const PortCase& c = GetParam();
  MachineWireCom(c.com, &line);
  SetReg(c.base, kMcr, c.mcrBefore);
  SetReg(c.base, kLcr, 0x1A);
  uint16_t result = 0xFFFF;
  ComOpen(c.com, result);
  ASSERT_EQ(result, kComOpened);
  EXPECT_EQ(getvect(c.vector), &ComInterrupt);
  EXPECT_EQ(inportb(kPicMask), kAllMasked & ~c.maskBit);
  EXPECT_EQ(Reg(c.base, kLcr), kLcr8N1);
  EXPECT_EQ(Reg(c.base, kMcr), c.mcrAfter);
  EXPECT_EQ(Reg(c.base, kIer), kIerResting);
}

// DTR stays as found, RTS and OUT2 go on, OUT1 and loopback off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComOpenPortTest,
    ::testing::Values(PortCase{1, 0x3F8, 0x0C, 0x10, kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoopback,
                               kMcrDtr | kMcrRts | kMcrOut2},
                      PortCase{2, 0x2F8, 0x0B, 0x08, 0, kMcrRts | kMcrOut2},
                      PortCase{3, 0x3E8, 0x0C, 0x10, kMcrDtr, kMcrDtr | kMcrRts | kMcrOut2},
                      PortCase{4, 0x2E8, 0x0B, 0x08, kMcrOut1 | kMcrLoopback, kMcrRts | kMcrOut2}));

// --- Line settings --------------------------------------------------------------------

struct BaudCase {
  uint16_t rate;
  uint8_t dll;
  uint8_t dlm;
};

class ComSetBaudTest : public ComDrvTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(ComSetBaudTest, ProgramsTheDivisorLatch) {
  OpenCom1();
  ComSetBaud(GetParam().rate);
  EXPECT_EQ(Reg(kCom1Base, kLcr), kLcr8N1);  // DLAB cleared again
  SetReg(kCom1Base, kLcr, kLcr8N1 | kLcrDlab);
  EXPECT_EQ(Reg(kCom1Base, kData), GetParam().dll);
  EXPECT_EQ(Reg(kCom1Base, kIer), GetParam().dlm);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComSetBaudTest,
                         ::testing::Values(BaudCase{0, 0x00, 0xE1}, BaudCase{1, 0x00, 0xE1}, BaudCase{2, 0x00, 0xE1},
                                           BaudCase{300, 0x80, 0x01}, BaudCase{2400, 0x30, 0x00},
                                           BaudCase{9600, 0x0C, 0x00}, BaudCase{19200, 0x06, 0x00},
                                           BaudCase{38400, 0x03, 0x00}, BaudCase{57600, 0x02, 0x00},
                                           BaudCase{57601, 0x01, 0x00}, BaudCase{65535, 0x01, 0x00}));

struct LineCase {
  uint8_t code;
  uint8_t stopBits;
  uint8_t lcrBefore;
  uint8_t lcrAfter;
};

class ComSetLineTest : public ComDrvTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ComSetLineTest, WritesTheFormatAndKeepsOnlyTheBreakBit) {
  OpenCom1();
  SetReg(kCom1Base, kLcr, GetParam().lcrBefore);
  ComSetLine(GetParam().code, GetParam().stopBits);
  EXPECT_EQ(Reg(kCom1Base, kLcr), GetParam().lcrAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComSetLineTest,
                         ::testing::Values(LineCase{0, 1, 0x00, 0x03}, LineCase{1, 2, 0x00, 0x1E},
                                           LineCase{1, 2, kLcrBreak, 0x5E}, LineCase{2, 1, kLcrBreak | kLcrDlab, 0x4A},
                                           LineCase{3, 2, 0x07, 0x3E}, LineCase{4, 0, 0x00, 0x2A},
                                           LineCase{4, 3, 0x3F, 0x2A},
                                           // no such code: LCR is left alone
                                           LineCase{5, 1, 0x1F, 0x1F}));

// --- Receiving ------------------------------------------------------------------------

class ComReceiveTest : public ComDrvTest, public ::testing::WithParamInterface<int> {
 protected:
  // Feeds bytes whole (chunk 0) or in chunks, letting the UART take each chunk.
  void FeedInChunks(const std::string& bytes) {
    const size_t chunk = GetParam() == 0 ? bytes.size() : static_cast<size_t>(GetParam());
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      line.Feed(bytes.substr(at, chunk));
      SettleReceive();
    }
  }
};

TEST_P(ComReceiveTest, RingIndicesWrapFrom1024To1) {
  OpenCom1();
  const std::string first = Pattern(1020);
  FeedInChunks(first);
  EXPECT_EQ(Taken(1020), first);
  const std::string second = Pattern(10, 3);
  FeedInChunks(second);
  EXPECT_EQ(ComRxRing().head, 7);
  EXPECT_EQ(ComRxRing().data[kComRingSize], static_cast<uint8_t>(second[3]));
  EXPECT_EQ(ComRxRing().data[1], static_cast<uint8_t>(second[4]));
  EXPECT_EQ(Taken(10), second);
  EXPECT_EQ(ComRxRing().tail, 7);
  // An empty ring gives 0 and stays as it is.
  EXPECT_TRUE(ComRxEmpty());
  EXPECT_EQ(ComGetChar(), 0);
  EXPECT_EQ(ComRxRing().tail, 7);
  EXPECT_EQ(ComRxRing().count, 0);
}

TEST_P(ComReceiveTest, HoldsAFullRingAndDiscardsWhatComesAfter) {
  OpenCom1();
  const std::string bytes = Pattern(kComRingSize + 6);
  FeedInChunks(bytes);
  EXPECT_EQ(ComRxRing().count, kComRingSize);
  EXPECT_EQ(Taken(1), bytes.substr(0, 1));
  FeedInChunks("XY");  // one fits, one is discarded
  EXPECT_EQ(ComRxRing().count, kComRingSize);
  EXPECT_EQ(Taken(kComRingSize), bytes.substr(1, kComRingSize - 1) + "X");
  EXPECT_TRUE(ComRxEmpty());
}

INSTANTIATE_TEST_SUITE_P(Feeds, ComReceiveTest, ::testing::Values(0, 1));

// --- Sending --------------------------------------------------------------------------

TEST_F(ComDrvTest, TransmitRingIndicesWrapAndBytesLeaveInOrder) {
  OpenCom1();
  const std::string bytes = Pattern(kComRingSize + 6);
  for (char b : bytes) ComPutChar(static_cast<uint8_t>(b));
  SettleSend(bytes.size());
  EXPECT_EQ(sent, bytes);
  EXPECT_EQ(ComTxRing().head, 7);
  EXPECT_EQ(ComTxRing().tail, 7);
  EXPECT_EQ(ComTxRing().data[kComRingSize], static_cast<uint8_t>(bytes[kComRingSize - 1]));
  EXPECT_EQ(ComTxRing().data[1], static_cast<uint8_t>(bytes[kComRingSize]));
}

TEST_F(ComDrvTest, PutCharOnAFullRingWaitsUntilOneByteIsSent) {
  OpenCom1();
  const int queued = FillTxRing();
  const std::string queuedBytes = sent + line.TakeSent();
  ASSERT_TRUE(queuedBytes.empty());
  const uint16_t headBefore = ComTxRing().head;
  line.SetSendCapacity(1);
  ComPutChar('!');
  EXPECT_EQ(line.TakeSent(), Pattern(1));
  EXPECT_EQ(ComTxRing().count, kComRingSize);
  EXPECT_EQ(ComTxRing().data[headBefore], '!');
  line.SetSendCapacity(MemoryLine::kUnlimited);
  sent = Pattern(1);
  SettleSend(static_cast<size_t>(queued) + 1);
  EXPECT_EQ(sent, Pattern(queued) + "!");
}

TEST_F(ComDrvTest, PutCharWaitingForRoomGivesUpWhenTheCarrierDrops) {
  OpenCom1();
  FillTxRing();
  const ComRing before = ComTxRing();
  line.SetCarrier(false);
  ComPutChar('!');
  EXPECT_EQ(ComTxRing().count, kComRingSize);
  EXPECT_EQ(ComTxRing().head, before.head);
  EXPECT_EQ(line.TakeSent(), "");
}

TEST_F(ComDrvTest, CtsLowHoldsBytesBackAndCtsRisingSendsThemInOrder) {
  OpenCom1();
  line.SetCts(false);
  CpuRelax();
  ComPutString("HELLO");
  for (int i = 0; i < 10; ++i) CpuRelax();
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(ComTxRing().count, 5);
  EXPECT_EQ(Reg(kCom1Base, kIer) & kIerThre, 0);
  line.SetCts(true);
  SettleSend(5);
  EXPECT_EQ(sent, "HELLO");
  EXPECT_TRUE(ComTxEmpty());
  EXPECT_EQ(Reg(kCom1Base, kIer), kIerResting);  // the empty ring stopped the transmitter
}

// --- Interrupts, close and the closed port ----------------------------------------------

TEST_F(ComDrvTest, InterruptWithNoCausePendingOnlyAcknowledgesThePic) {
  OpenCom1();
  MachineSetIrq(kCom1Irq, true);  // another device on the shared line
  CpuRelax();
  MachineSetIrq(kCom1Irq, false);
  EXPECT_EQ(PicRead(kPicReadIrr) & kCom1MaskBit, 0);  // taken
  EXPECT_EQ(PicRead(kPicReadIsr) & kCom1MaskBit, 0);  // and acknowledged
  EXPECT_EQ(Reg(kCom1Base, kIer), kIerResting);
  EXPECT_TRUE(ComRxEmpty());
  EXPECT_TRUE(ComTxEmpty());
  line.Feed("k");
  SettleReceive();
  EXPECT_EQ(ComGetChar(), 'k');
}

class ComCloseTest : public ComDrvTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ComCloseTest, RestoresIerMcrLcrVectorAndOnlyItsOwnMaskBit) {
  const uint8_t maskAtOpen = GetParam();
  constexpr uint8_t kIerBefore = kIerReceivedData | kIerLineStatus;
  constexpr uint8_t kMcrBefore = kMcrDtr | kMcrOut1;
  constexpr uint8_t kOtherBits = 0x09;  // IRQ 0 and 3, changed while the port is open
  MachineWireCom(1, &line);
  outportb(kPicMask, maskAtOpen);
  setvect(kCom1Vector, StubHandler);
  SetReg(kCom1Base, kIer, kIerBefore);
  SetReg(kCom1Base, kMcr, kMcrBefore);
  SetReg(kCom1Base, kLcr, 0x1A);
  uint16_t result = 0xFFFF;
  ComOpen(1, result);
  ASSERT_EQ(result, kComOpened);
  outportb(kPicMask, static_cast<uint8_t>(inportb(kPicMask) ^ kOtherBits));
  const auto othersNow = static_cast<uint8_t>(inportb(kPicMask) & ~kCom1MaskBit);
  ComClose();
  EXPECT_FALSE(ComPortIsOpen());
  EXPECT_EQ(Reg(kCom1Base, kIer), kIerBefore);
  EXPECT_EQ(Reg(kCom1Base, kMcr), kMcrBefore);
  EXPECT_EQ(Reg(kCom1Base, kLcr), 0x1A);  // as found, not the 8N1 of the open
  EXPECT_EQ(getvect(kCom1Vector), &StubHandler);
  EXPECT_EQ(inportb(kPicMask), othersNow | (maskAtOpen & kCom1MaskBit));
}

INSTANTIATE_TEST_SUITE_P(MasksAtOpen, ComCloseTest, ::testing::Values(kAllMasked, 0xE7));

struct FoundLcrCase {
  const char* name;
  uint8_t lcr;
  uint16_t divisor;
};

class ComFoundLcrTest : public ComDrvTest, public ::testing::WithParamInterface<FoundLcrCase> {
 protected:
  uint16_t Divisor() {
    const uint8_t lcr = Reg(kCom1Base, kLcr);
    SetReg(kCom1Base, kLcr, lcr | kLcrDlab);
    const auto divisor = static_cast<uint16_t>(Reg(kCom1Base, kData) | Reg(kCom1Base, kIer) << 8);
    SetReg(kCom1Base, kLcr, lcr);
    return divisor;
  }
};

// A BBS may leave DLAB set: the open's probe must reach IER, not the divisor latch, so the
// bit rate survives the whole call and LCR goes back as found.
TEST_P(ComFoundLcrTest, TheBitRateSurvivesOpenAndClose) {
  const FoundLcrCase& c = GetParam();
  MachineWireCom(1, &line);
  SetReg(kCom1Base, kLcr, kLcrDlab);
  outport(kCom1Base, c.divisor);
  SetReg(kCom1Base, kLcr, c.lcr);  // IER is 0 from power-on
  uint16_t result = 0xFFFF;
  ComOpen(1, result);
  ASSERT_EQ(result, kComOpened);
  EXPECT_EQ(Reg(kCom1Base, kLcr), kLcr8N1);
  EXPECT_EQ(Reg(kCom1Base, kIer), kIerResting);
  EXPECT_EQ(Divisor(), c.divisor);
  EXPECT_EQ(line.Divisor(), c.divisor);
  ComClose();
  EXPECT_EQ(Reg(kCom1Base, kLcr), c.lcr);
  EXPECT_EQ(Divisor(), c.divisor);
  SetReg(kCom1Base, kLcr, c.lcr & ~kLcrDlab);
  EXPECT_EQ(Reg(kCom1Base, kIer), 0) << "IER as found";
}

INSTANTIATE_TEST_SUITE_P(Cases, ComFoundLcrTest,
                         ::testing::Values(FoundLcrCase{"DlabClear300", kLcr8N1, 384},
                                           FoundLcrCase{"DlabSet300", kLcr8N1 | kLcrDlab, 384},
                                           FoundLcrCase{"DlabSet9600", kLcr8N1 | kLcrDlab, 12},
                                           FoundLcrCase{"DlabSet7E1Break", 0x1A | kLcrBreak | kLcrDlab, 0x0100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComDrvTest, EveryOperationOnAClosedPortIsHarmless) {
  MachineWireCom(1, &line);
  line.Feed("abc");
  ComPutChar('x');
  ComPutString("yz");
  ComSetBaud(2400);
  ComSetLine(1, 2);
  ComClose();
  EXPECT_EQ(ComGetChar(), 0);
  EXPECT_TRUE(ComRxEmpty());
  EXPECT_TRUE(ComTxEmpty());
  EXPECT_TRUE(ComTxHasRoom());
  EXPECT_FALSE(ComCarrier());
  EXPECT_FALSE(line.Activated());  // the UART was never touched
}

// --- Program end ----------------------------------------------------------------------

class ComExitEndTest : public ComDrvTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(ComExitEndTest, DrainsPausesHalfASecondAndHandsOn) {
  const auto [portOpen, code] = GetParam();
  SetExitHandler(PreviousExitHandler);
  ComStartup();
  previousHandlerSawPortClosed = false;
  previousHandlerSawMs = 0;
  if (portOpen) {
    OpenCom1();
    ComPutString("BYE");
  }
  RuntimeThrowOnHalt(true);
  try {
    Halt(code);
    FAIL() << "Halt returned";
  } catch (const HaltSignal& halt) {
    EXPECT_EQ(halt.code, code);
  }
  EXPECT_EQ(TimerVirtualElapsedMs(), 500u);
  EXPECT_TRUE(previousHandlerSawPortClosed);
  EXPECT_EQ(previousHandlerSawMs, 500u);
  EXPECT_EQ(sent + line.TakeSent(), portOpen ? "BYE" : "");
}

INSTANTIATE_TEST_SUITE_P(Ends, ComExitEndTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 3)));

TEST_F(ComDrvTest, ExitDrainEndsWhenTheCarrierDrops) {
  OpenCom1();
  BiosSetTicks(1000);  // the clock stands still: only the carrier can end the wait
  line.SetCts(false);
  CpuRelax();
  ComPutString("abc");
  line.SetCarrier(false);
  ComExitHook();
  EXPECT_EQ(ComTxRing().count, 3);
  EXPECT_FALSE(ComPortIsOpen());
  EXPECT_EQ(TimerVirtualElapsedMs(), 500u);
}

struct StallCase {
  const char* name;
  uint32_t startTicks;
  bool slowCaller;  // takes one byte every 60 ticks instead of none
};

class ComExitStallTest : public ComDrvTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(ComExitStallTest, DrainGivesUpAfterFiveSecondsWithoutProgress) {
  const StallCase& c = GetParam();
  constexpr uint32_t kSlowCallerTicks = 60;
  constexpr uint32_t kRunaway = 10 * kStallTicks;
  OpenCom1();
  uint32_t elapsed = 0;
  BiosSetTicks(c.startTicks);
  PumpHook clock([&] {
    ++elapsed;
    BiosSetTicks((c.startTicks + elapsed) % kBiosTicksPerDay);
    if (c.slowCaller && elapsed % kSlowCallerTicks == 0) line.SetSendCapacity(1);
    if (elapsed == kRunaway) line.SetCarrier(false);  // ends a wait that never gives up
  });
  if (c.slowCaller) {
    line.SetSendCapacity(0);
  } else {
    line.SetCts(false);
  }
  ComPutString("12345");
  const uint32_t queuedAt = elapsed;
  ComExitHook();
  const uint32_t waited = elapsed - queuedAt;
  EXPECT_LT(waited, kRunaway);
  if (c.slowCaller) {
    EXPECT_EQ(ComTxRing().count, 0);
    EXPECT_GT(waited, 2 * kSlowCallerTicks);
  } else {
    EXPECT_EQ(ComTxRing().count, 5);
    EXPECT_GE(waited, kStallTicks);
    EXPECT_LT(waited, 2 * kStallTicks);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComExitStallTest,
                         ::testing::Values(StallCase{"Stalled", 1000, false},
                                           StallCase{"StalledOverMidnight", kBiosTicksPerDay - 20, false},
                                           StallCase{"SlowCallerKeepsItGoing", 1000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
