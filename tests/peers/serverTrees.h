/*
 * The rows a stand-in server database starts with: hosts below /host2/#
 * and VMs below /vm/# registered with the first host.  Shared by the
 * server daemon's stand-in program (authdStubServer) and the in-process
 * scripted server (scriptedServer), so both serve the same tree.
 */
#ifndef QARSEN_TESTS_PEERS_SERVERTREES_H
#define QARSEN_TESTS_PEERS_SERVERTREES_H

#include <string>

#include "tarn/tarn.h"

namespace peers {

struct ServerTrees {
   int hosts = 1;              /* /host2/#1.. with info/hostname "host<i>" */
   int vms = 0;                /* /vm/#1.. named "vm<k>", cfgPath "/vms/vm<k>/vm<k>.ryx" */
   int hostlessVM = 0;         /* this VM has no host */
   bool unregistered = false;  /* the VMs are not in the first host's lists */
};

/* Writes the rows through ctx (inside the caller's transaction, if any); false on a failure. */
inline bool
FillServerTrees(TarnCtx *ctx, const ServerTrees &o)
{
   bool ok = true;
   for (int h = 1; ok && h <= o.hosts; h++) {
      std::string host = "/host2/#" + std::to_string(h) + "/";
      ok = Tarn_Set(ctx, (host + "info/hostname").c_str(), ("host" + std::to_string(h)).c_str()) == 0;
   }
   for (int k = 1; ok && k <= o.vms; k++) {
      std::string n = std::to_string(k);
      std::string vm = "/vm/#" + n + "/";
      std::string cfg = "/vms/vm" + n + "/vm" + n + ".ryx";
      ok = Tarn_Set(ctx, (vm + "cfgPath").c_str(), cfg.c_str()) == 0 &&
           Tarn_Set(ctx, (vm + "ryx/cfgState/val/name").c_str(), ("vm" + n).c_str()) == 0;
      if (ok && k != o.hostlessVM) {
         ok = Tarn_Set(ctx, (vm + "host").c_str(), "/host2/#1/") == 0;
      }
      if (ok && k != o.hostlessVM && !o.unregistered) {
         std::string item = "/host2/#1/vms/list/#" + n + "/";
         ok = Tarn_Set(ctx, (item + "canonicalCfgPath").c_str(), cfg.c_str()) == 0 &&
              Tarn_Set(ctx, (item + "name").c_str(), ("vm" + n).c_str()) == 0 &&
              Tarn_Set(ctx, (item + "vm").c_str(), vm.c_str()) == 0 &&
              Tarn_Set(ctx, ("/host2/#1/vms/registeredvms/#" + n + "/").c_str(),
                       item.c_str()) == 0;
      }
   }
   return ok;
}

}  // namespace peers

#endif
