// The emulated machine's COM wiring, from the settings TESSIV_COM1 ... TESSIV_COM4. A port
// whose setting is unset is on standard I/O, so a BBS that runs doors that way needs nothing.
// The drop file may then move COM1: onto the caller's socket it hands over, or onto the
// line TESSIV_COM0 names for calls it says are local.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/drop_line.h"
#include "platform/host.h"
#include "platform/host/charset_line.h"
#include "platform/host/line_setting.h"
#include "platform/host/lines.h"
#include "platform/host/terminal_view.h"
#include "platform/line_info.h"
#include "platform/log.h"
#include "platform/machine.h"
#include "platform/port_map.h"
#include "platform/runtime.h"
#include "platform/settings.h"

namespace {

constexpr int kLocalLineSetting = 0;  // TESSIV_COM0: the line for calls the drop file calls local
constexpr int kDropLineCom = 1;       // the port a drop file's own line is served on
constexpr int kMaxAddress = 255;
constexpr int kMaxPortDigits = 5;
constexpr const char* kDefaultListenAddress = "127.0.0.1";
constexpr int kCallComUnknown = -1;

// By setting number: the line of calls the drop file calls local, then COM1 ... COM4.
constexpr SettingKey kComSettings[kComPorts + 1] = {
    {"TESSIV_COM0"}, {"TESSIV_COM1"}, {"TESSIV_COM2"}, {"TESSIV_COM3"}, {"TESSIV_COM4"},
};
const SettingTable comSettingTable(kComSettings);

using PortLine = std::variant<std::monostate, StdioLine, DescriptorLine, TcpListenLine, ConnectLine>;

struct Wiring {
  PortLine lines[kComPorts + 1];          // by setting: TESSIV_COM0 ... TESSIV_COM4
  SerialLine* wired[kComPorts + 1] = {};  // by COM port (1-4): the line put behind it
  CharsetLine charsets[kComPorts + 1];    // by COM port: between its line and its UART
  StdioLine* stdio = nullptr;             // the one line on standard I/O
  int callCom = kCallComUnknown;          // the port the drop file's call is on, 0 for none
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

// "TESSIV_COM2: cannot use "tcp:x": bad port" on the log.
void Complain(int setting, const char* verb, std::string_view value, const char* why) {
  SettingComplain(kComSettings[setting], "cannot %s \"%.*s\": %s", verb, static_cast<int>(value.size()), value.data(),
                  why);
}

void ComplainAboutHandle(int32_t handle, const char* why) {
  char message[256];
  std::snprintf(message, sizeof message, "Drop file: cannot use socket handle %d: %s", static_cast<int>(handle), why);
  LogMessage(message);
}

// Puts the line (nullptr: none) behind the port, through the port's character set.
void Wire(int com, SerialLine* line, LineCharset charset, LineColors colors = LineColors::kByCharset) {
  wiring.wired[com] = line;
  if (line == nullptr) {
    MachineWireCom(com, nullptr);
    return;
  }
  wiring.charsets[com].Wrap(line, charset, colors);
  MachineWireCom(com, &wiring.charsets[com]);
}

// Takes the port's line away and drops the setting's line, so that another can be built.
void Release(int com) {
  if (wiring.wired[com] != nullptr) Wire(com, nullptr, LineCharset::kDetect);
  if (LineOf(wiring.lines[com]) == wiring.stdio) wiring.stdio = nullptr;
  wiring.lines[com].emplace<std::monostate>();
}

DescriptorLine* BuildStdio(int com, std::string_view value, bool explicitlySet) {
  if (wiring.stdio != nullptr) {
    // Every unset port defaults to stdio; only the first one gets it.
    if (explicitlySet) Complain(com, "use", value, "another port is already on standard I/O");
    return nullptr;
  }
  wiring.stdio = &wiring.lines[com].emplace<StdioLine>();
  return wiring.stdio;
}

DescriptorLine* AttachDescriptor(int com, int fd) {
  auto& line = wiring.lines[com].emplace<DescriptorLine>();
  line.Attach(fd, fd, false);
  return &line;
}

// nullptr when fd is a descriptor the door was started with; else why it cannot be one.
// A number the door itself opened since (its signal pipe, say) was never handed over.
const char* WhyNotHandedOver(int fd) {
  if (fcntl(fd, F_GETFD) < 0) return std::strerror(errno);
  return RuntimeInherited(fd) ? nullptr : "not open when the door started";
}

bool IsListeningSocket(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// A listening socket handed over (a super-server's, or one a test bound itself) takes its
// caller as tcp: does; anything else is the caller's connection.
DescriptorLine* BuildFd(int com, std::string_view value, int fd) {
  if (const char* why = WhyNotHandedOver(fd)) {
    Complain(com, "use", value, why);
    return nullptr;
  }
  if (IsListeningSocket(fd)) {
    auto& line = wiring.lines[com].emplace<TcpListenLine>();
    line.Adopt(fd);
    return &line;
  }
  return AttachDescriptor(com, fd);
}

DescriptorLine* BuildListener(int com, std::string_view value, const LineSetting& setting) {
  char address[kMaxAddress + 1];
  setting.host.copy(address, setting.host.size());
  address[setting.host.size()] = '\0';
  char portText[kMaxPortDigits + 1];
  std::snprintf(portText, sizeof portText, "%d", setting.port);

  auto& line = wiring.lines[com].emplace<TcpListenLine>();
  const char* why = line.Listen(setting.host.empty() ? kDefaultListenAddress : address, portText);
  if (why != nullptr) {
    Complain(com, "listen on", value, why);
    wiring.lines[com].emplace<std::monostate>();
    return nullptr;
  }
  return &line;
}

DescriptorLine* BuildConnect(int com, std::string_view value, const LineSetting& setting) {
  char portText[kMaxPortDigits + 1];
  std::snprintf(portText, sizeof portText, "%d", setting.port);
  auto& line = wiring.lines[com].emplace<ConnectLine>();
  const char* why = line.SetPeer(setting.host, portText);
  if (why != nullptr) {
    Complain(com, "use", value, why);
    wiring.lines[com].emplace<std::monostate>();
    return nullptr;
  }
  return &line;
}

DescriptorLine* Build(int com, std::string_view value, bool explicitlySet, LineCharset* charset,
                      LineColors* colors) {
  LineSetting setting;
  if (const char* why = ParseLineSetting(value, &setting)) {
    Complain(com, "use", value, why);
    return nullptr;
  }
  *charset = setting.charset;
  *colors = setting.colors;
  DescriptorLine* line = nullptr;
  switch (setting.kind) {
    case LineKind::kNone: return nullptr;
    case LineKind::kStdio: line = BuildStdio(com, value, explicitlySet); break;
    case LineKind::kFd: line = BuildFd(com, value, setting.fd); break;
    case LineKind::kTcp: line = BuildListener(com, value, setting); break;
    case LineKind::kConnect: line = BuildConnect(com, value, setting); break;
  }
  if (line != nullptr && setting.protocolGiven) line->SetProtocol(setting.protocol);
  return line;
}

// A drop file's own line: the caller's socket, with telnet as BBSes speak it.
SerialLine* SocketLine(int32_t handle) {
  if (const char* why = WhyNotHandedOver(handle)) {
    ComplainAboutHandle(handle, why);
    return nullptr;
  }
  DescriptorLine* line = AttachDescriptor(kDropLineCom, handle);
  line->SetProtocol(LineProtocol::kTelnet);
  return line;
}

// The value of TESSIV_COMn, or nullptr when it is unset.
const char* SettingValue(int number) { return SettingText(kComSettings[number]); }

}  // namespace

void HostStartup() {
  MachineWireFromEnvironment();
  TerminalViewStartup();
}

void MachineWireFromEnvironment() {
  HostLinesReset();
  for (int com = 1; com <= kComPorts; ++com) {
    const char* value = SettingValue(com);
    LineCharset charset = LineCharset::kDetect;
    LineColors colors = LineColors::kByCharset;
    DescriptorLine* line = Build(com, value != nullptr ? value : "stdio", value != nullptr, &charset, &colors);
    if (line != nullptr) Wire(com, line, charset, colors);
  }
}

namespace {

uint16_t ChooseDropLine(DropLineKind kind, uint16_t comPort, int32_t handle) {
  if (kind == DropLineKind::kComPort) return comPort;
  if (kind == DropLineKind::kSocket) {
    if (SettingValue(kDropLineCom) != nullptr || handle < 0) return kDropLineCom;
    Release(kDropLineCom);
    if (SerialLine* line = SocketLine(handle)) Wire(kDropLineCom, line, LineCharset::kDetect);
    return kDropLineCom;
  }
  const char* value = SettingValue(kLocalLineSetting);
  if (value == nullptr) return 0;
  Release(kDropLineCom);
  LineCharset charset = LineCharset::kDetect;
  LineColors colors = LineColors::kByCharset;
  if (SerialLine* line = Build(kLocalLineSetting, value, true, &charset, &colors)) {
    Wire(kDropLineCom, line, charset, colors);
  }
  return kDropLineCom;
}

// The line behind COM com, whichever setting built it (TESSIV_COM0's serves COM1), or
// nullptr.
PortLine* PortLineOf(int com) {
  if (com < 1 || com > kComPorts || wiring.wired[com] == nullptr) return nullptr;
  for (PortLine& port : wiring.lines) {
    if (LineOf(port) == wiring.wired[com]) return &port;
  }
  return nullptr;
}

bool SameFile(int a, int b) {
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

uint16_t MachineUseDropLine(DropLineKind kind, uint16_t comPort, int32_t handle) {
  const uint16_t com = ChooseDropLine(kind, comPort, handle);
  wiring.callCom = com;
  return com;
}

void HostLinesReset() {
  for (int com = 1; com <= kComPorts; ++com) {
    if (wiring.wired[com] != nullptr) Wire(com, nullptr, LineCharset::kDetect);
  }
  for (PortLine& port : wiring.lines) port.emplace<std::monostate>();
  wiring.stdio = nullptr;
  wiring.callCom = kCallComUnknown;
}

void HostLinesHangup() {
  for (PortLine& port : wiring.lines) {
    if (auto* line = static_cast<DescriptorLine*>(LineOf(port))) line->Hangup();
  }
}

bool HostStderrIsCallersLine() {
  const int com = wiring.callCom == kCallComUnknown ? kDropLineCom : wiring.callCom;
  if (com < 1 || com > kComPorts || wiring.stdio == nullptr || wiring.wired[com] != wiring.stdio) return false;
  return SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO);
}

bool HostLineFailed(int com) {
  const PortLine* port = PortLineOf(com);
  const auto* line = port != nullptr ? std::get_if<ConnectLine>(port) : nullptr;
  return line != nullptr && line->Failed();
}

bool HostStdioLineActive() { return wiring.stdio != nullptr && wiring.stdio->Active(); }

SerialLine* HostLine(int com) {
  if (com < 1 || com > kComPorts) return nullptr;
  return wiring.wired[com];
}

int HostLineListenPort(int com) {
  if (com < 1 || com > kComPorts) return 0;
  const auto* line = std::get_if<TcpListenLine>(&wiring.lines[com]);
  return line != nullptr ? line->Port() : 0;
}

LineCharset HostLineCharset(int com) {
  if (com < 1 || com > kComPorts || wiring.wired[com] == nullptr) return LineCharset::kDetect;
  return wiring.charsets[com].Charset();
}

namespace {

// The kind and the far end of a line.
void DescribeKind(const PortLine& port, char* out, size_t size) {
  if (std::holds_alternative<StdioLine>(port)) {
    std::snprintf(out, size, "stdio");
  } else if (const auto* listener = std::get_if<TcpListenLine>(&port)) {
    std::snprintf(out, size, "tcp port %d", listener->Port());
  } else if (const auto* bridge = std::get_if<ConnectLine>(&port)) {
    std::snprintf(out, size, "connect %s", bridge->Peer());
  } else if (const auto* descriptor = std::get_if<DescriptorLine>(&port)) {
    std::snprintf(out, size, "fd %d", descriptor->ReadFd());
  } else {
    std::snprintf(out, size, "none");
  }
}

}  // namespace

Text LineDescription(int com) {
  const PortLine* port = PortLineOf(com);
  if (port == nullptr) return Text("none");
  char kind[Text::kCapacity + 1];
  DescribeKind(*port, kind, sizeof kind);
  Text text{std::string_view(kind)};
  if (static_cast<const DescriptorLine*>(wiring.wired[com])->Protocol() == LineProtocol::kTelnet) text += ", telnet";
  const LineCharset charset = wiring.charsets[com].Charset();
  if (charset == LineCharset::kUtf8) text += ", utf8";
  if (charset == LineCharset::kCp437) text += ", cp437";
  return text;
}
