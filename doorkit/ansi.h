#pragma once
// The local ANSI interpreter: every byte of an ANSI stream is queued to the caller
// unchanged and rendered on the local console.
#include <cstdint>
#include <span>

constexpr int kAnsiMaxParams = 10;

enum AnsiStateNumber : uint8_t {
  kAnsiGround = 0,
  kAnsiEscape = 1,
  kAnsiCsiEntry = 2,
  kAnsiCsiParam = 3,
  kAnsiCsiAfterValue = 4,
  kAnsiCsiQuoted = 5,
  kAnsiCsiNumber = 6,
  kAnsiMusicSkip = 7,
};

struct AnsiInterpreter {
  uint8_t state;
  uint16_t params[kAnsiMaxParams + 1];  // params[1..10]
  uint16_t paramIndex;
  uint8_t quoteChar;
  bool reverseVideo;
  uint16_t savedCol;
  uint16_t savedRow;
};

void AnsiFeed(uint8_t b);
// The same as AnsiFeed on each byte in turn; runs of text and whole sequences at once.
void AnsiFeedBytes(std::span<const uint8_t> bytes);
// The console side of a control byte or the space in the stream: bell (heard only in
// local mode; the caller's terminal rings its own), erasing backspace, tab; the rest shown.
void DoorLocalControl(uint8_t b);
void AnsiReset();
void ClearRegion(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);

// Program start: every field 0. Tests call it before each case.
void AnsiStartup();
const AnsiInterpreter& AnsiState();
