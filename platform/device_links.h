#pragma once
// What the machine hands a device when it wires it, so that the device never calls up into
// the machine: the interrupt line its output drives and the flag it sets when it did work.
// Both are set once, at wiring, as an emulator hands its devices their IRQ lines.

// An interrupt request line: the function that carries a change of level, its context and
// the line's number there (COM1 and COM3 share IRQ4, so the far end counts its holders).
struct IrqLine {
  void (*set)(void* context, int n, bool level);
  void* context;
  int n;
  void Set(bool level) const { set(context, n, level); }
};

// The machine's activity flag. A device that moved data (or the bus that saw news) sets it,
// so that a busy program is never put to sleep. A flag, not a call: it is set several
// times a byte on the screen-file path.
struct ActivitySink {
  bool* flag;
  void Note() const { *flag = true; }
};
