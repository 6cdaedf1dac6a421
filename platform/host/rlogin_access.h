#pragma once
// Who an RLogin line serves. RLogin names are not proved, so a door server takes a BBS's
// caller only with the secret of its system tag (the client user's leading "[TAG]"), sent
// as the server user and checked against a salted hash (crypt(3): yescrypt or SHA-512) set
// up as TESSIV_RLOGIN_SECRET_<TAG>. A peer on this host (loopback, or a local socket, pipe
// or pty) is served without one only with TESSIV_RLOGIN_LOOPBACK=1.
#include "platform/rlogin_caller.h"

// Longest system tag, without its brackets.
constexpr int kMaxRloginTag = 16;

// Reads the caller's client user as "[TAG]name" into his tag and name; a client user
// without a well-formed tag is all name.
void RloginSplitClientUser(RloginCaller* caller);

// True when the descriptor's peer is on this host.
bool RloginPeerIsLocal(int fd);

// Returns nullptr when the caller is served, else why not, in one line that names no
// secret (for the client and the log; valid until the next call). A checked secret is
// taken out of the caller's record, so that nothing downstream can show or log it.
const char* RloginAdmit(RloginCaller* caller, bool localPeer);
