#pragma once
// The BIOS data area at segment 0x40 (reads are safe points).
#include <cstdint>

constexpr uint16_t kBiosDataSegment = 0x40;
constexpr uint16_t kBiosMotorStatus = 0x3F;  // diskette motor status byte
constexpr uint16_t kBiosTimerLow = 0x6C;     // tick count since midnight, low word
constexpr uint16_t kBiosTimerHigh = 0x6E;    // high word
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

uint8_t peekb(uint16_t segment, uint16_t offset);
uint16_t peek(uint16_t segment, uint16_t offset);  // little-endian word

// The 32-bit tick count since midnight, read as a real-mode program must: one word at a
// time, the high word again after the low one, so that a carry between the two reads is
// not taken for a jump of 65536 ticks.
uint32_t BiosTicks();

// Tests: the motor status byte (0 unless set) and a fixed tick count (negative: the clock).
void BiosSetMotorStatus(uint8_t value);
void BiosSetTicks(int64_t ticks);
// Back to power-on: motor status 0, ticks from the clock. Tests call it before each case.
void BiosStartup();
