/*
 * Helpers shared by commands, requests and jobs.
 */
#include "tarnLayout/rpcInt.h"

#include "user/log.h"

namespace tarnLayout {
namespace rpc {
namespace detail {

// The check comes before NewArrayIndex, so a refused array path makes no element.
std::string
NewEntry(const tarn::CtxRef &ctx, const std::string &arrayPath, const char *who)
{
   if (arrayPath.empty() || arrayPath[0] != '/') {
      throw tarn::Error(TARN_E_INVALID_PATH,
                        std::string(who) + ": the array path '" + arrayPath + "' is not absolute");
   }
   std::string path = ctx->GetAbsPath(ctx->NewArrayIndex(arrayPath));
   // The empty test must stay first, since back() on an empty string is undefined; an empty path
   // becomes "/".
   if (path.empty() || path.back() != '/') {
      path += '/';
   }
   return path;
}

tarn::Error
UnknownStatus(const char *who, const std::string &status)
{
   // Made from text alone, the error carries code -1, so callers can tell it only by its text.
   return tarn::Error(std::string(who) + ": unknown status '" + status + "'");
}

void
DropWatches(const tarn::CtxRef &ctx, const std::string &path, const char *who)
{
   try {
      // The null callback stands for every registration at path, not for one slot.
      ctx->UnregisterCallback(path, nullptr);
   } catch (const tarn::Error &e) {
      Warning("%s: unregistering %s failed: %d %s\n", who, path.c_str(), e.GetCode(), e.what());
   }
}

void
LogUnsetFailure(const char *who, const std::string &path, const tarn::Error &e)
{
   // FailedRemovalIsLoggedAndStillCompletes compares this line word for word, newline included, so
   // a change of the format has to be made there too.
   Warning("%s: unset of %s failed: %d %s\n", who, path.c_str(), e.GetCode(), e.what());
}

void
LogDroppedError(const char *who, const tarn::Error &e)
{
   Warning("%s: error not reported: %d %s\n", who, e.GetCode(), e.what());
}

}  // namespace detail
}  // namespace rpc
}  // namespace tarnLayout
