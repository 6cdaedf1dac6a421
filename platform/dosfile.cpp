// DOS-style files over the host's descriptors, with the DOS run-time error numbers.
#include "platform/dosfile.h"

#include "platform/ascii.h"
#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

constexpr uint8_t kSpace = 32;
constexpr mode_t kNewFileMode = 0644;
constexpr std::string_view kLockSuffix = ".LCK";
constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr int kMaxToken = Text::kCapacity;
constexpr mode_t kPermissionBits = 07777;
// A temporary file's name ends in this many random bytes as hex digits; a name that is
// taken already (by chance, or planted) is drawn again a few times.
constexpr int kRandomNameBytes = 6;
constexpr int kTemporaryAttempts = 8;
// How often a lock held by another process is tried again.
constexpr int64_t kLockRetryNs = 20'000'000;

int DosErrorFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kDosAccessDenied;
    default: return fallback;
  }
}

// The host path of a file name with a suffix, NUL-terminated. A name that is empty or
// holds a NUL byte names no file (the host would read a different name).
bool HostPath(const Text& name, std::string_view suffix, char* out, size_t capacity) {
  std::string_view base = name.view();
  if (base.empty() || base.find('\0') != std::string_view::npos) return false;
  if (base.size() + suffix.size() >= capacity) return false;
  char* end = std::copy(suffix.begin(), suffix.end(), std::copy(base.begin(), base.end(), out));
  *end = '\0';
  return true;
}

ssize_t ReadSome(int fd, void* data, size_t size) {
  ssize_t n;
  do {
    n = read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Reads until size bytes or the end of the data; returns how many, or -1.
ssize_t ReadFull(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ReadSome(fd, static_cast<char*>(data) + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a name for reading without waiting (a FIFO's open waits for a writer).
int OpenNonBlocking(const Text& name, int& fd, struct stat& info) {
  char path[RecordFile::kMaxPath];
  if (!HostPath(name, {}, path, sizeof path)) return kDosFileNotFound;
  int opened = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return DosErrorFromErrno(errno, kDosAccessDenied);
  if (fstat(opened, &info) != 0) {
    close(opened);
    return kDosAccessDenied;
  }
  fd = opened;
  return kDosOk;
}

// Opens an existing file for reading. Only a regular file is read: a directory is none, and
// a FIFO or a device could keep the reader waiting or never end.
int OpenForRead(const Text& name, int& fd) {
  int opened = -1;
  struct stat info;
  int error = OpenNonBlocking(name, opened, info);
  if (error != kDosOk) return error;
  if (!S_ISREG(info.st_mode)) {
    close(opened);
    return kDosAccessDenied;
  }
  fd = opened;
  return kDosOk;
}

// The file's sticky error; a file that is not open gets kDosFileNotOpen.
template <typename File>
int Usable(File& file) {
  if (file.error == kDosOk && file.fd < 0) file.error = kDosFileNotOpen;
  return file.error;
}

// Text files and byte streams: a fresh open of a file, closing what it had open.
template <typename File>
int OpenReader(File& file, const Text& name) {
  if (file.fd >= 0) close(file.fd);
  file = File{};
  file.error = OpenForRead(name, file.fd);
  return file.error;
}

template <typename File>
int CloseReader(File& file) {
  int result = Usable(file);
  if (file.fd >= 0) close(file.fd);
  file = File{};
  return result;
}

// Refills the read buffer when it is used up. False at the end of the data or on error.
template <typename File>
bool Fill(File& file) {
  if (file.bufferPos < file.bufferLength) return true;
  if (file.atEnd || file.error != kDosOk) return false;
  size_t wanted = sizeof file.buffer;
  if constexpr (requires { file.bytesLeft; }) {
    if (file.bytesLeft >= 0 && static_cast<uint64_t>(file.bytesLeft) < wanted) wanted = static_cast<size_t>(file.bytesLeft);
  }
  ssize_t n = wanted == 0 ? 0 : ReadSome(file.fd, file.buffer, wanted);
  if (n < 0) {
    file.error = DosErrorFromErrno(errno, kDosReadPastEnd);
    return false;
  }
  if constexpr (requires { file.bytesLeft; }) {
    if (file.bytesLeft >= 0) file.bytesLeft -= n;
  }
  file.bufferPos = 0;
  file.bufferLength = static_cast<int>(n);
  file.atEnd = n == 0;
  return n > 0;
}

bool IsLineEnd(uint8_t byte) { return byte == kCarriageReturn || byte == kLineFeed; }
bool IsBlank(uint8_t byte) { return byte == kSpace || byte == kTab || IsLineEnd(byte); }

// The next byte of a text without taking it. A LF right after a CR line end belongs to
// that line end and is taken first, even when it comes with the next buffer.
bool PeekText(TextFile& file, uint8_t& byte) {
  if (!Fill(file)) return false;
  if (file.skipLineFeed) {
    file.skipLineFeed = false;
    if (file.buffer[file.bufferPos] == kLineFeed) {
      ++file.bufferPos;
      if (!Fill(file)) return false;
    }
  }
  byte = file.buffer[file.bufferPos];
  return true;
}

// Takes the rest of the current line and its line end; keeps what fits in *kept.
void TakeLine(TextFile& file, Text* kept) {
  uint8_t byte;
  while (PeekText(file, byte)) {
    ++file.bufferPos;
    if (IsLineEnd(byte)) {
      file.skipLineFeed = byte == kCarriageReturn;
      return;
    }
    if (kept != nullptr) kept->Append(byte);  // cuts at 255 bytes: the rest is skipped
  }
}

struct Token {
  char text[kMaxToken];
  int length = 0;
  bool cut = false;  // longer than kMaxToken
  std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};

// Skips blanks and line ends, reads the next blank-delimited token and skips the rest of
// its line. False when the data ends before a token.
bool NextToken(TextFile& file, Token& token) {
  uint8_t byte;
  while (PeekText(file, byte) && IsBlank(byte)) ++file.bufferPos;
  while (PeekText(file, byte) && !IsBlank(byte)) {
    ++file.bufferPos;
    if (token.length == kMaxToken) {
      token.cut = true;
    } else {
      token.text[token.length++] = static_cast<char>(byte);
    }
  }
  TakeLine(file, nullptr);
  return token.length > 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips decimal digits from pos; returns how many.
size_t SkipDigits(std::string_view s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && IsDigit(s[pos])) ++pos;
  return pos - start;
}

// A value out of the range of int64_t is no number here, rather than a wrong one.
bool ParseInteger(const Token& token, int64_t& value) {
  std::string_view s = token.view();
  size_t pos = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    ++pos;
  }
  if (token.cut || pos == s.size()) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    auto digit = static_cast<uint64_t>(s[pos] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Digits with an optional fraction and exponent; no hexadecimal, infinity or NaN.
bool ParseReal(const Token& token, double& value) {
  std::string_view s = token.view();
  if (token.cut) return false;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  size_t pos = s.empty() || s[0] != '-' ? 0 : 1;
  size_t digits = SkipDigits(s, pos);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    digits += SkipDigits(s, pos);
  }
  if (digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (SkipDigits(s, pos) == 0) return false;
  }
  if (pos != s.size()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

template <typename Number, bool (*Parse)(const Token&, Number&)>
int ReadNumber(TextFile& file, Number& value) {
  value = 0;
  if (Usable(file) != kDosOk) return file.error;
  Token token;
  if (!NextToken(file, token)) return file.error;  // the end: 0, no error
  if (!Parse(token, value)) {
    value = 0;
    file.error = kDosInvalidNumber;
  }
  return file.error;
}

// The directory part of a path ("." for a bare name), NUL-terminated.
void DirectoryOf(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return;
  }
  auto length = static_cast<size_t>(slash == path ? 1 : slash - path);
  std::memcpy(out, path, length);
  out[length] = '\0';
}

const char* BaseNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Flushes a replacement's directory entry too, so the rename survives a crash.
void SyncDirectoryOf(const char* path) {
  char directory[RecordFile::kMaxPath];
  DirectoryOf(path, directory);
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename has happened; a file system that cannot sync a directory changes nothing.
  fsync(fd);
  close(fd);
}

uint8_t FoldedCase(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldedCase(static_cast<uint8_t>(a[i])) != FoldedCase(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// A directory read with readdir, closed when the scope ends.
struct DirectoryScan {
  DIR* dir;
  explicit DirectoryScan(const char* path) : dir(opendir(path)) {}
  ~DirectoryScan() {
    if (dir != nullptr) closedir(dir);
  }
  DirectoryScan(const DirectoryScan&) = delete;
  DirectoryScan& operator=(const DirectoryScan&) = delete;
};

// The errors of a directory that takes no new file from this process.
bool FolderRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A new temporary name beside the target: its name, the infix and random hex digits.
bool DrawTemporaryName(RecordFile& file) {
  uint8_t random[kRandomNameBytes];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  constexpr char kHexDigits[] = "0123456789abcdef";
  char digits[2 * kRandomNameBytes + 1];
  for (int i = 0; i < kRandomNameBytes; ++i) {
    digits[2 * i] = kHexDigits[random[i] >> 4];
    digits[2 * i + 1] = kHexDigits[random[i] & 0xF];
  }
  digits[2 * kRandomNameBytes] = '\0';
  const int n = std::snprintf(file.temporary, sizeof file.temporary, "%s%.*s%s", file.target,
                              static_cast<int>(kTemporaryInfix.size()), kTemporaryInfix.data(), digits);
  return n > 0 && static_cast<size_t>(n) < sizeof file.temporary;
}

// Creates the temporary file: a name nobody had, never through a link someone planted.
// Returns 0 or the errno of the failure.
int CreateTemporary(RecordFile& file) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (!DrawTemporaryName(file)) return EIO;
    file.fd = open(file.temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (file.fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The target of a replacement, opened for writing without waiting: the test that the
// process may write it (a replacement needs only the directory), and the descriptor for
// writing in place. A missing target, or a link in its place, is kDosFileNotFound with no
// descriptor.
int OpenTargetForWriting(const char* path, int& fd, struct stat& info) {
  // Never through a link: a link in the target's place is replaced, not written through.
  int opened = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0 && errno == ELOOP) return kDosFileNotFound;
  if (opened < 0) return DosErrorFromErrno(errno, kDosAccessDenied);
  if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(opened);
    return kDosAccessDenied;
  }
  fd = opened;
  return kDosOk;
}

// The replacement gets the target's owner and mode, so that whoever could use the old
// file can use the new one. Only the superuser may give a file away, and only a member of
// a group may give it to that group: what the system refuses stays as created.
void KeepOwnership(int fd, const struct stat& target) {
  if (fchown(fd, target.st_uid, target.st_gid) != 0) {
    [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), target.st_gid);
  }
  fchmod(fd, target.st_mode & kPermissionBits);
}

// Read-only: flock needs no write access, and the lock file may belong to another user.
// Only a regular file, opened without waiting and through no link: a FIFO there froze the
// door in open(), and a planted link made a door create the link's target. -1 with errno
// set (ELOOP for a link, EINVAL for any other kind of file) where there is none to use.
int OpenLockFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
  close(fd);
  errno = EINVAL;
  return -1;
}

// Something else stands at the lock file's name: the data file is then locked alone, as
// by a process whose folder takes no lock file, so a win is still entered.
bool NotALockFile(int err) { return err == ELOOP || err == EINVAL || err == ENXIO || err == EISDIR; }

// Polls, so that the machine runs between tries and a signal ends the wait as it ends any
// other (a blocking flock would sleep through it).
int WaitForLock(int fd, LockWatch watch) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return DosErrorFromErrno(errno, kDosAccessDenied);
    if (watch != nullptr) watch();
    MachineWaitUntil(MachineNowNs() + kLockRetryNs);
  }
  return kDosOk;
}

// Locks the data file where it is a regular file this process may read. A replacement
// may take its place during the wait: the lock is then on a file nobody sees any more,
// so the new one is locked instead.
int LockDataFile(const char* path, FileLock& lock, LockWatch watch) {
  for (;;) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kDosOk;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return kDosOk;
    }
    lock.dataFd = fd;
    int error = WaitForLock(fd, watch);
    if (error != kDosOk) return error;
    struct stat named;
    if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return kDosOk;
    close(fd);
    lock.dataFd = -1;
  }
}

// Every replacement is written under the lock, so a temporary file found while holding it
// was left by a process that died while saving.
void RemoveStaleTemporaries(const char* path) {
  char directory[RecordFile::kMaxPath];
  DirectoryOf(path, directory);
  const std::string_view base = BaseNameOf(path);
  DirectoryScan scan(directory);
  if (scan.dir == nullptr) return;
  while (const dirent* entry = readdir(scan.dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName.starts_with(base) && entryName.substr(base.size()).starts_with(kTemporaryInfix)) {
      unlinkat(dirfd(scan.dir), entry->d_name, 0);
    }
  }
}


}  // namespace

bool FileExists(const Text& name) {
  int fd = -1;
  struct stat info;
  if (OpenNonBlocking(name, fd, info) != kDosOk) return false;
  close(fd);
  return !S_ISDIR(info.st_mode);
}

bool FindFileAnyCase(const Text& path, Text& found) {
  if (FileExists(path)) {
    found = path;
    return true;
  }
  std::string_view whole = path.view();
  const size_t slash = whole.rfind('/');
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash + 1);
  const std::string_view name = whole.substr(directory.size());
  char directoryPath[RecordFile::kMaxPath];
  if (name.empty() || !HostPath(directory.empty() ? Text(".") : Text(directory), {}, directoryPath, sizeof directoryPath)) {
    return false;
  }
  DirectoryScan scan(directoryPath);
  if (scan.dir == nullptr) return false;
  Text best;
  while (const dirent* entry = readdir(scan.dir)) {
    const std::string_view candidate(entry->d_name);
    if (!SameIgnoringCase(candidate, name)) continue;
    Text full(directory);
    full.Append(candidate);
    // A name the path cannot hold whole, or one that cannot be read, is no match.
    if (full.size() != static_cast<int>(directory.size() + candidate.size()) || !FileExists(full)) continue;
    if (best.empty() || full.view() < best.view()) best = full;
  }
  if (best.empty()) return false;
  found = best;
  return true;
}

int TextOpenRead(TextFile& file, const Text& name) { return OpenReader(file, name); }

int TextOpenReadAtMost(TextFile& file, const Text& name, int64_t maxBytes) {
  const int error = OpenReader(file, name);
  file.bytesLeft = maxBytes < 0 ? 0 : maxBytes;
  return error;
}

bool TextEof(TextFile& file) {
  uint8_t byte;
  return Usable(file) != kDosOk || !PeekText(file, byte);
}

int TextReadLine(TextFile& file, Text& line) {
  line.Clear();
  if (Usable(file) != kDosOk) return file.error;
  MachineNoteActivity();
  TakeLine(file, &line);
  return file.error;
}

int TextReadInteger(TextFile& file, int64_t& value) {
  return ReadNumber<int64_t, ParseInteger>(file, value);
}

int TextReadReal(TextFile& file, double& value) { return ReadNumber<double, ParseReal>(file, value); }

int TextClose(TextFile& file) { return CloseReader(file); }

int StreamOpenRead(ByteStream& stream, const Text& name) { return OpenReader(stream, name); }

bool StreamEof(ByteStream& stream) {
  return Usable(stream) != kDosOk || !Fill(stream) ||
         stream.buffer[stream.bufferPos] == kEndOfFileMark;
}

int StreamReadByte(ByteStream& stream, uint8_t& byte) {
  byte = 0;
  if (Usable(stream) != kDosOk) return stream.error;
  if (!Fill(stream)) {
    if (stream.error == kDosOk) stream.error = kDosReadPastEnd;
    return stream.error;
  }
  byte = stream.buffer[stream.bufferPos++];
  // Reading is work: a program that plays a file while polling the keyboard is not idle,
  // even when the bytes it reads change nothing on the screen.
  MachineNoteActivity();
  return kDosOk;
}

int StreamClose(ByteStream& stream) { return CloseReader(stream); }

int RecordOpenRead(RecordFile& file, const Text& name, int recordSize) {
  RecordAbandon(file);
  file.recordSize = recordSize;
  file.error = OpenForRead(name, file.fd);
  return file.error;
}

int RecordRead(RecordFile& file, void* record) {
  if (Usable(file) != kDosOk) return file.error;
  auto size = static_cast<size_t>(file.recordSize);
  ssize_t n = ReadFull(file.fd, record, size);
  if (n < 0) {
    file.error = DosErrorFromErrno(errno, kDosReadPastEnd);
  } else if (static_cast<size_t>(n) < size) {
    file.error = kDosReadPastEnd;
  }
  return file.error;
}

int RecordClose(RecordFile& file) {
  int result = Usable(file);
  RecordAbandon(file);
  return result;
}

int RecordCreateReplacement(RecordFile& file, const Text& name, int recordSize) {
  RecordAbandon(file);
  file.recordSize = recordSize;
  if (!HostPath(name, {}, file.target, sizeof file.target)) return file.error = kDosFileNotFound;
  int targetFd = -1;
  struct stat target;
  int error = OpenTargetForWriting(file.target, targetFd, target);
  if (error != kDosOk && error != kDosFileNotFound) return file.error = error;
  const int createError = CreateTemporary(file);
  if (createError == 0) {
    file.replacing = true;
    if (targetFd >= 0) {
      KeepOwnership(file.fd, target);
      close(targetFd);
    }
    return kDosOk;
  }
  if (targetFd >= 0 && FolderRefused(createError)) {
    file.fd = targetFd;
    file.inPlace = true;
    return kDosOk;
  }
  if (targetFd >= 0) close(targetFd);
  return file.error = DosErrorFromErrno(createError, kDosAccessDenied);
}

int RecordWrite(RecordFile& file, const void* record) {
  if (Usable(file) != kDosOk) return file.error;
  if (!WriteAll(file.fd, record, static_cast<size_t>(file.recordSize))) file.error = kDosWriteError;
  return file.error;
}

int RecordCommit(RecordFile& file) {
  if (Usable(file) == kDosOk && !file.replacing && !file.inPlace) file.error = kDosFileNotOpen;
  // Written in place, the file ends where the new records end.
  if (file.error == kDosOk && file.inPlace) {
    const off_t written = lseek(file.fd, 0, SEEK_CUR);
    if (written < 0 || ftruncate(file.fd, written) != 0) file.error = kDosWriteError;
  }
  if (file.error == kDosOk && fsync(file.fd) != 0) file.error = kDosWriteError;
  if (file.fd >= 0 && close(file.fd) != 0 && file.error == kDosOk) file.error = kDosWriteError;
  file.fd = -1;
  // A replacement that met an error never takes the target's place.
  if (file.error == kDosOk && file.replacing) {
    if (rename(file.temporary, file.target) == 0) {
      file.replacing = false;
      SyncDirectoryOf(file.target);
    } else {
      file.error = DosErrorFromErrno(errno, kDosAccessDenied);
    }
  }
  int result = file.error;
  RecordAbandon(file);
  return result;
}

void RecordAbandon(RecordFile& file) {
  if (file.fd >= 0) close(file.fd);
  if (file.replacing) unlink(file.temporary);
  file = RecordFile{};
}

int LockExclusive(FileLock& lock, const Text& name, LockWatch watch) {
  Unlock(lock);
  char lockPath[RecordFile::kMaxPath];
  char dataPath[RecordFile::kMaxPath];
  if (!HostPath(name, kLockSuffix, lockPath, sizeof lockPath) || !HostPath(name, {}, dataPath, sizeof dataPath)) {
    return kDosFileNotFound;
  }
  lock.fd = OpenLockFile(lockPath);
  if (lock.fd < 0 && !FolderRefused(errno) && !NotALockFile(errno)) return DosErrorFromErrno(errno, kDosAccessDenied);
  int error = lock.fd >= 0 ? WaitForLock(lock.fd, watch) : kDosOk;
  if (error == kDosOk) error = LockDataFile(dataPath, lock, watch);
  // With neither file there is nothing to lock, and nothing could be written either.
  if (error == kDosOk && lock.fd < 0 && lock.dataFd < 0) error = kDosAccessDenied;
  if (error != kDosOk) {
    Unlock(lock);
    return error;
  }
  RemoveStaleTemporaries(dataPath);
  return kDosOk;
}

void Unlock(FileLock& lock) {
  // Closing a descriptor drops its lock. The lock file stays: removing it would let a
  // process that opened it before the removal lock a file nobody else sees.
  if (lock.dataFd >= 0) close(lock.dataFd);
  if (lock.fd >= 0) close(lock.fd);
  lock = FileLock{};
}
