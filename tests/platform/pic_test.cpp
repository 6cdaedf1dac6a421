/*
 * The tests drive an interrupt controller through its two ports and through the level of its
 * request lines, then read back its request, service and mask registers. A rising level sets a
 * request bit, PicAcknowledge moves that request into service, and an end-of-interrupt command
 * takes it out again. PicPendingIrq combines the three registers into the one line that may
 * interrupt now, or -1. The controller's state is global, so the fixture resets it before each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pic8259.h"

namespace {

constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;

constexpr uint8_t Bit(int irq) { return static_cast<uint8_t>(1u << irq); }

// Puts each line of bits in service, as if it had been taken, and lowers it again.
void PutInService(uint8_t bits) {
  for (int irq = kPicLineCount - 1; irq >= 0; --irq) {
    if (!(bits & Bit(irq))) continue;
    PicSetLine(irq, true);
    PicAcknowledge(irq);
    // Lowering the line lets a later Request for it make a new rising edge; left high, it would
    // request nothing.
    PicSetLine(irq, false);
  }
}

void Request(uint8_t bits) {
  for (int irq = 0; irq < kPicLineCount; ++irq) {
    if (bits & Bit(irq)) PicSetLine(irq, true);
  }
}

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override { PicReset(); }
};

TEST_F(PicTest, PowersOnMaskedWithNothingRequested) {
  EXPECT_EQ(PicRead(kPicPortData), 0xFF);
  EXPECT_EQ(PicRead(kPicPortCommand), 0x00);  // IRR
  EXPECT_EQ(PicIsr(), 0x00);
  Request(Bit(4));
  EXPECT_EQ(PicIrr(), Bit(4));
  // The request is recorded, but the power-on mask 0xFF holds it back.
  EXPECT_EQ(PicPendingIrq(), -1);
}

TEST_F(PicTest, MaskRegisterReadsBackAndGatesDelivery) {
  Request(Bit(3) | Bit(4));
  PicWrite(kPicPortData, static_cast<uint8_t>(~Bit(4)));
  EXPECT_EQ(PicRead(kPicPortData), static_cast<uint8_t>(~Bit(4)));
  EXPECT_EQ(PicPendingIrq(), 4);  // IRQ3 is higher but masked
  PicWrite(kPicPortData, 0x00);
  EXPECT_EQ(PicPendingIrq(), 3);
}

struct PriorityCase {
  const char* name;
  uint8_t inService;
  uint8_t requests;
  int pending;
};

class PicPriorityTest : public PicTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(PicPriorityTest, DeliversHighestRequestAboveEveryLineInService) {
  const PriorityCase& c = GetParam();
  PicWrite(kPicPortData, 0x00);
  // Must come before Request. PutInService lowers the lines it touches and uses up their requests,
  // so the other order would lose a request on a line that is also in service.
  PutInService(c.inService);
  Request(c.requests);
  EXPECT_EQ(PicPendingIrq(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PicPriorityTest,
    ::testing::Values(PriorityCase{"Nothing", 0, 0, -1}, PriorityCase{"LowestNumberWins", 0, Bit(4) | Bit(3) | Bit(7), 3},
                      PriorityCase{"SameLineInServiceBlocks", Bit(4), Bit(4), -1},
                      PriorityCase{"LowerPriorityWaitsForHigherInService", Bit(3), Bit(4), -1},
                      PriorityCase{"HigherPriorityNests", Bit(4), Bit(3), 3},
                      PriorityCase{"OnlyTheHighestInServiceCounts", Bit(2) | Bit(6), Bit(1) | Bit(4), 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeStep {
  bool level;
  bool acknowledge;  // the CPU takes the request after the level is set
  uint8_t irrAfter;
};

struct EdgeCase {
  const char* name;
  std::vector<EdgeStep> steps;
};

class PicEdgeTest : public PicTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PicEdgeTest, RequestsOnRisingEdgesOnly) {
  PicWrite(kPicPortData, 0x00);
  int step = 0;
  for (const EdgeStep& s : GetParam().steps) {
    PicSetLine(4, s.level);
    if (s.acknowledge) {
      ASSERT_EQ(PicPendingIrq(), 4) << "step " << step;
      PicAcknowledge(4);
      PicWrite(kPicPortCommand, kNonSpecificEoi);
    }
    EXPECT_EQ(PicIrr(), s.irrAfter) << "step " << step;
    ++step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PicEdgeTest,
    ::testing::Values(EdgeCase{"RiseRequests", {{true, false, Bit(4)}}},
                      EdgeCase{"StayingHighAfterServiceRequestsNoMore",
                               {{true, true, 0}, {true, false, 0}, {true, false, 0}}},
                      EdgeCase{"DropAndRiseRequestsAgain", {{true, true, 0}, {false, false, 0}, {true, false, Bit(4)}}},
                      EdgeCase{"DropBeforeServiceWithdraws", {{true, false, Bit(4)}, {false, false, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PicTest, NonSpecificEoiEndsTheHighestPriorityInService) {
  PutInService(Bit(3) | Bit(4));
  PicWrite(kPicPortCommand, kNonSpecificEoi);
  EXPECT_EQ(PicIsr(), Bit(4));
  PicWrite(kPicPortCommand, kNonSpecificEoi);
  EXPECT_EQ(PicIsr(), 0);
  PicWrite(kPicPortCommand, kNonSpecificEoi);  // nothing in service: harmless
  EXPECT_EQ(PicIsr(), 0);
}

TEST_F(PicTest, Ocw3SelectsWhichRegisterTheCommandPortReads) {
  // The two registers get different bits, so each read shows which one was selected. The first
  // read comes before any selection and returns the requests.
  PutInService(Bit(4));
  Request(Bit(3));
  EXPECT_EQ(PicRead(kPicPortCommand), Bit(3));
  PicWrite(kPicPortCommand, kReadIsr);
  EXPECT_EQ(PicRead(kPicPortCommand), Bit(4));
  PicWrite(kPicPortCommand, kReadIrr);
  EXPECT_EQ(PicRead(kPicPortCommand), Bit(3));
}

TEST_F(PicTest, InitialisationWordsAreNotTakenForTheMask) {
  Request(Bit(4));
  // The single-chip bit means no ICW3 follows, so exactly two data-port writes are consumed before
  // the port is the mask again.
  PicWrite(kPicPortCommand, 0x13);  // ICW1: edge, single chip, ICW4 follows
  EXPECT_EQ(PicIrr(), 0);           // forgotten: a new rising edge is needed
  PicWrite(kPicPortData, 0x08);     // ICW2: vectors 8-15
  PicWrite(kPicPortData, 0x01);     // ICW4: 8086 mode
  // Initialisation cleared the mask from its power-on 0xFF. Had 0x08 or 0x01 been taken for a
  // mask, it would read back here.
  EXPECT_EQ(PicRead(kPicPortData), 0x00);
  PicWrite(kPicPortData, 0xEF);
  EXPECT_EQ(PicRead(kPicPortData), 0xEF);
  EXPECT_EQ(PicVectorOf(4), 0x0C);
  EXPECT_EQ(PicPendingIrq(), -1);  // line 4 is still high from before
}

TEST_F(PicTest, CascadeInitialisationTakesIcw3AndMovesTheVectorBase) {
  PicWrite(kPicPortCommand, 0x11);  // ICW1: cascade, ICW4 follows
  PicWrite(kPicPortData, 0x70);     // ICW2
  PicWrite(kPicPortData, 0x04);     // ICW3
  PicWrite(kPicPortData, 0x01);     // ICW4
  // This is the first mask write, after three consumed words. If ICW3 were not expected, 0x01
  // would have become the mask; if one word more were, 0xFE would be swallowed.
  PicWrite(kPicPortData, 0xFE);
  EXPECT_EQ(PicRead(kPicPortData), 0xFE);
  EXPECT_EQ(PicVectorOf(3), 0x73);
}

}  // namespace
