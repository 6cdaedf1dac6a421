#pragma once
// The door's log, where a sysop finds what his door did: its messages and one line for
// each call's start, end and win. TESSIV_LOG names the file (unset: TESSIV.LOG in the
// door folder, the working directory; "-": standard error). Each line is one append, with
// a time stamp and the process id, so that nodes writing at once never mix within a line;
// a log past about 1 MB is moved to NAME.OLD (one old copy) and started again. A log that
// cannot be written goes to standard error instead, unless standard error is the caller's
// line: nothing the door writes may reach the caller's screen that way.
#include <string_view>

// Reads TESSIV_LOG, and takes the settings store's messages from then on (those of the
// settings file that waited for it first). The runtime's start-up calls it after the
// settings file is read and before anything else can be logged. forACall: the program was
// started with a command line, so standard error may be the caller's line or lie under
// the sysop's view; without one it is the sysop's shell, whatever else it is.
void LogStartup(bool forACall);
// A message (a line that cannot be used, a notice of the start or the end): the log, and
// standard error too where that is neither the log nor the caller's line.
void LogMessage(std::string_view text);
// A record of the call (its start, its end, a win, a caller awaited): the log only.
void LogEvent(std::string_view text);
// True when standard error may be written: it is not the caller's line, nor the terminal
// the sysop's view draws on.
bool LogStderrFree();

// Tests: the file the log writes to ("-" for standard error).
const char* LogPath();
