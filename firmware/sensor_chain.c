#include "sensor_chain.h"

/* a x b / 2^30, rounded. Both values stay far inside 64 bits: states are at most 1023 x 2^16 x
 * a few, coefficients below 2^31. */
static int64_t q30_product(int32_t coefficient, int32_t value) {
    return (int64_t)coefficient * value;
}

static int32_t q30_round(int64_t sum) {
    return (int32_t)((sum + (1L << 29)) >> 30);
}

void sensor_chain_reset(SensorChain* chain) {
    chain->started = 0;
}

uint8_t sensor_chain_step(SensorChain* chain, uint16_t adc_code) {
    const int16_t code = (int16_t)adc_code;
    if (!chain->started) {
        /* At rest on this sample: a constant input gives the zero level from the start. */
        chain->started = 1;
        chain->previous_code = code;
        chain->high_pass = 0;
        chain->low_pass_x1 = chain->low_pass_x2 = 0;
        chain->low_pass_y1 = chain->low_pass_y2 = 0;
    }
    const int32_t step_q16 = (int32_t)(code - chain->previous_code) * 65536L;
    chain->previous_code = code;
    const int32_t high_pass = q30_round(q30_product(SENSOR_HIGH_PASS_C_Q30, step_q16) +
                                        q30_product(SENSOR_HIGH_PASS_A_Q30, chain->high_pass));
    chain->high_pass = high_pass;

    const int32_t taps = high_pass + 2 * chain->low_pass_x1 + chain->low_pass_x2;
    const int32_t low_pass = q30_round(q30_product(SENSOR_LOW_PASS_B0_Q30, taps) -
                                       q30_product(SENSOR_LOW_PASS_A1_Q30, chain->low_pass_y1) -
                                       q30_product(SENSOR_LOW_PASS_A2_Q30, chain->low_pass_y2));
    chain->low_pass_x2 = chain->low_pass_x1;
    chain->low_pass_x1 = high_pass;
    const int32_t slope_q16 = low_pass - chain->low_pass_y1;
    chain->low_pass_y2 = chain->low_pass_y1;
    chain->low_pass_y1 = low_pass;

    /* slope (Q16) x gain (Q16) is counts in Q32; adding a half before the shift rounds. */
    const int64_t counts = ((int64_t)slope_q16 * SENSOR_GAIN_Q16 + (1LL << 31)) >> 32;
    if (counts <= -127) {
        return 0;
    }
    if (counts >= 128) {
        return 255;
    }
    return (uint8_t)(127 + counts);
}
