#pragma once
// A call handed over by a door server's RLogin client, started without a drop file: the
// handshake says who the caller is and what his terminal is, the door's settings what a
// call is given.

// True when COM1 is wired to an RLogin line, so that the door may start without a drop file.
bool RloginCallWired();

// Opens COM1 for a remote call, waits for the handshake and fills DropInfo from it: the
// alias (name@TAG when a system tag leads the client user), ANSI unless the terminal type
// is "dumb", user number 0, the handshake's speed, the minutes a call is given
// (TESSIV_RLOGIN_MINUTES, default 60) and the BBS name set up for the tag
// (TESSIV_RLOGIN_BBS_<TAG>, else the tag). False when the call ended first: the port did
// not open, or the handshake was refused or hung up on.
bool OpenRloginCall();
