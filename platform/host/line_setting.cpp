/*
 * Turns a line's setting text into a LineSetting without opening anything. The text is cut at its
 * commas: the options are matched against a table and stored first, then the leading kind is
 * matched by word or prefix, and its remainder goes to a parser of its own. Each step returns
 * nullptr or a fixed message, and the kind is set only once its parser has accepted everything.
 */
#include "platform/host/line_setting.h"

#include <charconv>
#include <limits>

namespace {

constexpr int kMaxTcpPort = 65535;
constexpr size_t kMaxAddress = 255;
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTcpPrefix = "tcp:";
constexpr std::string_view kConnectPrefix = "connect:";
constexpr const char* kOptionsWanted =
    "the options must be ,telnet, ,raw or ,rlogin, ,utf8 or ,cp437 and ,pccolors or ,bbscolors";

// The whole text must be the number: "23x" stops early and is refused, as are a minus sign's
// negative result and a value too big for int. A number over the limit is refused too, but has by
// then been written to *value.
bool ParseNumber(std::string_view digits, int limit, int* value) {
  if (digits.empty()) return false;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, *value);
  return error == std::errc() && stop == end && *value >= 0 && *value <= limit;
}

struct HostPort {
  std::string_view host;  // empty when not given; brackets of an IPv6 address removed
  std::string_view port;
};

// "PORT", "HOST:PORT" or "[V6ADDRESS]:PORT".
bool SplitHostPort(std::string_view text, HostPort* out) {
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:23" the "]:" is at 4, so the host is the 3 characters from 1 and the port starts
    // at 6. The colons inside the brackets are never taken for the separator.
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    out->host = text.substr(1, close - 1);
    out->port = text.substr(close + 2);
    return true;
  }
  // Without a colon the whole text is the port, and the host stays empty.
  size_t colon = text.rfind(':');
  out->host = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  out->port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  return true;
}

enum class OptionKind { kProtocol, kCharset, kColors };

struct LineOption {
  std::string_view name;
  OptionKind kind;
  LineProtocol protocol = LineProtocol::kRaw;
  LineCharset charset = LineCharset::kDetect;
  LineColors colors = LineColors::kByCharset;
};
// Each row fills the member its kind selects; the values before it are only there to reach it by
// position.
constexpr LineOption kLineOptions[] = {
    {"telnet", OptionKind::kProtocol, LineProtocol::kTelnet},
    {"raw", OptionKind::kProtocol, LineProtocol::kRaw},
    {"rlogin", OptionKind::kProtocol, LineProtocol::kRlogin},
    {"utf8", OptionKind::kCharset, LineProtocol::kRaw, LineCharset::kUtf8},
    {"cp437", OptionKind::kCharset, LineProtocol::kRaw, LineCharset::kCp437},
    {"pccolors", OptionKind::kColors, LineProtocol::kRaw, LineCharset::kDetect, LineColors::kPc},
    {"bbscolors", OptionKind::kColors, LineProtocol::kRaw, LineCharset::kDetect, LineColors::kBbs},
};

bool TakeOption(std::string_view name, LineSetting* out) {
  for (const LineOption& option : kLineOptions) {
    if (option.name != name) continue;
    switch (option.kind) {
      case OptionKind::kProtocol:
        // Tells a written ",raw" from the default, which is also kRaw.
        out->protocolGiven = true;
        out->protocol = option.protocol;
        break;
      case OptionKind::kCharset: out->charset = option.charset; break;
      case OptionKind::kColors: out->colors = option.colors; break;
    }
    return true;
  }
  return false;
}

// The options after the kind; returns the kind.
bool TakeOptions(std::string_view value, std::string_view* kind, LineSetting* out) {
  size_t comma = value.find(',');
  *kind = value.substr(0, comma);
  // In "tcp:23,raw,utf8" the commas are at 6 and 10, so the first option is 3 characters from 7. A
  // trailing comma yields an empty option, which matches no row and is refused.
  while (comma != std::string_view::npos) {
    size_t next = value.find(',', comma + 1);
    std::string_view option = value.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
    if (!TakeOption(option, out)) return false;
    comma = next;
  }
  return true;
}

const char* ParseFd(std::string_view number, LineSetting* out) {
  if (!ParseNumber(number, std::numeric_limits<int>::max(), &out->fd)) return "fd: needs a descriptor number";
  out->kind = LineKind::kFd;
  return nullptr;
}

const char* ParseListener(std::string_view where, LineSetting* out) {
  HostPort at;
  if (!SplitHostPort(where, &at) || !ParseNumber(at.port, kMaxTcpPort, &out->port)) {
    return "tcp: needs PORT or ADDR:PORT";
  }
  if (at.host.size() > kMaxAddress) return "address too long";
  out->host = at.host;
  out->kind = LineKind::kTcp;
  return nullptr;
}

const char* ParseConnect(std::string_view where, LineSetting* out) {
  HostPort at;
  // Unlike a listener, an outgoing call needs a host and a port other than 0.
  if (!SplitHostPort(where, &at) || at.host.empty() || !ParseNumber(at.port, kMaxTcpPort, &out->port) ||
      out->port == 0) {
    return "connect: needs HOST:PORT";
  }
  out->host = at.host;
  out->kind = LineKind::kConnect;
  return nullptr;
}

}  // namespace

// The host is a view into value, so the caller must keep that text alive as long as the setting is
// used.
const char* ParseLineSetting(std::string_view value, LineSetting* out) {
  *out = LineSetting{};
  std::string_view kind;
  if (!TakeOptions(value, &kind, out)) return kOptionsWanted;
  if (kind == "none") return nullptr;
  if (kind == "stdio") {
    out->kind = LineKind::kStdio;
    return nullptr;
  }
  if (kind.starts_with(kFdPrefix)) return ParseFd(kind.substr(kFdPrefix.size()), out);
  if (kind.starts_with(kTcpPrefix)) return ParseListener(kind.substr(kTcpPrefix.size()), out);
  if (kind.starts_with(kConnectPrefix)) return ParseConnect(kind.substr(kConnectPrefix.size()), out);
  return "expected stdio, fd:N, tcp:PORT, tcp:ADDR:PORT, connect:HOST:PORT or none, "
         "then ,telnet, ,raw or ,rlogin, ,utf8 or ,cp437 and ,pccolors or ,bbscolors if wanted";
}
