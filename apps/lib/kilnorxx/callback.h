/*
 * kilnor::Callback turns the completion of one asynchronous Kilnor
 * operation into sigc++ signals.  It owns a callback handle (type 8) that
 * is handed to the operation; when Kilnor signals the handle's completion,
 * exactly one of doneSignal (every result succeeded, also when there are
 * none) and errorSignal (the first failed result's code) is emitted, and
 * the object deletes itself.
 *
 * Always made with new.  The handle's client data points back to the object
 * until the completion arrives and is cleared then, so a second completion
 * of the same handle is recognised and only logged.  An object whose
 * completion never comes stays until the program ends.
 *
 * The signals are emitted where Kilnor delivers the event: inline when the
 * library runs embedded, else from its queue on the poll loop.
 */
#ifndef QARSEN_KILNORXX_CALLBACK_H
#define QARSEN_KILNORXX_CALLBACK_H

#include <sigc++/sigc++.h>

#include "kilnorxx/kilnor.h"

namespace kilnor {

class Callback : public sigc::trackable {
public:
   /* Throws kilnor::Error when the handle cannot be made or set up. */
   Callback();
   Callback(const Callback &) = delete;
   Callback &operator=(const Callback &) = delete;

   /* The handle to pass to the asynchronous Kilnor operation. */
   KilnorHandle GetHandle() const { return handle; }

   /*
    * The handle-valued property propertyId of result index, with one
    * reference the caller drops.  Throws kilnor::Error with Kilnor's code
    * when the result or property cannot be read, or with the result's own
    * error when that result failed.
    */
   KilnorHandle GetResultHandle(int index, int propertyId);

   sigc::signal<void, Callback &> doneSignal;
   sigc::signal<void, const Error &> errorSignal;

private:
   /* Only the object itself ends its life, after its one signal. */
   ~Callback();

   static void OnSignalled(KilnorHandle h, int eventType, KilnorHandle argHandle,
                           void *clientData);
   void Report(KilnorHandle h);

   KilnorHandle handle = 0;
};

}  // namespace kilnor

#endif
