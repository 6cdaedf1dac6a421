#pragma once
// A TESSIV_COMn value read as the line it describes, before anything is opened: which
// kind of line, its descriptor, address or port, and its options.
#include <string_view>

#include "platform/host/charset_line.h"
#include "platform/host/lines.h"

enum class LineKind { kNone, kStdio, kFd, kTcp, kConnect };

struct LineSetting {
  LineKind kind = LineKind::kNone;
  int fd = -1;            // kFd
  // kTcp (empty: the default address) and kConnect; a view into the value, without the
  // brackets of an IPv6 address.
  std::string_view host;
  int port = 0;           // kTcp (0: any free port) and kConnect (1-65535)
  bool protocolGiven = false;
  LineProtocol protocol = LineProtocol::kRaw;
  LineCharset charset = LineCharset::kDetect;
  LineColors colors = LineColors::kByCharset;
};

// Reads "KIND,OPTION,..." (the options in any order, a later one overriding its kind).
// Returns nullptr when the value is one, else why not, for the message to the sysop.
const char* ParseLineSetting(std::string_view value, LineSetting* out);
