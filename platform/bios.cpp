// The BIOS data area: the bytes of it that programs read, made from the host's state.
#include "platform/bios.h"

#include <time.h>

#include "platform/machine.h"

namespace {

constexpr int64_t kMsPerDay = 24 * 60 * 60 * 1000;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kNsPerMs = 1000000;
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

// The timer ticks since local midnight, as the BIOS counts them at 18.2065 Hz.
uint32_t TicksSinceMidnight() {
  if (state.fixedTicks >= 0) return static_cast<uint32_t>(state.fixedTicks);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int64_t secondOfDay = local.tm_hour * kSecondsPerHour + local.tm_min * kSecondsPerMinute + local.tm_sec;
  int64_t msOfDay = secondOfDay * kMsPerSecond + now.tv_nsec / kNsPerMs;
  int64_t ticks = msOfDay * kBiosTicksPerDay / kMsPerDay;
  // A leap second would count past the day's last tick.
  return static_cast<uint32_t>(ticks < kBiosTicksPerDay ? ticks : kBiosTicksPerDay - 1);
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
  SafePoint();
  if (segment != kBiosDataSegment) return 0;
  uint32_t ticks = TicksSinceMidnight();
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
