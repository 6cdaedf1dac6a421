#pragma once
// What the door kit tells the platform about the caller's terminal.

// The call on COM n (1-4) is remote and the drop file says the caller has ANSI. When the
// sysop chose no character set for that line, the platform asks the caller's terminal
// which one it shows, leaving nothing of the question on its screen, and returns within
// about a second (a terminal that does not answer is taken for code page 437).
void LineCallerHasAnsi(int com);
