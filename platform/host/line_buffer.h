#pragma once
// The byte queue of the host's serial lines: a line's receive and send buffers, which its
// protocol filters (telnet, RLogin) fill with what they pass on and what they answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>

// A fixed-capacity byte queue.
class LineBuffer {
 public:
  static constexpr int kCapacity = 4096;

  int Size() const { return count_; }
  int Free() const { return kCapacity - count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = count_ = 0; }
  void Push(uint8_t byte) {
    if (count_ == kCapacity) return;
    bytes_[(head_ + count_) % kCapacity] = byte;
    ++count_;
  }
  void Push(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Push(data[i]);
  }
  uint8_t Pop() {
    uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return byte;
  }
  // The queued bytes as at most two runs, oldest first. Returns how many runs.
  int Runs(const uint8_t* run[2], size_t length[2]) const {
    if (count_ == 0) return 0;
    const int first = std::min(count_, kCapacity - head_);
    run[0] = bytes_ + head_;
    length[0] = static_cast<size_t>(first);
    if (first == count_) return 1;
    run[1] = bytes_;
    length[1] = static_cast<size_t>(count_ - first);
    return 2;
  }
  void Drop(int n) {
    head_ = (head_ + n) % kCapacity;
    count_ -= n;
  }

 private:
  uint8_t bytes_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};
