#pragma once
// The emulated PC's bus and CPU, as a real-mode program sees them: byte I/O ports, the
// interrupt flag and the vector table. The program is single-threaded: devices advance
// and pending interrupts are delivered only at safe points (every port access made with
// interrupts on, enable(), CpuRelax() and the waits of the console, keyboard, timer and
// BIOS data area), never in the middle of a C++ statement.
#include <cstdint>

using InterruptHandler = void (*)();

// Port I/O. A port where nothing is wired reads 0xFF and ignores writes.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
// One 16-bit write: the low byte to port, the high byte to port + 1.
void outport(uint16_t port, uint16_t value);

// The interrupt flag. enable() is a safe point; disable() is not.
void disable();
void enable();
bool InterruptsEnabled();

// The 256-entry interrupt vector table. Delivery turns interrupts off, calls the
// handler and turns them on again when it returns, as IRET would; the handler sends
// its own end-of-interrupt to the 8259.
InterruptHandler getvect(uint8_t vector);
void setvect(uint8_t vector, InterruptHandler handler);

// The pause hint of a busy-wait loop that makes no other platform call. A safe point:
// when the emulation has nothing to do it sleeps on the host until something is ready.
void CpuRelax();
