#pragma once
// For the targets that play a script at the machine's pumps: whether the program is still
// taking the caller's bytes. A step after caller bytes waits until they are all taken, so
// that the keyboard (which the door looks at first) cannot starve them; but a program that
// waits for a key takes none meanwhile, and the script must then go on or both would wait
// for ever. A run of pumps with bytes waiting and none taken is such a wait: a program
// that takes bytes takes several between two pumps.
#include <cstdint>

#include "serial/comdrv.h"
#include "tests/support/memory_line.h"

class CallerBytesWatch {
 public:
  explicit CallerBytesWatch(MemoryLine& line) : line_(line) {}

  // True while the caller's bytes wait and the program is taking them: the script waits.
  bool BeingTaken() {
    if (!line_.HasByte() && ComRxRing().count == 0) {
      stalledPumps_ = 0;
      return false;
    }
    const uint16_t taken = ComRxRing().tail;  // moves with every byte the program takes
    stalledPumps_ = taken == lastTaken_ ? stalledPumps_ + 1 : 0;
    lastTaken_ = taken;
    return stalledPumps_ < kStalledPumps;
  }

 private:
  static constexpr int kStalledPumps = 16;

  MemoryLine& line_;
  uint16_t lastTaken_ = 0;
  int stalledPumps_ = 0;
};
