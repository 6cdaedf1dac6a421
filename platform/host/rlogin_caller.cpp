// The caller an RLogin line's handshake named, for the door.
#include "platform/rlogin_caller.h"

#include "platform/host/lines.h"

bool MachineRloginLine(int com) {
  const auto* line = dynamic_cast<const DescriptorLine*>(HostLine(com));
  return line != nullptr && line->Protocol() == LineProtocol::kRlogin;
}

bool MachineRloginCaller(int com, RloginCaller* out) {
  const auto* line = dynamic_cast<const DescriptorLine*>(HostLine(com));
  if (line == nullptr || !line->Rlogin().Answered()) return false;
  *out = line->Rlogin().Caller();
  return true;
}
