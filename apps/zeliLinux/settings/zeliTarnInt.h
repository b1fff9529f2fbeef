/*
 * What the Tarn helpers' files share: the clone of the caller's context a
 * routine works on, and the one-line failure warning.
 */
#ifndef QARSEN_ZELILINUX_ZELITARNINT_H
#define QARSEN_ZELILINUX_ZELITARNINT_H

#include <string.h>

#include <vector>

#include "tarn/tarn.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace zelitarn {

/* User, callbacks, current path and poll registration. */
const uint32_t kCloneAll = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;

/* A clone of the caller's context, freed on every path out of the routine. */
class Clone {
public:
   explicit Clone(TarnCtx *from) : ret(Tarn_CloneCtx(from, kCloneAll, &ctx)) {}
   ~Clone() { ZELITarn_FreeCtx(ctx); }
   Clone(const Clone &) = delete;
   Clone &operator=(const Clone &) = delete;

   TarnCtx *ctx = nullptr;
   TarnRet ret;   // of the clone itself
};

/* "<routine>: <error text>", and the code. */
inline TarnRet Fail(const char *routine, TarnRet ret)
{
   Warning("%s: %s\n", routine, Tarn_GetErrorText(ret));
   return ret;
}

/*
 * Calls step(element) for each element of the array at the formatted
 * "…#/" path, in key order, until a step returns non-zero: that value,
 * else 0 at the end, or the error of the walk itself.
 */
template <typename Step>
TarnRet Walk(TarnCtx *ctx, Step step, const char *format, const char *prefix)
{
   char at[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_FormatPath(at, format, prefix);
   char elem[TARN_PATH_SIZE];
   while (r >= 0 && (r = Tarn_GetNextSibling(ctx, at, elem)) == TARN_S_OK) {
      r = step(elem);
      if (r != 0) {
         return r;
      }
      memcpy(at, elem, sizeof at);
   }
   return r == TARN_S_FALSE ? TARN_S_OK : r;
}

/* The current host's prefix, read on ctx itself. */
TarnRet ReadCurrentHost(TarnCtx *ctx, char *host);

/*
 * The nodes of the bus within the current host's limits, in one pass over
 * the entries: used[ctlr * maxPerCtlr + unit] for each node an entry
 * holds (ZELITarn_FindNode).  A pass per node would cost nodes times devices.
 */
struct NodeMap {
   int32_t maxCtlr = 0;
   int32_t maxPerCtlr = 0;
   std::vector<bool> used;
};
TarnRet MapNodes(const char *routine, TarnCtx *ctx, const char *val, int bus, NodeMap *map);

} // namespace zelitarn

#endif
