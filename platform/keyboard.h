#pragma once
// The local PC keyboard, as the BIOS gives it: a key with a character gives its code; a key
// without one (function, cursor and editing keys) gives 0 and then its scan code.
#include <cstdint>

#include "platform/ascii.h"

// Character codes the program tests for.
constexpr uint8_t kKeyNone = 0;  // first code of an extended key
constexpr uint8_t kKeyBackspace = kBackspace;
constexpr uint8_t kKeyTab = kTab;
constexpr uint8_t kKeyLineFeed = kLineFeed;
constexpr uint8_t kKeyEnter = kCarriageReturn;
constexpr uint8_t kKeyCtrlX = 24;
constexpr uint8_t kKeyEsc = kEscape;

// Scan codes of extended keys (the second code).
constexpr uint8_t kScanCtrl2 = 3;  // Ctrl-2 (NUL): the BIOS gives 0, 3
// Alt with a letter, Alt-A ... Alt-Z in the alphabet's order; Alt-1 .. Alt-9 are 120-128,
// Alt-0 is 129.
constexpr uint8_t kScanAltLetters[] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                       49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr uint8_t kScanAltC = kScanAltLetters['c' - 'a'];
constexpr uint8_t kScanAltH = kScanAltLetters['h' - 'a'];
constexpr uint8_t kScanAlt1 = 120;
constexpr uint8_t kScanAlt0 = 129;
constexpr uint8_t kScanF1 = 59;  // F1-F10 are 59-68
constexpr uint8_t kScanF10 = 68;
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPgUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPgDn = 81;
constexpr uint8_t kScanIns = 82;
constexpr uint8_t kScanDel = 83;
constexpr uint8_t kScanShiftF1 = 84;  // Shift-F1 - Shift-F10 are 84-93
constexpr uint8_t kScanShiftF3 = 86;
constexpr uint8_t kScanF11 = 133;
constexpr uint8_t kScanF12 = 134;

// True when a key waits, including the scan code still owed for an extended key. Never
// waits itself; a safe point.
bool LocalKeyPressed();
// True when a keyboard is there to type on: the sysop's view, shown or about to be. A
// local call without one would wait for ever on a key that cannot come.
bool LocalKeyboardPresent();
// Waits for a key (at safe points) and returns its code; an extended key returns 0 and
// holds its scan code back for the next call.
uint8_t LocalReadKey();
// The code LocalReadKey would return next, left waiting, as the BIOS's look at the buffer
// does; false when none waits. After an extended key's 0 it is the scan code. Never waits.
bool LocalPeekKey(uint8_t& code);

// The keyboard buffer's input side: the host view and tests put keys here. A full buffer
// drops the key, as the BIOS does. A character 0 is stored as the BIOS stores it, 0 and 3.
void KeyboardPushChar(uint8_t ch);
void KeyboardPushExtended(uint8_t scan);
// How many codes the buffer can still take. A view that has more keys to give (a paste)
// leaves them with its terminal until there is room, so that none is dropped.
int KeyboardRoom();
// Empties the buffer; tests call it before each case.
void KeyboardReset();
// Tests: a keyboard is there without a view (tests type into the buffer). KeyboardReset
// leaves the question to the view again.
void KeyboardAssumePresent(bool on);
