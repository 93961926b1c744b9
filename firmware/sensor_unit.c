/* heartmon sensor unit: ATmega328P at 16 MHz (Arduino Uno or Nano) with an AD8232 ECG board.
 *
 *   A0   AD8232 OUTPUT     sampled 960 times a second, 10 bits, AVcc (5 V) reference
 *   D10  AD8232 LO+        high: a lead is off
 *   D11  AD8232 LO-        high: a lead is off
 *   D1   TX                one byte per sample, 9600 baud 8N1, nothing else ever
 *
 * Timer1 starts each sample; its interrupt sends the byte of the previous sample first, at a
 * fixed number of cycles after the timer fired, then computes the next one and sleeps. */
#include "sensor_chain.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

/* 16 MHz / 16667 = 959.98 samples a second. */
#define SAMPLE_PERIOD_CYCLES 16667u
/* 16 MHz / (16 x 104) = 9615 baud, 0.16 % fast: a byte's 10 bits take 16 640 cycles, 27 fewer
 * than a sample period, so the data register is always empty when the next byte comes and the
 * transmit never waits. */
#define UART_BAUD_DIVISOR 103u
#define LEADS_OFF_MASK (_BV(PINB2) | _BV(PINB3))
#define ZERO_LEVEL 127u

static SensorChain chain;
static uint8_t pending_byte;
static uint8_t byte_ready;

ISR(TIMER1_COMPA_vect) {
    /* First the byte, so that bytes leave exactly one sample period apart. UDR0 is empty here:
     * the previous byte moved to the shift register a period ago. */
    if (byte_ready) {
        UDR0 = pending_byte;
    }
    /* The conversion started a period ago has long finished (104 us); start the next one at
     * once, so that samples are taken at a fixed phase. */
    const uint16_t code = ADC;
    ADCSRA |= _BV(ADSC);
    if (PINB & LEADS_OFF_MASK) {
        /* No signal: the zero level, which no detector counts, and filters at rest. */
        sensor_chain_reset(&chain);
        pending_byte = ZERO_LEVEL;
    } else {
        pending_byte = sensor_chain_step(&chain, code);
    }
    byte_ready = 1;
}

int main(void) {
    /* The Arduino bootloader may leave the UART in double speed: set every field. */
    UCSR0A = 0;
    UBRR0H = (uint8_t)(UART_BAUD_DIVISOR >> 8);
    UBRR0L = (uint8_t)UART_BAUD_DIVISOR;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8 data bits, no parity, 1 stop bit */
    UCSR0B = _BV(TXEN0);                /* transmit only: nothing is ever received */

    /* D10 and D11 inputs without pull-ups: the AD8232 drives them. */
    DDRB &= (uint8_t)~LEADS_OFF_MASK;
    PORTB &= (uint8_t)~LEADS_OFF_MASK;

    /* ADC0, AVcc reference, right-adjusted; clock 16 MHz / 128 = 125 kHz, 13 clocks (104 us) a
     * conversion. The pin's digital input is off. */
    ADMUX = _BV(REFS0);
    DIDR0 = _BV(ADC0D);
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
    ADCSRA |= _BV(ADSC);

    /* Timer1 in CTC mode at the CPU clock: an interrupt every SAMPLE_PERIOD_CYCLES. */
    TCCR1A = 0;
    OCR1A = SAMPLE_PERIOD_CYCLES - 1;
    TIMSK1 = _BV(OCIE1A);
    TCCR1B = _BV(WGM12) | _BV(CS10);

    sensor_chain_reset(&chain);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    for (;;) {
        sleep_mode();
    }
}
