// TESSIV_COMn values as a BBS's start script may set them, read before any line is opened.
// A value is refused with a reason, or read as a line whose numbers are in range and whose
// address lies in the value; written back in its plain form ("KIND,OPTION..."), it reads
// as the same line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/host/line_setting.h"

namespace {

constexpr int kMaxTcpPort = 65535;
// By LineProtocol.
constexpr const char* kProtocolOptions[] = {",raw", ",telnet", ",rlogin"};

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

std::string Address(const LineSetting& s) {
  const std::string host(s.host);
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The plain form of a line setting.
std::string Written(const LineSetting& s) {
  std::string value;
  switch (s.kind) {
    case LineKind::kNone: value = "none"; break;
    case LineKind::kStdio: value = "stdio"; break;
    case LineKind::kFd: value = "fd:" + std::to_string(s.fd); break;
    case LineKind::kTcp:
      value = "tcp:" + (s.host.empty() ? "" : Address(s) + ":") + std::to_string(s.port);
      break;
    case LineKind::kConnect: value = "connect:" + Address(s) + ":" + std::to_string(s.port); break;
  }
  if (s.protocolGiven) value += kProtocolOptions[static_cast<int>(s.protocol)];
  if (s.charset == LineCharset::kUtf8) value += ",utf8";
  if (s.charset == LineCharset::kCp437) value += ",cp437";
  if (s.colors == LineColors::kPc) value += ",pccolors";
  if (s.colors == LineColors::kBbs) value += ",bbscolors";
  return value;
}

bool Same(const LineSetting& a, const LineSetting& b) {
  return a.kind == b.kind && a.fd == b.fd && a.host == b.host && a.port == b.port &&
         a.protocolGiven == b.protocolGiven && (!a.protocolGiven || a.protocol == b.protocol) &&
         a.charset == b.charset && a.colors == b.colors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  LineSetting setting;
  const char* why = ParseLineSetting(value, &setting);
  if (why != nullptr) {
    FuzzCheck(*why != '\0', "a refused value says why");
    return 0;
  }
  FuzzCheck(Within(setting.host, value), "the address is part of the value");
  switch (setting.kind) {
    case LineKind::kFd: FuzzCheck(setting.fd >= 0, "a descriptor number is not negative"); break;
    case LineKind::kTcp:
      FuzzCheck(setting.port >= 0 && setting.port <= kMaxTcpPort, "a listening port is 0-65535");
      break;
    case LineKind::kConnect:
      FuzzCheck(!setting.host.empty() && setting.port >= 1 && setting.port <= kMaxTcpPort,
                "a connection has a host and a port 1-65535");
      break;
    default: break;
  }
  // A host holding a comma or an unbalanced bracket is the value's own business; the
  // plain form is only checked where it can be written.
  if (setting.host.find_first_of(",[]") != std::string_view::npos) return 0;
  const std::string written = Written(setting);
  LineSetting again;
  FuzzCheck(ParseLineSetting(written, &again) == nullptr, "the plain form is a value");
  FuzzCheck(Same(setting, again), "the plain form reads as the same line");
  return 0;
}
