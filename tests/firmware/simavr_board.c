/*
 * Builds the simulated chip and loads the samples for a harness. start_board makes the AVR, loads
 * the program into it and registers the two callbacks; the harness then steps board->avr itself,
 * and the callbacks run from inside those steps. The samples have to be read before the first
 * step, because the conversion callbacks index that array. param is handed on as it is, so what it
 * points to must outlive the stepping.
 */
#include "simavr_board.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_elf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

long read_millivolts(const char* path, unsigned short** millivolts) {
    *millivolts = NULL;
    FILE* in = fopen(path, "rb");
    if (!in) {
        perror(path);
        return 0;
    }
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    /* An odd last byte is dropped, so 5 bytes give 2 samples; a failed ftell (-1) counts as an
       empty file. */
    const long count = size > 0 ? size / 2 : 0;
    unsigned char* bytes = malloc((size_t)count * 2 + 1);
    unsigned short* values = malloc(sizeof(unsigned short) * (size_t)(count + 1));
    const int ok =
        bytes && values && count > 0 && fread(bytes, 1, (size_t)count * 2, in) == (size_t)count * 2;
    fclose(in);
    for (long i = 0; ok && i < count; ++i) {
        /* Low byte first whatever the host's byte order: 0x72 0x06 becomes 0x0672, 1650 mV. */
        values[i] = (unsigned short)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    free(bytes);
    if (!ok) {
        free(values);
        fprintf(stderr, "%s: no samples\n", path);
        return 0;
    }
    *millivolts = values;
    return count;
}

int start_board(Board* board, const char* elf_path, const char* what, avr_irq_notify_t on_byte,
                avr_irq_notify_t on_conversion, void* param) {
    elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(elf_path, &firmware) != 0) {
        fprintf(stderr, "%s: cannot read the %s\n", elf_path, what);
        return 0;
    }
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) {
        fprintf(stderr, "simavr has no atmega328p\n");
        return 0;
    }
    board->avr = avr;
    avr_init(avr);
    avr->log = LOG_ERROR;
    avr_load_firmware(avr, &firmware);
    /* Set after the load, because avr_load_firmware takes over a clock or supply voltage that the
       ELF file names. */
    avr->frequency = 16000000;
    avr->vcc = avr->avcc = 5000;

    /* The UART's bytes go to the harness only, not to simavr's own console. */
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)AVR_UART_FLAG_STDIO;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            on_byte, param);
    board->adc0 = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER),
                            on_conversion, param);
    board->lead_off_plus = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 2);
    avr_raise_irq(board->lead_off_plus, 0);
    return 1;
}
