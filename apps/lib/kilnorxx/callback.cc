/*
 * The completion object of asynchronous Kilnor operations.
 *
 * OnSignalled is called from Kilnor's C event delivery (and, below that,
 * from the main loop's): nothing may unwind out of it, so an exception
 * escaping a slot is logged there, and the object still goes.
 */
#include <exception>

#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnorxx/callback.h"
#include "misc/panic.h"
#include "user/log.h"

namespace kilnor {

/* What a handle-valued out-argument holds when Kilnor wrote nothing. */
static const KilnorHandle kNoResultHandle = 1000;

Callback::Callback()
{
   KilnorError err = Kilnor_CreateHandle(KILNOR_HANDLETYPE_CALLBACK, &handle);
   if (err != KILNOR_OK) {
      throw Error(err);
   }
   err = KilnorCallback_SetClientData(handle, this);
   if (err == KILNOR_OK) {
      err = Kilnor_RegisterEventCallback(handle, KILNOR_EVENT_JOB_COMPLETED,
                                         &Callback::OnSignalled, nullptr);
   }
   if (err != KILNOR_OK) {
      Kilnor_ReleaseHandle(handle);
      throw Error(err);
   }
}

Callback::~Callback()
{
   Kilnor_ReleaseHandle(handle);
}

KilnorHandle
Callback::GetResultHandle(int index, int propertyId)
{
   KilnorError err = KilnorCallback_SelectResult(handle, index);
   if (err != KILNOR_OK) {
      throw Error(err);
   }
   int32_t resultError = KILNOR_OK;
   KilnorHandle value = kNoResultHandle;
   err = Kilnor_GetProperties(handle, KILNOR_PROPERTY_JOB_ERROR, &resultError, propertyId,
                              &value, 0);
   if (err == KILNOR_OK && resultError != KILNOR_OK) {
      err = resultError;
   }
   if (err != KILNOR_OK) {
      /* The reference read with the value is ours: not kept on failure. */
      if (value != kNoResultHandle) {
         Kilnor_ReleaseHandle(value);
      }
      throw Error(err);
   }
   return value;
}

/* The first failed result, or Kilnor's answer while reading them, stops the walk. */
void
Callback::Report(KilnorHandle h)
{
   int count = 0;
   KilnorError err = KilnorCallback_GetNumResults(h, &count);
   for (int i = 0; err == KILNOR_OK && i < count; i++) {
      err = KilnorCallback_SelectResult(h, i);
      if (err == KILNOR_OK) {
         err = KilnorCallback_GetError(h);
      }
   }
   if (err != KILNOR_OK) {
      errorSignal.emit(Error(err));
   } else {
      doneSignal.emit(*this);
   }
}

void
Callback::OnSignalled(KilnorHandle h, int eventType, KilnorHandle argHandle, void *clientData)
{
   (void)eventType;
   (void)argHandle;
   (void)clientData;
   void *data = nullptr;
   if (KilnorCallback_GetClientData(h, &data) != KILNOR_OK || data == nullptr) {
      Warning("kilnor callback %d unexpectedly signalled more than once\n", h);
      return;
   }
   if (KilnorCallback_SetClientData(h, nullptr) != KILNOR_OK) {
      NOT_IMPLEMENTED();
   }
   Callback *self = static_cast<Callback *>(data);
   try {
      self->Report(h);
   } catch (const std::exception &e) {
      Warning("kilnor::Callback::OnSignalled: Uncaught exception: %s\n", e.what());
   } catch (...) {
      Warning("kilnor::Callback::OnSignalled: Uncaught exception.\n");
   }
   delete self;
}

}  // namespace kilnor
