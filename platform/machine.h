#pragma once
// The emulation's core, for platform code and tests only (the logic above platform/
// never includes this): the safe point, the host sources it polls and sleeps on, the
// wiring of COM ports to serial lines, and the power-on. The machine puts the PC together:
// it hands the bus its safe point, puts each UART's registers on the bus and hands the UART
// its interrupt line, so that the bus and the devices never call up into it.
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

// Power-on: no UARTs wired, PIC masks all set, vectors empty, interrupts on, no sources,
// and the bus handed the machine's safe point. The runtime's start-up calls it before
// anything is wired; tests call it before each case.
void MachineReset();

// Raises or lowers an IRQ line of the 8259 (0-7): where the interrupt line handed to each
// UART at wiring leads (tests hold a line as another device would). Each device reports
// the changes of its own output: the line is high while any device holds it up, so the
// UARTs of COM1 and COM3 can share IRQ4.
void MachineSetIrq(int irq, bool level);
// Called by Halt after the exit-handler chain: every source's Shutdown, in reverse order.
void MachineShutdown();
