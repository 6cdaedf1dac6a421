#pragma once
// How the program's clocks count: milliseconds for the door's waits, nanoseconds for the machine's.
#include <cstdint>

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = kNsPerMs * kMsPerSecond;
