/*
 * Clock-rate conversion (web flavour only).
 */
#include "misc/rateconv.h"

#ifdef QARSEN_WEB

#include <inttypes.h>
#include <math.h>

#include "user/log.h"

Bool
RateConv_ComputeRatio(uint64_t inHz, uint64_t outHz, RateConv_Ratio *ratio)
{
   if ((int64_t)inHz == 0) {
      return FALSE;
   }
   long double r = (long double)(int64_t)outHz / (long double)(int64_t)inHz;
   if (!(r >= 0)) {
      return FALSE;
   }
   int e = 0;
   long double m = frexpl(r, &e);
   if (e < -31 || e > 32) {
      return FALSE;
   }
   ratio->mult = (uint32_t)(m * 4294967296.0L);
   ratio->shift = (uint32_t)(32 - e);
   return TRUE;
}


Bool
RateConv_ComputeParams(uint64_t inHz, uint64_t inBase, uint64_t outHz, uint64_t outBase,
                       RateConv_Params *params)
{
   RateConv_Ratio r;
   if (!RateConv_ComputeRatio(inHz, outHz, &r)) {
      return FALSE;
   }
   uint64_t scaled = (uint64_t)(((unsigned __int128)inBase * r.mult) >> r.shift);
   params->mult = r.mult;
   params->shift = r.shift;
   params->add = (int64_t)(outBase - scaled);
   return TRUE;
}


void
RateConv_LogParams(const char *prefix, uint64_t inHz, uint64_t inBase, uint64_t outHz,
                   uint64_t outBase, const RateConv_Params *params)
{
   Log("%s %" PRIu64 " @ %" PRIu64 "Hz -> %" PRIu64 " @ %" PRIu64 "Hz\n", prefix, inBase, inHz,
       outBase, outHz);
   Log("%s ((x * %u) >> %u) + %" PRId64 "\n", prefix, params->mult, params->shift, params->add);
}

#endif
