#pragma once
// The DOS runtime's program services: the command line, the exit-handler chain, Halt and
// the runtime error report.
#include "platform/text.h"

// Start-up of the runtime library: keeps the command line, catches SIGTERM, SIGHUP and
// SIGINT (each ends the program through the exit-handler chain at the next safe point,
// exit code 0), reads the settings file, powers the emulated PC on and starts its host
// side (the COM ports wired from the settings, the console's view). Called first in main.
void RuntimeStartup(int argc, char** argv);

int ParamCount();
Text ParamStr(int i);  // 1 = the first argument; empty beyond ParamCount()

// True when descriptor fd is open and was open when the program started, so that a BBS
// may have handed it over; the door's own descriptors (its signal pipe, its lines) never
// count. Before RuntimeStartup (tests that wire lines themselves) every open one counts.
bool RuntimeInherited(int fd);

// The exit-handler chain. Halt sets the current handler to none and calls it, as long as
// there is one; a handler that installed itself over another puts that one back, so the
// whole chain runs.
using ExitHandler = void (*)();
ExitHandler GetExitHandler();
void SetExitHandler(ExitHandler handler);
int ExitCode();  // the code Halt was called with, for handlers
// True from the moment Halt begins.
bool RuntimeEnding();
// True once a signal asked the program to end, or Halt began. Signals interrupt host calls
// (no SA_RESTART), so a wait that makes a call that may block (a lock, an open) sees EINTR
// and checks this; every wait through a safe point (Delay, key and drain waits, CpuRelax)
// starts the exit chain at once by itself.
bool RuntimeEndRequested();
// The signal that first asked the program to end ("SIGTERM", "SIGHUP", "SIGINT"), or
// nullptr when none did.
const char* RuntimeEndSignalName();

// Ends the program: runs the chain, then every host source's Shutdown (terminal restored,
// notices written to standard error when no view shows them), then exits with code.
// A Halt made while the chain runs (a handler's own end, or a signal during its wait)
// does not start over: it goes on with the rest of the chain and ends with the first code.
[[noreturn]] void Halt(int code);
// The code of every end the program chooses; an input or output error ends with its DOS
// error number instead.
constexpr int kExitNormal = 0;
// Writes "Runtime error N at PLACE." to the console as a notice and halts with N.
[[noreturn]] void RunError(int code, const char* place);

// Tests: make Halt throw HaltSignal instead of ending the process (the chain still runs).
struct HaltSignal {
  int code;
};
void RuntimeThrowOnHalt(bool on);
// Tests: back to before the first Halt (no handler, exit code 0, not ending, no signal
// pending). The throw-on-halt setting is kept.
void RuntimeResetForTests();
