/*
 * One fuzz input as the server daemon's tree that a VM handle's snapshot
 * and run-as operations read: the handle is connected to a VM over a socket
 * pair (the VM's end of tillerVMFuzzBody.h, answering the product check of
 * each call as the host product), and the daemon's Tarn service runs in
 * this process (peers::InProcessServer) with the server's schema rows
 * these operations use, its rows from the input, answering the commands it
 * finds as the input says.
 *
 *   byte 0   bits 0-2: the operation (create, revert or delete a snapshot,
 *            has a snapshot, get the run-as user, set it with and without
 *            the check, unset it); bits 4-6: the daemon's answer to a
 *            command (0 done, 1 error with the code and text below, 2 none,
 *            3 a status of the text below, 4 error without code or text,
 *            5 the daemon goes away at the command); bit 7: the VM is no
 *            host product
 *   then     fields cut at NUL bytes: the registered VMs, one a line, each
 *            "canonicalCfgPath" or "canonicalCfgPath=vm index"; the run-as
 *            user the VM has ("-": none); its number of snapshots; the
 *            command's error code and its text (or status); the user name
 *            and password the operation sets.
 *
 * Whatever the tree says: a call that fails leaves an error code and one
 * that succeeds none; a command is written only into the tree of the VM
 * whose registered path is the handle's (as the VM reports it), and a call
 * that writes one succeeds only when the daemon answered it done; what the
 * queries hand out is what the tree holds; a VM the tree does not list
 * gives -11; and the call's own database goes with it, leaving the daemon
 * no connection.  Shared by the fuzz target and the unit test (web
 * flavour).
 */
#ifndef QARSEN_TILLER_TESTS_TILLERTARNFUZZBODY_H
#define QARSEN_TILLER_TESTS_TILLERTARNFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/fuzzFields.h"
#include "../../../tests/peers/inProcessServer.h"
#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tiller/tiller.h"
#include "tiller/tests/tillerVMFuzzBody.h"

#define TILLERTARN_FUZZ_FAIL(...) \
   do { fprintf(stderr, "tillerTarn: " __VA_ARGS__); abort(); } while (0)

namespace tillertarnfuzz {

const char kConfig[] = "/vms/a/a.ryx";   /* what the VM reports as its full path */
const int kVMs = 3;                      /* the daemon's /vm/#1 .. #3 */

struct Registered {
   std::string canonical;
   int vm;   /* 1 .. kVMs */
};

/*
 * The daemon: its rows, its answers, and the commands it saw.  It answers
 * from a context of its own whose change callbacks run on the loop.
 */
struct Daemon {
   peers::InProcessServer server;
   TarnCtx *answering = NULL;
   int answer = 0;
   int32_t errCode = 0;
   std::string errText;
   std::vector<std::string> seen;   /* the entries (ending in "/") of the commands seen */
   bool streamed = false;           /* a call took the stream */
   bool answeredDone = false;

   static std::string Get(TarnCtx *ctx, const std::string &path)
   {
      char *v = NULL;
      std::string s = Tarn_AllocGet(ctx, NULL, path.c_str(), &v) >= 0 && v != NULL ? v : "";
      free(v);
      return s;
   }

   /* The commands not answered yet of an array ("/vm/#1/cmd/"). */
   void Commands(const std::string &array)
   {
      TarnCtx *ctx = answering;
      char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, array.c_str(), child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(ctx, child, next), memcpy(child, next, sizeof child)) {
         if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
            return;
         }
         std::string e = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
         std::string op = Get(ctx, e + "op");
         if (op.empty() || !Get(ctx, e + "status").empty()) {
            continue;
         }
         seen.push_back(e);
         Answer(e, op, array);
         if (!server.Serving()) {
            return;   /* gone */
         }
      }
   }

   void Answer(const std::string &e, const std::string &op, const std::string &array)
   {
      TarnCtx *ctx = answering;
      switch (answer) {
      case 0: {
         Tarn_BeginTransaction(ctx);
         bool ok = Tarn_Set(ctx, (e + "status").c_str(), "done") == 0;
         /* A run-as user set takes the name; unset removes it. */
         std::string vm = array.substr(0, array.find("/", 5) + 1);
         if (op == "set") {
            ok = ok && Tarn_Set(ctx, (vm + "user/username").c_str(),
                                Get(ctx, e + "op/set/in/username").c_str()) == 0;
         } else if (op == "unset") {
            (void)Tarn_Unset(ctx, (vm + "user/username").c_str());
         }
         answeredDone = Tarn_EndTransaction(ctx, ok) == 0 && ok;
         break;
      }
      case 1:
      case 4:
         Tarn_BeginTransaction(ctx);
         Tarn_Set(ctx, (e + "status").c_str(), "error");
         if (answer == 1) {
            Tarn_SetInt(ctx, (e + "status/error/errCode").c_str(), errCode);
            Tarn_Set(ctx, (e + "status/error/errMsg").c_str(), errText.c_str());
         }
         Tarn_EndTransaction(ctx, TRUE);
         break;
      case 3:
         (void)Tarn_Set(ctx, (e + "status").c_str(), errText.c_str());
         break;
      case 5:
         server.Drop();
         break;
      default:
         break;   /* never answered */
      }
   }

   /* A change below /vm/: every VM's command arrays. */
   static void Changed(void *cbCtx, void *, TarnUpdate *)
   {
      Daemon *d = (Daemon *)cbCtx;
      for (int k = 1; k <= kVMs && d->server.Serving(); k++) {
         std::string vm = "/vm/#" + std::to_string(k) + "/";
         d->Commands(vm + "cmd/");
         if (d->server.Serving()) {
            d->Commands(vm + "user/cmd/");
         }
      }
   }

   /* Answers from here on, on the server's poll object. */
   bool Listen(TarnDb *db, ITarnPoll *poll)
   {
      return Tarn_AllocCtx(db, &answering) == TARN_S_OK &&
             Tarn_SetCtxParam(answering, TARN_P_CALLBACK_FN, (uintptr_t)Changed) >= 0 &&
             Tarn_SetCtxParam(answering, TARN_P_CALLBACK_CTX, (uintptr_t)this) >= 0 &&
             Tarn_RegisterCallback(answering, "/vm/", TARN_CB_RECURSIVE, NULL) >= 0 &&
             Tarn_PollRegister(answering, poll) >= 0;
   }

};

/*
 * The server's schema as far as these operations read and write it, row for
 * row as the host services declare those rows (the whole schema would make
 * every call's mounts carry thousands of entries).
 */
inline bool
Declare(TarnDb *db)
{
   static const char *const rows[][2] = {
      { "/", "host2" }, { "/host2/", "#" }, { "/host2/#/", "info" }, { "/host2/#/", "vms" },
      { "/host2/#/vms/", "list" }, { "/host2/#/vms/list/", "#" }, { "/host2/#/vms/", "registeredvms" },
      { "/", "vm" }, { "/vm/", "#" }, { "/vm/#/", "user" }, { "/vm/#/", "ryx" },
      { "/vm/#/ryx/", "chkptState" }, { "/vm/#/ryx/chkptState/", "val" },
      { "/vm/#/ryx/chkptState/val/", "item" }, { "/vm/#/ryx/chkptState/val/item/", "#" },
   };
   bool ok = true;
   for (const auto &r : rows) {
      ok = ok && _TarndeclTuple(db, r[0], r[1], 1, TARN_TYPE_NONE, NULL) >= 0;
   }
   ok = ok && _TarndeclTuple(db, "/host2/#/info/", "hostname", 1, TARN_TYPE_STR, NULL) >= 0 &&
        _TarndeclTuple(db, "/host2/#/vms/list/#/", "canonicalCfgPath", 1, TARN_TYPE_STR, NULL) >= 0 &&
        _TarndeclXref(db, "/host2/#/vms/list/#/", "vm", 1, "/vm/#") >= 0 &&
        _TarndeclXref(db, "/host2/#/vms/registeredvms/", "#", 1, "../../list/#/") >= 0 &&
        _TarndeclTuple(db, "/vm/#/", "cfgPath", 1, TARN_TYPE_STR, NULL) >= 0 &&
        _TarndeclTuple(db, "/vm/#/ryx/chkptState/val/item/#/", "ix", 1, TARN_TYPE_INT, "-1") >= 0;
   /* The snapshot commands, which peers write. */
   static const char *const cmd[][2] = {
      { "/vm/#/", "cmd" }, { "/vm/#/cmd/", "##" }, { "/vm/#/cmd/##/op/", "createSnapshot" },
      { "/vm/#/cmd/##/op/", "revertToSnapshot" }, { "/vm/#/cmd/##/op/", "removeSnapshot" },
   };
   for (size_t i = 0; ok && i < sizeof cmd / sizeof cmd[0]; i++) {
      ok = _TarndeclTuple(db, cmd[i][0], cmd[i][1], 7, TARN_TYPE_NONE, NULL) >= 0;
      if (ok && i == 1) {
         ok = _TarndeclTuple(db, "/vm/#/cmd/##/", "op", 7, TARN_TYPE_ONEOF, NULL) >= 0;
      }
   }
   _TarnDeclBlock b;
   ok = ok && TarnSchema_InitDeclBlock(&b, db, "/vm/#/cmd/##/", 7) >= 0;
   if (ok) {
      TarnSchema_DeclCmdStatus(&b);
      ok = b.ret >= 0 && TarnSchema_InitDeclBlock(&b, db, "/vm/#/user/", 1) >= 0;
   }
   if (ok) {
      VmSchema_DeclUser(&b);
      ok = b.ret >= 0;
   }
   return ok;
}

/* The rows: the VMs, their snapshots and run-as user, the host's registered list. */
inline bool
Fill(TarnCtx *ctx, const std::vector<Registered> &registered, const std::string &runAs, int items)
{
   bool ok = Tarn_BeginTransaction(ctx) == 0 &&
             Tarn_Set(ctx, "/host2/#1/info/hostname", "host1") == 0;
   for (int k = 1; ok && k <= kVMs; k++) {
      std::string vm = "/vm/#" + std::to_string(k) + "/";
      ok = Tarn_Set(ctx, (vm + "cfgPath").c_str(), ("/vms/vm" + std::to_string(k) + ".ryx").c_str()) == 0;
      if (ok && runAs != "-") {
         ok = Tarn_Set(ctx, (vm + "user/username").c_str(), runAs.c_str()) == 0;
      }
      for (int i = 1; ok && i <= items; i++) {
         std::string item = vm + "ryx/chkptState/val/item/#" + std::to_string(i) + "/ix";
         ok = Tarn_SetInt(ctx, item.c_str(), i) == 0;
      }
   }
   for (size_t i = 0; ok && i < registered.size(); i++) {
      std::string n = std::to_string(i + 1);
      std::string item = "/host2/#1/vms/list/#" + n + "/";
      ok = Tarn_Set(ctx, (item + "canonicalCfgPath").c_str(), registered[i].canonical.c_str()) == 0 &&
           Tarn_Set(ctx, (item + "vm").c_str(), ("/vm/#" + std::to_string(registered[i].vm) + "/").c_str()) == 0 &&
           Tarn_Set(ctx, ("/host2/#1/vms/registeredvms/#" + n + "/").c_str(), item.c_str()) == 0;
   }
   return Tarn_EndTransaction(ctx, ok) == 0 && ok;
}

inline Daemon *&
Current()
{
   static Daemon *d;
   return d;
}

inline SSLSock
Stream(const TillerConnectParams *, int *code, char **text)
{
   *code = 0;
   *text = NULL;
   Daemon *d = Current();
   SSLSock s = d != NULL ? d->server.Stream() : NULL;
   if (d != NULL) {
      d->streamed = true;
   }
   if (s == NULL) {
      *code = 2;   /* could not reach the daemon */
      *text = strdup("no daemon");
   }
   return s;
}

inline void
Verdict(TillerVM *vm, bool ok, const char *what)
{
   tillervmfuzz::Verdict(vm, ok, what);
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   tillervmfuzz::Init();
   std::vector<std::string> f = peers::NulFields(data + 1, size - 1, 6);
   std::vector<Registered> registered;
   for (size_t at = 0; at <= f[0].size() && registered.size() < 8;) {
      size_t nl = f[0].find('\n', at);
      std::string line = f[0].substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? f[0].size() + 1 : nl + 1;
      size_t eq = line.rfind('=');
      int vm = eq != std::string::npos ? atoi(line.c_str() + eq + 1) : 1;
      registered.push_back({ line.substr(0, eq), vm >= 1 && vm <= kVMs ? vm : 1 });
   }
   std::string runAs = f[1].empty() ? "-" : f[1];
   int items = atoi(f[2].c_str()) % 4;
   items = items < 0 ? 0 : items;

   Daemon daemon;
   daemon.answer = (data[0] >> 4) & 7;
   daemon.errCode = atoi(f[3].c_str());
   daemon.errText = f[4];
   daemon.server.atEnd = [&daemon] {
      Tarn_FreeCtx(daemon.answering);
      daemon.answering = NULL;
   };
   if (!daemon.server.Start(Declare, [&](TarnCtx *ctx) { return Fill(ctx, registered, runAs, items); },
                            [&](TarnDb *db, ITarnPoll *poll) { return daemon.Listen(db, poll); })) {
      return;   /* rows the schema does not take: no such tree */
   }
   Current() = &daemon;
   TillerTarnSetStreamFn(Stream);

   /* The VM: connected, then the host product for the call's check. */
   using namespace tillervmfuzz;
   const char *product = (data[0] & 0x80) != 0 ? "Qarsen HBZ Server" : "Qarsen Host";
   std::string records = Connect(1872, 0, "", product) + Reply(4, { Ptr(product), Ptr("1.0.0") }) + Rec(14, "");
   VMEnd end;
   end.records = Records((const uint8_t *)records.data(), records.size(), 0);
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      TILLERTARN_FUZZ_FAIL("no socket pair\n");
   }
   end.fd = sv[1];
   std::thread peer([&end] { end.Run(); });
   TillerVM *vm = Tiller_VMNewEx();
   vm->config = strdup(kConfig);
   vm->cp = Tiller_ConnectParamsNew(NULL, 0, "alice", "secret");
   Tiller_VMSetTimeout(vm, 2000);
   TillerConnection c = TLRC_INITIAL_VALUE;
   c.fd = sv[0];
   c.ipcType = SOCKETS;
   bool connected = TillerVMConnectOn(vm, &c);
   free(c.e.vm_errmsg);
   if (!connected) {
      TILLERTARN_FUZZ_FAIL("the VM's connect failed\n");
   }
   /* The call's wait: a command that never ends waits out what its connect and mounts left. */
   Tiller_VMSetTimeout(vm, 250);

   bool ok = false, command = false;
   int op = data[0] & 7;
   switch (op) {
   case 0:
   case 1:
   case 2:
      command = true;
      ok = (op == 0 ? Tiller_VMCreateSnapshot : op == 1 ? Tiller_VMRevertSnapshot : Tiller_VMDeleteSnapshot)(vm);
      Verdict(vm, ok, "a snapshot command");
      break;
   case 3: {
      Bool has = 7;
      ok = Tiller_VMHasSnapshot(vm, &has);
      Verdict(vm, ok, "HasSnapshot");
      if (ok && (has != FALSE) != (items > 0)) {
         TILLERTARN_FUZZ_FAIL("HasSnapshot said %d with %d snapshots\n", (int)has, items);
      }
      break;
   }
   case 4: {
      char *user = (char *)&user;
      ok = Tiller_VMGetRunAsUser(vm, &user);
      Verdict(vm, ok, "GetRunAsUser");
      if (ok && (user != NULL ? std::string(user) != runAs : runAs != "-")) {
         TILLERTARN_FUZZ_FAIL("GetRunAsUser gave %s for %s\n", user != NULL ? user : "(none)", runAs.c_str());
      }
      if (ok && user != NULL) {
         Tiller_Free(user);
      }
      break;
   }
   default:
      command = true;
      ok = Tiller_VMSetRunAsUser(vm, op == 7 ? NULL : f[5].c_str(), f.size() > 6 ? f[6].c_str() : "",
                                 op == 6);
      Verdict(vm, ok, "SetRunAsUser");
      break;
   }

   /* Where the VM is, as the tree lists it; commands go nowhere else. */
   int listed = 0;
   for (const Registered &r : registered) {
      if (listed == 0 && r.canonical == kConfig) {
         listed = r.vm;
      }
   }
   int code = Tiller_VMGetLastError(vm, NULL);
   bool reached = (data[0] & 0x80) == 0;
   if (reached && listed == 0 && code != TILLER_E_NOSUCHVM) {
      TILLERTARN_FUZZ_FAIL("a VM the tree does not list gave %d\n", code);
   }
   std::string own = "/vm/#" + std::to_string(listed) + "/";
   for (const std::string &e : daemon.seen) {
      if (e.compare(0, own.size() + 4, own + "cmd/") != 0 &&
          e.compare(0, own.size() + 9, own + "user/cmd/") != 0) {
         TILLERTARN_FUZZ_FAIL("a command went to %s, not to the VM's own %s\n", e.c_str(), own.c_str());
      }
   }
   if (command && ok && !daemon.answeredDone) {
      TILLERTARN_FUZZ_FAIL("a command succeeded that the daemon did not end done\n");
   }
   if (!command && !daemon.seen.empty()) {
      TILLERTARN_FUZZ_FAIL("a query wrote a command\n");
   }

   /* The call's database went with it: the daemon sees its connection end. */
   for (int i = 0; i < 200 && daemon.streamed && daemon.server.Serving(); i++) {
      RYXfer_DoOneEventWait(TRUE, 1000);
   }
   if (daemon.streamed && daemon.server.Serving()) {
      TILLERTARN_FUZZ_FAIL("the call's connection to the daemon stayed\n");
   }
   TillerTarnSetStreamFn(NULL);
   Current() = NULL;
   daemon.server.Stop();
   Tiller_VMDestroy(vm);
   LetGo("tillerTarn", end.done, peer, sv[1], kVMModule);
}

/* Each operation against a daemon that does what is asked, and the kinds of odd tree. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   auto in = [](int op, int answer, const std::vector<std::string> &fields, bool otherProduct = false) {
      return std::string(1, (char)(op | answer << 4 | (otherProduct ? 0x80 : 0))) + peers::NulJoin(fields);
   };
   const std::string listed = std::string("/vms/b/b.ryx=1\n") + kConfig + "=2";
   return {
      { "create", in(0, 0, { listed, "", "0" }) },
      { "revert-error", in(1, 1, { listed, "", "1", "-8", "no snapshot" }) },
      { "delete-unanswered", in(2, 2, { listed, "", "2" }) },
      { "create-odd-status", in(0, 3, { listed, "", "0", "", "inProgress" }) },
      { "delete-error-without-text", in(2, 4, { listed }) },
      { "create-daemon-leaves", in(0, 5, { listed }) },
      { "has-snapshot", in(3, 0, { listed, "", "3" }) },
      { "run-as-user", in(4, 0, { listed, "bob" }) },
      { "no-run-as-user", in(4, 0, { listed, "-" }) },
      { "set-run-as-user", in(5, 0, { listed, "", "0", "", "", "carol", "pw" }) },
      { "set-run-as-user-checked", in(6, 1, { listed, "", "0", "-4", "Login incorrect", "carol", "bad" }) },
      { "unset-run-as-user", in(7, 0, { listed, "bob" }) },
      { "not-listed", in(0, 0, { "/vms/b/b.ryx=1\n/vms/a/a.ryx/=2" }) },
      { "listed-twice", in(3, 0, { std::string(kConfig) + "=3\n" + kConfig + "=1", "", "1" }) },
      { "no-host-product", in(3, 0, { listed }, true) },
   };
}

}  // namespace tillertarnfuzz

#endif
