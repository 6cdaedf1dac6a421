#pragma once
// What the platform can say about the line behind a COM port, for the door's log.
#include "platform/text.h"

// "stdio", "fd 5", "tcp 127.0.0.1:2323", "connect bbs:2000", with ", telnet" when the line
// speaks it and the character set sent (", cp437" or ", utf8"); "none" when nothing is wired.
Text LineDescription(int com);
