// The emulated machine's COM wiring, from TESSIV_COM1 ... TESSIV_COM4. A port whose
// variable is unset is on standard I/O, so a BBS that runs doors that way needs nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/host.h"
#include "platform/host/charset_line.h"
#include "platform/host/lines.h"
#include "platform/machine.h"

namespace {

constexpr int kComPorts = 4;
constexpr int kMaxTcpPort = 65535;
constexpr int kMaxAddress = 255;
constexpr int kMaxPortDigits = 5;
constexpr const char* kDefaultListenAddress = "127.0.0.1";
constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTcpPrefix = "tcp:";
constexpr std::string_view kConnectPrefix = "connect:";

using PortLine = std::variant<std::monostate, StdioLine, DescriptorLine, TcpListenLine, ConnectLine>;

struct Wiring {
  PortLine lines[kComPorts];
  CharsetLine charsets[kComPorts];  // between each line and its UART
  int stdioCom = 0;  // the port on standard I/O, 0 for none
};
Wiring wiring;

SerialLine* LineOf(PortLine& port) {
  return std::visit(
      [](auto& line) -> SerialLine* {
        if constexpr (std::is_same_v<std::decay_t<decltype(line)>, std::monostate>) {
          return nullptr;
        } else {
          return &line;
        }
      },
      port);
}

// "TESSIV_COM2: cannot use "tcp:x": bad port" on standard error.
void Complain(int com, const char* verb, std::string_view value, const char* why) {
  char message[512];
  int n = std::snprintf(message, sizeof message, "TESSIV_COM%d: cannot %s \"%.*s\": %s\n", com, verb,
                        static_cast<int>(value.size()), value.data(), why);
  if (n <= 0) return;
  size_t length = static_cast<size_t>(n) < sizeof message ? static_cast<size_t>(n) : sizeof message - 1;
  ssize_t written = write(STDERR_FILENO, message, length);
  (void)written;
}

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
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    out->host = text.substr(1, close - 1);
    out->port = text.substr(close + 2);
    return true;
  }
  size_t colon = text.rfind(':');
  out->host = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  out->port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  return true;
}

struct Setting {
  std::string_view kind;  // the value without its options
  bool protocolGiven = false;
  LineProtocol protocol = LineProtocol::kRaw;
  LineCharset charset = LineCharset::kDetect;
};

struct LineOption {
  std::string_view name;
  bool isProtocol;
  LineProtocol protocol;
  LineCharset charset;
};
constexpr LineOption kLineOptions[] = {
    {"telnet", true, LineProtocol::kTelnet, LineCharset::kDetect},
    {"raw", true, LineProtocol::kRaw, LineCharset::kDetect},
    {"utf8", false, LineProtocol::kRaw, LineCharset::kUtf8},
    {"cp437", false, LineProtocol::kRaw, LineCharset::kCp437},
};

bool TakeOption(std::string_view name, Setting* out) {
  for (const LineOption& option : kLineOptions) {
    if (option.name != name) continue;
    if (option.isProtocol) {
      out->protocolGiven = true;
      out->protocol = option.protocol;
    } else {
      out->charset = option.charset;
    }
    return true;
  }
  return false;
}

// "KIND,OPTION,OPTION...": the options in any order, a later one overriding its kind.
bool ParseOptions(std::string_view value, Setting* out) {
  size_t comma = value.find(',');
  out->kind = value.substr(0, comma);
  while (comma != std::string_view::npos) {
    size_t next = value.find(',', comma + 1);
    std::string_view option = value.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
    if (!TakeOption(option, out)) return false;
    comma = next;
  }
  return true;
}

DescriptorLine* BuildStdio(int com, std::string_view value, bool explicitlySet) {
  if (wiring.stdioCom != 0) {
    // Every unset port defaults to stdio; only the first one gets it.
    if (explicitlySet) Complain(com, "use", value, "another port is already on standard I/O");
    return nullptr;
  }
  wiring.stdioCom = com;
  return &wiring.lines[com - 1].emplace<StdioLine>();
}

DescriptorLine* BuildFd(int com, std::string_view value, std::string_view number) {
  int fd = 0;
  if (!ParseNumber(number, std::numeric_limits<int>::max(), &fd)) {
    Complain(com, "use", value, "fd: needs a descriptor number");
    return nullptr;
  }
  if (fcntl(fd, F_GETFD) < 0) {
    Complain(com, "use", value, std::strerror(errno));
    return nullptr;
  }
  auto& line = wiring.lines[com - 1].emplace<DescriptorLine>();
  line.Attach(fd, fd, false);
  return &line;
}

DescriptorLine* BuildListener(int com, std::string_view value, std::string_view where) {
  HostPort at;
  int port = 0;
  if (!SplitHostPort(where, &at) || !ParseNumber(at.port, kMaxTcpPort, &port)) {
    Complain(com, "use", value, "tcp: needs PORT or ADDR:PORT");
    return nullptr;
  }
  char address[kMaxAddress + 1];
  if (at.host.size() > static_cast<size_t>(kMaxAddress)) {
    Complain(com, "use", value, "address too long");
    return nullptr;
  }
  at.host.copy(address, at.host.size());
  address[at.host.size()] = '\0';
  char portText[kMaxPortDigits + 1];
  std::snprintf(portText, sizeof portText, "%d", port);

  auto& line = wiring.lines[com - 1].emplace<TcpListenLine>();
  const char* why = line.Listen(at.host.empty() ? kDefaultListenAddress : address, portText);
  if (why != nullptr) {
    Complain(com, "listen on", value, why);
    wiring.lines[com - 1].emplace<std::monostate>();
    return nullptr;
  }
  return &line;
}

DescriptorLine* BuildConnect(int com, std::string_view value, std::string_view where) {
  HostPort at;
  int port = 0;
  if (!SplitHostPort(where, &at) || at.host.empty() || !ParseNumber(at.port, kMaxTcpPort, &port) ||
      port == 0) {
    Complain(com, "use", value, "connect: needs HOST:PORT");
    return nullptr;
  }
  auto& line = wiring.lines[com - 1].emplace<ConnectLine>();
  const char* why = line.SetPeer(at.host, at.port);
  if (why != nullptr) {
    Complain(com, "use", value, why);
    wiring.lines[com - 1].emplace<std::monostate>();
    return nullptr;
  }
  return &line;
}

DescriptorLine* Build(int com, std::string_view value, bool explicitlySet, LineCharset* charset) {
  Setting setting;
  if (!ParseOptions(value, &setting)) {
    Complain(com, "use", value, "the options must be ,telnet or ,raw and ,utf8 or ,cp437");
    return nullptr;
  }
  *charset = setting.charset;
  std::string_view kind = setting.kind;
  DescriptorLine* line = nullptr;
  if (kind == "none") {
    return nullptr;
  } else if (kind == "stdio") {
    line = BuildStdio(com, value, explicitlySet);
  } else if (kind.starts_with(kFdPrefix)) {
    line = BuildFd(com, value, kind.substr(kFdPrefix.size()));
  } else if (kind.starts_with(kTcpPrefix)) {
    line = BuildListener(com, value, kind.substr(kTcpPrefix.size()));
  } else if (kind.starts_with(kConnectPrefix)) {
    line = BuildConnect(com, value, kind.substr(kConnectPrefix.size()));
  } else {
    Complain(com, "use", value,
             "expected stdio, fd:N, tcp:PORT, tcp:ADDR:PORT, connect:HOST:PORT or none, "
             "then ,telnet or ,raw and ,utf8 or ,cp437 if wanted");
  }
  if (line != nullptr && setting.protocolGiven) line->SetProtocol(setting.protocol);
  return line;
}

}  // namespace

void MachineWireFromEnvironment() {
  HostLinesReset();
  for (int com = 1; com <= kComPorts; ++com) {
    char name[] = "TESSIV_COM0";
    name[sizeof name - 2] = static_cast<char>('0' + com);
    const char* value = std::getenv(name);
    LineCharset charset = LineCharset::kDetect;
    DescriptorLine* line = Build(com, value != nullptr ? value : "stdio", value != nullptr, &charset);
    if (line == nullptr) continue;
    wiring.charsets[com - 1].Wrap(line, charset);
    MachineWireCom(com, &wiring.charsets[com - 1]);
  }
}

void HostLinesReset() {
  for (int com = 1; com <= kComPorts; ++com) {
    PortLine& port = wiring.lines[com - 1];
    if (LineOf(port) != nullptr) MachineWireCom(com, nullptr);
    port.emplace<std::monostate>();
  }
  wiring.stdioCom = 0;
}

void HostLinesHangup() {
  if (wiring.stdioCom == 0) return;
  std::get<StdioLine>(wiring.lines[wiring.stdioCom - 1]).Hangup();
}

bool HostStdioLineActive() {
  return wiring.stdioCom != 0 && LineOf(wiring.lines[wiring.stdioCom - 1])->Active();
}

SerialLine* HostLine(int com) {
  if (com < 1 || com > kComPorts) return nullptr;
  return LineOf(wiring.lines[com - 1]);
}

int HostLineListenPort(int com) {
  if (com < 1 || com > kComPorts) return 0;
  const auto* line = std::get_if<TcpListenLine>(&wiring.lines[com - 1]);
  return line != nullptr ? line->Port() : 0;
}

LineCharset HostLineCharset(int com) {
  if (com < 1 || com > kComPorts || LineOf(wiring.lines[com - 1]) == nullptr) return LineCharset::kDetect;
  return wiring.charsets[com - 1].Charset();
}
