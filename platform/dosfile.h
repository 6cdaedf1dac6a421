#pragma once
// DOS-style files over the host's, opened by name (relative names in the current
// directory). Every operation returns the DOS run-time error number, 0 for success.
// A file keeps the first error it met; every later operation on it then does nothing
// and returns that error, so a reader can run to its end and test once.
#include <cstdint>

#include "platform/text.h"

enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosReadPastEnd = 100,
  kDosWriteError = 101,
  kDosFileNotOpen = 103,
  kDosInvalidNumber = 106,
};

// What an operation that ends with a close reports: the first error of its work, else
// the close's own. A file is always closed, even after an error.
constexpr int FirstError(int workError, int closeError) {
  return workError != kDosOk ? workError : closeError;
}

// True when the name can be opened for reading and is no directory (it is opened without
// waiting, as a FIFO's open would, and closed again).
bool FileExists(const Text& name);
// The name of a file that can be read: the path itself when it names one, else a file
// in the path's directory whose name matches the path's last part ignoring the case of
// A-Z (of several, the first in byte order). The directory part is used as given,
// never case-folded. False when there is none.
bool FindFileAnyCase(const Text& path, Text& found);

// A text file read line by line and number by number. A line is at most 255 bytes; the
// rest of a longer line is skipped. CR LF, LF and CR all end a line.
struct TextFile {
  int fd = -1;
  int error = kDosOk;
  uint8_t buffer[512];
  int bufferLength = 0;
  int bufferPos = 0;
  bool atEnd = false;
  bool skipLineFeed = false;  // a CR was the last line end; a LF right after it belongs to it
  int64_t bytesLeft = -1;     // what may still be read before the file counts as ended; -1: all
};

int TextOpenRead(TextFile& file, const Text& name);
// The same, for a file whose format holds at most maxBytes: past them it reads as ended,
// so that a huge file (a sparse one of many gigabytes, say) is never read to its end.
int TextOpenReadAtMost(TextFile& file, const Text& name, int64_t maxBytes);
bool TextEof(TextFile& file);
// The rest of the current line; the file moves to the start of the next line.
int TextReadLine(TextFile& file, Text& line);
// Skips blanks, tabs and line ends, then reads a decimal integer with an optional sign;
// the rest of the line is skipped. At end of file the value is 0. Anything else than a
// number is kDosInvalidNumber.
int TextReadInteger(TextFile& file, int64_t& value);
// The same for a decimal number with an optional fraction.
int TextReadReal(TextFile& file, double& value);
int TextClose(TextFile& file);

// A byte stream through a small read buffer; its end test also stops at a byte 26.
struct ByteStream {
  int fd = -1;
  int error = kDosOk;
  uint8_t buffer[4096];
  int bufferLength = 0;
  int bufferPos = 0;
  bool atEnd = false;
};

int StreamOpenRead(ByteStream& stream, const Text& name);
// True when no byte is left or the next byte is 26.
bool StreamEof(ByteStream& stream);
int StreamReadByte(ByteStream& stream, uint8_t& byte);
int StreamClose(ByteStream& stream);

// A file of fixed-size records.
struct RecordFile {
  // Room for a name and the suffix of its temporary file.
  static constexpr int kMaxPath = Text::kCapacity + 32;

  int fd = -1;
  int error = kDosOk;
  int recordSize = 0;
  bool replacing = false;  // written to a temporary file that RecordCommit renames
  bool inPlace = false;    // written over the target itself, which RecordCommit cuts to size
  char target[kMaxPath] = {};
  char temporary[kMaxPath] = {};
};

// Opens an existing regular file for reading. Nothing else is read: a FIFO or a device
// could block the open or never end.
int RecordOpenRead(RecordFile& file, const Text& name, int recordSize);
// Reads one whole record; a short record is kDosReadPastEnd.
int RecordRead(RecordFile& file, void* record);
int RecordClose(RecordFile& file);

// Writing a file whole, so that a crash leaves the old file or the new one: the records go
// to a temporary file in the same directory (a new name of its own, created exclusively,
// never through a link), which is flushed to disk and renamed over the target by
// RecordCommit; the replacement keeps the target's mode and, as far as the system allows,
// its owner. A target the process may not write is kDosAccessDenied and stays as it is.
// Where the directory takes no new file but the target may be written (a BBS user who
// may write the data file but not the door's folder), the records are written over the
// target itself. RecordAbandon removes the temporary file.
int RecordCreateReplacement(RecordFile& file, const Text& name, int recordSize);
int RecordWrite(RecordFile& file, const void* record);
int RecordCommit(RecordFile& file);
void RecordAbandon(RecordFile& file);

// An exclusive lock shared by every process that locks the same name (several nodes of a
// BBS running the door in one directory). It is a lock file beside the data file, so that
// replacing the data file does not drop the lock, opened for reading only, so that a user
// who may not write it can still take it. The data file is locked too: a process that can
// make no lock file (its folder is not writable, and no node has made the lock file yet)
// locks only the data file. Waiting for the lock ends with the program when a signal
// ends it; between tries the wait calls watch (when given), which may end the program too
// (the caller's line gone). Holding the lock, the temporary files that a killed process
// left behind while replacing the data file are removed.
struct FileLock {
  int fd = -1;      // the lock file, or -1
  int dataFd = -1;  // the data file, or -1 where it does not exist
};
using LockWatch = void (*)();
int LockExclusive(FileLock& lock, const Text& name, LockWatch watch = nullptr);
void Unlock(FileLock& lock);
