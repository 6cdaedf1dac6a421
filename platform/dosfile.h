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

// True when the file can be opened for reading (it is opened and closed again).
bool FileExists(const Text& name);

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
};

int TextOpenRead(TextFile& file, const Text& name);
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
  // A replacement's temporary name is the target's with ".tmp." and the process id added.
  static constexpr int kMaxPath = Text::kCapacity + 32;

  int fd = -1;
  int error = kDosOk;
  int recordSize = 0;
  bool replacing = false;  // written to a temporary file that RecordCommit renames
  char target[kMaxPath] = {};
  char temporary[kMaxPath] = {};
};

int RecordOpenRead(RecordFile& file, const Text& name, int recordSize);
// Reads one whole record; a short record is kDosReadPastEnd.
int RecordRead(RecordFile& file, void* record);
int RecordClose(RecordFile& file);

// Replacing a file whole, so that a crash leaves the old file or the new one: the records
// go to a temporary file in the same directory, which is flushed to disk and renamed over
// the target by RecordCommit. RecordAbandon removes the temporary file.
int RecordCreateReplacement(RecordFile& file, const Text& name, int recordSize);
int RecordWrite(RecordFile& file, const void* record);
int RecordCommit(RecordFile& file);
void RecordAbandon(RecordFile& file);

// An exclusive lock shared by every process that locks the same name (several nodes of a
// BBS running the door in one directory). It is a lock file beside the data file, so that
// replacing the data file does not drop the lock.
struct FileLock {
  int fd = -1;
};
int LockExclusive(FileLock& lock, const Text& name);
void Unlock(FileLock& lock);
