// A door whose line cannot be used has nothing to serve: it says why on its log and ends
// with exit code 0 by itself, with no console and with the default one on its pty alike.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/sys_check.h"

namespace {

// Generous: the door's own bound is about a second; a busy machine is no fault.
constexpr int kExitMs = 10000;

// A listener on a loopback port the system chose. With a backlog of 0 and one connection
// already waiting in it, it answers no further connect: the queue of a bridge that never
// accepts.
struct Listener {
  int fd = -1;
  int port = 0;
  int queued = -1;

  explicit Listener(bool fullBacklog) {
    fd = SysCheck(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SysCheck(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
    SysCheck(listen(fd, fullBacklog ? 0 : 1), "listen");
    socklen_t len = sizeof addr;
    SysCheck(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
    port = ntohs(addr.sin_port);
    if (!fullBacklog) return;
    queued = SysCheck(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    SysCheck(connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "connect");
  }
  ~Listener() {
    if (queued >= 0) close(queued);
    close(fd);
  }
};

// kLocalBridge: TESSIV_COM0 names the bridge, for a call the drop file calls local.
enum class Wiring { kEnvironment, kPortInUse, kBridgeNeverAnswers, kLocalBridge };

struct NothingCase {
  const char* name;
  Wiring wiring;
  const char* com1;  // TESSIV_COM1, nullptr: unset
  std::string dropFileName;
  std::string dropFile;
  const char* logSays;  // what the log's message holds
};

std::string DoorSysOn(int com) {
  std::string drop = MakeDoorSys(true);
  drop.replace(0, 4, "COM" + std::to_string(com));
  return drop;
}

std::vector<NothingCase> Cases() {
  const std::string doorSys = MakeDoorSys(true);
  return {
      {"Com1None", Wiring::kEnvironment, "none", "DOOR.SYS", doorSys, "COM1: no line to the caller"},
      {"FdMinusOne", Wiring::kEnvironment, "fd:-1", "DOOR.SYS", doorSys, "cannot use \"fd:-1\""},
      {"FdNotOpen", Wiring::kEnvironment, "fd:77", "DOOR.SYS", doorSys, "cannot use \"fd:77\""},
      {"TcpPortTooBig", Wiring::kEnvironment, "tcp:65536", "DOOR.SYS", doorSys, "cannot use \"tcp:65536\""},
      {"HostDoesNotResolve", Wiring::kEnvironment, "connect:nosuch.invalid:23", "DOOR.SYS", doorSys,
       "connect:nosuch.invalid:23: cannot connect"},
      {"TcpPortInUse", Wiring::kPortInUse, nullptr, "DOOR.SYS", doorSys, "Address already in use"},
      {"BridgeNeverAnswers", Wiring::kBridgeNeverAnswers, nullptr, "DOOR.SYS", doorSys, "no answer within a second"},
      // The port the failed bridge leaves has no UART: the driver finds none.
      {"LocalCallsBridgeNeverAnswers", Wiring::kLocalBridge, nullptr, "DOOR.SYS", MakeDoorSys(false),
       "COM1: no line to the caller"},
      {"DoorSysCom2", Wiring::kEnvironment, nullptr, "DOOR.SYS", DoorSysOn(2), "COM2: no line to the caller"},
      {"DoorSysCom3", Wiring::kEnvironment, nullptr, "DOOR.SYS", DoorSysOn(3), "COM3: no line to the caller"},
      {"DoorSysCom4", Wiring::kEnvironment, nullptr, "DOOR.SYS", DoorSysOn(4), "COM4: no line to the caller"},
      {"Door32HandleNotOpen", Wiring::kEnvironment, nullptr, "DOOR32.SYS", MakeDoor32Sys(2, 9),
       "cannot use socket handle 9"},
      // The numbers the door's own descriptors take first: never a handle it was given.
      {"Door32HandleIsTheDoorsOwn", Wiring::kEnvironment, nullptr, "DOOR32.SYS", MakeDoor32Sys(2, 3),
       "cannot use socket handle 3: not open when the door started"},
      {"FdIsTheDoorsOwn", Wiring::kEnvironment, "fd:4", "DOOR.SYS", doorSys,
       "cannot use \"fd:4\": not open when the door started"},
  };
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With no console at all, and with the door on a pty that it would take as its console.
class NothingToServe : public ::testing::TestWithParam<std::tuple<NothingCase, bool>> {};

TEST_P(NothingToServe, EndsAtOnceWithExitZeroAndSaysWhyOnTheLog) {
  const auto& [c, noConsole] = GetParam();
  const bool bridge = c.wiring == Wiring::kBridgeNeverAnswers || c.wiring == Wiring::kLocalBridge;
  Listener listener(bridge);
  DoorOptions options;
  options.dropFileName = c.dropFileName;
  options.dropFile = c.dropFile;
  if (noConsole) options.environment.push_back("TESSIV_CONSOLE=none");
  const std::string port = std::to_string(listener.port);
  if (c.com1 != nullptr) options.environment.push_back(std::string("TESSIV_COM1=") + c.com1);
  if (c.wiring == Wiring::kPortInUse) options.environment.push_back("TESSIV_COM1=tcp:" + port);
  if (bridge) {
    const char* setting = c.wiring == Wiring::kLocalBridge ? "TESSIV_COM0" : "TESSIV_COM1";
    options.environment.push_back(std::string(setting) + "=connect:127.0.0.1:" + port);
  }
  DoorProcess door(options);
  EXPECT_EQ(door.WaitExit(kExitMs), 0) << door.StandingAt() << "\n" << door.Log();
  const std::string log = ReadFile(door.dir() + "/TESSIV.LOG");
  EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, NothingToServe, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_NoConsole" : "_OnAPty");
                         });

}  // namespace
