#include "platform/timer.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/bios.h"
#include "platform/machine.h"
#include "tests/support/ticking_clock.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    TimerStartup();
    BiosStartup();
  }
  void TearDown() override { TimerStartup(); }
};

TEST_F(TimerTest, VirtualClockAddsEveryDelayAndStartsAtZero) {
  TimerUseVirtualClock(true);
  Delay(500);
  Delay(0);
  Delay(250);
  EXPECT_EQ(TimerVirtualElapsedMs(), 750u);
  TimerUseVirtualClock(true);
  EXPECT_EQ(TimerVirtualElapsedMs(), 0u);
}

TEST_F(TimerTest, SpeakerKeepsTheToneUntilNoSound) {
  EXPECT_EQ(SpeakerFrequency(), 0u);
  Sound(440);
  EXPECT_EQ(SpeakerFrequency(), 440u);
  NoSound();
  EXPECT_EQ(SpeakerFrequency(), 0u);
}

// The alarm is a wake-up: a program that waits for it sleeps until then instead of
// spinning, and the alarm clears itself once it has rung.
TEST_F(TimerTest, AlarmWakesTheMachineAndClearsItself) {
  const uint64_t alarm = TimerNowMs() + 30;
  TimerSetAlarm(alarm);
  EXPECT_EQ(TimerAlarm(), alarm);
  int safePoints = 0;
  while (TimerAlarm() != 0 && safePoints < 1000000) {
    SafePoint();
    ++safePoints;
  }
  EXPECT_GE(TimerNowMs(), alarm);
  EXPECT_LT(safePoints, 100) << "slept until the alarm rather than spinning";
  TimerSetAlarm(TimerNowMs() + 60000);
  TimerSetAlarm(0);
  EXPECT_EQ(TimerAlarm(), 0u);
  TimerUseVirtualClock(true);
  TimerSetAlarm(5);
  EXPECT_EQ(TimerAlarm(), 0u) << "a virtual clock never sleeps";
}

class RandomRangeTest : public TimerTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RandomRangeTest, StaysBelowTheBoundAndReachesBothEnds) {
  const uint32_t bound = GetParam();
  RandomSeed(12345);
  constexpr int kDraws = 20000;
  bool sawZero = false;
  bool sawTop = false;
  for (int i = 0; i < kDraws; ++i) {
    uint32_t value = Random(bound);
    ASSERT_LT(value, bound);
    sawZero = sawZero || value == 0;
    sawTop = sawTop || value == bound - 1;
  }
  if (bound <= 1000) {
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawTop);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, RandomRangeTest,
                         ::testing::Values(1u, 2u, 6u, 7u, 1000u, 0x80000001u, 0xFFFFFFFFu));

TEST_F(TimerTest, BoundZeroGivesZero) { EXPECT_EQ(Random(0), 0u); }

TEST_F(TimerTest, SmallBoundIsUniform) {
  RandomSeed(2024);
  constexpr int kDraws = 60000;
  constexpr uint32_t kColours = 6;
  int counts[kColours] = {};
  for (int i = 0; i < kDraws; ++i) ++counts[Random(kColours)];
  for (int count : counts) EXPECT_NEAR(count, kDraws / kColours, kDraws / kColours / 20);
}

// A bound of three quarters of 2^32: taking 32 random bits modulo it would make the
// lowest third of the values twice as likely as the rest.
TEST_F(TimerTest, LargeBoundHasNoModuloBias) {
  RandomSeed(77);
  constexpr uint32_t kBound = 0xC0000000u;
  constexpr uint32_t kThird = 0x40000000u;
  constexpr int kDraws = 30000;
  int low = 0;
  for (int i = 0; i < kDraws; ++i) low += Random(kBound) < kThird ? 1 : 0;
  EXPECT_NEAR(low, kDraws / 3, kDraws / 30);
}

std::vector<uint32_t> Draws(int n, uint32_t bound) {
  std::vector<uint32_t> values;
  for (int i = 0; i < n; ++i) values.push_back(Random(bound));
  return values;
}

TEST_F(TimerTest, SeedRepeatsTheSequence) {
  RandomSeed(99);
  std::vector<uint32_t> first = Draws(20, 1000000);
  RandomSeed(99);
  EXPECT_EQ(Draws(20, 1000000), first);
  RandomSeed(100);
  EXPECT_NE(Draws(20, 1000000), first);
  Randomize();
  EXPECT_NE(Draws(20, 1000000), first);
}

TEST_F(TimerTest, QueuedValuesComeFirstModuloTheBoundThenTheGenerator) {
  RandomSeed(5);
  std::vector<uint32_t> plain = Draws(3, 6);
  const uint32_t queued[] = {7, 3, 100};
  RandomQueue(queued, 3);
  Randomize();  // seeding leaves the queue alone
  RandomSeed(5);
  EXPECT_EQ(Draws(3, 6), (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(Draws(3, 6), plain);
}

TEST_F(TimerTest, QueueHoldsAtMost64Values) {
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 70; ++i) many.push_back(i);
  RandomQueue(many.data(), static_cast<int>(many.size()));
  EXPECT_EQ(Draws(64, 1000), std::vector<uint32_t>(many.begin(), many.begin() + 64));
  // The 65th draw comes from the generator: replaying the seeded start-up sequence shows it.
  uint32_t next = Random(1000000);
  TimerStartup();
  EXPECT_EQ(Random(1000000), next);
}

TEST_F(TimerTest, StartupEmptiesTheQueueAndSilencesTheSpeaker) {
  const uint32_t queued[] = {999999};
  uint32_t fresh = Random(1000000);
  RandomQueue(queued, 1);
  Sound(880);
  TimerStartup();
  EXPECT_EQ(SpeakerFrequency(), 0u);
  EXPECT_EQ(Random(1000000), fresh);
}

struct BiosCase {
  const char* name;
  uint16_t segment;
  uint16_t offset;
  bool word;
  uint16_t expected;
};

class BiosDataTest : public TimerTest, public ::testing::WithParamInterface<BiosCase> {};

TEST_P(BiosDataTest, ReadsTheSetValues) {
  BiosSetMotorStatus(0x81);
  BiosSetTicks(0x0012ABCD);
  const BiosCase& c = GetParam();
  EXPECT_EQ(c.word ? peek(c.segment, c.offset) : peekb(c.segment, c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, BiosDataTest,
    ::testing::Values(BiosCase{"Motor", kBiosDataSegment, kBiosMotorStatus, false, 0x81},
                      BiosCase{"TimerLowWord", kBiosDataSegment, kBiosTimerLow, true, 0xABCD},
                      BiosCase{"TimerHighWord", kBiosDataSegment, kBiosTimerHigh, true, 0x0012},
                      BiosCase{"TimerByte0", kBiosDataSegment, 0x6C, false, 0xCD},
                      BiosCase{"TimerByte1", kBiosDataSegment, 0x6D, false, 0xAB},
                      BiosCase{"TimerByte2", kBiosDataSegment, 0x6E, false, 0x12},
                      BiosCase{"TimerByte3", kBiosDataSegment, 0x6F, false, 0x00},
                      BiosCase{"WordStraddlingTheTimer", kBiosDataSegment, 0x6B, true, 0xCD00},
                      BiosCase{"OtherOffset", kBiosDataSegment, 0x10, false, 0},
                      BiosCase{"OtherSegment", 0x0000, kBiosMotorStatus, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, MotorStatusIsZeroByDefault) { EXPECT_EQ(peekb(kBiosDataSegment, kBiosMotorStatus), 0); }

TEST_F(TimerTest, TicksFollowTheLocalClockSinceMidnight) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  const double expected = seconds * kBiosTicksPerDay / 86400.0;
  const uint32_t ticks = BiosTicks();
  EXPECT_LT(ticks, kBiosTicksPerDay);
  // A second's ticks either way, for the clock moving on between the two reads.
  EXPECT_NEAR(static_cast<double>(ticks), expected, 40.0);
}

// On a clock that moves at every read, some start puts the carry into the high word
// between BiosTicks' two reads of it.
TEST_F(TimerTest, BiosTicksNeverTakesACarryForAJump) {
  constexpr int64_t kBeforeCarry = 0x0011FFFF;
  constexpr int kReadsBeforeIdle = 8;  // the machine pumps at every safe point from then on
  TickingClock clock(0);
  for (int i = 0; i < kReadsBeforeIdle; ++i) peekb(kBiosDataSegment, kBiosMotorStatus);
  for (int64_t start = kBeforeCarry - 8; start <= kBeforeCarry; ++start) {
    clock.Set(start);
    const uint32_t ticks = BiosTicks();
    EXPECT_GE(ticks, start) << "start " << start;
    EXPECT_LE(ticks, clock.Now()) << "start " << start;
  }
}

}  // namespace
