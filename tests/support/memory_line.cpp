#include "tests/support/memory_line.h"

void MemoryLine::Feed(std::string_view bytes) {
  for (char c : bytes) incoming_.push_back(static_cast<uint8_t>(c));
}

std::string MemoryLine::TakeSent() {
  std::string sent;
  sent.swap(sent_);
  return sent;
}

uint8_t MemoryLine::TakeByte() {
  if (incoming_.empty()) return 0;
  uint8_t byte = incoming_.front();
  incoming_.pop_front();
  return byte;
}

void MemoryLine::Send(uint8_t byte) {
  sent_.push_back(static_cast<char>(byte));
  if (sendCapacity_ > 0) --sendCapacity_;
}

void MemoryLine::SetOutputs(bool dtr, bool rts, bool breakOn) {
  dtr_ = dtr;
  rts_ = rts;
  breakOn_ = breakOn;
  ++outputCalls_;
}

void MemoryLine::SetFormat(uint16_t divisor, uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  ++formatCalls_;
}

int MemoryLine::PollFds(pollfd* out, int max) {
  (void)out, (void)max;
  return 0;
}
