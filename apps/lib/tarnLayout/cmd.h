/*
 * Commands: one-shot remote procedure calls carried through the Tarn tree.
 *
 * The client makes a new element (the entry) of an object's command array
 * ("cmd/##/", a local array), writes the operation's name to op/ and its
 * inputs below op/<name>/in/ in one transaction, and watches the entry's
 * status/, which the server sets to "inProgress" (with
 * status/inProgress/percentDone/), "done" (outputs below op/<name>/out/)
 * or "error" (status/error/errCode/ and errMsg/).  On completion the entry
 * is removed and the owner told.  The signals are those of EntryOp.  A
 * command is created through tarnLayout::rpc::Mgr, which keeps it alive
 * from Invoke until completedSignal.
 */
#ifndef QARSEN_TARNLAYOUT_CMD_H
#define QARSEN_TARNLAYOUT_CMD_H

#include <string>

#include "tarnLayout/entryOp.h"

namespace tarnLayout {
namespace rpc {

class CmdImpl;

/* What a command of opName does, as a wait for its server says it; "" when it has no words of its own. */
const char *CommandActivity(const std::string &opName);

/*
 * In: an input below the operation's in/, joining the command's
 * transaction until Invoke; Out: a result below its out/.  Either throws
 * -16 when the schema declares no such node for the operation.
 */
class Cmd : public EntryHandle<CmdImpl, Cmd> {
public:
   explicit Cmd(CmdImpl *adopt) : EntryHandle(adopt) {}
};

class CmdImpl : public EntryOp<CmdImpl, Cmd> {
public:
   /*
    * Makes the entry in the absolute command array arrayPath ("...cmd/##/")
    * and opens the transaction that carries opName and the inputs; throws
    * tarn::Error (-16 for a relative array path).
    */
   CmdImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath, const std::string &opName);
   ~CmdImpl() override;

   /*
    * Registers the status watch, emits sentSignal and commits.  A failing
    * commit gives errorSignal and completedSignal before this returns; a
    * failure before the commit throws and emits nothing.
    */
   void Invoke();

protected:
   tarn::Error Failure(const std::string &status) override;
   void RemoveEntry() override;
};

}  // namespace rpc
}  // namespace tarnLayout

#endif
