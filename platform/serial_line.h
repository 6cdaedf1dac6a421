#pragma once
// The serial line behind a UART: bytes in and out, modem inputs and outputs. Backends
// (stdio, an inherited descriptor, a telnet listener, an outgoing connection, and the
// tests' in-memory line) implement it. Bytes from the host wait in the line until the
// UART's receiver is free, so nothing is lost between host and UART; the transmitter
// hands a byte on only when the line can take it.
#include <cstdint>

#include "platform/host.h"

struct ModemInputs {
  bool cts = true;
  bool dsr = true;
  bool dcd = true;
  bool ri = false;
};

class SerialLine : public HostSource {
 public:
  // A received byte waits for the UART.
  virtual bool HasByte() = 0;
  virtual uint8_t TakeByte() = 0;
  // The line can take one more byte from the transmitter now.
  virtual bool CanSend() = 0;
  virtual void Send(uint8_t byte) = 0;
  virtual ModemInputs Inputs() = 0;
  virtual void SetOutputs(bool dtr, bool rts, bool breakOn) { (void)dtr, (void)rts, (void)breakOn; }
  // Divisor latch and LCR, for lines that care (a pty's termios speed, say).
  virtual void SetFormat(uint16_t divisor, uint8_t lcr) { (void)divisor, (void)lcr; }
  // The UART behind this line was touched for the first time: a stdio line puts its
  // terminal in raw mode now, so that a local call never changes the terminal.
  virtual void Activate() {}
  // True once the program has used the line (Activate was called).
  virtual bool Active() const { return false; }
  // True when the line is the process's standard input and output.
  virtual bool UsesStdio() const { return false; }
};
