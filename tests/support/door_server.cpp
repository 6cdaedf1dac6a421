#include "tests/support/door_server.h"

#include <crypt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketName = "rlogin.sock";

}  // namespace

std::string SecretHash(const char* secret) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data work{};
  const char* hash = crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) != nullptr
                         ? crypt_rn(secret, salt, &work, sizeof work)
                         : nullptr;
  return hash != nullptr ? hash : "";
}

DoorServer::DoorServer(const std::vector<std::string>& settings) {
  char pattern[] = "/tmp/tessiv-server-XXXXXX";
  dir_ = mkdtemp(pattern);
  for (const auto& entry : fs::directory_iterator(TESSIV_DATA_DIR)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
  }
  std::vector<std::string> args = {kSocketActivator, "-l", dir_ + "/" + kSocketName, "--inetd", "--accept",
                                   "-E", "TESSIV_COM1=stdio,rlogin", "-E", "TESSIV_CONSOLE=none"};
  for (const std::string& setting : settings) {
    args.push_back("-E");
    args.push_back(setting);
  }
  args.push_back(TESSIV_BINARY);
  // Built before the fork: a child that allocated could wait on a lock another thread held.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    execv(kSocketActivator, argv.data());
    _exit(127);
  }
  for (int i = 0; i < 500 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

DoorServer::~DoorServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool DoorServer::Listening() const { return fs::exists(dir_ + "/" + kSocketName); }

int DoorServer::Connect() const {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string path = dir_ + "/" + kSocketName;
  path.copy(at.sun_path, sizeof at.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string DoorServer::Log() const {
  std::ifstream in(dir_ + "/TESSIV.LOG");
  return {std::istreambuf_iterator<char>(in), {}};
}

int DoorServer::Doors() const {
  const std::string pid = std::to_string(pid_);
  std::ifstream in("/proc/" + pid + "/task/" + pid + "/children");
  int count = 0;
  for (std::string child; in >> child;) ++count;
  return count;
}

RloginClient::RloginClient(int fd) : fd_(fd), screen_(VtScreen::Input::kCp437) {}

RloginClient::~RloginClient() { HangUp(); }

bool RloginClient::Send(const std::string& bytes) {
  return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool RloginClient::WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred() && !ended_ && std::chrono::steady_clock::now() < end) Read(end);
  return pred();
}

bool RloginClient::WaitFor(const std::string& text, int ms) {
  return WaitUntil([&] { return screen_.Contains(text); }, ms);
}

bool RloginClient::WaitForEnd(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ended_ && std::chrono::steady_clock::now() < end) Read(end);
  return ended_;
}

void RloginClient::HangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ended_ = true;
}

void RloginClient::Read(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) return;
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    ended_ = true;
    return;
  }
  bytes_.append(chunk, static_cast<size_t>(n));
  screen_.Feed(std::string_view(chunk, static_cast<size_t>(n)));
}
