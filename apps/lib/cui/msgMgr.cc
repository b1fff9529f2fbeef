#include "cui/msgMgr.h"

#include <memory>
#include <vector>

#include "cui/msg.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

namespace {

template <class T>
Msg *
Make(const tarn::CtxRef &ctx, const std::string &entryPath, DlgMgr *dlgMgr)
{
   return new T(ctx, entryPath, dlgMgr);
}

const struct {
   const char *type;
   Msg *(*make)(const tarn::CtxRef &, const std::string &, DlgMgr *);
} kKinds[] = {
   {"info", Make<MsgInfo>},
   {"warning", Make<MsgWarning>},
   {"error", Make<MsgError>},
   {"hint", Make<MsgHint>},
   {"hintQuestion", Make<MsgSQuestion>},
   {"question", Make<MsgQuestion>},
};

const char kType[] = "type/";
const size_t kTypeLen = sizeof kType - 1;

}  // namespace

MsgMgr::MsgMgr(const tarn::CtxRef &ctx, const std::string &msgPath, DlgMgr *dlgMgr)
   : source(ctx), msgPath(msgPath), dlgMgr(dlgMgr)
{
   ASSERT(source);
   ASSERT(!msgPath.empty() && msgPath[0] == '/');
}

const tarn::CtxRef &
MsgMgr::GetCtx() const
{
   if (!ctx) {
      tarn::CtxRef made = source->Clone(9);
      made->SetCurrentPath(msgPath);
      ctx = made;
   }
   return ctx;
}

void
MsgMgr::SetDlgMgr(DlgMgr *mgr)
{
   ASSERT(mgr != nullptr);
   dlgMgr = mgr;
}

/* The watch comes first: an entry posted during the walk is then announced, not missed. */
void
MsgMgr::Start()
{
   const tarn::CtxRef &ctx = GetCtx();
   ctx["event/#/type/"].RegisterPathCallback(sigc::mem_fun(*this, &MsgMgr::OnTypeChanged), false);
   const std::string base = ctx->GetCurrentPath();
   for (tarn::ArrayIterator it = ctx["event/#/"].Begin(); it; ++it) {
      CreateMsg(base + *it);
   }
}

/* The paths are taken first: showing a message registers callbacks of its own. */
void
MsgMgr::OnTypeChanged(TarnUpdateInfo *updates)
{
   std::vector<std::string> entries;
   for (TarnUpdateInfo *u = updates; u != nullptr; u = reinterpret_cast<TarnUpdateInfo *>(u->next)) {
      if (u->action != TARN_ACTION_SET || u->path == nullptr) {
         continue;
      }
      std::string p = u->path;
      if (p.size() > kTypeLen && p.compare(p.size() - kTypeLen, kTypeLen, kType) == 0) {
         entries.push_back(p.substr(0, p.size() - kTypeLen));
      }
   }
   for (const std::string &e : entries) {
      CreateMsg(e);
   }
}

/*
 * Entries are written by the VM: whatever is wrong with one is logged and
 * ends there, so the others of a walk are still shown.
 */
void
MsgMgr::CreateMsg(const std::string &entryPath)
{
   ASSERT(!entryPath.empty() && entryPath[0] == '/');
   ASSERT(dlgMgr != nullptr);
   try {
      const tarn::CtxRef &ctx = GetCtx();
      if (!ctx[entryPath + kType].IsSet()) {
         Log("MsgMgr: ignored message %s: it has no type\n", entryPath.c_str());
         return;
      }
      std::string type = ctx[entryPath + kType];
      std::unique_ptr<Msg> msg;
      for (const auto &k : kKinds) {
         if (type == k.type) {
            msg.reset(k.make(ctx, entryPath, dlgMgr));
         }
      }
      if (!msg) {
         Log("MsgMgr: ignored message %s: unknown type '%s'\n", entryPath.c_str(), type.c_str());
         return;
      }
      std::string vm = GetVMPath(entryPath);
      if (!vm.empty()) {
         msg->SetName(ctx[vm + "ryx/cfgState/val/name/"]);
      }
      msg.release()->Show();
   } catch (const std::exception &e) {
      Log("MsgMgr: ignored message %s: %s\n", entryPath.c_str(), e.what());
   }
}

std::string
MsgMgr::GetVMPath(const std::string &path)
{
   static const char kVM[] = "/vm/";
   const size_t len = sizeof kVM - 1;
   if (path.compare(0, len, kVM) != 0) {
      return std::string();
   }
   size_t end = path.find('/', len);
   ASSERT(end != std::string::npos);
   return path.substr(0, end + 1);
}

}  // namespace cui
