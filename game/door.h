#pragma once
// The program body: start-up wait, command line, title, status line, main menu,
// instructions and farewell.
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
