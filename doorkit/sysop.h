#pragma once
// The sysop's keys on the local keyboard, taken by the door kit before the program sees a
// key: F1 the help row (on the console only), F10 and Alt-C the chat, Alt-H hang up, Up
// and Down five minutes more or less. A caller's bytes are never sysop keys.
#include <cstdint>

// F10 or Alt-C.
bool IsChatKey(uint8_t scan);
// Acts on F1, Alt-H, Up and Down (the keys that work everywhere, in the chat too); false,
// with nothing done, for any other scan code. Once the call is ending they do nothing.
bool DoorSysopKey(uint8_t scan);
// At a prompt's wait, after a local 0: takes the scan code that follows when it is a sysop
// key, the chat keys included, and acts on it. False leaves the scan code waiting.
bool DoorTakeSysopKey();
// The chat away from the game's board: the screen kept, the chat, the screen painted back.
void DoorChat();
// Start-up: no help row; from now on the key input and the chat hand the sysop's keys
// here. Tests call it before each case.
void DoorSysopStartup();
