/*
 * Stand-in for the server daemon's Tarn service, started by authdStub
 * ("--serve server-tarn=...") on a socket as its standard input and output.
 * It publishes a scripted server database: /db/info with the query command,
 * hosts below /host2/#, VMs below /vm/# registered with the first host
 * (vms/list/# and vms/registeredvms/#).  It exits when the connection ends.
 *
 * Options:
 *   --hosts N          hosts /host2/#1.. with info/hostname "host<i>"
 *   --vms N            VMs /vm/#1.. with name "vm<k>", cfgPath
 *                      "/vms/vm<k>/vm<k>.ryx" and host /host2/#1/
 *   --hostless-vm K    VM K has no host
 *   --unregistered     the VMs are not registered with the host
 *   --query-error C    every query command ends with error code C
 *   --cmd-disabled     /db/info/cmdEnabled stays false
 *   --no-answer        commands are never answered
 *   --host-details     every host holds what the host model reads
 *                      (FillHostDetails): a console can open it
 *   --vm-details       every VM holds what the VM model reads (FillVMDetails)
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "serverTrees.h"
#include "tarn/tarn.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"

namespace {

struct Options {
   peers::ServerTrees trees;
   bool queryError = false;
   int errCode = 0;
   bool cmdDisabled = false;
   bool noAnswer = false;
   bool hostDetails = false;
   bool vmDetails = false;
};

bool
DeclareSchema(TarnDb *db)
{
   _TarnDeclBlock b;
   if (TarnSchema_InitDeclBlock(&b, db, "/", 1) < 0) {
      return false;
   }
   VmhsSchema_DeclUser(&b);
   VmhsSchema_DeclAppDataHost(&b);
   VmSchema_DeclVMHS(&b);
   return b.ret >= 0;
}

bool
CmdModule(const Options &o)
{
   return !o.noAnswer && !o.queryError && !o.cmdDisabled;
}

bool
Fill(TarnCtx *ctx, const Options &o)
{
   bool ok = Tarn_BeginTransaction(ctx) == 0 && peers::FillServerTrees(ctx, o.trees) &&
             (!o.hostDetails || peers::FillHostDetails(ctx, o.trees)) &&
             (!o.vmDetails || peers::FillVMDetails(ctx, o.trees));
   /* The command module enables commands itself. */
   if (ok && !o.cmdDisabled && !CmdModule(o)) {
      ok = Tarn_SetBool(ctx, "/db/info/cmdEnabled", TRUE) == 0;
   }
   return Tarn_EndTransaction(ctx, ok) == 0 && ok;
}

/* Ends every unanswered command with the scripted error code. */
void
FailCommands(TarnCtx *ctx, int code)
{
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(ctx, "/db/info/cmd/", child);
   for (; r == 0; r = Tarn_GetNextSibling(ctx, child, next), strcpy(child, next)) {
      char abs[TARN_PATH_SIZE], v[64] = "";
      if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
         break;
      }
      std::string e = abs;
      if (e.back() != '/') {
         e += '/';
      }
      if (Tarn_Get(ctx, (e + "op").c_str(), v, sizeof v) < 0 || v[0] == '\0' ||
          Tarn_Get(ctx, (e + "status").c_str(), v, sizeof v) < 0 || v[0] != '\0') {
         continue;
      }
      Tarn_BeginTransaction(ctx);
      Tarn_Set(ctx, (e + "status").c_str(), "error");
      Tarn_SetInt(ctx, (e + "status/error/errCode").c_str(), code);
      Tarn_EndTransaction(ctx, TRUE);
   }
}

}  // namespace

int
main(int argc, char **argv)
{
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   signal(SIGPIPE, SIG_IGN);
   Log_SetQuietWarnings(TRUE);
   Options o;
   for (int i = 1; i < argc; i++) {
      std::string k = argv[i];
      const char *v = i + 1 < argc ? argv[i + 1] : "0";
      if (k == "--hosts") o.trees.hosts = atoi(v), i++;
      else if (k == "--vms") o.trees.vms = atoi(v), i++;
      else if (k == "--hostless-vm") o.trees.hostlessVM = atoi(v), i++;
      else if (k == "--query-error") o.queryError = true, o.errCode = atoi(v), i++;
      else if (k == "--unregistered") o.trees.unregistered = true;
      else if (k == "--cmd-disabled") o.cmdDisabled = true;
      else if (k == "--no-answer") o.noAnswer = true;
      else if (k == "--host-details") o.hostDetails = true;
      else if (k == "--vm-details") o.vmDetails = true;
   }
   TarnDb *db;
   TarnCtx *ctx;
   if (Tarn_AllocDb(&db) != 0 || !DeclareSchema(db) || Tarn_AllocCtx(db, &ctx) != 0 ||
       !Fill(ctx, o)) {
      fprintf(stderr, "authdStubServer: cannot build the database\n");
      return 2;
   }
   ITarnPoll *poll = TarnPollPlain_Create();
   TarnCmdMod *mod = NULL;
   if (CmdModule(o) && TarnCmdMod_AllocCmdMod(ctx, poll, &mod) != 0) {
      fprintf(stderr, "authdStubServer: no command module\n");
      return 3;
   }
   ITarnPipe *pipe = TarnPipe_AllocOnFd(0);
   char cnx[TARN_PATH_SIZE];
   TarnRet r = pipe == NULL ? TARN_E_NO_MEMORY
                            : Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx);
   if (r != 0) {
      fprintf(stderr, "authdStubServer: no connection: %d\n", r);
      return 4;
   }
   std::string lastError = std::string(cnx) + "lastError";
   for (;;) {
      TarnPollPlain_RunOnce(poll, 100);
      int32_t err = 0;
      /* A lost publisher connection takes its node with it: lastError then reads as 0. */
      if (Tarn_IsSet(ctx, cnx) != TARN_S_OK || Tarn_GetInt(ctx, lastError.c_str(), &err) < 0 ||
          err < 0) {
         break;   /* the console went away */
      }
      if (o.queryError) {
         FailCommands(ctx, o.errCode);
      }
   }
   Tarn_RemoveConnection(db, NULL);
   TarnCmdMod_FreeCmdMod(mod);
   Tarn_FreeCtx(ctx);
   while (TarnPollPlain_RunOnce(poll, 0) > 0) {
   }
   poll->Release(poll);
   Tarn_ReleaseDb(db);
   return 0;
}
