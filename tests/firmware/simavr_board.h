/* The board both simavr harnesses run a program on: an ATmega328P at 16 MHz and 5 V whose
 * harness drives A0's voltage and LO+ (D10), and takes each byte the moment the program writes
 * it to the UART's data register. */
#ifndef HEARTMON_SIMAVR_BOARD_H
#define HEARTMON_SIMAVR_BOARD_H

#include <sim_avr.h>
#include <sim_irq.h>

typedef struct Board {
    avr_t* avr;
    avr_irq_t* adc0;          /* raise with the millivolts at A0 */
    avr_irq_t* lead_off_plus; /* raise with 1 while LO+ is high */
} Board;

/* Reads little-endian 16-bit millivolts from path into a new array: their count, or 0 with a
 * line on standard error. */
long read_millivolts(const char* path, unsigned short** millivolts);

/* Loads the program (an ELF file; what names it in messages) and wires the UART's output to
 * on_byte and each ADC conversion's start to on_conversion, both called with param. 0 with a
 * line on standard error when it cannot. */
int start_board(Board* board, const char* elf_path, const char* what, avr_irq_notify_t on_byte,
                avr_irq_notify_t on_conversion, void* param);

#endif
