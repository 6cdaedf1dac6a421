#pragma once
// The prompts and names that the menu, the game and the score table share.
#include <cstdint>

#include "platform/text.h"

// The board screen: drawn when play begins and again after a chat.
constexpr const char* kPlayScreen = "TESSIVP.ANS";

// Where the game's messages and prompts stand.
constexpr int16_t kMessageColumn = 31;
constexpr int16_t kMessageRow = 22;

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
