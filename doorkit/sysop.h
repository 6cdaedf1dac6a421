#pragma once
// The sysop's chat away from the game's board, opened at a prompt by F10 or Alt-C.
// The sysop's other keys act in the call's wait (doorkit/call.h).

// The screen kept, the chat, the screen painted back.
void DoorChat();
