#pragma once
// The caller's character set, between a host line and its UART. The door, the UART and
// the console speak code page 437; a caller on a UTF-8 terminal gets every byte 128-255
// as its Unicode glyph and a form feed as the sequence that clears an xterm, and what he
// types comes back as code page 437. Unless the sysop chose, a remote ANSI call finds out
// which the caller's terminal is by asking it where its cursor stands around one
// multi-byte character. On a call with ANSI the line also clears a general terminal's
// screen and, where chosen, shows the door's colours as the PC does (color_filter.h).
#include <cstdint>

#include "platform/host/color_filter.h"
#include "platform/serial_line.h"
#include "platform/time_units.h"

enum class LineCharset : uint8_t { kDetect, kCp437, kUtf8 };

// A small ring for the bytes one input or output byte turns into.
class ByteRing {
 public:
  static constexpr int kCapacity = 64;

  bool Empty() const { return count_ == 0; }
  int Free() const { return kCapacity - count_; }
  void Push(uint8_t byte) {
    if (count_ == kCapacity) return;
    bytes_[(head_ + count_) % kCapacity] = byte;
    ++count_;
  }
  uint8_t Front() const { return bytes_[head_]; }
  uint8_t Pop() {
    uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return byte;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  uint8_t bytes_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

class CharsetLine : public SerialLine {
 public:
  // The probe's bound: a terminal that has not answered by then is code page 437.
  static constexpr int64_t kProbeBudgetNs = kNsPerSecond;
  // Input that arrives during the probe and is not its answer, kept for the door.
  static constexpr int kHeldCapacity = 64;

  // The line to translate, and the sysop's choices (kDetect, kByCharset: none).
  void Wrap(SerialLine* inner, LineCharset charset, LineColors colors = LineColors::kByCharset);
  SerialLine* Inner() const { return inner_; }
  // kDetect until a probe has decided (and then code page 437 is sent meanwhile).
  LineCharset Charset() const { return charset_; }
  // The call is a remote ANSI one: when the charset is still open, asks the terminal and
  // waits (at safe points) for the answer or the bound.
  void Detect();
  // The probe's steps, for tests that drive the line by hand.
  void StartProbe();
  bool Probing() const { return probe_ != Probe::kIdle; }
  // The caller has ANSI: clears and colours go out as his terminal needs them.
  void CallerHasAnsi() { ansi_ = true; }

  bool HasByte() override;
  uint8_t TakeByte() override;
  bool CanSend() override;
  void Send(uint8_t byte) override;
  ModemInputs Inputs() override { return inner_->Inputs(); }
  void SetOutputs(bool dtr, bool rts, bool breakOn) override { inner_->SetOutputs(dtr, rts, breakOn); }
  void SetFormat(uint16_t divisor, uint8_t lcr) override { inner_->SetFormat(divisor, lcr); }
  void Activate() override { inner_->Activate(); }
  bool Active() const override { return inner_->Active(); }
  bool UsesStdio() const override { return inner_->UsesStdio(); }
  void Pump() override;
  int PollFds(pollfd* out, int max) override { return inner_->PollFds(out, max); }
  void Polled(const pollfd* fds, int count) override { inner_->Polled(fds, count); }
  int64_t DueNs() override;
  void Shutdown() override;

 private:
  enum class Probe : uint8_t { kIdle, kAwaitFirst, kAwaitSecond };
  struct Position {
    int row = 0;
    int column = 0;
  };

  void FlushOut();
  bool Filtered() const;
  void Translate(uint8_t byte);
  void Queue(const char* bytes);
  void Fill();
  void Decode(uint8_t byte);
  void EndSequence();
  void TakeProbeInput();
  bool TakeReport(Position* at);
  void Answered(const Position& at);
  void Finish(LineCharset charset);

  SerialLine* inner_ = nullptr;
  LineCharset charset_ = LineCharset::kDetect;
  LineColors colors_ = LineColors::kByCharset;
  bool ansi_ = false;
  ColorFilter filter_;
  ByteRing out_;    // translated bytes the inner line has not taken yet
  ByteRing ready_;  // decoded bytes for the UART
  // The UTF-8 sequence being read: its code point so far and the bytes still owed.
  char32_t sequence_ = 0;
  int owed_ = 0;
  int sequenceLength_ = 0;

  Probe probe_ = Probe::kIdle;
  int64_t probeDeadline_ = 0;
  Position first_;
  uint8_t held_[kHeldCapacity] = {};
  int heldCount_ = 0;
  int heldTaken_ = 0;
};

// The character set of the line wired to COM n from the environment (kDetect when none).
LineCharset HostLineCharset(int com);
