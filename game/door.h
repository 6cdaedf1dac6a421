#pragma once
// The program body: start-up wait, command line, title, status line, main menu,
// instructions; the farewell is the prompts' (game/prompts.h), the status line the door
// kit's (doorkit/statusline.h).
#include <cstdint>

#include "platform/text.h"

void DiskMotorWait();
void GetDropFileName();
void RunDoor();
void ShowInstructions();
// A remote caller without ANSI: a plain message that the game needs it, and the
// farewell's line.
void ShowNeedsAnsi();

// Start-up: no drop-file path, quitFlag clear. Tests call it before each case.
void DoorMainStartup();
// The game's modules in their fixed order, after the door kit's start-up; the exit hook
// of the top ten then runs before the serial driver's.
void GameStartup();
