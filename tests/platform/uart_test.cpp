#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/port_map.h"
#include "platform/uart8250.h"
#include "tests/support/memory_line.h"

using namespace uart8250;

namespace {

constexpr uint16_t kCom1 = kComBaseAddress[0];
constexpr int kCom1Irq = kComIrqLine[0];

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    MachineWireCom(1, &line);
  }
  void TearDown() override { MachineReset(); }

  static uint8_t Read(int reg) { return inportb(static_cast<uint16_t>(kCom1 + reg)); }
  static void Write(int reg, uint8_t value) { outportb(static_cast<uint16_t>(kCom1 + reg), value); }
  static bool IrqRequested() { return (PicIrr() & (1u << kCom1Irq)) != 0; }

  MemoryLine line;
};

TEST_F(UartTest, PowersOnAsTheDatasheetSays) {
  EXPECT_FALSE(line.Activated());
  struct {
    int reg;
    uint8_t value;
  } const expected[] = {
      {kIer, 0x00}, {kIir, kIirNonePending}, {kLcr, 0x00}, {kMcr, 0x00},
      {kLsr, kLsrThre | kLsrTemt}, {kMsr, kMsrCts | kMsrDsr | kMsrDcd},  // the line's inputs, no deltas
  };
  for (const auto& e : expected) EXPECT_EQ(Read(e.reg), e.value) << "register " << e.reg;
  EXPECT_TRUE(line.Activated());
}

TEST_F(UartTest, UnusedBitsReadZero) {
  Write(kIer, 0xFF);
  EXPECT_EQ(Read(kIer), kIerWritable);
  Write(kMcr, 0xFF & ~kMcrLoopback);
  EXPECT_EQ(Read(kMcr), kMcrWritable & ~kMcrLoopback);
  EXPECT_EQ(Read(kIir) & 0xF8, 0);
}

TEST_F(UartTest, ScratchRegisterKeepsItsByte) {
  Write(kScr, 0x5A);
  EXPECT_EQ(Read(kScr), 0x5A);
}

struct UnwiredCase {
  const char* name;
  uint16_t port;
};

class UnwiredPortTest : public ::testing::TestWithParam<UnwiredCase> {
 protected:
  void SetUp() override {
    MachineReset();
    MachineWireCom(2, &line);
  }
  void TearDown() override { MachineReset(); }
  MemoryLine line;
};

TEST_P(UnwiredPortTest, ReadsAsAnEmptyBusAndIgnoresWrites) {
  uint16_t port = GetParam().port;
  outportb(port, 0x00);
  EXPECT_EQ(inportb(port), 0xFF);
  EXPECT_FALSE(line.Activated());
}

INSTANTIATE_TEST_SUITE_P(Ports, UnwiredPortTest,
                         ::testing::Values(UnwiredCase{"Com1Data", 0x3F8}, UnwiredCase{"Com1Scratch", 0x3FF},
                                           UnwiredCase{"Com3Ier", 0x3E9}, UnwiredCase{"Com4Msr", 0x2EE},
                                           UnwiredCase{"JustBelowCom2", 0x2F7}, UnwiredCase{"JustAboveCom2", 0x300},
                                           UnwiredCase{"Printer", 0x378}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, AnUntouchedPortLeavesItsLineAlone) {
  line.Feed("x");
  SafePoint();
  EXPECT_EQ(line.Waiting(), 1);
  EXPECT_FALSE(line.Activated());
}

// Every cause at once, then each cleared by its own access, highest priority first.
TEST_F(UartTest, IirReportsCausesByPriorityAndEachAccessClearsItsOwn) {
  Write(kMcr, kMcrLoopback | kMcrOut2);
  Read(kMsr);  // entering loopback changed the inputs
  Write(kIer, kIerWritable);            // THR is empty: transmitter cause at once
  Write(kData, 'a');                    // looped into RBR
  Write(kData, 'b');                    // overruns 'a'
  Write(kMcr, kMcrLoopback | kMcrOut2 | kMcrRts);  // CTS follows RTS: modem status

  EXPECT_EQ(Read(kIir), kIirLineStatus);
  EXPECT_EQ(Read(kIir), kIirLineStatus);  // reading IIR does not clear it
  EXPECT_EQ(Read(kLsr), kLsrDataReady | kLsrOverrun | kLsrThre | kLsrTemt);
  EXPECT_EQ(Read(kIir), kIirReceivedData);
  EXPECT_EQ(Read(kData), 'b');
  EXPECT_EQ(Read(kIir), kIirThre);  // reported, and so cleared
  EXPECT_EQ(Read(kIir), kIirModemStatus);
  EXPECT_EQ(Read(kMsr), kMsrDeltaCts | kMsrCts | kMsrDcd);
  EXPECT_EQ(Read(kIir), kIirNonePending);
}

struct EnableCase {
  const char* name;
  uint8_t ier;
  uint8_t iir;
};

class UartEnableTest : public UartTest, public ::testing::WithParamInterface<EnableCase> {};

// The same causes as above, each enabled alone.
TEST_P(UartEnableTest, OnlyEnabledCausesAreReported) {
  Write(kMcr, kMcrLoopback | kMcrOut2);
  Read(kMsr);
  Write(kData, 'a');
  Write(kData, 'b');
  Write(kMcr, kMcrLoopback | kMcrOut2 | kMcrRts);
  Write(kIer, GetParam().ier);
  EXPECT_EQ(Read(kIir), GetParam().iir);
}

INSTANTIATE_TEST_SUITE_P(Causes, UartEnableTest,
                         ::testing::Values(EnableCase{"None", 0, kIirNonePending},
                                           EnableCase{"LineStatus", kIerLineStatus, kIirLineStatus},
                                           EnableCase{"ReceivedData", kIerReceivedData, kIirReceivedData},
                                           EnableCase{"Thre", kIerThre, kIirThre},
                                           EnableCase{"ModemStatus", kIerModemStatus, kIirModemStatus}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, ReceivedBytesWaitInTheLineUntilRbrIsRead) {
  Write(kIer, kIerReceivedData);
  line.Feed("hey");
  for (int i = 0; i < 5; ++i) SafePoint();
  EXPECT_EQ(line.Waiting(), 2);
  EXPECT_EQ(Read(kIir), kIirReceivedData);
  EXPECT_EQ(Read(kLsr), kLsrDataReady | kLsrThre | kLsrTemt);  // no overrun
  std::string got;
  while (Read(kLsr) & kLsrDataReady) got += static_cast<char>(Read(kData));
  EXPECT_EQ(got, "hey");
  EXPECT_EQ(Read(kIir), kIirNonePending);
}

TEST_F(UartTest, ThreRaisedWhenEnabledWhileEmptyAndClearedByIirRead) {
  Write(kIer, kIerThre);
  EXPECT_EQ(Read(kIir), kIirThre);
  EXPECT_EQ(Read(kIir), kIirNonePending);
  Write(kIer, kIerThre);  // already on: no new cause
  EXPECT_EQ(Read(kIir), kIirNonePending);
  Write(kIer, 0);
  Write(kIer, kIerThre);
  EXPECT_EQ(Read(kIir), kIirThre);
}

TEST_F(UartTest, SlowLineHoldsThreOffAndThreReturnsWhenThrEmpties) {
  line.SetSendCapacity(0);
  Write(kIer, kIerThre);
  EXPECT_EQ(Read(kIir), kIirThre);
  Write(kData, 'x');  // straight into the shift register: THR empty again
  EXPECT_EQ(Read(kLsr), kLsrThre);
  EXPECT_EQ(Read(kIir), kIirThre);
  Write(kData, 'y');  // waits in THR behind 'x'
  EXPECT_EQ(Read(kLsr), 0);
  EXPECT_EQ(Read(kIir), kIirNonePending);
  for (int i = 0; i < 5; ++i) SafePoint();
  EXPECT_EQ(line.TakeSent(), "");

  line.SetSendCapacity(MemoryLine::kUnlimited);
  SafePoint();
  EXPECT_EQ(Read(kIir), kIirThre);
  SafePoint();
  EXPECT_EQ(Read(kLsr), kLsrThre | kLsrTemt);
  EXPECT_EQ(line.TakeSent(), "xy");
}

TEST_F(UartTest, EnablingThreWhileThrIsFullRaisesNothing) {
  line.SetSendCapacity(0);
  Write(kData, 'x');
  Write(kData, 'y');
  Write(kIer, kIerThre);
  EXPECT_EQ(Read(kIir), kIirNonePending);
}

struct ModemCase {
  const char* name;
  void (*change)(MemoryLine&);
  uint8_t msr;
};

class UartModemTest : public UartTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(UartModemTest, InputChangesSetDeltasThatTheMsrReadClears) {
  line.SetRi(true);
  Write(kIer, kIerModemStatus);
  Read(kMsr);
  GetParam().change(line);
  SafePoint();
  uint8_t expected = GetParam().msr;
  EXPECT_EQ(Read(kIir), (expected & kMsrDeltas) ? kIirModemStatus : kIirNonePending);
  EXPECT_EQ(Read(kMsr), expected);
  EXPECT_EQ(Read(kMsr), expected & ~kMsrDeltas);
  EXPECT_EQ(Read(kIir), kIirNonePending);
}

constexpr uint8_t kSteady = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;

INSTANTIATE_TEST_SUITE_P(
    Inputs, UartModemTest,
    ::testing::Values(ModemCase{"Nothing", [](MemoryLine&) {}, kSteady},
                      ModemCase{"CtsDrops", [](MemoryLine& l) { l.SetCts(false); }, (kSteady & ~kMsrCts) | kMsrDeltaCts},
                      ModemCase{"DsrDrops", [](MemoryLine& l) { l.SetDsr(false); }, (kSteady & ~kMsrDsr) | kMsrDeltaDsr},
                      ModemCase{"CarrierDrops", [](MemoryLine& l) { l.SetCarrier(false); },
                                (kSteady & ~kMsrDcd) | kMsrDeltaDcd},
                      ModemCase{"RingEnds", [](MemoryLine& l) { l.SetRi(false); }, (kSteady & ~kMsrRi) | kMsrTrailingRi}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, RingStartingSetsNoDelta) {
  Read(kMsr);
  line.SetRi(true);
  SafePoint();
  EXPECT_EQ(Read(kMsr), kMsrCts | kMsrDsr | kMsrRi | kMsrDcd);
}

struct GateCase {
  const char* name;
  uint8_t ier;
  uint8_t mcr;
  bool irq;
};

class UartGateTest : public UartTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UartGateTest, Out2GatesAnEnabledCauseOntoTheIrqLine) {
  Write(kMcr, GetParam().mcr);
  Write(kIer, GetParam().ier);  // THR is empty: the transmitter cause
  EXPECT_EQ(IrqRequested(), GetParam().irq);
  EXPECT_EQ(UartIrqOutput(1), GetParam().irq);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartGateTest,
                         ::testing::Values(GateCase{"Out2Off", kIerThre, kMcrDtr | kMcrRts, false},
                                           GateCase{"Out2On", kIerThre, kMcrOut2, true},
                                           GateCase{"CauseNotEnabled", kIerReceivedData, kMcrOut2, false},
                                           GateCase{"Out1IsNotTheGate", kIerThre, kMcrOut1, false},
                                           // loopback forces the OUT2 pin inactive
                                           GateCase{"Out2InLoopback", kIerThre, kMcrOut2 | kMcrLoopback, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, LeavingLoopbackLetsAPendingCauseReachTheIrqLine) {
  Write(kMcr, kMcrOut2 | kMcrLoopback);
  Write(kIer, kIerThre);
  EXPECT_FALSE(IrqRequested());
  Write(kMcr, kMcrOut2);
  EXPECT_TRUE(IrqRequested());
  Write(kMcr, kMcrOut2 | kMcrLoopback);
  EXPECT_FALSE(UartIrqOutput(1));
  EXPECT_EQ(Read(kIir), kIirThre);  // the cause itself stays, only the pin is cut
}

TEST_F(UartTest, IrqLineDropsWhenTheCauseIsCleared) {
  Write(kMcr, kMcrOut2);
  Write(kIer, kIerThre);
  EXPECT_TRUE(UartIrqOutput(1));
  Read(kIir);
  EXPECT_FALSE(UartIrqOutput(1));
}

// The line a UART is handed at wiring hears each change of its output once, by the
// number it was given, and a UART wired anew lowers the line it held up.
void RecordEdge(void* context, int n, bool level) {
  *static_cast<std::string*>(context) += (level ? "+" : "-") + std::to_string(n);
}

TEST(UartWiringTest, TheLineItWasHandedHearsEachChangeOnce) {
  MachineReset();
  MemoryLine line;
  std::string edges;
  bool activity = false;
  const IrqLine irq{RecordEdge, &edges, 5};
  UartWire(1, &line, irq, ActivitySink{&activity});
  UartWrite(1, kMcr, kMcrOut2);
  UartWrite(1, kIer, kIerThre);  // THR is empty: the transmitter cause at once
  UartWrite(1, kIer, kIerThre);  // nothing changed
  UartRead(1, kIir);             // reporting the cause clears it
  UartWrite(1, kIer, 0);
  UartWrite(1, kIer, kIerThre);
  EXPECT_FALSE(activity) << "no data moved yet";
  UartWire(1, &line, irq, ActivitySink{&activity});
  EXPECT_EQ(edges, "+5-5+5-5");
  UartWrite(1, kData, 'x');
  EXPECT_TRUE(activity) << "a byte written to THR is work the machine must not sleep through";
  MachineReset();
}

struct LoopInputCase {
  const char* name;
  uint8_t mcr;
  uint8_t inputs;
};

class UartLoopInputTest : public UartTest, public ::testing::WithParamInterface<LoopInputCase> {};

TEST_P(UartLoopInputTest, ModemInputsFollowTheOwnOutputs) {
  Write(kMcr, kMcrLoopback | GetParam().mcr);
  EXPECT_EQ(Read(kMsr) & ~kMsrDeltas, GetParam().inputs);
}

INSTANTIATE_TEST_SUITE_P(Wires, UartLoopInputTest,
                         ::testing::Values(LoopInputCase{"None", 0, 0}, LoopInputCase{"RtsToCts", kMcrRts, kMsrCts},
                                           LoopInputCase{"DtrToDsr", kMcrDtr, kMsrDsr},
                                           LoopInputCase{"Out1ToRi", kMcrOut1, kMsrRi},
                                           LoopInputCase{"Out2ToDcd", kMcrOut2, kMsrDcd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, LoopbackKeepsEverythingOffTheLine) {
  Write(kMcr, kMcrDtr | kMcrRts);
  EXPECT_TRUE(line.Dtr());
  EXPECT_TRUE(line.Rts());
  line.Feed("L");
  Write(kMcr, kMcrLoopback | kMcrDtr | kMcrRts);
  EXPECT_FALSE(line.Dtr());
  EXPECT_FALSE(line.Rts());
  Write(kData, 'Q');
  SafePoint();
  EXPECT_EQ(Read(kData), 'Q');
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(line.Waiting(), 1);  // the receiver does not listen to the line

  Write(kMcr, kMcrDtr | kMcrRts);
  EXPECT_TRUE(line.Dtr());
  SafePoint();
  EXPECT_EQ(Read(kData), 'L');
}

TEST_F(UartTest, BreakBitReachesTheLine) {
  Write(kLcr, kLcrBreak);
  EXPECT_TRUE(line.BreakOn());
  Write(kLcr, 0);
  EXPECT_FALSE(line.BreakOn());
}

TEST_F(UartTest, DivisorLatchSitsBehindDlab) {
  Write(kIer, kIerReceivedData);
  Write(kLcr, kLcrDlab);
  outport(kCom1, 0xE100);  // one 16-bit write: DLL then DLM
  EXPECT_EQ(Read(kData), 0x00);
  EXPECT_EQ(Read(kIer), 0xE1);
  Write(kData, 0x30);
  EXPECT_EQ(Read(kData), 0x30);
  EXPECT_EQ(line.FormatCalls(), 0);  // not told while the latch is open
  Write(kLcr, 0x03);
  EXPECT_EQ(Read(kIer), kIerReceivedData);
  EXPECT_EQ(line.TakeSent(), "");  // the latch writes were not data
  EXPECT_EQ(line.Divisor(), 0xE130);
  EXPECT_EQ(line.Lcr(), 0x03);
  EXPECT_EQ(line.FormatCalls(), 1);
  Write(kLcr, 0x03);
  EXPECT_EQ(line.FormatCalls(), 1);  // unchanged: not told again
}

TEST_F(UartTest, ReceivedBytesArriveInOrderHoweverTheyAreFed) {
  Write(kIer, kIerReceivedData);
  const std::string text = "0123456789";
  for (bool whole : {true, false}) {
    std::string got;
    if (whole) line.Feed(text);
    for (size_t i = 0; got.size() < text.size() && i < 3 * text.size(); ++i) {
      if (!whole && i < text.size()) line.Feed(text.substr(i, 1));
      if (Read(kIir) == kIirReceivedData) got += static_cast<char>(Read(kData));
    }
    EXPECT_EQ(got, text) << (whole ? "whole" : "byte by byte");
  }
}

}  // namespace
