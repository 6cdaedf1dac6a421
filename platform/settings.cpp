// The settings store: the environment over the settings file, one parser, one way of
// naming what is wrong.
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kComment = '#';
constexpr char kFamily = '*';
constexpr char kAssign = '=';
constexpr const char* kBlanks = " \t\r";
constexpr size_t kMaxMessage = 512;
constexpr size_t kMaxLineLength = 1024;

struct FileEntry {
  std::string name;
  std::string value;
  int line;
};

struct SettingsState {
  const SettingTable* tables = nullptr;  // every layer's, linked before main
  std::string fileName;                  // the file read, for messages
  std::vector<FileEntry> entries;
  SettingsSink sink = nullptr;           // nullptr: standard error
  bool holding = false;                  // messages wait for a sink
  std::vector<std::string> held;
};

// Made at its first use, so that a layer's table made before main finds it ready
// whatever the order in which the files' statics are made.
SettingsState& Store() {
  static SettingsState state;
  return state;
}

// One message: held, handed to the sink, or written on standard error.
void Say(const std::string& text) {
  SettingsState& store = Store();
  if (store.holding) {
    store.held.push_back(text);
  } else if (store.sink != nullptr) {
    store.sink(text);
  } else {
    const std::string line = text + "\n";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  }
}

std::string FileLine(int line) { return Store().fileName + " line " + std::to_string(line) + ": "; }

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool Known(std::string_view name) {
  for (const SettingTable* table = Store().tables; table != nullptr; table = table->next) {
    for (const SettingKey& key : table->keys) {
      const std::string_view known(key.name);
      if (name == known) return true;
      if (known.ends_with(kFamily) && name.size() >= known.size() && name.starts_with(known.substr(0, known.size() - 1))) {
        return true;
      }
    }
  }
  return false;
}

const FileEntry* FindEntry(std::string_view name) {
  for (const FileEntry& entry : Store().entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// What is wrong with the line, or an empty text when it is a setting (or nothing).
std::string ReadLine(std::string_view text, int line) {
  text = Trim(text);
  if (text.empty() || text.front() == kComment) return {};
  const size_t assign = text.find(kAssign);
  if (assign == std::string_view::npos) return "not KEY=value";
  const std::string_view name = Trim(text.substr(0, assign));
  const std::string_view value = Trim(text.substr(assign + 1));
  if (name.empty()) return "no key before '='";
  if (!Known(name)) return "unknown setting \"" + std::string(name) + "\"";
  if (value.empty()) return std::string(name) + " has no value (leave the line out for the default)";
  if (const FileEntry* earlier = FindEntry(name)) {
    return std::string(name) + " is already set on line " + std::to_string(earlier->line);
  }
  Store().entries.push_back({std::string(name), std::string(value), line});
  return {};
}

// A line longer than any setting needs is named as such and not kept.
void TakeLine(const std::string& text, bool tooLong, int line) {
  const std::string why =
      tooLong ? "longer than " + std::to_string(kMaxLineLength) + " characters" : ReadLine(text, line);
  if (!why.empty()) Say(FileLine(line) + why);
}

void ReadStream(std::FILE* file) {
  std::string text;
  bool tooLong = false;
  int line = 1;
  for (int ch; (ch = std::fgetc(file)) != EOF;) {
    if (ch == '\n') {
      TakeLine(text, tooLong, line++);
      text.clear();
      tooLong = false;
    } else if (text.size() < kMaxLineLength) {
      text += static_cast<char>(ch);
    } else {
      tooLong = true;
    }
  }
  if (std::ferror(file)) {
    Say(Store().fileName + ": cannot read: " + std::strerror(errno));
  } else {
    TakeLine(text, tooLong, line);
  }
}

// The file, or nullptr (named when it is there but cannot be read). A FIFO or a device
// there would hold the door before it has even wired its line.
std::FILE* OpenFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) Say(Store().fileName + ": cannot open: " + std::strerror(errno));
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Say(Store().fileName + ": not a regular file, so not read");
    return nullptr;
  }
  return fdopen(fd, "r");
}

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

SettingTable::SettingTable(std::span<const SettingKey> tableKeys) : keys(tableKeys), next(Store().tables) {
  Store().tables = this;
}

void SettingsReadFile(const char* path) {
  Store().entries.clear();
  Store().fileName = path == nullptr ? "" : path;
  if (path == nullptr) return;
  std::FILE* file = OpenFile(path);
  if (file == nullptr) return;
  ReadStream(file);
  std::fclose(file);
}

void SettingsStartup() {
  Store().holding = true;
  Store().held.clear();
  SettingsReadFile(kSettingsFileName);
}

void SettingsReportTo(SettingsSink sink) {
  SettingsState& store = Store();
  store.sink = sink;
  store.holding = false;
  for (const std::string& line : store.held) Say(line);
  store.held.clear();
}

const char* SettingText(const SettingKey& key) {
  if (const char* value = std::getenv(key.name)) return value;
  const FileEntry* entry = FindEntry(key.name);
  return entry == nullptr ? nullptr : entry->value.c_str();
}

int32_t SettingNumber(const SettingKey& key) {
  const char* value = SettingText(key);
  if (value == nullptr || *value == '\0') return key.fallback;
  const std::string_view text(value);
  if (!IsDecimal(text)) {
    SettingComplain(key, "\"%s\" is not a number from %d to %d; %d used", value, key.min, key.max, key.fallback);
    return key.fallback;
  }
  int64_t number = 0;
  for (char c : text) {
    number = number * 10 + (c - '0');
    if (number > key.max) break;
  }
  if (number < key.min || number > key.max) {
    const int32_t bound = number < key.min ? key.min : key.max;
    SettingComplain(key, "%s is not from %d to %d; %d used", value, key.min, key.max, bound);
    return bound;
  }
  return static_cast<int32_t>(number);
}

void SettingComplain(const SettingKey& key, const char* format, ...) {
  char why[kMaxMessage];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(why, sizeof why, format, arguments);
  va_end(arguments);
  const FileEntry* entry = std::getenv(key.name) == nullptr ? FindEntry(key.name) : nullptr;
  Say((entry != nullptr ? FileLine(entry->line) : std::string()) + key.name + ": " + why);
}
