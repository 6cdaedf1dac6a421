#pragma once
// The host side as the emulated PC's core sees it. The core (devices, console grid,
// runtime) is one library and the host side (terminal view, serial-line backends,
// telnet, wiring) another; the core calls the host only through this header, so no core
// file needs curses, sockets or termios.

// Reads TESSIV_COM1 ... TESSIV_COM4 (unset: stdio) and wires each port. The runtime's
// start-up calls it.
void MachineWireFromEnvironment();

// Reads TESSIV_CONSOLE (`tty`: the terminal on standard I/O; `none`; or a terminal
// device's path; unset: the terminal on standard I/O when standard input and output are
// terminals and no COM line uses them) and registers the view with the machine. The
// terminal is taken only at the first redraw of a changed console, never once the program
// is ending. The runtime's start-up calls it, after the wiring; a second call closes an
// open view first.
void TerminalViewStartup();

// SIGHUP: the lines on standard I/O drop DCD, as a hung-up modem would.
void HostLinesHangup();
