#pragma once
// The sysop's view: the console grid drawn on a host terminal with ncursesw, and the keys
// typed on that terminal put into the keyboard buffer as PC key codes.
#include "platform/host.h"  // TerminalViewStartup

class HostSource;

// The view as a host source, so that tests can pump it directly.
HostSource& TerminalViewSource();
