/*
 * Clock-rate conversion (web flavour only): the multiplier, shift and
 * offset that turn a tick count at one frequency into one at another with
 * a multiplication, a shift and an addition:
 *
 *    out = ((x * mult) >> shift) + add
 *
 * mult is truncated, so a converted value may be one below the exact
 * quotient.  The product is taken in 96 bits.
 */
#ifndef QARSEN_MISC_RATECONV_H
#define QARSEN_MISC_RATECONV_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef struct RateConv_Params {
   uint32_t mult;
   uint32_t shift;   /* 0 to 63 */
   int64_t add;
} RateConv_Params;

typedef struct RateConv_Ratio {
   uint32_t mult;
   uint32_t shift;
} RateConv_Ratio;

/*
 * Parameters for outHz / inHz, with inBase converting exactly to outBase.
 * FALSE (params untouched) when the ratio is 2^32 or more, above 0 and
 * below 2^-32, negative (a frequency of 2^63 or more), or undefined (inHz 0).
 */
Bool RateConv_ComputeParams(uint64_t inHz, uint64_t inBase, uint64_t outHz, uint64_t outBase,
                            RateConv_Params *params);
/* The same for a plain ratio. */
Bool RateConv_ComputeRatio(uint64_t inHz, uint64_t outHz, RateConv_Ratio *ratio);
/* Two log lines: the rates and bases, then the formula with its values. */
void RateConv_LogParams(const char *prefix, uint64_t inHz, uint64_t inBase, uint64_t outHz,
                        uint64_t outBase, const RateConv_Params *params);

#endif
