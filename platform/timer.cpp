// Timer, speaker, date and the random-number generator (xoshiro256**, seeded through
// splitmix64).
#include "platform/timer.h"

#include <time.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/time_units.h"

namespace {

constexpr int kQueueCapacity = 64;
constexpr uint64_t kStartupSeed = 0x5445535349560001;  // any fixed value: runs repeat until seeded
constexpr int kTmYearBase = 1900;

struct TimerState {
  unsigned speakerHz = 0;
  bool virtualClock = false;
  uint64_t virtualElapsedMs = 0;
  uint64_t alarmMs = 0;
  uint64_t generator[4] = {};
  uint32_t queue[kQueueCapacity] = {};
  int queueLength = 0;
  int queuePos = 0;
};

constexpr uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

constexpr void SeedGenerator(TimerState& timer, uint64_t seed) {
  for (uint64_t& word : timer.generator) word = SplitMix64(seed);
}

constexpr TimerState StartupState() {
  TimerState timer;
  SeedGenerator(timer, kStartupSeed);
  return timer;
}

// Seeded at load, so that Random works before anything seeds it (an all-zero state never moves).
constinit TimerState state = StartupState();

uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t NextRandom() {
  uint64_t* s = state.generator;
  uint64_t result = RotateLeft(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = RotateLeft(s[3], 45);
  return result;
}

int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

uint64_t MonotonicMs() { return static_cast<uint64_t>(MachineNowNs() / kNsPerMs); }

// The alarm as a host source: its due time keeps the machine from sleeping past it.
class AlarmSource final : public HostSource {
 public:
  void Pump() override {
    if (state.alarmMs == 0 || MonotonicMs() < state.alarmMs) return;
    state.alarmMs = 0;
    // The ringing is news the program has yet to look at: no sleep before it has.
    MachineNoteActivity();
  }
  int PollFds(pollfd*, int) override { return 0; }
  int64_t DueNs() override { return static_cast<int64_t>(state.alarmMs) * kNsPerMs; }
};

AlarmSource alarmSource;

}  // namespace

void Delay(unsigned ms) {
  if (state.virtualClock) {
    state.virtualElapsedMs += ms;
    SafePoint();
    return;
  }
  MachineWaitUntil(MachineNowNs() + static_cast<int64_t>(ms) * kNsPerMs);
}

void Sound(unsigned hz) { state.speakerHz = hz; }
void NoSound() { state.speakerHz = 0; }
unsigned SpeakerFrequency() { return state.speakerHz; }

DosDate GetDate() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return DosDate{local.tm_year + kTmYearBase, local.tm_mon + 1, local.tm_mday};
}

void Randomize() {
  // The process id keeps two nodes started in the same instant apart.
  auto seed = static_cast<uint64_t>(ClockNs(CLOCK_REALTIME));
  seed ^= static_cast<uint64_t>(ClockNs(CLOCK_MONOTONIC)) << 1;
  seed ^= static_cast<uint64_t>(getpid()) << 40;
  RandomSeed(seed);
}

void RandomSeed(uint64_t seed) { SeedGenerator(state, seed); }

uint32_t Random(uint32_t bound) {
  if (bound == 0) return 0;
  if (state.queuePos < state.queueLength) return state.queue[state.queuePos++] % bound;
  // Draws below the threshold are rejected, so every value below bound is equally likely.
  const uint64_t threshold = (0 - static_cast<uint64_t>(bound)) % bound;
  uint64_t draw;
  do {
    draw = NextRandom();
  } while (draw < threshold);
  return static_cast<uint32_t>(draw % bound);
}

void RandomQueue(const uint32_t* values, int count) {
  state.queueLength = 0;
  state.queuePos = 0;
  for (int i = 0; i < count && i < kQueueCapacity; ++i) state.queue[state.queueLength++] = values[i];
}

void TimerUseVirtualClock(bool on) {
  state.virtualClock = on;
  if (on) state.virtualElapsedMs = 0;
}

uint64_t TimerVirtualElapsedMs() { return state.virtualElapsedMs; }

uint64_t TimerNowMs() { return state.virtualClock ? state.virtualElapsedMs : MonotonicMs(); }

void TimerSetAlarm(uint64_t ms) {
  state.alarmMs = state.virtualClock ? 0 : ms;
  // The machine's reset forgets its sources, so the alarm joins again at each setting.
  if (state.alarmMs != 0) MachineAddSource(&alarmSource);
}

uint64_t TimerAlarm() { return state.alarmMs; }

void TimerStartup() { state = StartupState(); }
