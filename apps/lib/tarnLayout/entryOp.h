/*
 * What commands and jobs share: a new element (the entry) of an array of a
 * server object, a context for the writes whose current path is the
 * entry's in/ node when the schema declares one, a clone of it for the
 * status watch whose current path is the out/ node, the status callback
 * and the one way out, Completed.
 *
 * Self is the class (CmdImpl, JobImpl), H its handle (Cmd, Job).  Signals
 * come in a fixed order: zero or more progressSignal, then one of
 * doneSignal and errorSignal, then completedSignal; after that nothing.
 * errorSignal follows doneSignal only when a slot of doneSignal throws.
 */
#ifndef QARSEN_TARNLAYOUT_ENTRYOP_H
#define QARSEN_TARNLAYOUT_ENTRYOP_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/rpcHandle.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {

/* The handle of a command or job, with the operation's in/ and out/ nodes. */
template <class Impl, class Derived>
class EntryHandle : public Handle<Impl, Derived> {
public:
   explicit EntryHandle(Impl *adopt) : Handle<Impl, Derived>(adopt) {}

   /* A name (such as "softOption/") below in/: EntryOp::In. */
   tarn::ProxyContext In(const std::string &name) const { return this->Get()->In(name); }
   tarn::ProxyContext In(const char *name) const { return In(std::string(name)); }
   /* A name below out/: EntryOp::Out. */
   tarn::ProxyContext Out(const std::string &name) const { return this->Get()->Out(name); }
   tarn::ProxyContext Out(const char *name) const { return Out(std::string(name)); }
};

/* The texts and status names of one kind of operation. */
struct EntryKind {
   const char *who;        /* "tarnLayout::rpc::CmdImpl", the start of every log line */
   const char *progress;   /* the status that reports progress */
   const char *percent;    /* its percentage, below the entry */
   const char *what;       /* what the console is doing while it is sent, for the user */
};

template <class Self, class H>
class EntryOp : public tarn::Object {
public:
   sigc::signal<void, H, int> progressSignal;
   sigc::signal<void, H> doneSignal;
   sigc::signal<void, const tarn::Error &> errorSignal;

   /* The entry's allowCancel/. */
   bool AllowCancel();
   /* Asks the server to cancel; the outcome arrives through status/. */
   void Cancel();

   /* A name below the in/ node, on the writes' context; -16 when there is no in/. */
   tarn::ProxyContext In(const std::string &name) const;
   /* A name below the out/ node, on the watch's context; -16 when there is no out/. */
   tarn::ProxyContext Out(const std::string &name) const;
   /* The entry's absolute path, ending in "/". */
   const std::string &GetPath() const { return path; }
   /* The context of the writes: its current path is the in/ node, its transaction the operation's. */
   const tarn::CtxRef &GetCtx() const { return ctx; }
   /*
    * Its commit has begun: from then on the server may act on it, answered
    * or not.  False while it is being written or waits its turn to be sent.
    */
   bool IsSent() const { return sent; }
   /* What the console does while it is sent ("taking a snapshot of vm1"), for a wait's messages. */
   void SetActivity(const std::string &what) { activity = what; }

protected:
   EntryOp(const tarn::CtxRef &mgrCtx, const EntryKind &kind);
   ~EntryOp() override;

   /*
    * Makes the entry in the absolute array arrayPath and takes in and out
    * (paths below the entry) as the contexts' current paths where the
    * schema declares them.
    */
   void Place(const std::string &arrayPath, const std::string &in, const std::string &out);
   /*
    * Registers the status watch, emits sentSignal and commits the open
    * transaction of ctx; a failing commit ends the operation at once.
    * Inside a wait for a server it waits its turn; one whose connection
    * is lost meanwhile is not sent and ends with -48.
    */
   void Send();
   /* The kind's error for a status other than its progress, "done" and empty. */
   virtual tarn::Error Failure(const std::string &status) = 0;
   /* Removes the entry, logging what is not to be ignored. */
   virtual void RemoveEntry() = 0;

   const EntryKind &kind;
   tarn::CtxRef ctx;
   tarn::CtxRef outCtx;
   std::string path;
   bool hasIn = false;
   bool hasOut = false;
   /*
    * What the console does while it is sent, for a wait's messages: the
    * one set, else the caller's (a CommandWait::Activity around it), else
    * the operation's own (opActivity), else the kind's.
    */
   std::string activity;
   std::string opActivity;
   /* Set where the commit starts (Send, once its turn has come). */
   bool sent = false;

private:
   /* The connection whose mount holds the entry, "" for a local one. */
   std::string PubConnection() const;
   bool IsConnectionLost() const;
   void OnTarnStatus();
   void Fail(const tarn::Error &error);
   void Completed();
   H Self_();

   bool finished = false;
   /* It waited its turn (Send inside a wait), for the connection deferredCnx ("" for none). */
   bool deferred = false;
   std::string deferredCnx;

public:
   sigc::signal<void, H> sentSignal;
   sigc::signal<void, H> completedSignal;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
