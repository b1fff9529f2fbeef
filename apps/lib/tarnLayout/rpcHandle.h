/*
 * The counted handle through which clients hold a command, request or job
 * (tarnLayout::rpc::Cmd, Req, Job).  Made from a pointer it takes over one
 * reference (a new object's first); copies add one, destruction drops one.
 * An operation makes a temporary handle on itself for every signal that
 * carries it, so a slot may drop the last outside handle safely.
 */
#ifndef QARSEN_TARNLAYOUT_RPCHANDLE_H
#define QARSEN_TARNLAYOUT_RPCHANDLE_H

#include "misc/panic.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {

/* Derived is the handle class itself (Cmd for CmdImpl), the type Share gives. */
template <class Impl, class Derived>
class Handle {
public:
   /* impl must not be null. */
   explicit Handle(Impl *adopt) : impl(adopt) { ASSERT(adopt != nullptr); }
   /* A new reference to an object that someone already holds. */
   static Derived Share(Impl *obj)
   {
      obj->Ref();
      return Derived(obj);
   }

   Impl *operator->() const { return impl.Get(); }
   Impl &operator*() const { return *impl; }
   Impl *Get() const { return impl.Get(); }
   bool operator==(const Handle &o) const { return impl.Get() == o.impl.Get(); }
   bool operator!=(const Handle &o) const { return impl.Get() != o.impl.Get(); }

private:
   tarn::RefPtr<Impl> impl;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
