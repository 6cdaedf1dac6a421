#pragma once
// The prompts and names that the menu, the game and the score table share, and the
// program's end of a call.
#include <cstdint>

#include "doorkit/call.h"
#include "platform/text.h"

// The board screen: drawn when play begins and again after a chat.
constexpr const char* kPlayScreen = "TESSIVP.ANS";

// Where the game's messages and prompts stand.
constexpr int16_t kMessageColumn = 31;
constexpr int16_t kMessageRow = 22;

// Start-up: no key owed. Tests call it before each case.
void PromptsStartup();

// The prompts' wait: one key from either side. A sysop's key without a character comes as
// 0 and then its scan code; a chat key opens the chat, and the screen comes back after it.
// At the end of the call it does not return.
uint8_t PromptKey();

// Keys from read, upper-cased (letters a-z only), until one that accepted takes; that key.
uint8_t ReadUpperKeyUntil(uint8_t (*read)(), bool (*accepted)(uint8_t key));

// The game's messages at column 31 of row 22: the message in its colour (a beep first
// when asked), then "Press A Key" in grey; one key, then both are erased on both sides.
void ShowMessageAndWait(int16_t foreground, bool beep, const Text& message);
// The two halves of it, for work that must be done before the key is awaited: the message
// and the prompt, which give the count of characters written; then the key and the erasure.
int16_t ShowMessage(int16_t foreground, bool beep, const Text& message);
void WaitAndErase(int16_t written);

// "Press Any Key" at column 33 of row 23, then one key. Ends the instructions and the
// score table.
void PressAnyKey();

// Ends the call for its reason: its message on row 24 and a short pause, the farewell,
// exit code 0.
[[noreturn]] void EndCall(CallEndReason reason);
// The farewell screen, the line back to the BBS, the status line taken off.
void ShowFarewell();
// "Now Returning You To" the BBS, centred on the cursor's row, and an empty line.
void WriteReturningLine();
