#pragma once
// Output to both sides: the local console and, unless localMode, the caller through
// ComPutChar. Colour, cursor positioning and clearing to the end of a line exist only
// while ansiEnabled is set.
#include <cstdint>

#include "platform/console.h"
#include "platform/text.h"

// The caller's rows: the whole screen but its last row, which is the status line's.
constexpr int16_t kCallerRows = kScreenRows - 1;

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

// A caller's terminal of 25 rows would scroll at its row 25 while the console's window ends
// at row 24: with ANSI, the caller's scrolling region follows the window, rows 1-24 from the
// status line on. From then on every end of the program that still has the line gives the
// whole screen back, with plain colours, from the exit chain. A 24-row terminal is
// unchanged by it.
void DoorLimitScrolling();
// Puts the page's line count back: a repaint moves the cursor but writes no new lines.
void DoorSetLineCounter(uint8_t lineCounter);

// A byte a terminal acts on instead of showing it: below 32, and DEL.
bool IsControlByte(uint8_t b);
// A name from outside (the caller's alias, a name in the top ten) as it may be shown.
// Its control bytes (below 32, and 127) would act on the caller's terminal and on the
// console: a clear screen, a title or clipboard write, a cursor move. Each is shown as a
// question mark on both sides; the name itself keeps its bytes.
Text PrintableName(const Text& name);
