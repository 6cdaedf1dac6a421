#pragma once
// Brings the emulated PC and the door kit back to the state the program starts in, as
// its start-up order does, with time virtual so that pauses cost nothing. For the tests
// of the door kit and the game, which link those layers.
#include <string>

#include "doorkit/startup.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/timer.h"

inline void ResetDoorKit() {
  RuntimeResetForTests();  // a halt in one test must not reach the next
  MachineReset();
  TimerUseVirtualClock(true);
  KeyboardReset();
  KeyboardAssumePresent(true);  // the tests' keys are typed into the buffer
  DoorKitStartup();
}

// The characters of a console row from column from to column to, as bytes.
inline std::string ConsoleText(int row, int from, int to) {
  std::string s;
  for (int col = from; col <= to; ++col) s += static_cast<char>(ConCellAt(col, row).ch);
  return s;
}
