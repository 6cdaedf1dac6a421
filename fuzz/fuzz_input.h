#pragma once
// Shared by the fuzz targets: reading an input as a stream of choices, and stopping with
// a message when an invariant breaks, so that libFuzzer keeps the input as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <stdlib.h>  // mkdtemp

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ == size_; }
  size_t Remaining() const { return size_ - pos_; }
  // The next byte; 0 once the input is used up, so that short inputs still choose.
  uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
  // A value in 0 .. bound-1 from the next byte.
  int Below(int bound) { return Byte() % bound; }
  // Up to n of the next bytes; returns how many.
  size_t Take(size_t n, const uint8_t*& bytes) {
    if (n > Remaining()) n = Remaining();
    bytes = data_ + pos_;
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An operation byte: its kind in the top two bits, a count of 1-64 in the low six.
struct FuzzOp {
  uint8_t kind;
  size_t count;
};
constexpr uint8_t kFuzzOpKindMask = 0xC0;
constexpr uint8_t kFuzzOpCountMask = 0x3F;
inline FuzzOp NextFuzzOp(FuzzInput& in) {
  const uint8_t op = in.Byte();
  return {static_cast<uint8_t>(op & kFuzzOpKindMask), static_cast<size_t>(op & kFuzzOpCountMask) + 1u};
}

// The two kinds by which a line's targets receive the input's own bytes: up to count of
// them in one read, or one read each. receive(bytes, n) takes a read; false for any other
// kind, which the target handles itself.
constexpr uint8_t kFuzzOpChunk = 0x00;
constexpr uint8_t kFuzzOpBytewise = 0xC0;
template <typename Receive>
bool FuzzReceiveOp(FuzzInput& in, FuzzOp op, Receive&& receive) {
  if (op.kind != kFuzzOpChunk && op.kind != kFuzzOpBytewise) return false;
  const uint8_t* bytes = nullptr;
  const size_t n = in.Take(op.count, bytes);
  if (op.kind == kFuzzOpChunk) {
    receive(bytes, n);
  } else {
    for (size_t i = 0; i < n; ++i) receive(bytes + i, size_t{1});
  }
  return true;
}

inline void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// A private directory that the target works in, removed when the fuzzer ends: in memory
// where the host has a tmpfs for it, since every input writes files. Called from
// LLVMFuzzerInitialize; the door's files (drop files, TESSIV.HI, screens) are relative.
inline void FuzzEnterScratchDirectory() {
  static std::filesystem::path scratch;
  char inMemory[] = "/dev/shm/tessiv-fuzz-XXXXXX";
  char onDisk[] = "/tmp/tessiv-fuzz-XXXXXX";
  const char* made = mkdtemp(inMemory);
  if (made == nullptr) made = mkdtemp(onDisk);
  FuzzCheck(made != nullptr, "scratch directory made");
  scratch = made;
  std::filesystem::current_path(scratch);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
}

// Writes bytes to a file of the scratch directory, replacing it.
inline void FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  FuzzCheck(file != nullptr, "scratch file opened");
  FuzzCheck(std::fwrite(data, 1, size, file) == size, "scratch file written");
  std::fclose(file);
}
