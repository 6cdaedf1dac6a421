#pragma once
// The 8250/16450 UART (no FIFO) behind each wired COM port, modelled on the datasheet.
// Platform code only; the program reaches it through the port's eight registers, whose
// map is in uart8250_registers.h.
// Data moves between the UART and its line only as the device advances (at safe points):
// a byte from the line enters RBR when RBR is free, and the transmitter hands its byte
// to the line when the line can take it. No bit-rate timing is modelled.
#include <cstdint>

#include "platform/device_links.h"
#include "platform/io_port.h"
#include "platform/port_map.h"
#include "platform/uart8250_registers.h"

class SerialLine;

namespace uart8250 {

// The divisor latch before anything programs it: the fastest rate.
constexpr uint16_t kPowerOnDivisor = 1;

}  // namespace uart8250

// COM ports are numbered 1-4. Nothing wired anywhere; the machine's reset.
void UartResetAll();
// The UART of COM com, at power-on, behind line (nullptr: none), its output driving irq and
// its data moves noted on activity. A UART being wired anew first lowers the interrupt
// line it drove.
void UartWire(int com, SerialLine* line, IrqLine irq, ActivitySink activity);
bool UartWired(int com);
SerialLine* UartLine(int com);  // nullptr when unwired
// A register access of a wired UART, as the interrupt handler makes it.
uint8_t UartRead(int com, int reg);
void UartWrite(int com, int reg, uint8_t value);
// What the bus's decode table holds for one register of COM com's UART.
PortHandlers UartPortOf(int com, int reg);
// Moves data and modem inputs between every wired UART that the program has touched and
// its line.
void UartAdvanceAll();
// True while a modem input of a touched UART has changed since the program last read MSR
// with interrupts on: a carrier's loss the program has yet to see.
bool UartInputsUnseen();
// The UART's interrupt output as gated by OUT2, for tests.
bool UartIrqOutput(int com);
