/*
 * A host's settings.
 */
#include "cui/hostSettings.h"

#include "cui/host.h"
#include "cui/prefs.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {

namespace {

const char kUserDefaultVMPath[] = "/user/prefState/val/zeli/defaultVMPath/";

}  // namespace

HostSettings::HostSettings(Host *host) : ctx(NewCtx()), host(host)
{
   ctx->SetCurrentPath(host->GetName() + "settingsState/");
   ctx["val/ryx/snapshot/lazySave/"].RegisterCallback(changedSignal.make_slot(), false);
   ctx["val/ryx/snapshot/lazyRestore/"].RegisterCallback(changedSignal.make_slot(), false);
}

HostSettings::~HostSettings()
{
}

void
HostSettings::GetMemorySettings(int *hostMemMb, int *allVMLimitMb, int *minVmMemPct,
                                int *hostLimitMb, int *perVMLimitMb) const
{
   int minMb, maxMb, defaultMb, hostLimit, perVMLimit;
   host->GetMemoryLimits(minMb, maxMb, defaultMb, hostLimit, perVMLimit);
   int mem = hostMemMb != nullptr ? host->GetMemorySizeMb() : 0;
   int limit = defaultMb;
   if (allVMLimitMb != nullptr && ctx["val/allVMMemoryLimit/"] == "sizeMb") {
      limit = ctx["val/allVMMemoryLimit/sizeMb/"];
   }
   int pct = minVmMemPct != nullptr ? (int)ctx["val/minVmMemPct/"] : 0;
   if (hostMemMb != nullptr) {
      *hostMemMb = mem;
   }
   if (allVMLimitMb != nullptr) {
      *allVMLimitMb = limit;
   }
   if (minVmMemPct != nullptr) {
      *minVmMemPct = pct;
   }
   if (hostLimitMb != nullptr) {
      *hostLimitMb = hostLimit;
   }
   if (perVMLimitMb != nullptr) {
      *perVMLimitMb = perVMLimit;
   }
}

/*
 * One request on the settings state, its values written by fill; when
 * another request is in process it is sent again (again) once that one
 * is gone, so the caller hears once.
 */
template <class Fill>
void
HostSettings::SendRequest(Fill fill, const ErrorSlot &error, const DoneSlot &done, const DoneSlot &again)
{
   try {
      tarnLayout::rpc::Req r = GetRpcMgr()->NewReq(ctx->GetCurrentPath() + "req/#/");
      fill(r);
      r->errorSignal.connect(AdaptTarnError(error));
      r->doneSignal.connect(done);
      r->retrySignal.connect(again);
      r->Invoke();
   } catch (const tarn::Error &e) {
      AdaptTarnError(error)(e);
   }
}

void
HostSettings::SetMemorySettings(int allVMLimitMb, int minVmMemPct, const ErrorSlot &error,
                                const DoneSlot &done)
{
   int minMb, maxMb, defaultMb, hostLimit, perVMLimit;
   host->GetMemoryLimits(minMb, maxMb, defaultMb, hostLimit, perVMLimit);
   void (HostSettings::*self)(int, int, const ErrorSlot &, const DoneSlot &) = &HostSettings::SetMemorySettings;
   SendRequest(
      [&](const tarnLayout::rpc::Req &r) {
         if (allVMLimitMb == defaultMb) {
            r["val/allVMMemoryLimit/"] = "useDefault";
         } else {
            r["val/allVMMemoryLimit/"] = "sizeMb";
            r["val/allVMMemoryLimit/sizeMb/"] = tarn::Value(allVMLimitMb);
         }
         r["val/minVmMemPct/"] = tarn::Value(minVmMemPct);
      },
      error, done, sigc::bind(sigc::mem_fun(*this, self), allVMLimitMb, minVmMemPct, error, done));
}

bool
HostSettings::GetSnapshotLazySave() const
{
   return ctx["val/ryx/snapshot/lazySave/"];
}

bool
HostSettings::GetSnapshotLazyRestore() const
{
   return ctx["val/ryx/snapshot/lazyRestore/"];
}

void
HostSettings::SetSnapshotSettings(bool lazySave, bool lazyRestore, const ErrorSlot &error,
                                  const DoneSlot &done)
{
   SendRequest(
      [&](const tarnLayout::rpc::Req &r) {
         r["val/ryx/snapshot/lazySave/"] = tarn::Value(lazySave);
         r["val/ryx/snapshot/lazyRestore/"] = tarn::Value(lazyRestore);
      },
      error, done,
      sigc::bind(sigc::mem_fun(*this, &HostSettings::SetSnapshotSettings), lazySave, lazyRestore, error,
                 done));
}

bool
HostSettings::IsAutoStartEnabled() const
{
   return ctx["val/autoStartEnabled/"];
}

std::string
HostSettings::GetDefaultVMPath() const
{
   std::string path;
   if (!GetPrefs()->IsConsoleMode()) {
      std::string user = kUserDefaultVMPath;
      path = ctx[user] == "default" ? (std::string)ctx[user + "default/"] : (std::string)ctx[user + "path/"];
   } else {
      path = (std::string)ctx["val/defaultVMPath/"];
   }
   /*
    * The preference keeps one branch of its choice only: after a chosen
    * folder the built-in one is gone until the host services write it
    * again, so "default" may read empty.
    */
   return path.empty() ? host->GetRootDirectory() : path;
}

void
HostSettings::SetDefaultVMPath(const std::string &path)
{
   if (GetPrefs()->IsConsoleMode()) {
      ctx["val/defaultVMPath/"] = path;
      return;
   }
   // The preferences' owner keeps only what reaches it as a request: a direct write never gets to the file.
   GetPrefs()->SetDefaultVMPath(path);
}

}  // namespace cui
