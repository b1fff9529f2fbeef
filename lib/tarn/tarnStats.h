/*
 * Tarn statistics counters (web flavour only).
 *
 * A counter at path P is the declared subtree P/ with the integer leaves
 * ptr, min, avg, max and val.  ptr holds the pool handle of the counter's
 * sample vector in the database's own pool (0 until the counter is
 * created), so every process attached to a shared database reaches the
 * same vector; min, avg, max and val are what publishing writes, as signed
 * 64-bit decimals, -1 meaning no value.  A sample is either a level (the
 * reading itself) or the per-second rate of a growing total.
 *
 * Every operation but the declaration works with P as the context's
 * current path and restores the caller's before it returns; results are
 * TarnRet codes (0, or the first failing Tarn call's code).  Only the
 * vector's reference count is atomic: sampling and publishing take no
 * lock, while any process may delete the counter under another's use.
 */
#ifndef QARSEN_TARN_TARNSTATS_H
#define QARSEN_TARN_TARNSTATS_H

#include <stdint.h>

#include "tarn/tarn.h"

typedef uint64_t TarnStatsVal;
#define TARN_STATS_NO_VALUE (~(TarnStatsVal)0)
#define TARN_STATS_MAX_SAMPLES 65536

/* Declares root/name/ with its five leaves (schema flags 1, integers defaulting to "0"). */
TarnRet TarnStats_DeclCounter(TarnDb *db, const char *root, const char *name);
/*
 * The sample vector of a declared counter: TARN_E_EXISTS when it has one,
 * TARN_E_INVALID_ARG for nsamples below 1 or above TARN_STATS_MAX_SAMPLES.
 */
TarnRet TarnStats_CreateCounter(TarnCtx *ctx, const char *path, int32_t nsamples);
/* Unsets the counter; 1 (False) when it has no vector.  Others holding it keep it until done. */
TarnRet TarnStats_DeleteCounter(TarnCtx *ctx, const char *path);
/* One reading; msInterval is the milliseconds since the previous one, 0 for a level. */
TarnRet TarnStats_SampleCounter(TarnCtx *ctx, const char *path, TarnStatsVal val,
                                TarnStatsVal msInterval);
/* Writes min, avg, max and val, recomputing the statistics the samples invalidated. */
TarnRet TarnStats_PublishCounter(TarnCtx *ctx, const char *path);
/* The newest sample (TARN_STATS_NO_VALUE before the first, and on failure). */
TarnRet TarnStats_GetLastSample(TarnCtx *ctx, const char *path, TarnStatsVal *val);
/* 0 when the counter has a vector, 1 when not. */
TarnRet TarnStats_Exists(TarnCtx *ctx, const char *path);

#endif
