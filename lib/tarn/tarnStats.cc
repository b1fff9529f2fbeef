/*
 * Tarn statistics counters (web flavour only).
 */
#include "tarn/tarnStats.h"

#ifdef QARSEN_WEB

#include <stddef.h>
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnInt.h"

namespace {

/*
 * The sample vector, in the database's pool: fixed widths and 8-aligned
 * 64-bit values, since processes of the same database share it.
 */
struct TarnStatsVec {
   int32_t refCnt;          /* atomic: the counter's own reference + one per user */
   uint32_t numSamples;     /* ring size, at least 1 */
   uint32_t lastSample;     /* newest slot; all ones before the first sample */
   uint32_t magic;          /* kVecMagic; kVecDeleted once deleted; a stray ptr is refused */
   TarnStatsVal last;       /* the previous raw reading */
   TarnStatsVal min;        /* cached statistics; no value: recompute */
   TarnStatsVal avg;
   TarnStatsVal max;
   TarnStatsVal sample[1];  /* numSamples of them */
};
static_assert(offsetof(TarnStatsVec, refCnt) == 0, "TarnStatsVec layout");
static_assert(offsetof(TarnStatsVec, numSamples) == 4, "TarnStatsVec layout");
static_assert(offsetof(TarnStatsVec, lastSample) == 8, "TarnStatsVec layout");
static_assert(offsetof(TarnStatsVec, last) == 16, "TarnStatsVec layout");
static_assert(offsetof(TarnStatsVec, max) == 40, "TarnStatsVec layout");
static_assert(offsetof(TarnStatsVec, sample) == 48, "TarnStatsVec layout");
static_assert(sizeof(TarnStatsVec) == 56, "TarnStatsVec layout");
/* ptr is written with the 32-bit Tarn_SetInt: handles below 2^31 only. */
static_assert(sizeof(MemHandle) == 4, "a pool handle is 32-bit");

const uint32_t kVecMagic = 0x54535631;     /* "TSV1" */
const uint32_t kVecDeleted = 0x54535644;   /* "TSVD": the counter was deleted, users remain */
/*
 * Rings are refused above this (512 KiB): the pool ends the process when
 * it runs out, and a shared database is a few megabytes.
 */
const uint32_t kMaxSamples = TARN_STATS_MAX_SAMPLES;

/* Restores the caller's current path on every way out. */
class PathScope {
public:
   PathScope(TarnCtx *ctx, const char *path) : ctx_(ctx)
   {
      ASSERT(Tarn_GetCurrentPath(ctx, saved_) >= 0);
      ret_ = path != NULL ? Tarn_SetCurrentPath(ctx, path) : TARN_E_INVALID_ARG;
   }
   ~PathScope() { Tarn_SetCurrentPath(ctx_, saved_); }
   TarnRet Result() const { return ret_; }

private:
   TarnCtx *ctx_;
   char saved_[TARN_PATH_SIZE];
   TarnRet ret_;
};

MemPool *
DbPool(TarnCtx *ctx)
{
   return &Tarn_GetDb(ctx)->mp;
}

TarnRet
TarnStatsExists(TarnCtx *ctx)
{
   return Tarn_IsSet(ctx, "ptr");
}

/* The vector ptr names, or NULL for 0; a value that names none is refused. */
TarnRet
TarnStatsGetVector(TarnCtx *ctx, TarnStatsVec **vec)
{
   int32_t h = 0;
   TarnRet ret = Tarn_GetInt(ctx, "ptr", &h);
   *vec = NULL;
   if (ret < 0) {
      return ret;
   }
   if (h == 0) {
      return TARN_S_OK;
   }
   if (h < 0 || h % 8 != 0) {
      return TARN_E_INVALID_POINTER;
   }
   TarnStatsVec *v = MEMPOOL_H2P(DbPool(ctx), TarnStatsVec, (MemHandle)h);
   uint32_t magic = __atomic_load_n(&v->magic, __ATOMIC_ACQUIRE);
   if (magic == kVecDeleted) {
      return TARN_E_NOT_FOUND;   /* another process is deleting the counter */
   }
   if (magic != kVecMagic || v->numSamples == 0) {
      return TARN_E_INVALID_POINTER;
   }
   *vec = v;
   return TARN_S_OK;
}

TarnRet
TarnStatsSetVector(TarnCtx *ctx, TarnStatsVec *vec)
{
   return Tarn_SetInt(ctx, "ptr", (int32_t)MemPool_PtrToHandle(DbPool(ctx), vec));
}

/* Drops one reference (1 for NULL); the last frees the vector. */
TarnRet
TarnStatsReleaseVector(TarnCtx *ctx, TarnStatsVec *vec)
{
   if (vec == NULL) {
      return TARN_S_FALSE;
   }
   if (__atomic_fetch_sub(&vec->refCnt, 1, __ATOMIC_ACQ_REL) == 1) {
      vec->magic = 0;
      MemPool *mp = DbPool(ctx);
      mp->Free(mp, vec);
   }
   return TARN_S_OK;
}

/*
 * The vector with one more reference; TARN_E_NOT_FOUND for a counter
 * without one, or whose last reference is already gone (deleted by
 * another process meanwhile).
 */
TarnRet
TarnStatsAcquireVector(TarnCtx *ctx, TarnStatsVec **vec)
{
   TarnRet ret = TarnStatsGetVector(ctx, vec);
   if (ret < 0) {
      return ret;
   }
   if (*vec == NULL) {
      return TARN_E_NOT_FOUND;
   }
   int32_t n = __atomic_load_n(&(*vec)->refCnt, __ATOMIC_ACQUIRE);
   do {
      if (n <= 0) {
         *vec = NULL;
         return TARN_E_NOT_FOUND;
      }
   } while (!__atomic_compare_exchange_n(&(*vec)->refCnt, &n, n + 1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE));
   return TARN_S_OK;
}

/* An acquired vector, released at the end of the scope. */
class VecRef {
public:
   explicit VecRef(TarnCtx *ctx) : ctx_(ctx) { ret_ = TarnStatsAcquireVector(ctx, &vec_); }
   ~VecRef() { TarnStatsReleaseVector(ctx_, vec_); }
   TarnRet Result() const { return ret_; }
   TarnStatsVec *Get() const { return vec_; }

private:
   TarnCtx *ctx_;
   TarnStatsVec *vec_ = NULL;
   TarnRet ret_;
};

TarnStatsVal
Newest(const TarnStatsVec *v, uint32_t last)
{
   return last < v->numSamples ? v->sample[last] : TARN_STATS_NO_VALUE;
}

/* Runs fn on the counter's vector, held, with path current; the acquisition's error otherwise. */
template <class Fn>
TarnRet
WithVector(TarnCtx *ctx, const char *path, Fn fn)
{
   PathScope scope(ctx, path);
   if (scope.Result() < 0) {
      return scope.Result();
   }
   VecRef v(ctx);
   if (v.Result() < 0) {
      return v.Result();
   }
   return fn(v.Get());
}

}  // namespace


TarnRet
TarnStats_DeclCounter(TarnDb *db, const char *root, const char *name)
{
   static const char *const leaves[] = { "ptr", "min", "avg", "max", "val" };
   char path[TARN_PATH_SIZE] = "/";
   int depth = 0;
   TarnRet ret = _TarndeclError(__FILE__, __LINE__, _TarndeclSetCurPath(path, root));
   if (ret >= 0) {
      ret = _TarndeclError(__FILE__, __LINE__, _TarndeclTuple(db, path, name, 1, TARN_TYPE_NONE, NULL));
   }
   if (ret >= 0) {
      ret = _TarndeclError(__FILE__, __LINE__, _TarndeclPushKey(path, name));
      depth += ret >= 0;
   }
   for (size_t i = 0; ret >= 0 && i < sizeof leaves / sizeof leaves[0]; i++) {
      ret = _TarndeclError(__FILE__, __LINE__, _TarndeclTuple(db, path, leaves[i], 1, TARN_TYPE_INT, "0"));
   }
   if (depth > 0) {
      TarnRet pop = _TarndeclError(__FILE__, __LINE__, _TarndeclPopKey(path));
      depth -= pop >= 0;
      ret = ret < 0 ? ret : pop;
   }
   ASSERT(depth == 0);
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
TarnStats_CreateCounter(TarnCtx *ctx, const char *path, int32_t nsamples)
{
   PathScope scope(ctx, path);
   if (scope.Result() < 0) {
      return scope.Result();
   }
   TarnRet ret = TarnStatsExists(ctx);
   if (ret < 0) {
      return ret;
   }
   if (ret == TARN_S_OK) {
      return TARN_E_EXISTS;
   }
   if (nsamples < 1 || (uint32_t)nsamples > kMaxSamples) {
      return TARN_E_INVALID_ARG;   /* the ring needs a slot */
   }
   MemPool *mp = DbPool(ctx);
   size_t size = offsetof(TarnStatsVec, sample) + (size_t)nsamples * sizeof(TarnStatsVal);
   TarnStatsVec *v = (TarnStatsVec *)mp->Malloc(mp, size);
   if (v == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (MemPool_PtrToHandle(mp, v) > 0x7fffffffu) {
      mp->Free(mp, v);
      return TARN_E_NO_MEMORY;
   }
   v->refCnt = 1;
   v->numSamples = (uint32_t)nsamples;
   v->lastSample = ~0u;
   v->magic = kVecMagic;
   v->last = v->min = v->avg = v->max = TARN_STATS_NO_VALUE;
   for (int32_t i = 0; i < nsamples; i++) {
      v->sample[i] = TARN_STATS_NO_VALUE;
   }
   ret = TarnStatsSetVector(ctx, v);
   if (ret < 0) {
      TarnStatsReleaseVector(ctx, v);
      return ret;
   }
   return TARN_S_OK;
}


TarnRet
TarnStats_DeleteCounter(TarnCtx *ctx, const char *path)
{
   PathScope scope(ctx, path);
   if (scope.Result() < 0) {
      return scope.Result();
   }
   TarnRet ret = TarnStatsExists(ctx);
   if (ret != TARN_S_OK) {
      return ret;
   }
   TarnStatsVec *v = NULL;
   if ((ret = TarnStatsGetVector(ctx, &v)) < 0) {
      return ret == TARN_E_NOT_FOUND ? TARN_S_FALSE : ret;
   }
   if ((ret = Tarn_Unset(ctx, "")) < 0) {
      return ret;
   }
   /* Of processes deleting at once, only one drops the counter's own reference. */
   uint32_t live = kVecMagic;
   if (v != NULL && __atomic_compare_exchange_n(&v->magic, &live, kVecDeleted, false,
                                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      TarnStatsReleaseVector(ctx, v);
   }
   return TARN_S_OK;
}


TarnRet
TarnStats_SampleCounter(TarnCtx *ctx, const char *path, TarnStatsVal val, TarnStatsVal msInterval)
{
   return WithVector(ctx, path, [&](TarnStatsVec *v) -> TarnRet {
      TarnStatsVal old = v->last;
      v->last = val;
      uint32_t slot = (v->lastSample + 1) % v->numSamples;
      v->lastSample = slot;
      TarnStatsVal s;
      if (msInterval == 0) {
         s = val;
      } else if (msInterval == TARN_STATS_NO_VALUE || val < old) {
         s = TARN_STATS_NO_VALUE;
      } else {
         s = (val - old) * 1000 / msInterval;
      }
      TarnStatsVal overwritten = v->sample[slot];
      if (s == overwritten) {
         return TARN_S_OK;
      }
      v->sample[slot] = s;
      bool valid = s != TARN_STATS_NO_VALUE;
      if (v->min != TARN_STATS_NO_VALUE) {
         if (valid && s < v->min) {
            v->min = s;
         } else if (v->min == overwritten) {
            v->min = TARN_STATS_NO_VALUE;
         }
      }
      v->avg = TARN_STATS_NO_VALUE;
      if (v->max != TARN_STATS_NO_VALUE) {
         if (valid && s > v->max) {
            v->max = s;
         } else if (v->max == overwritten) {
            v->max = TARN_STATS_NO_VALUE;
         }
      }
      return TARN_S_OK;
   });
}


TarnRet
TarnStats_PublishCounter(TarnCtx *ctx, const char *path)
{
   return WithVector(ctx, path, [&](TarnStatsVec *v) -> TarnRet {
      uint32_t newest = v->lastSample;
      uint32_t n = v->numSamples;
      if (v->min == TARN_STATS_NO_VALUE || v->avg == TARN_STATS_NO_VALUE ||
          v->max == TARN_STATS_NO_VALUE) {
         TarnStatsVal lo = TARN_STATS_NO_VALUE, hi = TARN_STATS_NO_VALUE, sum = 0;
         uint64_t count = 0;
         for (uint32_t i = 0; i < n; i++) {
            TarnStatsVal s = v->sample[i];
            if (s == TARN_STATS_NO_VALUE) {
               continue;
            }
            lo = lo == TARN_STATS_NO_VALUE || s < lo ? s : lo;
            hi = hi == TARN_STATS_NO_VALUE || s > hi ? s : hi;
            sum += s;
            count++;
         }
         if (v->min == TARN_STATS_NO_VALUE) {
            v->min = lo;
         }
         if (v->avg == TARN_STATS_NO_VALUE) {
            v->avg = count > 0 ? sum / count : TARN_STATS_NO_VALUE;
         }
         if (v->max == TARN_STATS_NO_VALUE) {
            v->max = hi;
         }
      }
      TarnRet ret;
      if ((ret = Tarn_SetInt64(ctx, "min", (int64_t)v->min)) < 0 ||
          (ret = Tarn_SetInt64(ctx, "avg", (int64_t)v->avg)) < 0 ||
          (ret = Tarn_SetInt64(ctx, "max", (int64_t)v->max)) < 0 ||
          (ret = Tarn_SetInt64(ctx, "val", (int64_t)Newest(v, newest))) < 0) {
         return ret;
      }
      return TARN_S_OK;
   });
}


TarnRet
TarnStats_GetLastSample(TarnCtx *ctx, const char *path, TarnStatsVal *val)
{
   *val = TARN_STATS_NO_VALUE;
   return WithVector(ctx, path, [&](TarnStatsVec *v) -> TarnRet {
      *val = Newest(v, v->lastSample);
      return TARN_S_OK;
   });
}


TarnRet
TarnStats_Exists(TarnCtx *ctx, const char *path)
{
   PathScope scope(ctx, path);
   if (scope.Result() < 0) {
      return scope.Result();
   }
   return TarnStatsExists(ctx);
}

#endif
