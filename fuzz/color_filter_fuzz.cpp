// The door's colours as the PC shows them: whatever the door sends, no byte's output
// outgrows its buffer, and every byte of the door's reaches the caller, in order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/host/color_filter.h"

namespace {

// Whether sent holds every byte of door, in order, among the bytes added.
bool KeepsEveryByte(const std::string& door, const std::string& sent) {
  size_t at = 0;
  for (char b : sent) {
    if (at < door.size() && door[at] == b) ++at;
  }
  return at == door.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ColorFilter filter;
  std::string door(reinterpret_cast<const char*>(data), size);
  std::string sent;
  uint8_t shown[ColorFilter::kMaxOut];
  for (uint8_t b : door) {
    const int count = filter.Put(b, shown);
    FuzzCheck(count >= 0 && count <= ColorFilter::kMaxOut, "one byte's output fits");
    sent.append(reinterpret_cast<const char*>(shown), static_cast<size_t>(count));
  }
  const int count = filter.End(shown);
  FuzzCheck(count >= 0 && count <= ColorFilter::kMaxOut, "the end's output fits");
  sent.append(reinterpret_cast<const char*>(shown), static_cast<size_t>(count));
  FuzzCheck(KeepsEveryByte(door, sent), "every byte of the door's reaches the caller, in order");
  FuzzCheck(filter.End(shown) == 0, "an ended call owes nothing more");
  return 0;
}
