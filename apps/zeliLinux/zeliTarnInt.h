/*
 * What the Tarn helpers' files share: the clone of the caller's context a
 * routine works on, and the one-line failure warning.
 */
#ifndef QARSEN_ZELILINUX_ZELITARNINT_H
#define QARSEN_ZELILINUX_ZELITARNINT_H

#include <vector>

#include "tarn/tarn.h"
#include "user/log.h"
#include "zeliLinux/zeliTarn.h"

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

/* The current host's prefix, read on ctx itself. */
TarnRet ReadCurrentHost(TarnCtx *ctx, char *host);

/*
 * The nodes of the bus within the current host's limits, in one pass over
 * the entries: used[ctlr * maxPerCtlr + unit] for each present device
 * there.  A pass per node would cost nodes times devices.
 */
struct NodeMap {
   int32_t maxCtlr = 0;
   int32_t maxPerCtlr = 0;
   std::vector<bool> used;
};
TarnRet MapNodes(const char *routine, TarnCtx *ctx, const char *val, int bus, NodeMap *map);

} // namespace zelitarn

#endif
