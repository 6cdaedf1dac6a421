#pragma once
// A remote caller playing the code-breaking game through a DoorProcess: guesses typed on
// the caller's line, markers read back from the caller's screen.
#include <functional>
#include <string>

#include "tests/support/door_process.h"
#include "tests/support/vterm_screen.h"

// Plays the game that the board on the caller's screen shows until the code is found (the
// solver needs at most five guesses). True once "Congratulations!" is on the screen;
// false when a guess's markers did not come within stepMs.
bool WinTheGame(DoorProcess& door, int stepMs = 5000);

// The same on any caller's screen: type sends keys on his line, and waitUntil reads it until
// its condition holds or its milliseconds pass.
using TypeKeys = std::function<void(const std::string&)>;
using WaitUntil = std::function<bool(const std::function<bool()>&, int)>;
bool WinTheGame(VtScreen& screen, const TypeKeys& type, const WaitUntil& waitUntil, int stepMs = 5000);
