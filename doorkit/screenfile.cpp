// Screen files: every byte up to the first 26 goes through the ANSI interpreter, which
// sends it to the caller and renders it locally.
#include "doorkit/screenfile.h"

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"

namespace {

constexpr const char* kErrorPlace = "ShowAnsiFile";

// A key from either side cuts an abortable display short; the key itself is dropped.
bool KeyAborts() {
  uint8_t key = 0;
  bool fromLocal = false;
  return DoorPollKey(key, fromLocal);
}

// Feeds the stream to the end mark or the first key; returns the first I/O error.
int PlayStream(ByteStream& stream, bool abortable) {
  while (!StreamEof(stream)) {
    if (abortable && KeyAborts()) break;
    uint8_t b = 0;
    const int error = StreamReadByte(stream, b);
    if (error != kDosOk) return error;
    AnsiFeed(b);
  }
  return stream.error;
}

}  // namespace

void ShowAnsiFile(const Text& fileName, bool abortable) {
  if (!dropInfo.ansiEnabled) return;
  if (!FileExists(fileName)) return;
  DoorForgetColor();
  AnsiReset();
  ByteStream stream;
  if (StreamOpenRead(stream, fileName) != kDosOk) return;
  const int playError = PlayStream(stream, abortable);
  const int error = FirstError(playError, StreamClose(stream));
  if (error != kDosOk) RunError(error, kErrorPlace);
}
