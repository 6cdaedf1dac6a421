#pragma once
// Timer, speaker, clock and the random-number generator.
#include <cstdint>

// Waits ms milliseconds, running safe points (devices and interrupts go on meanwhile).
void Delay(unsigned ms);
// Speaker tone on at hz, and off. The host view may sound the terminal bell for a tone.
void Sound(unsigned hz);
void NoSound();
unsigned SpeakerFrequency();  // 0 when off; for tests

struct DosDate {
  int year;   // four digits
  int month;  // 1-12
  int day;    // 1-31
};
DosDate GetDate();  // today, local time

// Seeds the generator from the clock.
void Randomize();
void RandomSeed(uint64_t seed);
// A uniform integer in 0 .. bound-1 (bound 0 gives 0).
uint32_t Random(uint32_t bound);
// Tests: the next calls of Random return these values (each taken modulo its bound)
// before the generator is drawn again.
void RandomQueue(const uint32_t* values, int count);

// Tests: Delay advances a virtual clock instead of waiting (safe points still run once).
// Turning it on starts the virtual count at 0.
void TimerUseVirtualClock(bool on);
uint64_t TimerVirtualElapsedMs();

// The machine's clock in milliseconds from an arbitrary start: the host's monotonic clock,
// or the virtual clock while tests use it. For the program's own time keeping (limits).
uint64_t TimerNowMs();
// The next moment on that clock at which the program looks at it again: a safe point that
// sleeps wakes by then, so a program waiting for a deadline costs no wake-ups before it.
// One alarm: each call replaces it; 0 clears it. It clears itself once it has rung.
void TimerSetAlarm(uint64_t ms);
uint64_t TimerAlarm();  // the alarm set, 0 for none; for tests

// Back to power-on: speaker off, real clock, no alarm, nothing queued, the generator at its fixed
// start-up seed. Tests call it before each case.
void TimerStartup();
