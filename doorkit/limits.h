#pragma once
// The caller's clocks on this call: the time left from the drop file, counted down from the
// start of the call, and the idle limit, TESSIV_IDLE seconds without a key from a remote
// caller. Both stand still while paused (the sysop's chat). A minute before either ends
// the call its warning is due. The clocks draw nothing: they say what is due and when.
#include <cstdint>

// What the clocks have due now. A warning is due once; an end stays due.
enum class LimitDue : uint8_t { kNone, kTimeWarning, kIdleWarning, kTimeUp, kIdleEnd };

// No call under way: no limits. Tests call it before each case.
void DoorLimitsStartup();
// Starts the clocks: the time left from dropInfo.secondsLeft (0, or a day and more, the
// BBSes' "unlimited": no limit); the idle limit from TESSIV_IDLE in seconds (default 300,
// 0 off; a local call has none); TESSIV_CLOCK_SPEED makes both run that many times as
// fast, for trying them out.
void DoorLimitsBegin();
// The call is ending: the clocks stop for good and nothing is due any more.
void DoorLimitsStop();

// A key from either side: the idle clock starts again.
void DoorNoteKey();
// Both clocks stand still while paused; the idle clock starts again after.
void DoorPauseLimits(bool paused);
// What is due now; a warning counts as given once it is returned.
LimitDue DoorLimitDue();
// The ending due now, warned or not (a stalled send cannot show a warning): the time is up,
// or no key came for the idle limit and the minute of its warning.
LimitDue DoorLimitEndDue();
// The machine's clock (TimerNowMs) at the next moment something changes: a warning or an
// end is due, or the minutes left go down by one; 0 for none.
uint64_t DoorLimitsNextChangeMs();
// The idle limit on the machine's clock in ms (0: none), for a caller who takes no output.
uint64_t DoorIdleLimitMs();

bool DoorTimeLimited();
// The minutes left, rounded up; -1 without a time limit.
int32_t DoorMinutesLeft();
// The sysop gives or takes minutes (never below none left, never up to a day). A time
// warning given comes again when the end is again a minute away.
void DoorAddMinutes(int32_t minutes);
