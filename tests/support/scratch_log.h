#pragma once
// The door's log pointed at a file in a directory of its own for one case, and back to
// its default at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/log.h"

// How many times what appears in a log's text.
inline int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class ScratchLog {
 public:
  ScratchLog() {
    char pattern[] = "/tmp/tessiv-log-XXXXXX";
    dir_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    path_ = dir_ + "/TESSIV.LOG";
    setenv("TESSIV_LOG", path_.c_str(), 1);
    LogStartup(false);
  }
  ~ScratchLog() {
    unsetenv("TESSIV_LOG");
    LogStartup(false);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchLog(const ScratchLog&) = delete;
  ScratchLog& operator=(const ScratchLog&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  std::string Contents() const { return Read(path_); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
  std::string path_;
};
