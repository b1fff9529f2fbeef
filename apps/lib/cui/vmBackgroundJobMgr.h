/*
 * A VM's background jobs (ryx/backgroundJob/#/, each with progress/ and
 * text/, written by the VM side) condensed for the VM tab's status bar:
 * the truncated average of the jobs that report a percentage, -1 when
 * none does, and their texts one per line in array order.  A job with a
 * negative progress is left out of both.  changed tells when either value
 * moved; a change of the tree that leaves both as they were stays silent.
 */
#ifndef QARSEN_CUI_VMBACKGROUNDJOBMGR_H
#define QARSEN_CUI_VMBACKGROUNDJOBMGR_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class VM;

class VMBackgroundJobMgr {
public:
   /* Shows the jobs present now at once, without emitting changed. */
   explicit VMBackgroundJobMgr(VM *vm);
   virtual ~VMBackgroundJobMgr();
   VMBackgroundJobMgr(const VMBackgroundJobMgr &) = delete;
   VMBackgroundJobMgr &operator=(const VMBackgroundJobMgr &) = delete;

   int GetProgress() const { return progress; }
   const std::string &GetText() const { return text; }

   sigc::signal<void> changed;

private:
   void Update();

   tarn::CtxRef ctx;   /* current path the VM's */
   int progress = -1;
   std::string text;
};

}  // namespace cui

#endif
