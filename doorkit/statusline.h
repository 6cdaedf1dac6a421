#pragma once
// Rows 24 and 25. Row 25 is the sysop's alone: the status line (who is on, the line, the
// minutes left, "F10 To Chat") and F1's help row over it. Row 24, which the screens leave
// free, carries a limit's warning and the end-of-call message to both sides.
#include <cstdint>

#include "doorkit/call.h"

// No status line, help row or warning. Tests call it before each case.
void StatusStartup();
// What the call's wait changes on row 25.
CallScreen StatusCallScreen();

// Row 25 in black on grey; from then on the console's window is rows 1-24.
void DrawStatusLine();
// The minutes left, once the status line is up and no help row covers it; a time warning
// goes once the sysop's minutes put the end more than a minute away.
void StatusShowTimeLeft();
void StatusToggleHelp();

// What an event means for row 24: a warning due is shown, a key takes it away.
void StatusFollow(const CallEvent& event);
// The end's message on row 24 (a line of its own without ANSI).
void StatusShowEndMessage(CallEndReason reason);
// The status line goes, so that the BBS gets its screen back whole; the window is the whole
// screen again and the cursor stays.
void StatusTakeOff();
