/* Runs an Arduino sketch (tests/firmware/ad8232_sketch.c) in simavr for a while, its A0 fed from
 * a signal and its LO+ pin (D10) high over given spans, and writes what it did.
 *
 *   sketch_harness SKETCH.elf INPUT SECONDS OUTPUT [--leads-off FROM_S TO_S]...
 *
 * INPUT holds the voltage at A0 every 100 us, in millivolts, as little-endian 16-bit numbers; a
 * conversion reads the one nearest its start. OUTPUT gets a line for each conversion started,
 * "A CYCLE", and for each byte written to the UART's data register, "B CYCLE BYTE". */
#include "simavr_board.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { max_spans = 8 };
static const double cpu_hz = 16e6;
static const double input_rate_hz = 10000;

typedef struct Run {
    Board board;
    unsigned short* input_mv;
    long input_count;
    FILE* output;
    double spans[max_spans][2];
    int span_count;
} Run;

static double seconds(const Run* run) {
    return (double)run->board.avr->cycle / cpu_hz;
}

static void set_leads(Run* run) {
    const double t = seconds(run);
    int off = 0;
    for (int i = 0; i < run->span_count; ++i) {
        off |= t >= run->spans[i][0] && t < run->spans[i][1];
    }
    avr_raise_irq(run->board.lead_off_plus, (uint32_t)off);
}

static void on_conversion(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    (void)value;
    Run* run = param;
    long index = (long)(seconds(run) * input_rate_hz + 0.5);
    if (index >= run->input_count) {
        index = run->input_count - 1;
    }
    avr_raise_irq(run->board.adc0, run->input_mv[index]);
    fprintf(run->output, "A %llu\n", (unsigned long long)run->board.avr->cycle);
}

static void on_byte(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    Run* run = param;
    fprintf(run->output, "B %llu %u\n", (unsigned long long)run->board.avr->cycle, value & 0xffu);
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
    run.input_count = read_millivolts(argv[2], &run.input_mv);
    if (run.input_count == 0) {
        return 2;
    }
    const avr_cycle_count_t end = (avr_cycle_count_t)(atof(argv[3]) * cpu_hz);
    run.output = fopen(argv[4], "w");
    if (!run.output) {
        perror(argv[4]);
        return 2;
    }

    if (!start_board(&run.board, argv[1], "sketch", on_byte, on_conversion, &run)) {
        return 2;
    }
    avr_t* avr = run.board.avr;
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
