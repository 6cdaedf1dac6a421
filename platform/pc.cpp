#include "platform/pc.h"

#include <cstdio>
#include <cstdlib>

#include "platform/pc_wiring.h"
#include "platform/pic8259.h"

namespace {

constexpr uint8_t kEmptyBus = 0xFF;
constexpr int kVectorCount = 256;
constexpr int kBitsPerByte = 8;
// The PC's devices sit below 0x400; every port from there up reads as an empty bus.
constexpr uint16_t kDecodedPorts = 0x400;
constexpr uint16_t kReadBefore = 0x100;

uint8_t ReadEmptyBus(void*) { return kEmptyBus; }
void WriteEmptyBus(void*, uint8_t) {}
uint8_t ReadPicCommand(void*) { return PicRead(kPicPortCommand); }
void WritePicCommand(void*, uint8_t value) { PicWrite(kPicPortCommand, value); }
uint8_t ReadPicData(void*) { return PicRead(kPicPortData); }
void WritePicData(void*, uint8_t value) { PicWrite(kPicPortData, value); }

constexpr PortHandlers kEmptyPort = {ReadEmptyBus, ReadEmptyBus, WriteEmptyBus, nullptr};

// One I/O address, the empty bus until a device is put there (through its member
// initialisers: GCC 12 zeroes the pointers of an array given an empty brace list here).
struct PortSlot {
  uint8_t (*read)(void* device) = ReadEmptyBus;
  uint8_t (*polled)(void* device) = ReadEmptyBus;
  void (*write)(void* device, uint8_t value) = WriteEmptyBus;
  void* device = nullptr;
  constexpr PortSlot& operator=(const PortHandlers& h) {
    read = h.read;
    polled = h.polled;
    write = h.write;
    device = h.device;
    return *this;
  }
};

// Until the machine's power-on hands the bus its safe point, nothing may wait on the bus:
// a port access then is a fault of the program's start-up, not something to carry on from.
[[noreturn]] void SafePointBeforePowerOn(bool) {
  std::fputs("tessiv: the emulated PC was used before its power-on\n", stderr);
  std::abort();
}
bool activityBeforePowerOn = false;

struct CpuState {
  SafePointRun safePoint = SafePointBeforePowerOn;
  ActivitySink activity = {&activityBeforePowerOn};
  bool interruptsOn = true;
  // A port was read since the last disable(): the critical section polled a status register.
  bool sectionReadPort = false;
  InterruptHandler vectors[kVectorCount] = {};
  // The address decode, one slot per port, filled as devices are wired.
  PortSlot ports[kDecodedPorts];
  // The last value read from each port, marked with kReadBefore; 0 for never read.
  uint16_t lastRead[kDecodedPorts] = {};
};

// Interrupts on, every vector empty, only the 8259 on the bus.
constexpr CpuState PowerOn() {
  CpuState c;
  c.ports[kPicPortCommand] = PortHandlers{ReadPicCommand, ReadPicCommand, WritePicCommand, nullptr};
  c.ports[kPicPortData] = PortHandlers{ReadPicData, ReadPicData, WritePicData, nullptr};
  return c;
}

// Constant-initialised, so that the bus is decoded before any other file's start-up runs.
constinit CpuState cpu = PowerOn();

// The safe point after a read or a pause, which may be part of a wait, and the one in the
// middle of work (a write, enable()), where the machine never sleeps.
void WaitingSafePoint() { cpu.safePoint(true); }
void BusySafePoint() { cpu.safePoint(false); }

uint8_t BusRead(uint16_t port) {
  if (port >= kDecodedPorts) return kEmptyBus;
  const PortSlot& slot = cpu.ports[port];
  return slot.read(slot.device);
}

uint8_t PolledBusRead(uint16_t port) {
  if (port >= kDecodedPorts) return kEmptyBus;
  const PortSlot& slot = cpu.ports[port];
  return slot.polled(slot.device);
}

void BusWrite(uint16_t port, uint8_t value) {
  if (port >= kDecodedPorts) return;
  const PortSlot& slot = cpu.ports[port];
  slot.write(slot.device, value);
}

// A register that reads differently from its last read is news the program is about to
// act on (a carrier gone, a byte come): the safe point after that read must not sleep.
// Only the reads that may sleep count, those made with interrupts on: a handler or a
// critical section that read the change first has not told the waiting loop about it.
// An address where nothing answers has no registers and never any news.
void NoteChangedRead(uint16_t port, uint8_t value) {
  if (port >= kDecodedPorts || cpu.ports[port].read == ReadEmptyBus) return;
  const auto seen = static_cast<uint16_t>(kReadBefore | value);
  if (cpu.lastRead[port] != seen) cpu.activity.Note();
  cpu.lastRead[port] = seen;
}

// A port access made with interrupts on lets the devices advance after it. A read may be
// a wait polling a status register, so the machine may sleep there; a write is work.
void AfterWrite() {
  if (cpu.interruptsOn) BusySafePoint();
}

// An empty vector stands for the BIOS's default handler, which a PC's vector holds until a
// program hooks it: it masks the line that nobody serves and ends the interrupt, so that
// requests of lower priority still come through.
void UnexpectedInterrupt(int irq) {
  PicWrite(kPicPortData, static_cast<uint8_t>(PicRead(kPicPortData) | (1u << irq)));
  PicWrite(kPicPortCommand, kPicNonSpecificEoi);
}

// Kept out of line, so that a read with interrupts off (the interrupt handler's, a critical
// section's) saves almost no registers: the table's call and a flag.
[[gnu::noinline]] uint8_t PolledRead(uint16_t port) {
  const uint8_t value = PolledBusRead(port);
  NoteChangedRead(port, value);
  WaitingSafePoint();
  return value;
}

}  // namespace

uint8_t inportb(uint16_t port) {
  // Only the program's own polls, made with interrupts on, say what it has seen: a read in
  // a critical section or in the interrupt handler (ComPutChar's look at CTS, say) must not
  // make the carrier's loss old news before the key wait reads it.
  if (cpu.interruptsOn) return PolledRead(port);
  cpu.sectionReadPort = true;
  return BusRead(port);
}

void outportb(uint16_t port, uint8_t value) {
  BusWrite(port, value);
  AfterWrite();
}

void outport(uint16_t port, uint16_t value) {
  BusWrite(port, static_cast<uint8_t>(value));
  BusWrite(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> kBitsPerByte));
  AfterWrite();
}

void disable() {
  cpu.interruptsOn = false;
  cpu.sectionReadPort = false;
}

// A critical section that read no port only moved data in memory, as taking a byte from a
// ring does: that is work the machine cannot see, so it must not count the polls around it
// as idleness. A section that polls a status register is part of a wait.
void enable() {
  const bool closedSection = !cpu.interruptsOn;
  cpu.interruptsOn = true;
  if (closedSection && !cpu.sectionReadPort) cpu.activity.Note();
  BusySafePoint();
}

bool InterruptsEnabled() { return cpu.interruptsOn; }

InterruptHandler getvect(uint8_t vector) { return cpu.vectors[vector]; }
void setvect(uint8_t vector, InterruptHandler handler) { cpu.vectors[vector] = handler; }

void CpuRelax() { WaitingSafePoint(); }

void PcReset(SafePointRun safePoint, ActivitySink activity) {
  cpu = PowerOn();
  cpu.safePoint = safePoint;
  cpu.activity = activity;
}

void PcMapPort(uint16_t port, const PortHandlers& handlers) {
  if (port < kDecodedPorts) cpu.ports[port] = handlers;
}

void PcUnmapPort(uint16_t port) { PcMapPort(port, kEmptyPort); }

bool PcTakeInterrupt() {
  if (!cpu.interruptsOn) return false;
  int irq = PicPendingIrq();
  if (irq < 0) return false;
  InterruptHandler handler = cpu.vectors[PicVectorOf(irq)];
  PicAcknowledge(irq);
  if (handler == nullptr) {
    UnexpectedInterrupt(irq);
    return false;
  }
  cpu.interruptsOn = false;
  handler();
  cpu.interruptsOn = true;
  cpu.activity.Note();
  return true;
}
