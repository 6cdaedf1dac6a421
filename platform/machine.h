#pragma once
// The emulation's core, for platform code and tests only (the logic above platform/
// never includes this): the safe point, the host sources it polls and sleeps on, the
// wiring of COM ports to serial lines, and the reset used by tests.
#include <cstdint>

#include "platform/host.h"  // HostSource

class SerialLine;

void MachineAddSource(HostSource* source);
void MachineRemoveSource(HostSource* source);

// A safe point: devices advance and a pending, unmasked interrupt is delivered when the
// interrupt flag is on. When nothing has happened since the last few safe points the
// machine pumps every source and, if that brought nothing either, sleeps in poll() on
// every source's descriptors until one is ready, a signal arrives, a source is due or a
// deadline named by MachineWakeBy passes; with nothing due it sleeps for as long as that
// takes (with nothing due and no descriptor but the signal pipe it does not sleep:
// nothing could bring what the wait is waiting for).
// While busy, sources are pumped about every ms.
void SafePoint();
// The same in the middle of work (enable() closing a critical section, a port write):
// devices advance and an interrupt may be delivered, but the machine never sleeps here,
// because the program is not waiting: it may have just taken a byte from a ring.
void SafePointBusy();
// Platform code calls this when emulated state changed (a console cell, a port write that
// moved data, a key taken), so that a busy program is never put to sleep.
void MachineNoteActivity();
// A wait that watches the clock names when it must look again: an idle machine wakes by
// deadlineNs (monotonic). The earliest named deadline is kept until it has passed and woken
// the machine once; a wait that goes on names its next one.
void MachineWakeBy(int64_t deadlineNs);
// Runs safe points, sleeping when idle, until the monotonic clock reaches deadlineNs.
void MachineWaitUntil(int64_t deadlineNs);
// Monotonic clock in nanoseconds.
int64_t MachineNowNs();

// COM port wiring: the UART for COM n (1-4) at its base address, behind the given line.
// nullptr removes it (the addresses then read 0xFF).
void MachineWireCom(int com, SerialLine* line);

// Back to power-on: no UARTs wired, PIC masks all set, vectors empty, interrupts on,
// no sources. Tests call it before each case.
void MachineReset();

// Raises or lowers an IRQ line of the 8259 (0-7); devices call it. Each device reports
// the changes of its own output: the line is high while any device holds it up, so the
// UARTs of COM1 and COM3 can share IRQ4.
void MachineSetIrq(int irq, bool level);
// Called by Halt after the exit-handler chain: every source's Shutdown, in reverse order.
void MachineShutdown();

// The CPU side of pc.h, for the machine. PcReset: interrupts on, every vector empty, only
// the 8259 on the bus.
void PcReset();
// Puts COM com's UART on the bus at its base address, or takes it off (wired false).
void PcMapUart(int com, bool wired);
// Takes the PIC's pending request as the CPU would, when interrupts are on: interrupts
// off, the vector's handler, interrupts on again. A request whose vector is empty meets
// the BIOS's default handler instead, which masks its line and ends it. True when a
// handler of the program ran.
bool PcTakeInterrupt();
