// File access as the running user sees it, from the host's own checks.
#include "platform/access.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// The effective user's view, as the door's own open and rename would meet it.
bool MayWrite(const char* path) { return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0; }
bool MayCreateIn(const char* folder) { return faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0; }

}  // namespace

WriteAccess FileWriteAccess(const Text& name) {
  char path[Text::kCapacity + 1];
  std::memcpy(path, name.data, static_cast<size_t>(name.size()));
  path[name.size()] = '\0';
  struct stat info {};
  if (stat(path, &info) == 0) {
    if ((info.st_mode & kAnyWriteBit) == 0) return WriteAccess::kFrozen;
    return MayWrite(path) ? WriteAccess::kWritable : WriteAccess::kDenied;
  }
  return MayCreateIn(".") ? WriteAccess::kWritable : WriteAccess::kDenied;
}

Text RunningUserName() {
  const uid_t uid = geteuid();
  const passwd* entry = getpwuid(uid);
  if (entry != nullptr && entry->pw_name != nullptr) return Text(std::string_view(entry->pw_name));
  return DecimalText(uid);
}

Text CurrentFolder() {
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) return Text(".");
  return Text(std::string_view(path));
}
