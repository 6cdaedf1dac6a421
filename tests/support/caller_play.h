#pragma once
// A remote caller playing the code-breaking game through a DoorProcess: guesses typed on
// the caller's line, markers read back from the caller's screen.
#include "tests/support/door_process.h"

// Plays the game that the board on the caller's screen shows until the code is found (the
// solver needs at most five guesses). True once "Congratulations!" is on the screen;
// false when a guess's markers did not come within stepMs.
bool WinTheGame(DoorProcess& door, int stepMs = 5000);
