/*
 * What commands, requests and jobs share: the new entry, the status
 * callback's guard, and the last steps of Completed.  Private to the module.
 */
#ifndef QARSEN_TARNLAYOUT_RPCINT_H
#define QARSEN_TARNLAYOUT_RPCINT_H

#include <initializer_list>
#include <string>

#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {
namespace detail {

/*
 * The absolute path, ending in "/", of a new element of arrayPath made
 * through ctx; -16 (naming who) when arrayPath is not absolute.
 */
std::string NewEntry(const tarn::CtxRef &ctx, const std::string &arrayPath, const char *who);

/* The error of a status outside the protocol, naming the text. */
tarn::Error UnknownStatus(const char *who, const std::string &status);

/*
 * Runs the body of a status callback.  A tarn::Error, also one thrown by an
 * owner's slot, goes to fail; any other exception too, as a text-only
 * tarn::Error, so that the operation still ends with its two signals.
 */
template <class Body, class Fail>
void
Guarded(Body body, Fail fail)
{
   try {
      body();
   } catch (const tarn::Error &e) {
      fail(e);
   } catch (const std::exception &e) {
      fail(tarn::Error(e.what()));
   }
}

/*
 * The part of the status callbacks that every operation shares: progress
 * (under the kind's own status name, none when null) calls onProgress,
 * "done" calls onDone and gives true; any other value, the empty one
 * included, throws failure(status).
 */
template <class OnProgress, class OnDone, class Failure>
bool
DecodeStatus(const std::string &status, const char *progress, OnProgress onProgress, OnDone onDone,
             Failure failure)
{
   if (progress != nullptr && status == progress) {
      onProgress();
      return false;
   }
   if (status == "done") {
      onDone();
      return true;
   }
   throw failure(status);
}

/* Removes every registration at path on ctx; a failure is only logged. */
void DropWatches(const tarn::CtxRef &ctx, const std::string &path, const char *who);

void LogUnsetFailure(const char *who, const std::string &path, const tarn::Error &e);

/*
 * Runs unset, the removal of the entry at path: a tarn::Error with one of
 * the ignored codes is silent, any other is written as "<who>: unset of
 * <path> failed: <code> <text>".
 */
template <class Unset>
void
UnsetEntry(Unset unset, const std::string &path, const char *who, std::initializer_list<int> ignored)
{
   try {
      unset();
   } catch (const tarn::Error &e) {
      for (int code : ignored) {
         if (e.GetCode() == code) {
            return;
         }
      }
      LogUnsetFailure(who, path, e);
   }
}

/* An error that cannot be emitted (it came after the end, or from an error slot): logged. */
void LogDroppedError(const char *who, const tarn::Error &e);

}  // namespace detail
}  // namespace rpc
}  // namespace tarnLayout

#endif
