#pragma once
// Keys from the caller's terminal, as the PC keyboard gives them. A terminal sends a cursor
// or function key as ESC and a few more bytes (ESC [ A, ESC O P, ESC [ 1 5 ~); the sysop's
// keyboard gives 0 and the scan code. The caller's keys are turned into the same, so the
// game, the menu and the chat treat both sides alike. DEL, which most terminals send for
// Backspace, is Backspace.
#include <cstdint>

// Nothing decoded or owed; the door kit's start-up step.
void RemoteKeysStartup();
// True when a key from the caller is ready. A received ESC is decoded here: the rest of
// its sequence is waited for about 0.1 s; an ESC not followed by one is the Escape key,
// and a sequence that is no key is dropped.
bool RemoteKeyWaits();
// Takes the next key (0 when none is ready): a cursor or function key gives 0 and then
// its scan code.
uint8_t RemoteReadKey();
// The next key is the scan code of the caller's extended key whose 0 was just taken.
bool RemoteScanCodeOwed();
