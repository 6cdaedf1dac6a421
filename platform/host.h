#pragma once
// The host side as the emulated PC's core sees it. The core (devices, console grid,
// runtime) is one library and the host side (terminal view, serial-line backends,
// telnet, wiring) another; the core calls the host only through this header, so no core
// file needs curses, sockets or termios. The host side in turn meets the core as sources
// that the machine polls and sleeps on.
#include <poll.h>

#include <cstdint>

// Something on the host side that the emulation polls at safe points and sleeps on
// when idle: the console's terminal view, a serial line, the signal pipe.
class HostSource {
 public:
  virtual ~HostSource() = default;
  // Non-blocking host work: read what is ready, write what is pending.
  virtual void Pump() = 0;
  // Descriptors to sleep on when idle, with the events wanted now. Returns how many.
  virtual int PollFds(pollfd* out, int max) = 0;
  // Monotonic nanoseconds by which Pump must run again, or 0 for none.
  virtual int64_t DueNs() { return 0; }
  // True for a source whose descriptors only carry signals (the runtime's pipe): they
  // end a sleep but never bring the work a wait is waiting for.
  virtual bool CarriesOnlySignals() const { return false; }
  // Called when the machine is about to sleep, after every source was pumped and the
  // devices had nothing more to do: work that must not sit between a caller's key and
  // its echo (the view's redraw) is done here.
  virtual void BeforeSleep() {}
  // After a sleep's poll (not one a signal cut short): the descriptors PollFds gave, each
  // with what the poll found on it, so that a source reads only where something waits.
  virtual void Polled(const pollfd* fds, int count) { (void)fds, (void)count; }
  // Called once at the program's end, after the exit-handler chain: flush and restore.
  virtual void Shutdown() {}
};

// The host side's start-up, after the machine's power-on: wires each COM port from
// TESSIV_COM1 ... TESSIV_COM4 (unset: stdio), then starts the console's view from
// TESSIV_CONSOLE. The runtime's start-up calls it; a second call starts over (the lines
// closed and wired again, an open view closed).
void HostStartup();

// True while the view draws on the terminal that standard error is: a line written there
// would scribble over the sysop's console.
bool TerminalViewOnStderr();

// True when a terminal shows the console and gives its keys, or will once the console
// changes: a local call has a keyboard. False with TESSIV_CONSOLE=none, no terminal, one
// that cannot be opened, or one that hung up.
bool TerminalViewPresent();

// SIGHUP: every line drops DCD, as a hung-up modem would, and its unsent bytes.
void HostLinesHangup();

// True when the line behind COM com could not be brought up when the program first
// used the port (a bridge that did not answer): the port then has no UART.
bool HostLineFailed(int com);

// True when standard error is the caller's line: the same file as the standard I/O line
// that serves the call (COM1 until the drop file has said which port, if any, it uses).
bool HostStderrIsCallersLine();
