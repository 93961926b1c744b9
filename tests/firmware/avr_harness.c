/* Runs the sensor unit's firmware in simavr with a recorded signal on its ADC and writes every
 * byte it sends, with the CPU cycle it was sent at.
 *
 *   avr_harness FIRMWARE.elf INPUT OUTPUT [--leads-off FIRST END]...
 *
 * INPUT holds the voltage at A0 for each sample, in millivolts, as little-endian 16-bit
 * numbers: conversion k of the firmware reads sample k. OUTPUT gets one line a byte,
 * "CYCLE BYTE". Between samples FIRST and END (END not included) LO+ (D10) is high. The run
 * ends when as many bytes were sent as there are samples. Standard output gets the longest time
 * the CPU was awake after it first slept (the sample interrupt, entry to sleep), in cycles:
 * "awake_max_cycles N".
 *
 * A byte is taken when the firmware writes it to UDR0 (the UART's output event), not when
 * simavr's transmitter would have finished it: simavr 1.6 counts an 8N1 byte as 11 bits, so at
 * the firmware's real divisor its transmitter would be slower than the real one. The test
 * checks the write times against the real UART's 10-bit timing instead.
 *
 * The simulated CPU never waits in real time while it sleeps: simavr's sleep callback is
 * replaced by one that returns at once, and the cycle counter jumps to the next event. */
#include "simavr_board.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { max_leads_off_spans = 16 };
enum { sleep_opcode = 0x9588 };

typedef struct Span {
    long first;
    long end;
} Span;

typedef struct Run {
    Board board;
    unsigned short* samples_mv;
    long sample_count;
    long conversions;
    long bytes_sent;
    FILE* output;
    Span spans[max_leads_off_spans];
    int span_count;
} Run;

static void no_sleep(avr_t* avr, avr_cycle_count_t how_long) {
    (void)avr;
    (void)how_long;
}

static int leads_off_at(const Run* run, long sample) {
    for (int i = 0; i < run->span_count; ++i) {
        if (sample >= run->spans[i].first && sample < run->spans[i].end) {
            return 1;
        }
    }
    return 0;
}

/* A conversion starts: its input is the next sample. The firmware starts conversion k just
 * before it reads the leads-off pins for the byte of sample k - 1. */
static void on_conversion(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    (void)value;
    Run* run = param;
    const long k = run->conversions++;
    const long index = k < run->sample_count ? k : run->sample_count - 1;
    avr_raise_irq(run->board.adc0, run->samples_mv[index]);
    avr_raise_irq(run->board.lead_off_plus, (uint32_t)(k > 0 && leads_off_at(run, k - 1)));
}

static void on_byte(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    Run* run = param;
    fprintf(run->output, "%llu %u\n", (unsigned long long)run->board.avr->cycle, value & 0xffu);
    run->bytes_sent++;
}

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 4) % 3 != 0) {
        fprintf(stderr, "usage: %s FIRMWARE.elf INPUT OUTPUT [--leads-off FIRST END]...\n",
                argv[0]);
        return 2;
    }
    Run run;
    memset(&run, 0, sizeof run);
    for (int i = 4; i + 2 < argc; i += 3) {
        if (strcmp(argv[i], "--leads-off") != 0 || run.span_count == max_leads_off_spans) {
            fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
        run.spans[run.span_count].first = atol(argv[i + 1]);
        run.spans[run.span_count].end = atol(argv[i + 2]);
        run.span_count++;
    }
    run.sample_count = read_millivolts(argv[2], &run.samples_mv);
    if (run.sample_count == 0) {
        return 2;
    }
    run.output = fopen(argv[3], "w");
    if (!run.output) {
        perror(argv[3]);
        return 2;
    }

    if (!start_board(&run.board, argv[1], "firmware", on_byte, on_conversion, &run)) {
        return 2;
    }
    avr_t* avr = run.board.avr;
    avr->sleep = no_sleep;

    /* A period of slack per sample and a few for start-up: a firmware that stops sending ends
     * the run too. */
    const avr_cycle_count_t limit = (avr_cycle_count_t)(run.sample_count + 16) * 16667u * 2u;
    int state = cpu_Running;
    int slept = 0;
    avr_cycle_count_t woke = 0;
    avr_cycle_count_t awake_max = 0;
    while (run.bytes_sent < run.sample_count && avr->cycle < limit && state != cpu_Done &&
           state != cpu_Crashed) {
        /* One step may go to sleep, jump to the next event and wake again: the SLEEP
         * instruction marks the end of the time awake, the cycle after the step its start. */
        const avr_flashaddr_t pc = avr->pc;
        const int sleeping = avr->state == cpu_Sleeping;
        const int sleeps = !sleeping && (avr->flash[pc] | avr->flash[pc + 1] << 8) == sleep_opcode;
        const avr_cycle_count_t before = avr->cycle;
        state = avr_run(avr);
        if (sleeps) {
            if (slept && before - woke > awake_max) {
                awake_max = before - woke;
            }
            slept = 1;
        }
        if ((sleeps || sleeping) && avr->state == cpu_Running) {
            woke = avr->cycle;
        }
    }
    fclose(run.output);
    printf("awake_max_cycles %llu\n", (unsigned long long)awake_max);
    if (state == cpu_Crashed) {
        fprintf(stderr, "the firmware crashed at cycle %llu\n", (unsigned long long)avr->cycle);
        return 1;
    }
    return run.bytes_sent == run.sample_count ? 0 : 1;
}
