// The emulated machine's COM wiring, from the settings TESSIV_COM1 ... TESSIV_COM4. A port
// whose setting is unset is on standard I/O, so a BBS that runs doors that way needs nothing.
// The drop file may then move COM1: onto the caller's socket it hands over, or onto the
// line TESSIV_COM0 names for calls it says are local.
#include <fcntl.h>
#include <sys/socket.h>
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
#include "platform/machine.h"
#include "platform/settings.h"

namespace {

constexpr int kComPorts = 4;
constexpr int kLocalLineSetting = 0;  // TESSIV_COM0: the line for calls the drop file calls local
constexpr int kDropLineCom = 1;       // the port a drop file's own line is served on
constexpr int kMaxAddress = 255;
constexpr int kMaxPortDigits = 5;
constexpr const char* kDefaultListenAddress = "127.0.0.1";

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

// A message made by snprintf, which returned n; a cut one is written as far as it went.
void WriteMessage(const char* message, int n) {
  if (n <= 0) return;
  ssize_t written = write(STDERR_FILENO, message, std::strlen(message));
  (void)written;
}

// "TESSIV_COM2: cannot use "tcp:x": bad port" on standard error.
void Complain(int setting, const char* verb, std::string_view value, const char* why) {
  SettingComplain(kComSettings[setting], "cannot %s \"%.*s\": %s", verb, static_cast<int>(value.size()), value.data(),
                  why);
}

void ComplainAboutHandle(int32_t handle, const char* why) {
  char message[256];
  WriteMessage(message, std::snprintf(message, sizeof message,
                                      "Drop file: cannot use socket handle %d: %s\n", static_cast<int>(handle), why));
}

// Puts the line (nullptr: none) behind the port, through the port's character set.
void Wire(int com, SerialLine* line, LineCharset charset) {
  wiring.wired[com] = line;
  if (line == nullptr) {
    MachineWireCom(com, nullptr);
    return;
  }
  wiring.charsets[com].Wrap(line, charset);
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

bool IsListeningSocket(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// A listening socket handed over (a super-server's, or one a test bound itself) takes its
// caller as tcp: does; anything else is the caller's connection.
DescriptorLine* BuildFd(int com, std::string_view value, int fd) {
  if (fcntl(fd, F_GETFD) < 0) {
    Complain(com, "use", value, std::strerror(errno));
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

DescriptorLine* Build(int com, std::string_view value, bool explicitlySet, LineCharset* charset) {
  LineSetting setting;
  if (const char* why = ParseLineSetting(value, &setting)) {
    Complain(com, "use", value, why);
    return nullptr;
  }
  *charset = setting.charset;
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
  if (fcntl(handle, F_GETFD) < 0) {
    ComplainAboutHandle(handle, std::strerror(errno));
    return nullptr;
  }
  DescriptorLine* line = AttachDescriptor(kDropLineCom, handle);
  line->SetProtocol(LineProtocol::kTelnet);
  return line;
}

// The value of TESSIV_COMn, or nullptr when it is unset.
const char* SettingValue(int number) { return SettingText(kComSettings[number]); }

}  // namespace

void MachineWireFromEnvironment() {
  HostLinesReset();
  for (int com = 1; com <= kComPorts; ++com) {
    const char* value = SettingValue(com);
    LineCharset charset = LineCharset::kDetect;
    DescriptorLine* line = Build(com, value != nullptr ? value : "stdio", value != nullptr, &charset);
    if (line != nullptr) Wire(com, line, charset);
  }
}

uint16_t MachineUseDropLine(DropLineKind kind, uint16_t comPort, int32_t handle) {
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
  if (SerialLine* line = Build(kLocalLineSetting, value, true, &charset)) Wire(kDropLineCom, line, charset);
  return kDropLineCom;
}

void HostLinesReset() {
  for (int com = 1; com <= kComPorts; ++com) {
    if (wiring.wired[com] != nullptr) Wire(com, nullptr, LineCharset::kDetect);
  }
  for (PortLine& port : wiring.lines) port.emplace<std::monostate>();
  wiring.stdio = nullptr;
}

void HostLinesHangup() {
  if (wiring.stdio != nullptr) wiring.stdio->Hangup();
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
