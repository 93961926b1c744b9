/* The sensor unit's conditioning in fixed point, for the ATmega328P and for the host tests that
 * check it against the floating-point model (tools/sim/ecg_conditioning.h, docs/sensor-unit.md).
 * Plain C99, no AVR headers: the same file builds for both. */
#ifndef SENSOR_CHAIN_H
#define SENSOR_CHAIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filter coefficients in Q30 (value x 2^30), from the bilinear transform with pre-warping at
 * 960 samples/s: high-pass at 0.5 Hz, y = c (x - x1) + a y1; second-order Butterworth low-pass
 * at 15 Hz, y = b0 (x + 2 x1 + x2) - a1 y1 - a2 y2. The host tests recompute them. */
#define SENSOR_HIGH_PASS_A_Q30 1070233749L
#define SENSOR_HIGH_PASS_C_Q30 1071987787L
#define SENSOR_LOW_PASS_B0_Q30 2417618L
#define SENSOR_LOW_PASS_A1_Q30 (-1998621313L)
#define SENSOR_LOW_PASS_A2_Q30 934549963L

/* Counts per ADC step of low-pass change per sample, in Q16: 2.7717 counts per mV/s (the gain
 * that makes the shared MIT-BIH stream) x 960 samples/s x the mV at the electrodes one ADC step
 * stands for, 5000 mV / 1024 steps at the ADC over the AD8232 board's gain of 1100. */
#define SENSOR_GAIN_Q16 774060L

/* Nominal front end the gain assumes. */
#define SENSOR_ADC_REFERENCE_MV 5000
#define SENSOR_FRONT_END_GAIN 1100

/* Filter state. Values are ADC steps in Q16 (x 2^16). */
typedef struct SensorChain {
    uint8_t started;
    int16_t previous_code;
    int32_t high_pass;
    int32_t low_pass_x1, low_pass_x2, low_pass_y1, low_pass_y2;
} SensorChain;

/* Back to rest: the next sample starts the filters afresh, so a signal that comes back after
 * the leads were off shows no step. */
void sensor_chain_reset(SensorChain* chain);

/* One 10-bit ADC code in, one sensor byte out: 127 + gain x slope, rounded, clipped to 0..255. */
uint8_t sensor_chain_step(SensorChain* chain, uint16_t adc_code);

#ifdef __cplusplus
}
#endif

#endif
