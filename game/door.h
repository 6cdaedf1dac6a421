#pragma once
// The program body: start-up wait, command line, title, status line, main menu,
// instructions and farewell.
#include <cstdint>

#include "platform/text.h"

// Set by PlayGame when the player answers N to the play-again question.
extern bool quitFlag;

void DiskMotorWait();
void GetDropFileName();
void RunDoor();
void ShowTitle();
void DrawStatusLine();
void ShowInstructions();
void ShowFarewell();

// The drop-file path from the command line, upper-cased by RunDoor.
const Text& DropPath();

// Start-up: no drop-file path, quitFlag clear. Tests call it before each case.
void DoorMainStartup();

// A key upper-cased, letters a-z only.
uint8_t UpperKey(uint8_t key);

// Where the game's messages and prompts stand.
constexpr int16_t kMessageColumn = 31;
constexpr int16_t kMessageRow = 22;

// The game's messages at column 31 of row 22: the message in its colour (a beep first
// when asked), then "Press A Key" in grey; one key, then both are erased on both sides.
void ShowMessageAndWait(int16_t foreground, bool beep, const Text& message);
