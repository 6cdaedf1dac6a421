#pragma once
// The sysop's view: the console grid drawn on a host terminal with ncursesw, and the keys
// typed on that terminal put into the keyboard buffer as PC key codes.
#include "platform/host.h"  // HostSource, and the view's questions the core asks

// HostStartup's view: reads TESSIV_CONSOLE (`tty`: the terminal on standard I/O; `none`; or
// a terminal device's path; unset: the terminal on standard I/O when standard input and
// output are terminals and no COM line uses them) and registers the view with the machine.
// The terminal is taken only at the first redraw of a changed console, never once the
// program is ending. A second call closes an open view first.
void TerminalViewStartup();

// The view as a host source, so that tests can pump it directly.
HostSource& TerminalViewSource();
