#pragma once
// Output to both sides: the local console and, unless localMode, the caller through
// ComPutChar. Colour, cursor positioning and clearing to the end of a line exist only
// while ansiEnabled is set.
#include <cstdint>

#include "platform/text.h"

constexpr uint8_t kColorUnknown = 255;  // lastForeground/lastBackground: nothing sent yet
constexpr uint8_t kRemoteStateOff = 255;
constexpr uint8_t kRemoteStateOn = 1;

using PauseHook = void (*)();

struct DoorOutputState {
  uint8_t lastForeground;
  uint8_t lastBackground;
  uint8_t blinkState;
  uint8_t boldState;
  uint8_t lineCounter;
  uint8_t pageLength;
  PauseHook pauseHook;
};

void DoorInit();
void DoorWrite(const Text& text);
void DoorWriteLn(const Text& text);
void DoorColor(int16_t foreground, int16_t background);
Text BuildColorSequence(int16_t foreground, int16_t background);
void DoorGotoXY(int16_t column, int16_t row);
void DoorClearScreen();
void DoorClearEol();
void DoorEraseBack(int16_t count);
void DoorBeep(bool alsoLocal);
void DoorPause();

// A screen file makes the remote's colours unknown: the next DoorColor sends its sequence.
void DoorForgetColor();
const DoorOutputState& DoorOutput();
