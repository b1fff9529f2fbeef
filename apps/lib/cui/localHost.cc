/*
 * The local host: mode name, opened objects and help table.
 */
#include "cui/localHost.h"

#include <string.h>

#include "cui/stateReq.h"
#include "cui/team.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

const std::string kPrefRoot = "/user/prefState/";
const char kPrefReqs[] = "/user/prefState/req/#/";

}  // namespace

LocalHost::LocalHost(const tarn::CtxRef &ctx, const std::string &name) : Host(nullptr, ctx, name) {}

LocalHost::~LocalHost() {}

std::string
LocalHost::GetModeName() const
{
   switch (GetProductType()) {
   case PRODUCT_DESKTOP:
      return "dv";
   case PRODUCT_DESKTOP_EDITION:
      return "client";
   default:
      return "console";
   }
}

/* Relative to the preference state node. */
std::string
LocalHost::ListPath() const
{
   return "val/zeli/" + GetModeName() + "/openedObj/#/";
}

std::string
LocalHost::Find(const std::string &type, const std::string &key)
{
   const tarn::CtxRef &ctx = GetCtx();
   const char *field = type == "team" ? "file/" : "path/";
   for (tarn::ArrayIterator e(ctx, kPrefRoot + ListPath()); e; ++e) {
      if (ctx[*e + "type/"] == type && ctx[*e + field] == key) {
         return ctx->GetAbsPath(*e);
      }
   }
   return "";
}

std::string
LocalHost::FindOpenedVM(const std::string &vmPath)
{
   return Find("vm", vmPath);
}

std::string
LocalHost::FindOpenedTeam(const std::string &file)
{
   return Find("team", file);
}

void
LocalHost::Pin(const std::string &type, const std::string &path, const std::string &file,
               const std::string &dest, DlgMgr *dlgMgr)
{
   std::string found = Find(type, type == "team" ? file : path);
   sigc::slot<void> again =
      sigc::bind(sigc::mem_fun(*this, &LocalHost::PinQuietly), type, path, file, dest, dlgMgr);
   if (found.empty()) {
      SendAdd(type, path, file, dest, again);
   } else if (!(bool)GetCtx()[found + "present/"]) {
      /* Closed earlier in this run: its one element comes back rather than a second. */
      SendPresent(found, true, again);
   }
}

void
LocalHost::Unpin(const std::string &type, const std::string &key, DlgMgr *dlgMgr)
{
   std::string found = Find(type, key);
   if (!found.empty()) {
      SendPresent(found, false, sigc::bind(sigc::mem_fun(*this, &LocalHost::UnpinQuietly), type, key, dlgMgr));
   }
}

void
LocalHost::PinQuietly(const std::string &type, const std::string &path, const std::string &file,
                      const std::string &dest, DlgMgr *dlgMgr)
{
   try {
      Pin(type, path, file, dest, dlgMgr);
   } catch (const cui::Error &) {
   }
}

void
LocalHost::UnpinQuietly(const std::string &type, const std::string &key, DlgMgr *dlgMgr)
{
   try {
      Unpin(type, key, dlgMgr);
   } catch (const cui::Error &) {
   }
}

void
LocalHost::AddOpenedVMByPath(const std::string &vmPath, const std::string &cfgPath,
                             const std::string &hostName, DlgMgr *dlgMgr)
{
   PinQuietly("vm", vmPath, cfgPath, hostName, dlgMgr);
}

void
LocalHost::RemoveOpenedVMByPath(const std::string &vmPath, DlgMgr *dlgMgr)
{
   UnpinQuietly("vm", vmPath, dlgMgr);
}

void
LocalHost::AddOpenedTeam(Team *team, DlgMgr *dlgMgr)
{
   if (team == nullptr || !team->IsValid()) {
      return;
   }
   try {
      PinQuietly("team", "", team->GetConfigPath(), team->GetHost()->GetName(), dlgMgr);
   } catch (const cui::Error &) {
   }
}

void
LocalHost::RemoveOpenedTeam(Team *team, DlgMgr *dlgMgr)
{
   if (team == nullptr || !team->IsValid()) {
      return;
   }
   try {
      UnpinQuietly("team", team->GetConfigPath(), dlgMgr);
   } catch (const cui::Error &) {
   }
}

void
LocalHost::AddOpenedObject(const std::string &type, const std::string &path, const std::string &file,
                           const std::string &dest, DlgMgr *dlgMgr)
{
   SendAdd(type, path, file, dest,
           sigc::bind(sigc::mem_fun(*this, &LocalHost::AddOpenedObject), type, path, file, dest, dlgMgr));
}

void
LocalHost::RemoveOpenedObject(const std::string &element, DlgMgr *dlgMgr)
{
   /* Compared in the normal form, which ends in "/", so a shorter path is simply not ours. */
   std::string abs = GetCtx()->GetAbsPath(element);
   if (abs.size() <= kPrefRoot.size() || abs.compare(0, kPrefRoot.size(), kPrefRoot) != 0) {
      return;
   }
   SendPresent(abs, false,
               sigc::bind(sigc::mem_fun(*this, &LocalHost::RemoveOpenedObject), element, dlgMgr));
}

void
LocalHost::ReplaceOpenedObjects(const std::vector<OpenedObject> &objects, const std::string &dest,
                                const sigc::slot<void> &done)
{
   try {
      SendReplace(objects, dest, done);
   } catch (const cui::Error &e) {
      Log("LocalHost: the opened objects are left as they were: %s\n", e.what());
      done();
   }
}

void
LocalHost::SendReplace(const std::vector<OpenedObject> &objects, const std::string &dest,
                       const sigc::slot<void> &done)
{
   const tarn::CtxRef &ctx = GetCtx();
   tarnLayout::rpc::Req r = GetRpcMgr()->NewReq(kPrefReqs);
   // The file keeps the elements' order: from the first one out of place on, all go to the end.
   size_t kept = 0;
   bool moved = false;
   for (tarn::ArrayIterator e(ctx, kPrefRoot + ListPath()); e; ++e) {
      OpenedObject o{ctx[*e + "type/"], ctx[*e + "path/"], ctx[*e + "file/"], ctx[*e + "dest/"]};
      if (!(bool)ctx[*e + "present/"] || (!dest.empty() && o.dest != dest)) {
         continue;
      }
      if (!moved && kept < objects.size() && o == objects[kept]) {
         kept++;
         continue;
      }
      moved = true;
      r[ctx->GetAbsPath(*e).substr(kPrefRoot.size()) + "present/"] = "0";
   }
   if (!moved && kept == objects.size()) {
      done();
      return;
   }
   for (size_t i = kept; i < objects.size(); i++) {
      std::string element = NewStateElement(r, ctx, kPrefRoot, ListPath());
      r[element + "present/"] = "1";
      r[element + "type/"] = objects[i].type;
      r[element + "dest/"] = objects[i].dest;
      r[element + "file/"] = objects[i].file;
      r[element + "path/"] = objects[i].path;
   }
   r->doneSignal.connect(done);
   r->errorSignal.connect(sigc::hide(done));
   r->retrySignal.connect(
      sigc::bind(sigc::mem_fun(*this, &LocalHost::ReplaceOpenedObjects), objects, dest, done));
   r->Invoke();
}

namespace {

/* The list is best effort: a failed request leaves it as it was, and nobody is told. */
void
SendListRequest(tarnLayout::rpc::Req &r, const sigc::slot<void> &again)
{
   r->errorSignal.connect(AdaptTarnError(ErrorSlot()));
   r->retrySignal.connect(again);
   r->Invoke();
}

}  // namespace

void
LocalHost::SendAdd(const std::string &type, const std::string &path, const std::string &file,
                   const std::string &dest, const sigc::slot<void> &again)
{
   tarnLayout::rpc::Req r = GetRpcMgr()->NewReq(kPrefReqs);
   std::string element = NewStateElement(r, GetCtx(), kPrefRoot, ListPath());
   r[element + "present/"] = "1";
   r[element + "type/"] = type;
   r[element + "dest/"] = dest;
   r[element + "file/"] = file;
   r[element + "path/"] = path;
   SendListRequest(r, again);
}

/* element: an absolute path in its normal form below the preference state. */
void
LocalHost::SendPresent(const std::string &element, bool present, const sigc::slot<void> &again)
{
   tarnLayout::rpc::Req r = GetRpcMgr()->NewReq(kPrefReqs);
   r[element.substr(kPrefRoot.size()) + "present/"] = present ? "1" : "0";
   SendListRequest(r, again);
}

std::string
LocalHost::GetHelpURL(const std::string &name, bool serialNb)
{
   ASSERT(!name.empty());
   const tarn::CtxRef &ctx = GetCtx();
   // Asked for only where the table declares it: a read of an undeclared path fails loudly.
   auto address = [&ctx, serialNb](const std::string &elem) -> std::string {
      bool second = serialNb && ctx->IsValidSchemaPath(elem + "addressSerialNb/");
      return ctx[elem + (second ? "addressSerialNb/" : "address/")];
   };
   // The topics' names in one walk of the table (a read per element, some
   // fifty, cost a lookup each); the address as any read gives it.
   struct Find {
      const std::string &name;
      std::string elem;
   } find{name, std::string()};
   TarnRet walked = Tarn_ReadSubtree(
      ctx.GetTarnCtx(), "setup/help/url/",
      [](void *data, const char *rel, const char *value) -> TarnRet {
         Find *f = static_cast<Find *>(data);
         const char *key = strchr(rel, '/');
         if (f->elem.empty() && key != nullptr && strcmp(key, "/name/") == 0 && f->name == value) {
            f->elem.assign(rel, (size_t)(key - rel) + 1);
         }
         return TARN_S_OK;
      },
      &find);
   // A topic's name has no default, so what the walk leaves out (values
   // unset or not readable) names no topic; reads only where it failed.
   if (walked >= 0) {
      if (!find.elem.empty()) {
         return address("setup/help/url/" + find.elem);
      }
   } else {
      for (tarn::ArrayIterator e(ctx, "setup/help/url/#/"); e; ++e) {
         if (ctx[*e + "name/"] == name) {
            return address(*e);
         }
      }
   }
   // The table is the host services' data: a topic it lacks is no reason to stop.
   Log("LocalHost::GetHelpURL: no help topic \"%s\"\n", name.c_str());
   return std::string();
}

}  // namespace cui
