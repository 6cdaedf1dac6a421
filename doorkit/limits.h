#pragma once
// The caller's time on this call and the idle limit. The time left from the drop file
// counts down from the start of the call; a remote caller who types nothing for
// TESSIV_IDLE seconds counts as gone. Both clocks stop while the sysop chats. A minute
// before either ends the call the caller gets a one-line warning on row 24, which the
// screens leave free, put back at his next key; the end is a short message, the farewell
// and exit code 0, as at the sysop's hang-up.
#include <cstdint>

#include "platform/text.h"

constexpr int kExitCallEnded = 0;

// The status line's field for the minutes left, right-aligned before "F10 To Chat".
constexpr int16_t kTimeLeftFirstColumn = 55;
constexpr int16_t kTimeLeftLastColumn = 67;

// No call under way: no limits, no farewell; from now on the key input's waits call the
// watch and the key note below. Tests call it before each case.
void DoorLimitsStartup();
// Starts the call's clocks: the time left from dropInfo.secondsLeft (0, or a day and more,
// the BBSes' "unlimited": no limit); the idle limit from TESSIV_IDLE in seconds (default
// 300, 0 off; a local call has none); TESSIV_CLOCK_SPEED makes both run that many times
// as fast, for trying them out. farewell is shown at every end the limits make.
using FarewellHook = void (*)();
void DoorLimitsBegin(FarewellHook farewell);
// The call is ending (the farewell is under way): the clocks stop for good, the status
// line's field is no longer drawn and the sysop's keys do nothing.
void DoorLimitsStop();
bool DoorCallEnding();

// Made at each pass of every wait for a key: warns, or ends the call, when a limit is due,
// and keeps the field up to date. Between passes the machine sleeps until the next one.
void DoorWatchLimits();
// A key from either side: the idle clock starts again and a warning is taken away.
void DoorNoteKey();
// The sysop's chat: both clocks stand still while paused.
void DoorPauseLimits(bool paused);

bool DoorTimeLimited();
// The minutes left, rounded up; -1 without a time limit.
int32_t DoorMinutesLeft();
// The sysop gives or takes minutes (never below none left, never up to a day).
void DoorAddMinutes(int32_t minutes);

// The status line is up: its field shows the minutes left from now on.
void DoorShowTimeLeft();
// Something else stands on the status line (the sysop's help row): the field waits.
void DoorCoverStatusLine(bool covered);

// Ends the call: the message on the warning row (a line of its own without ANSI), a short
// pause, the farewell, exit code 0.
[[noreturn]] void DoorEndCall(const Text& message);
