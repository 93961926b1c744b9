/* Runs an Arduino sketch (tests/firmware/ad8232_sketch.c) in simavr for a while, its A0 fed from
 * a signal and its LO+ pin (D10) high over given spans, and writes what it did.
 *
 *   sketch_harness SKETCH.elf INPUT SECONDS OUTPUT [--leads-off FROM_S TO_S]...
 *
 * INPUT holds the voltage at A0 every 100 us, in millivolts, as little-endian 16-bit numbers; a
 * conversion reads the one nearest its start. OUTPUT gets a line for each conversion started,
 * "A CYCLE", and for each byte written to the UART's data register, "B CYCLE BYTE". */
#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { max_spans = 8 };
static const double cpu_hz = 16e6;
static const double input_rate_hz = 10000;

typedef struct Run {
    avr_t* avr;
    unsigned short* input_mv;
    long input_count;
    FILE* output;
    avr_irq_t* adc0;
    avr_irq_t* lead_off_plus;
    double spans[max_spans][2];
    int span_count;
} Run;

static double seconds(const Run* run) {
    return (double)run->avr->cycle / cpu_hz;
}

static void set_leads(Run* run) {
    const double t = seconds(run);
    int off = 0;
    for (int i = 0; i < run->span_count; ++i) {
        off |= t >= run->spans[i][0] && t < run->spans[i][1];
    }
    avr_raise_irq(run->lead_off_plus, (uint32_t)off);
}

static void on_conversion(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    (void)value;
    Run* run = param;
    long index = (long)(seconds(run) * input_rate_hz + 0.5);
    if (index >= run->input_count) {
        index = run->input_count - 1;
    }
    avr_raise_irq(run->adc0, run->input_mv[index]);
    fprintf(run->output, "A %llu\n", (unsigned long long)run->avr->cycle);
}

static void on_byte(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    Run* run = param;
    fprintf(run->output, "B %llu %u\n", (unsigned long long)run->avr->cycle, value & 0xffu);
}

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 5) % 3 != 0) {
        fprintf(stderr, "usage: %s SKETCH.elf INPUT SECONDS OUTPUT [--leads-off FROM TO]...\n",
                argv[0]);
        return 2;
    }
    Run run;
    memset(&run, 0, sizeof run);
    for (int i = 5; i + 2 < argc; i += 3) {
        if (strcmp(argv[i], "--leads-off") != 0 || run.span_count == max_spans) {
            fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
        run.spans[run.span_count][0] = atof(argv[i + 1]);
        run.spans[run.span_count][1] = atof(argv[i + 2]);
        run.span_count++;
    }
    FILE* in = fopen(argv[2], "rb");
    if (!in) {
        perror(argv[2]);
        return 2;
    }
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    run.input_count = size / 2;
    unsigned char* bytes = malloc((size_t)size + 1);
    run.input_mv = malloc(sizeof(unsigned short) * (size_t)(run.input_count + 1));
    if (!bytes || !run.input_mv || run.input_count == 0 ||
        fread(bytes, 1, (size_t)size, in) != (size_t)size) {
        fprintf(stderr, "%s: no samples\n", argv[2]);
        return 2;
    }
    fclose(in);
    for (long i = 0; i < run.input_count; ++i) {
        run.input_mv[i] = (unsigned short)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    free(bytes);
    const avr_cycle_count_t end = (avr_cycle_count_t)(atof(argv[3]) * cpu_hz);
    run.output = fopen(argv[4], "w");
    if (!run.output) {
        perror(argv[4]);
        return 2;
    }

    elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(argv[1], &firmware) != 0) {
        fprintf(stderr, "%s: cannot read the sketch\n", argv[1]);
        return 2;
    }
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) {
        fprintf(stderr, "simavr has no atmega328p\n");
        return 2;
    }
    run.avr = avr;
    avr_init(avr);
    avr->log = LOG_ERROR;
    avr_load_firmware(avr, &firmware);
    avr->frequency = 16000000;
    avr->vcc = avr->avcc = 5000;

    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)AVR_UART_FLAG_STDIO;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            on_byte, &run);
    run.adc0 = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER),
                            on_conversion, &run);
    run.lead_off_plus = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 2);
    int state = cpu_Running;
    avr_cycle_count_t next_look = 0;
    while (avr->cycle < end && state != cpu_Done && state != cpu_Crashed) {
        if (avr->cycle >= next_look) {
            set_leads(&run);
            next_look = avr->cycle + 1600; /* every 100 us */
        }
        state = avr_run(avr);
    }
    fclose(run.output);
    if (state == cpu_Crashed) {
        fprintf(stderr, "the sketch crashed at cycle %llu\n", (unsigned long long)avr->cycle);
        return 1;
    }
    return 0;
}
