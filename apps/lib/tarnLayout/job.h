/*
 * Jobs: longer-running operations of a server object that has an array of
 * its own kind (a VM's ryx/upgradeJob/, mks/captureScreenJob/,
 * guest/resolutionSetJob/).  The client makes an element (the entry),
 * writes inputs below its in/ at once, one by one, starts the job by
 * committing run/ and watches status/: "progress" (status/progress/),
 * "done" (results below out/), "canceled" or "error" (status/error/text/).
 * There is no op/: the array gives the kind of job.  The signals are those
 * of EntryOp.
 */
#ifndef QARSEN_TARNLAYOUT_JOB_H
#define QARSEN_TARNLAYOUT_JOB_H

#include <string>

#include "tarnLayout/entryOp.h"

namespace tarnLayout {
namespace rpc {

class JobImpl;

/*
 * In: an input below the entry's in/, written at once; Out: a result below
 * its out/.  Either throws -16 when the array declares no such node.
 */
class Job : public EntryHandle<JobImpl, Job> {
public:
   explicit Job(JobImpl *adopt) : EntryHandle(adopt) {}
};

class JobImpl : public EntryOp<JobImpl, Job> {
public:
   /* Makes the entry in the absolute job array arrayPath ("...Job/#/"); writes nothing. */
   JobImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath);
   ~JobImpl() override;

   /*
    * Commits run/ with the status watch registered before.  A failing
    * commit gives errorSignal and completedSignal before this returns; a
    * failure before the commit throws.
    */
   void Run();

protected:
   tarn::Error Failure(const std::string &status) override;
   void RemoveEntry() override;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
