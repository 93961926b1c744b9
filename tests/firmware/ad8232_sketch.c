/* The usual AD8232 Arduino sketch, in plain C for avr-gcc, as the Arduino core would run it on an
 * Uno (ATmega328P, 16 MHz):
 *
 *   void setup() { Serial.begin(SKETCH_BAUD); pinMode(10, INPUT); pinMode(11, INPUT); }
 *   void loop() {
 *       if (digitalRead(10) == 1 || digitalRead(11) == 1) Serial.println('!');
 *       else Serial.println(analogRead(A0));
 *       delay(SKETCH_DELAY_MS);
 *   }
 *
 * with what the core does underneath: the UART in double speed at the core's divisor
 * ((F_CPU / 4 / baud - 1) / 2: 9615 baud for 9600, 117647 for 115200), a 64-byte transmit
 * buffer emptied by the data-register-empty interrupt, println waiting while it is full, and
 * analogRead starting a conversion at 125 kHz against AVcc and waiting for it. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

#ifndef SKETCH_BAUD
#define SKETCH_BAUD 9600UL
#endif
#ifndef SKETCH_DELAY_MS
#define SKETCH_DELAY_MS 1
#endif

#define LEADS_OFF_MASK (_BV(PINB2) | _BV(PINB3))
#define BUFFER_SIZE 64u

static volatile uint8_t buffer[BUFFER_SIZE];
static volatile uint8_t head;
static volatile uint8_t tail;

ISR(USART_UDRE_vect) {
    UDR0 = buffer[tail];
    tail = (uint8_t)((tail + 1) % BUFFER_SIZE);
    if (head == tail) {
        UCSR0B &= (uint8_t)~_BV(UDRIE0);
    }
}

static void serial_write(uint8_t c) {
    /* The core's shortcut: an idle line takes the byte at once. */
    if (head == tail && (UCSR0A & _BV(UDRE0))) {
        UDR0 = c;
        return;
    }
    const uint8_t next = (uint8_t)((head + 1) % BUFFER_SIZE);
    while (next == tail) {
        /* Full: wait for the interrupt to make room. */
    }
    buffer[head] = c;
    head = next;
    UCSR0B |= _BV(UDRIE0);
}

static void serial_println_number(uint16_t value) {
    char digits[6];
    uint8_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        serial_write((uint8_t)digits[--n]);
    }
    serial_write('\r');
    serial_write('\n');
}

static uint16_t analog_read(void) {
    ADMUX = _BV(REFS0); /* AVcc, ADC0 */
    ADCSRA |= _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

int main(void) {
    UCSR0A = _BV(U2X0);
    const uint16_t divisor = (uint16_t)((F_CPU / 4 / SKETCH_BAUD - 1) / 2);
    UBRR0H = (uint8_t)(divisor >> 8);
    UBRR0L = (uint8_t)divisor;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(TXEN0);
    DDRB &= (uint8_t)~LEADS_OFF_MASK;
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
    sei();
    for (;;) {
        if (PINB & LEADS_OFF_MASK) {
            serial_write('!');
            serial_write('\r');
            serial_write('\n');
        } else {
            serial_println_number(analog_read());
        }
#if SKETCH_DELAY_MS > 0
        _delay_ms(SKETCH_DELAY_MS);
#endif
    }
}
