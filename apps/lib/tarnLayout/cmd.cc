/*
 * Commands: what sets them apart from jobs.
 */
#include "tarnLayout/cmd.h"

#include "tarnLayout/rpcInt.h"

namespace tarnLayout {
namespace rpc {

namespace {

const EntryKind kKind = {"tarnLayout::rpc::CmdImpl", "inProgress", "status/inProgress/percentDone/",
                         "sending a command"};

}  // namespace

const char *
CommandActivity(const std::string &opName)
{
   static const struct {
      const char *op;
      const char *what;
   } kDoing[] = {
      {"ls", "listing a folder on the server"},
      {"setCfgState", "saving the virtual machine's configuration"},
      {"register", "adding a virtual machine to the server"},
      {"unregister", "removing a virtual machine from the server"},
      {"getRawSupport", "checking the server's CD-ROM drive"},
      {"deleteDisk", "deleting a virtual disk"},
      {"createDisk", "creating a virtual disk"},
   };
   for (const auto &d : kDoing) {
      if (opName == d.op) {
         return d.what;
      }
   }
   return "";
}

CmdImpl::CmdImpl(const tarn::CtxRef &mgrCtx, const std::string &arrayPath, const std::string &opName)
   : EntryOp(mgrCtx, kKind)
{
   Place(arrayPath, "op/" + opName + "/in/", "op/" + opName + "/out/");
   opActivity = CommandActivity(opName);
   ctx->BeginTransaction();
   ctx[path + "op/"] = opName;
}

/* A command never invoked leaves with its transaction, uncommitted. */
CmdImpl::~CmdImpl() {}

void
CmdImpl::Invoke()
{
   Send();
}

tarn::Error
CmdImpl::Failure(const std::string &status)
{
   if (status == "error") {
      int code = outCtx[path + "status/error/errCode/"];
      std::string text = outCtx[path + "status/error/errMsg/"];
      return tarn::Error(code, text);
   }
   return detail::UnknownStatus("tarnLayout::rpc::CmdImpl::OnTarnStatus", status);
}

/* The server lets its side of the element go when it answers; this is the console's. */
void
CmdImpl::RemoveEntry()
{
   detail::UnsetEntry([&] { ctx[path].LocalArrayUnset(true); }, path,
                      "tarnLayout::rpc::CmdImpl::Completed", {TARN_E_ONEOF, TARN_E_STALE});
}

}  // namespace rpc
}  // namespace tarnLayout
