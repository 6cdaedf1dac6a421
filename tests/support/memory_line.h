#pragma once
// An in-memory serial line for tests: the test types what the caller sends, reads what the
// UART sent, sets the modem inputs and can make the caller slow. No host descriptors.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/serial_line.h"

class MemoryLine : public SerialLine {
 public:
  static constexpr int kUnlimited = -1;

  // Bytes the caller types; they wait here until the UART takes them.
  void Feed(std::string_view bytes);
  // Bytes the UART sent since the last call.
  std::string TakeSent();
  // Bytes fed and not yet taken by the UART.
  int Waiting() const { return static_cast<int>(incoming_.size()); }

  void SetCarrier(bool on) { inputs_.dcd = on; }
  void SetCts(bool on) { inputs_.cts = on; }
  void SetDsr(bool on) { inputs_.dsr = on; }
  void SetRi(bool on) { inputs_.ri = on; }
  // How many more bytes the line takes before CanSend turns false (kUnlimited: no limit).
  void SetSendCapacity(int bytes) { sendCapacity_ = bytes; }

  bool Activated() const { return activated_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  bool BreakOn() const { return breakOn_; }
  uint16_t Divisor() const { return divisor_; }
  uint8_t Lcr() const { return lcr_; }
  int FormatCalls() const { return formatCalls_; }
  int OutputCalls() const { return outputCalls_; }
  int PumpCount() const { return pumps_; }
  int ShutdownCount() const { return shutdowns_; }

  bool HasByte() override { return !incoming_.empty(); }
  uint8_t TakeByte() override;
  bool CanSend() override { return sendCapacity_ != 0; }
  void Send(uint8_t byte) override;
  ModemInputs Inputs() override { return inputs_; }
  void SetOutputs(bool dtr, bool rts, bool breakOn) override;
  void SetFormat(uint16_t divisor, uint8_t lcr) override;
  void Activate() override { activated_ = true; }
  bool Active() const override { return activated_; }
  void Pump() override { ++pumps_; }
  int PollFds(pollfd* out, int max) override;
  void Shutdown() override { ++shutdowns_; }

 private:
  std::deque<uint8_t> incoming_;
  std::string sent_;
  ModemInputs inputs_;
  int sendCapacity_ = kUnlimited;
  bool activated_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool breakOn_ = false;
  uint16_t divisor_ = 0;
  uint8_t lcr_ = 0;
  int formatCalls_ = 0;
  int outputCalls_ = 0;
  int pumps_ = 0;
  int shutdowns_ = 0;
};
