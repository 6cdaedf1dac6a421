// The BIOS data area: the bytes of it that programs read, made from the host's state.
#include "platform/bios.h"

#include <time.h>

#include "platform/machine.h"
#include "platform/time_units.h"

namespace {

constexpr int64_t kMsPerDay = 24 * 60 * 60 * kMsPerSecond;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kBitsPerByte = 8;
constexpr int kBitsPerWord = 16;
constexpr uint8_t kByteMask = 0xFF;
constexpr uint16_t kTimerBytes = 4;  // the 32-bit tick count at kBiosTimerLow

struct BiosState {
  uint8_t motorStatus = 0;
  int64_t fixedTicks = -1;  // negative: from the clock
};

BiosState state;

struct DayTime {
  int64_t msOfDay;
  int64_t ticks;
};

// The timer ticks since local midnight, as the BIOS counts them at 18.2065 Hz, made from
// the host clock at each read: nothing needs to wake to advance them.
DayTime ClockTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int64_t secondOfDay = local.tm_hour * kSecondsPerHour + local.tm_min * kSecondsPerMinute + local.tm_sec;
  int64_t msOfDay = secondOfDay * kMsPerSecond + now.tv_nsec / kNsPerMs;
  return DayTime{msOfDay, msOfDay * kBiosTicksPerDay / kMsPerDay};
}

uint32_t TicksSinceMidnight() {
  if (state.fixedTicks >= 0) return static_cast<uint32_t>(state.fixedTicks);
  const int64_t ticks = ClockTicks().ticks;
  // A leap second would count past the day's last tick.
  return static_cast<uint32_t>(ticks < kBiosTicksPerDay ? ticks : kBiosTicksPerDay - 1);
}

// A program that reads the tick count is watching the clock: an idle machine wakes when
// the count next moves, as the timer interrupt would wake a halted PC.
void WakeAtNextTick() {
  const DayTime now = ClockTicks();
  const int64_t nextTickMs = ((now.ticks + 1) * kMsPerDay + kBiosTicksPerDay - 1) / kBiosTicksPerDay;
  MachineWakeBy(MachineNowNs() + (nextTickMs - now.msOfDay) * kNsPerMs);
}

bool ReadsTimer(uint16_t offset, int bytes) {
  return offset + bytes > kBiosTimerLow && offset < kBiosTimerLow + kTimerBytes;
}

uint8_t DataByte(uint16_t offset, uint32_t ticks) {
  if (offset == kBiosMotorStatus) return state.motorStatus;
  auto index = static_cast<uint16_t>(offset - kBiosTimerLow);
  if (index < kTimerBytes) return static_cast<uint8_t>((ticks >> (index * kBitsPerByte)) & kByteMask);
  return 0;
}

// One read of the data area: a safe point, then one look at the clock for all its bytes,
// so that a word never mixes two tick counts.
uint16_t ReadData(uint16_t segment, uint16_t offset, int bytes) {
  const bool timer = segment == kBiosDataSegment && ReadsTimer(offset, bytes);
  // Named before the safe point, which may sleep: the read is part of a wait on the clock.
  if (timer) WakeAtNextTick();
  SafePoint();
  if (segment != kBiosDataSegment) return 0;
  const uint32_t ticks = timer ? TicksSinceMidnight() : 0;
  uint16_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    auto byte = static_cast<uint16_t>(DataByte(static_cast<uint16_t>(offset + i), ticks));
    value = static_cast<uint16_t>(value | byte << (i * kBitsPerByte));
  }
  return value;
}

}  // namespace

uint8_t peekb(uint16_t segment, uint16_t offset) { return static_cast<uint8_t>(ReadData(segment, offset, 1)); }

uint16_t peek(uint16_t segment, uint16_t offset) { return ReadData(segment, offset, 2); }

uint32_t BiosTicks() {
  uint16_t high = 0;
  uint16_t low = 0;
  do {
    high = peek(kBiosDataSegment, kBiosTimerHigh);
    low = peek(kBiosDataSegment, kBiosTimerLow);
  } while (high != peek(kBiosDataSegment, kBiosTimerHigh));
  return static_cast<uint32_t>(high) << kBitsPerWord | low;
}

void BiosSetMotorStatus(uint8_t value) { state.motorStatus = value; }
void BiosSetTicks(int64_t ticks) { state.fixedTicks = ticks; }
void BiosStartup() { state = BiosState{}; }
