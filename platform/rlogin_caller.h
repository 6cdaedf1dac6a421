#pragma once
// Who an RLogin line's handshake says the caller is, so that the door can fill its drop
// information from it. The names are the client's word: nothing in the protocol proves them.
#include <cstdint>

#include "platform/text.h"

struct RloginCaller {
  Text clientUser;
  // The client user read as a door server's "[TAG]name": the system tag, upper-cased
  // (empty when there is none), and the name after it.
  Text tag;
  Text name;
  Text serverUser;
  Text terminalType;  // as given, without the speed
  uint32_t speed = 0;  // bits per second after the terminal type's '/'; 0 when none is given
};

// True when the line behind COM n (1-4) speaks RLogin, so that its caller names himself.
bool MachineRloginLine(int com);

// True, with *out filled, once the line behind COM n (1-4) is an RLogin line whose
// handshake was read and answered; false for any other line, or before that.
bool MachineRloginCaller(int com, RloginCaller* out);
