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

// Without a carrier the bytes go nowhere: the call ends as soon as the caller is seen
// gone, not at the next wait for a key, which the machine might sleep through once this
// look has taken the news. Looked at every so many bytes, so that a screen costs no more
// port reads than it did.
constexpr uint32_t kCarrierCheckBytes = 256;

// Feeds the stream to the end mark or the first key, ending the call at the loss of the
// carrier; returns the first I/O error.
int PlayStream(ByteStream& stream, bool abortable) {
  uint32_t played = 0;
  while (!StreamEof(stream)) {
    if (abortable && KeyAborts()) break;
    if (++played % kCarrierCheckBytes == 0) DoorWatchCarrier();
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
