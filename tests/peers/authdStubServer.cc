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
 *   --files DIR        every host's util/file "ls" lists this machine's
 *                      directories (serverFiles.h), and DIR is the hosts'
 *                      default VM folder
 *   --register         every host's vms/cmd "register" of a cfgPath adds
 *                      the next VM /vm/#k/, named after the file (with
 *                      --vm-details its details too), listed and registered
 *                      with the first host, then ends done; each
 *                      registration is reported on standard error as
 *                      "register <cfgPath>"
 *   --settings         every host's settingsState requests are applied
 *                      below its settingsState/val/ and end done, and its
 *                      setup/sslSettings/cmd setSSLEnabled of "authd" sets
 *                      setup/sslSettings/authd/enabled; each value applied
 *                      is reported on standard error as
 *                      "settings <host path><key> = <value>"
 *   --product ID       every host's productinfo/id (default "hbz"); /stats
 *                      and /ziriviro hold a few rows, /access the local
 *                      security policy's tree
 *   --account U:P      an account of the table createSession checks (the
 *                      password as posted, unscrambled with --munge-key K
 *                      when given); repeatable.  A wrong or missing password
 *                      ends the command with an error before the policy
 *                      opens a session; each opened or closed session is
 *                      reported on standard error as "session open <user>
 *                      <id>" or "session close <id>"
 *   --session-never    createSession and destroySession commands are taken
 *                      and never answered (a daemon that hangs on a login)
 *   --drop-after MS    the connection ends MS milliseconds after it is served
 *   --refuse-mount T   the tree /T/ (stats or ziriviro) is not served: its
 *                      mount is refused
 *   --delay MS         the connection is served only after MS milliseconds
 *   --vm-commands      every VM's snapshot commands (cmd/## with op
 *                      createSnapshot, revertToSnapshot or removeSnapshot)
 *                      end done, a creation adding an item and a removal
 *                      removing the last one; its power commands (powerOn,
 *                      resume, powerOff, suspend, reset) change
 *                      ryx/execState/val/ and status/ as a host does and end
 *                      done, or with the host's error when the VM is in the
 *                      wrong state for them; its run-as user's commands
 *                      (user/cmd/## "set" and "unset") change user/username
 *                      and end done; other VM commands stay unanswered
 *   --cfg-commands     every VM's configuration commands (cmd/## with op
 *                      setCfgState) are applied as a host applies them:
 *                      one based on another generation than the VM's
 *                      ryx/cfgState/val/generationNo ends with -20 "Stale
 *                      data"; otherwise the values below in/val/ go below
 *                      ryx/cfgState/val/, the generation one higher, and it
 *                      ends done, each value applied reported on standard
 *                      error as "cfg <vm path>ryx/cfgState/val/<key> =
 *                      <value>"; without it they stay unanswered
 *   --cfg-wait FILE    with --cfg-commands: while FILE exists they wait
 *                      unanswered (a server slow to apply them)
 *   --snapshots N      every VM starts with N snapshot items
 *                      (ryx/chkptState/val/item/#)
 *   --snapshot-error C:MSG  with --vm-commands: snapshot commands end with
 *                      error code C and the text MSG
 *   --snapshot-never   with --vm-commands: snapshot commands stay unanswered
 *   --power-never      with --vm-commands: power commands stay unanswered
 *   --runas USER       every VM's run-as user starts as USER
 *   --mks-socket PATH  the VMs' screen sessions come to the Unix socket PATH
 *                      (authdStub --hold mks=PATH), each telling its
 *                      "<cfgPath> mks" on its first line: a session lasts
 *                      while its VM is powered on, and ends once it is not,
 *                      as the VM's screen goes with its process; each is
 *                      reported on standard error as "mks open <vm path>"
 *                      and "mks close <vm path>"
 *   --cmd-record FILE  with --vm-commands: each snapshot, power or run-as
 *                      command is appended to FILE when it is seen, as
 *                      "<vm path> <op>" (a power command: its softOption too;
 *                      a set: its user name and check flag, never the
 *                      password); "closed" when the session ends; with
 *                      --cfg-commands each configuration command too, as
 *                      "<vm path> setCfgState <key>=<value>" (the values
 *                      below in/val/ but the generation)
 *
 * Where the daemon's session runs under TLS (QARSEN_AUTHD_STUB_TLS=1 in the
 * environment, as authdStub sets it), every host publishes its daemon's
 * SSL setting (setup/sslSettings/authd/enabled) as on.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include <algorithm>
#include <map>

#include "connect/cnx.h"
#include "serverFiles.h"
#include "serverTrees.h"
#include "tarn/tarn.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnsecure/zirSecPolicy.h"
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
   std::string filesDir;   /* --files: answer "ls", this the default VM folder */
   bool registers = false;
   std::vector<std::string> caps;   /* --cap: more remoteCaps/ set on every host */
   bool settings = false;           /* --settings */
   std::string product = "hbz";     /* --product */
   std::map<std::string, std::string> accounts;   /* --account user -> password */
   std::string mungeKey;            /* --munge-key */
   bool sessionNever = false;       /* --session-never */
   int dropAfterMs = -1;            /* --drop-after */
   std::vector<std::string> refused;   /* --refuse-mount */
   int delayMs = 0;                 /* --delay */
   bool vmCommands = false;         /* --vm-commands */
   int snapshots = 0;               /* --snapshots */
   int snapshotErr = 0;             /* --snapshot-error code, 0: done */
   std::string snapshotErrText;
   bool snapshotNever = false;      /* --snapshot-never */
   bool powerNever = false;         /* --power-never */
   std::string runAs;               /* --runas */
   std::string cmdRecord;           /* --cmd-record */
   std::string mksSocket;           /* --mks-socket */
   bool cfgCommands = false;        /* --cfg-commands */
   std::string cfgWait;             /* --cfg-wait */
};

bool
Refused(const Options &o, const std::string &tree)
{
   for (const std::string &t : o.refused) {
      if (t == tree) {
         return true;
      }
   }
   return false;
}

/* The rows of the trees added here (productinfo, /stats, /ziriviro). */
struct ExtraRow {
   const char *tree;   /* "" for below every host */
   const char *path;
   TarnDataType type;
   const char *value;
};
const ExtraRow kExtraRows[] = {
   {"", "productinfo/id", TARN_TYPE_STR, NULL},
   {"stats", "/stats/host/cpuUsage", TARN_TYPE_INT, "7"},
   {"stats", "/stats/host/memUsage", TARN_TYPE_INT, "512"},
   {"ziriviro", "/ziriviro/info/version", TARN_TYPE_STR, "1.0"},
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

/* Declares each inner node of an absolute path and its leaf. */
bool
DeclarePath(TarnDb *db, const std::string &path, TarnDataType type)
{
   std::string cur = "/";
   size_t start = 1;
   for (;;) {
      size_t slash = path.find('/', start);
      std::string key = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      bool leaf = slash == std::string::npos;
      if (_TarndeclTuple(db, cur.c_str(), key.c_str(), 1, leaf ? type : TARN_TYPE_NONE, NULL) < 0) {
         return false;
      }
      if (leaf) {
         return true;
      }
      cur += key + "/";
      start = slash + 1;
   }
}

bool
DeclareExtra(TarnDb *db, const Options &o)
{
   for (const ExtraRow &r : kExtraRows) {
      std::string path = r.tree[0] == '\0' ? std::string("/host2/#/") + r.path : r.path;
      if (!Refused(o, r.tree) && !DeclarePath(db, path, r.type)) {
         return false;
      }
   }
   return true;
}

bool
FillExtra(TarnCtx *ctx, const Options &o)
{
   bool ok = true;
   for (const ExtraRow &r : kExtraRows) {
      if (Refused(o, r.tree)) {
         continue;
      }
      if (r.tree[0] != '\0') {
         ok = ok && Tarn_Set(ctx, r.path, r.value) == 0;
         continue;
      }
      for (int h = 1; ok && h <= o.trees.hosts; h++) {
         std::string path = "/host2/#" + std::to_string(h) + "/" + r.path;
         ok = Tarn_Set(ctx, path.c_str(), o.product.c_str()) == 0;
      }
   }
   return ok;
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
   for (int h = 1; ok && !o.filesDir.empty() && h <= o.trees.hosts; h++) {
      std::string path = "/host2/#" + std::to_string(h) + "/settingsState/val/defaultVMPath";
      ok = Tarn_Set(ctx, path.c_str(), o.filesDir.c_str()) == 0;
   }
   /* A daemon reached through TLS has SSL on, as its host publishes it. */
   const char *tls = getenv("QARSEN_AUTHD_STUB_TLS");
   for (int h = 1; ok && o.hostDetails && tls != NULL && strcmp(tls, "1") == 0 && h <= o.trees.hosts; h++) {
      std::string path = "/host2/#" + std::to_string(h) + "/setup/sslSettings/authd/enabled";
      ok = Tarn_SetBool(ctx, path.c_str(), TRUE) == 0;
   }
   for (int h = 1; ok && h <= o.trees.hosts; h++) {
      for (const std::string &cap : o.caps) {
         std::string path = "/host2/#" + std::to_string(h) + "/remoteCaps/" + cap;
         ok = ok && Tarn_SetBool(ctx, path.c_str(), TRUE) == 0;
      }
   }
   for (int k = 1; ok && k <= o.trees.vms; k++) {
      std::string vm = "/vm/#" + std::to_string(k) + "/";
      for (int i = 1; ok && i <= o.snapshots; i++) {
         ok = Tarn_SetInt(ctx, (vm + "ryx/chkptState/val/item/#" + std::to_string(i) + "/ix").c_str(), i) == 0;
      }
      ok = ok && (o.runAs.empty() || Tarn_Set(ctx, (vm + "user/username").c_str(), o.runAs.c_str()) == 0);
   }
   ok = ok && FillExtra(ctx, o);
   /* The command module enables commands itself. */
   if (ok && !o.cmdDisabled && !CmdModule(o)) {
      ok = Tarn_SetBool(ctx, "/db/info/cmdEnabled", TRUE) == 0;
   }
   return Tarn_EndTransaction(ctx, ok) == 0 && ok;
}

/* A value, or "" when it is unset or cannot be read. */
std::string
Get(TarnCtx *ctx, const std::string &path)
{
   char *v = NULL;
   std::string s;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &v) >= 0 && v != NULL) {
      s = v;
   }
   free(v);
   return s;
}

/* The unanswered commands of an array ("/db/info/cmd/"): entries (ending in "/") and their operations. */
std::vector<std::pair<std::string, std::string>>
OpenCommands(TarnCtx *ctx, const std::string &array)
{
   std::vector<std::pair<std::string, std::string>> open;
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(ctx, array.c_str(), child);
   for (; r == 0; r = Tarn_GetNextSibling(ctx, child, next), strcpy(child, next)) {
      char abs[TARN_PATH_SIZE];
      if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
         break;
      }
      std::string e = abs;
      if (e.back() != '/') {
         e += '/';
      }
      std::string op = Get(ctx, e + "op");
      if (!op.empty() && Get(ctx, e + "status").empty()) {
         open.emplace_back(e, op);
      }
   }
   return open;
}

/*
 * Ends a command as a host does, in one commit with the outputs (relative
 * to its op/<op>/out/): done, or error with code and text when code is
 * negative; the server's side of the console's local-array element goes
 * with it.
 */
void
Answer(TarnCtx *ctx, const std::string &entry, const std::string &op, int code, const std::string &text,
       const std::vector<std::pair<std::string, std::string>> &out = {})
{
   Tarn_BeginTransaction(ctx);
   bool ok = true;
   for (const auto &v : out) {
      ok = ok && Tarn_Set(ctx, (entry + "op/" + op + "/out/" + v.first).c_str(), v.second.c_str()) == 0;
   }
   if (code < 0) {
      ok = ok && Tarn_Set(ctx, (entry + "status").c_str(), "error") == 0 &&
           Tarn_SetInt(ctx, (entry + "status/error/errCode").c_str(), code) == 0 &&
           Tarn_Set(ctx, (entry + "status/error/errMsg").c_str(), text.c_str()) == 0;
   } else {
      ok = ok && Tarn_Set(ctx, (entry + "status").c_str(), "done") == 0;
   }
   ok = ok && (entry.find("/##") == std::string::npos || Tarn_LocalArrayUnset(ctx, entry.c_str(), FALSE) == 0);
   if (Tarn_EndTransaction(ctx, ok) != 0 || !ok) {
      fprintf(stderr, "authdStubServer: cannot answer %s\n", entry.c_str());
   }
}

/* Ends every unanswered command with the scripted error code. */
void
FailCommands(TarnCtx *ctx, int code)
{
   for (const auto &c : OpenCommands(ctx, "/db/info/cmd/")) {
      Tarn_BeginTransaction(ctx);
      Tarn_Set(ctx, (c.first + "status").c_str(), "error");
      Tarn_SetInt(ctx, (c.first + "status/error/errCode").c_str(), code);
      Tarn_EndTransaction(ctx, TRUE);
   }
}

/* "ls" of in/dir/; any other file operation is not served. */
void
AnswerFiles(TarnCtx *ctx, const std::string &array)
{
   for (const auto &c : OpenCommands(ctx, array)) {
      if (c.second != "ls") {
         Answer(ctx, c.first, c.second, TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
         continue;
      }
      peers::ListedItems items;
      std::string text;
      int err = peers::ListRealDirectory(Get(ctx, c.first + "op/ls/in/dir"), &items, &text);
      Answer(ctx, c.first, c.second, err, text, items);
   }
}

/* "getVmAccess": every VM is open to all users; no other access operation is served. */
void
AnswerAccess(TarnCtx *ctx, const std::string &array)
{
   for (const auto &c : OpenCommands(ctx, array)) {
      if (c.second != "getVmAccess") {
         Answer(ctx, c.first, c.second, TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
         continue;
      }
      Answer(ctx, c.first, c.second, 0, "", {{"access/private", "0"}});
   }
}

/*
 * "register": the VM's rows first, in a commit of their own, so that the
 * console finds the VM in the inventory by the time it reads the answer.
 */
void
AnswerRegisters(TarnCtx *ctx, const std::string &array, Options &o)
{
   for (const auto &c : OpenCommands(ctx, array)) {
      std::string cfg = Get(ctx, c.first + "op/" + c.second + "/in/cfgPath");
      if (c.second != "register" || cfg.empty()) {
         int code = c.second != "register" ? TARN_E_NOT_IMPLEMENTED : TARN_E_INVALID_ARG;
         Answer(ctx, c.first, c.second, code, Tarn_GetErrorText(code));
         continue;
      }
      int k = ++o.trees.vms;
      std::string name = cfg.substr(cfg.rfind('/') + 1);
      name = name.substr(0, name.rfind('.'));
      Tarn_BeginTransaction(ctx);
      bool ok = peers::FillVM(ctx, k, cfg, name, true, true) && (!o.vmDetails || peers::FillOneVMDetails(ctx, k));
      if (Tarn_EndTransaction(ctx, ok) != 0 || !ok) {
         Answer(ctx, c.first, c.second, TARN_E_FAIL, "cannot add the VM");
         continue;
      }
      fprintf(stderr, "register %s\n", cfg.c_str());
      Answer(ctx, c.first, c.second, 0, "");
   }
}

/* The set values at and below path (a schema node), keys relative to root; a ONEOF's chosen branch too. */
void
CollectSet(TarnDb *db, TarnCtx *ctx, const std::string &root, const std::string &path,
           std::vector<std::pair<std::string, std::string>> *out)
{
   TarnSchemaInfo info = {};
   if (Tarn_GetSchema(db, path.c_str(), &info) < 0) {
      return;
   }
   TarnDataType type = info.dataType;
   Tarn_FreeSchemaInfoMembers(db, &info);
   if (type == TARN_TYPE_NONE) {
      char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, path.c_str(), child); r == 0;
           r = Tarn_GetNextSibling(ctx, child, next), strcpy(child, next)) {
         if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
            return;
         }
         std::string c = abs;
         CollectSet(db, ctx, root, c.back() == '/' ? c : c + "/", out);
      }
      return;
   }
   if (Tarn_IsSet(ctx, path.c_str()) != TARN_S_OK) {
      return;
   }
   std::string v = Get(ctx, path);
   out->emplace_back(path.substr(root.size()), v);
   if (type == TARN_TYPE_ONEOF && !v.empty()) {
      CollectSet(db, ctx, root, path + v + "/", out);
   }
}

/* The request new/ names applied below val/ as a host applies it, then done. */
void
AnswerSettings(TarnDb *db, TarnCtx *ctx, const std::string &host)
{
   std::string state = host + "settingsState/";
   std::string req = Get(ctx, state + "new");
   if (req.empty()) {
      return;
   }
   if (req.back() != '/') {
      req += '/';
   }
   std::vector<std::pair<std::string, std::string>> values;
   CollectSet(db, ctx, req + "val/", req + "val/", &values);
   Tarn_BeginTransaction(ctx);
   bool ok = true;
   for (const auto &v : values) {
      ok = ok && Tarn_Set(ctx, (state + "val/" + v.first).c_str(), v.second.c_str()) == 0;
   }
   ok = ok && Tarn_Set(ctx, (req + "status").c_str(), "done") == 0 && Tarn_Unset(ctx, (state + "new").c_str()) == 0;
   if (Tarn_EndTransaction(ctx, ok) != 0 || !ok) {
      fprintf(stderr, "authdStubServer: cannot apply %s\n", req.c_str());
      return;
   }
   for (const auto &v : values) {
      fprintf(stderr, "settings %ssettingsState/val/%s = %s\n", host.c_str(), v.first.c_str(), v.second.c_str());
   }
}

/* setSSLEnabled of the authentication daemon: its enabled/ takes the input. */
void
AnswerSSL(TarnCtx *ctx, const std::string &host)
{
   for (const auto &c : OpenCommands(ctx, host + "setup/sslSettings/cmd/")) {
      std::string in = c.first + "op/" + c.second + "/in/";
      if (c.second != "setSSLEnabled" || Get(ctx, in + "component") != "authd") {
         Answer(ctx, c.first, c.second, TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
         continue;
      }
      std::string enabled = Get(ctx, in + "enabled");
      if (Tarn_Set(ctx, (host + "setup/sslSettings/authd/enabled").c_str(), enabled.c_str()) != 0) {
         Answer(ctx, c.first, c.second, TARN_E_FAIL, "cannot set SSL");
         continue;
      }
      fprintf(stderr, "settings %ssetup/sslSettings/authd/enabled/ = %s\n", host.c_str(), enabled.c_str());
      Answer(ctx, c.first, c.second, 0, "");
   }
}

/* The account table's verdict on a posted password (scrambled when a key is set). */
bool
PasswordMatches(const Options &o, const std::string &user, const std::string &posted)
{
   auto a = o.accounts.find(user);
   if (a == o.accounts.end() || posted.empty()) {
      return false;
   }
   std::string clear = posted;
   if (!o.mungeKey.empty()) {
      char *c = CnxUtil_UnmungePassword(posted.c_str(), o.mungeKey.c_str());
      if (c == NULL) {
         return false;
      }
      clear = c;
      memset(c, 0, strlen(c));
      free(c);
   }
   return clear == a->second;
}

/*
 * The session commands of /access/vmuser/cmd/: the daemon checks the
 * credentials itself, then the local policy opens or closes the session.
 */
void
AnswerSessions(TarnCtx *ctx, ITarnSecPolicy *sp, const Options &o)
{
   if (o.sessionNever) {
      return;
   }
   for (const auto &c : OpenCommands(ctx, "/access/vmuser/cmd/")) {
      std::string in = c.first + "op/" + c.second + "/in/";
      if (c.second == "createSession") {
         std::string user = Get(ctx, in + "username");
         if (!PasswordMatches(o, user, Get(ctx, in + "passwd"))) {
            Answer(ctx, c.first, c.second, TARN_E_PERMISSION, "Login incorrect");
            continue;
         }
         int32_t id = Zir_SPCreateUserSession(sp, user.c_str(), NULL);
         fprintf(stderr, "session open %s %d\n", user.c_str(), id);
         Answer(ctx, c.first, c.second, 0, "", {{"id", std::to_string(id)}});
      } else if (c.second == "destroySession") {
         int32_t id = -1;
         if (Tarn_GetInt(ctx, (in + "id").c_str(), &id) < 0 || Zir_SPDestroyUserSession(sp, id) != 0) {
            Answer(ctx, c.first, c.second, TARN_E_INVALID_ARG, "No such session");
            continue;
         }
         fprintf(stderr, "session close %d\n", id);
         Answer(ctx, c.first, c.second, 0, "");
      } else {
         Answer(ctx, c.first, c.second, TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
      }
   }
}

void
RecordCmd(const Options &o, const std::string &line)
{
   if (o.cmdRecord.empty()) {
      return;
   }
   FILE *f = fopen(o.cmdRecord.c_str(), "a");
   if (f != NULL) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
   }
}

/* The VM's snapshot items as a creation adds them and a removal takes the last. */
bool
ApplySnapshot(TarnCtx *ctx, const std::string &vm, const std::string &op)
{
   std::string items = vm + "ryx/chkptState/val/item/";
   int32_t n = 0;
   if (Tarn_GetArraySize(ctx, (items + "#").c_str(), &n) < 0) {
      n = 0;
   }
   if (op == "createSnapshot") {
      return Tarn_SetInt(ctx, (items + "#" + std::to_string(n + 1) + "/ix").c_str(), n + 1) == 0;
   }
   if (op == "removeSnapshot" && n > 0) {
      return Tarn_Unset(ctx, (items + "#" + std::to_string(n) + "/").c_str()) == 0;
   }
   return true;
}

/* Snapshot commands of the VM's cmd/##, as scripted; other VM commands are left alone. */
void
AnswerSnapshots(TarnCtx *ctx, const std::string &vm, const Options &o, std::vector<std::string> *seen)
{
   for (const auto &c : OpenCommands(ctx, vm + "cmd/")) {
      bool snapshot = c.second == "createSnapshot" || c.second == "revertToSnapshot" || c.second == "removeSnapshot";
      if (!snapshot) {
         continue;
      }
      if (std::find(seen->begin(), seen->end(), c.first) == seen->end()) {
         seen->push_back(c.first);
         RecordCmd(o, vm + " " + c.second);
      }
      if (o.snapshotNever) {
         continue;
      } else if (o.snapshotErr != 0) {
         Answer(ctx, c.first, c.second, o.snapshotErr, o.snapshotErrText);
      } else if (!ApplySnapshot(ctx, vm, c.second)) {
         Answer(ctx, c.first, c.second, TARN_E_FAIL, "cannot change the snapshots");
      } else {
         Answer(ctx, c.first, c.second, 0, "");
      }
   }
}

/* The state a power command leads to, or NULL for another command. */
const char *
PowerTarget(const std::string &op)
{
   if (op == "powerOn" || op == "resume" || op == "reset") {
      return "poweredOn";
   }
   if (op == "powerOff") {
      return "poweredOff";
   }
   return op == "suspend" ? "suspended" : NULL;
}

/*
 * Power commands of the VM's cmd/##: the state changes, then the command
 * ends done; a command for the wrong state ends as a host ends it.
 */
void
AnswerPower(TarnCtx *ctx, const std::string &vm, const Options &o, std::vector<std::string> *seen)
{
   for (const auto &c : OpenCommands(ctx, vm + "cmd/")) {
      const char *target = PowerTarget(c.second);
      if (target == NULL) {
         continue;
      }
      if (std::find(seen->begin(), seen->end(), c.first) == seen->end()) {
         seen->push_back(c.first);
         RecordCmd(o, vm + " " + c.second + " " + Get(ctx, c.first + "op/" + c.second + "/in/softOption"));
      }
      if (o.powerNever) {
         continue;
      }
      bool on = Get(ctx, vm + "ryx/execState/val") == "poweredOn";
      bool starts = c.second == "powerOn" || c.second == "resume";
      if (starts == on) {
         Answer(ctx, c.first, c.second, TARN_E_BAD_STATE,
                on ? "The virtual machine is already powered on" : "The virtual machine is not powered on");
         continue;
      }
      Tarn_BeginTransaction(ctx);
      bool ok = Tarn_Set(ctx, (vm + "ryx/execState/val").c_str(), target) == 0 &&
                Tarn_Set(ctx, (vm + "status").c_str(), strcmp(target, "poweredOn") == 0 ? "running" : "stopped") == 0;
      if (Tarn_EndTransaction(ctx, ok) != 0 || !ok) {
         Answer(ctx, c.first, c.second, TARN_E_FAIL, "cannot change the power state");
         continue;
      }
      Answer(ctx, c.first, c.second, 0, "");
   }
}

/* The run-as user's commands of the VM's user/cmd/##: set and unset. */
void
AnswerRunAs(TarnCtx *ctx, const std::string &vm, const Options &o)
{
   for (const auto &c : OpenCommands(ctx, vm + "user/cmd/")) {
      std::string user = vm + "user/username";
      TarnRet r;
      if (c.second == "set") {
         std::string in = c.first + "op/set/in/";
         Bool check = FALSE;
         Tarn_GetBool(ctx, (in + "check").c_str(), &check);
         std::string name = Get(ctx, in + "username");
         RecordCmd(o, vm + " set " + name + " check " + (check ? "1" : "0") +
                      (Tarn_IsSet(ctx, (in + "password").c_str()) == TARN_S_OK ? " with password" : ""));
         r = Tarn_Set(ctx, user.c_str(), name.c_str());
      } else if (c.second == "unset") {
         RecordCmd(o, vm + " unset" + (Tarn_IsSet(ctx, (c.first + "op/set/").c_str()) == TARN_S_OK ? " with set inputs" : ""));
         r = Tarn_Unset(ctx, user.c_str());
      } else {
         continue;
      }
      Answer(ctx, c.first, c.second, r < 0 ? r : 0, r < 0 ? Tarn_GetErrorText(r) : "");
   }
}

/* One VM screen session at the --mks-socket: its first line names the VM's configuration. */
struct ScreenSession {
   int fd;
   std::string line;
   std::string vm;   /* the VM's path once the line named one */
};

/* The listening socket at path, non-blocking; -1 when it cannot be made. */
int
ListenAt(const std::string &path)
{
   int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   struct sockaddr_un a = {};
   a.sun_family = AF_UNIX;
   snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
   // The newest connection's server takes the screens: an earlier one's socket goes.
   unlink(path.c_str());
   if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 8) != 0) {
      fprintf(stderr, "authdStubServer: cannot listen at %s\n", path.c_str());
      if (s >= 0) {
         close(s);
      }
      return -1;
   }
   return s;
}

/* The VM whose cfgPath is cfg, "" when none. */
std::string
VMOfCfg(TarnCtx *ctx, const Options &o, const std::string &cfg)
{
   for (int k = 1; k <= o.trees.vms; k++) {
      std::string vm = "/vm/#" + std::to_string(k) + "/";
      if (Get(ctx, vm + "cfgPath") == cfg) {
         return vm;
      }
   }
   return "";
}

/*
 * New screen sessions taken, their first lines read; a session ends once
 * its VM is not powered on (or none was named).
 */
void
ServeScreens(TarnCtx *ctx, const Options &o, int listener, std::vector<ScreenSession> *sessions)
{
   for (int fd; listener >= 0 && (fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      sessions->push_back({fd, "", ""});
   }
   for (size_t i = 0; i < sessions->size();) {
      ScreenSession &s = (*sessions)[i];
      bool gone = false;
      while (s.vm.empty() && !gone) {
         char buf[512];
         ssize_t n = read(s.fd, buf, sizeof buf);
         if (n < 0) {
            gone = errno != EAGAIN && errno != EINTR;
            break;
         }
         gone = n == 0;
         s.line.append(buf, (size_t)n);
         size_t nl = s.line.find('\n');
         if (!gone && nl != std::string::npos) {
            std::string target = s.line.substr(0, nl);
            s.vm = VMOfCfg(ctx, o, target.substr(0, target.rfind(' ')));
            gone = s.vm.empty();
            if (!gone) {
               fprintf(stderr, "mks open %s\n", s.vm.c_str());
            }
         }
      }
      char c;
      if (!gone && !s.vm.empty() && recv(s.fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
         gone = true;   // the display program's side went first
      } else if (!gone && !s.vm.empty() && Get(ctx, s.vm + "ryx/execState/val") != "poweredOn") {
         fprintf(stderr, "mks close %s\n", s.vm.c_str());
         gone = true;
      }
      if (gone) {
         close(s.fd);
         sessions->erase(sessions->begin() + (long)i);
      } else {
         i++;
      }
   }
}

/*
 * Configuration commands of the VM's cmd/##, as its host applies them
 * (see --cfg-commands); other VM commands are left alone.
 */
void
AnswerCfg(TarnDb *db, TarnCtx *ctx, const std::string &vm, const Options &o, std::vector<std::string> *seen)
{
   for (const auto &c : OpenCommands(ctx, vm + "cmd/")) {
      if (c.second != "setCfgState") {
         continue;
      }
      std::string in = c.first + "op/setCfgState/in/val/";
      std::vector<std::pair<std::string, std::string>> values;
      CollectSet(db, ctx, in, in, &values);
      values.erase(std::remove_if(values.begin(), values.end(),
                                  [](const std::pair<std::string, std::string> &v) { return v.first == "generationNo/"; }),
                   values.end());
      if (std::find(seen->begin(), seen->end(), c.first) == seen->end()) {
         seen->push_back(c.first);
         std::string line = vm + " setCfgState";
         for (const auto &v : values) {
            line += " " + v.first + "=" + v.second;
         }
         RecordCmd(o, line);
      }
      if (!o.cfgWait.empty() && access(o.cfgWait.c_str(), F_OK) == 0) {
         continue;
      }
      int32_t based = -1, current = 0;
      Tarn_GetInt(ctx, (in + "generationNo").c_str(), &based);
      Tarn_GetInt(ctx, (vm + "ryx/cfgState/val/generationNo").c_str(), &current);
      if (based != -1 && based != current) {
         Answer(ctx, c.first, c.second, TARN_E_STALE, Tarn_GetErrorText(TARN_E_STALE));
         continue;
      }
      std::string val = vm + "ryx/cfgState/val/";
      Tarn_BeginTransaction(ctx);
      bool ok = Tarn_SetInt(ctx, (val + "generationNo").c_str(), current + 1) == 0;
      for (const auto &v : values) {
         ok = ok && Tarn_Set(ctx, (val + v.first).c_str(), v.second.c_str()) == 0;
      }
      if (Tarn_EndTransaction(ctx, ok) != 0 || !ok) {
         Answer(ctx, c.first, c.second, TARN_E_FAIL, "cannot apply the configuration");
         continue;
      }
      for (const auto &v : values) {
         fprintf(stderr, "cfg %s%s = %s\n", val.c_str(), v.first.c_str(), v.second.c_str());
      }
      Answer(ctx, c.first, c.second, 0, "");
   }
}

/* The daemon's relay ends this program when the session closes: with a record, the loop ends first. */
volatile sig_atomic_t sessionEnded;

void
EndSession(int)
{
   sessionEnded = 1;
}

int64_t
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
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
      else if (k == "--session-never") o.sessionNever = true;
      else if (k == "--host-details") o.hostDetails = true;
      else if (k == "--vm-details") o.vmDetails = true;
      else if (k == "--files") o.filesDir = v, i++;
      else if (k == "--register") o.registers = true;
      else if (k == "--cap") o.caps.push_back(v), i++;
      else if (k == "--settings") o.settings = true;
      else if (k == "--product") o.product = v, i++;
      else if (k == "--account") {
         std::string a = v;
         size_t colon = a.find(':');
         o.accounts[a.substr(0, colon)] = colon == std::string::npos ? "" : a.substr(colon + 1);
         i++;
      } else if (k == "--munge-key") o.mungeKey = v, i++;
      else if (k == "--drop-after") o.dropAfterMs = atoi(v), i++;
      else if (k == "--refuse-mount") o.refused.push_back(v), i++;
      else if (k == "--delay") o.delayMs = atoi(v), i++;
      else if (k == "--vm-commands") o.vmCommands = true;
      else if (k == "--snapshots") o.snapshots = atoi(v), i++;
      else if (k == "--snapshot-error") {
         std::string a = v;
         size_t colon = a.find(':');
         o.snapshotErr = atoi(v);
         o.snapshotErrText = colon == std::string::npos ? "" : a.substr(colon + 1);
         i++;
      } else if (k == "--snapshot-never") o.snapshotNever = true;
      else if (k == "--power-never") o.powerNever = true;
      else if (k == "--runas") o.runAs = v, i++;
      else if (k == "--cmd-record") o.cmdRecord = v, i++;
      else if (k == "--mks-socket") o.mksSocket = v, i++;
      else if (k == "--cfg-commands") o.cfgCommands = true;
      else if (k == "--cfg-wait") o.cfgWait = v, i++;
   }
   TarnDb *db;
   TarnCtx *ctx;
   if (Tarn_AllocDb(&db) != 0 || !DeclareSchema(db) || !DeclareExtra(db, o) ||
       Tarn_AllocCtx(db, &ctx) != 0 || !Fill(ctx, o)) {
      fprintf(stderr, "authdStubServer: cannot build the database\n");
      return 2;
   }
   ITarnPoll *poll = TarnPollPlain_Create();
   TarnCmdMod *mod = NULL;
   if (CmdModule(o) && TarnCmdMod_AllocCmdMod(ctx, poll, &mod) != 0) {
      fprintf(stderr, "authdStubServer: no command module\n");
      return 3;
   }
   /* The local policy publishes /access/vmuser/ and keeps the sessions. */
   ITarnSecPolicy *sp = Zir_SPAlloc(db, NULL, NULL);
   if (sp == NULL) {
      fprintf(stderr, "authdStubServer: no security policy\n");
      return 3;
   }
   sp->AddRef(sp);
   Zir_SPSetPolicyLoc(sp, TRUE);
   if (o.delayMs > 0) {
      struct timespec d = {o.delayMs / 1000, (long)(o.delayMs % 1000) * 1000000L};
      nanosleep(&d, NULL);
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
   std::vector<std::string> seenCmds;   /* recorded once each */
   if (o.vmCommands && !o.cmdRecord.empty()) {
      signal(SIGTERM, EndSession);
   }
   int64_t dropAt = o.dropAfterMs >= 0 ? NowMs() + o.dropAfterMs : -1;
   int screenListener = o.mksSocket.empty() ? -1 : ListenAt(o.mksSocket);
   std::vector<ScreenSession> screens;
   for (;;) {
      int64_t left = dropAt < 0 ? 100 : dropAt - NowMs();
      if ((dropAt >= 0 && left <= 0) || sessionEnded) {
         break;
      }
      TarnPollPlain_RunOnce(poll, (int)(left < 100 ? left : 100));
      int32_t err = 0;
      /* A lost publisher connection takes its node with it: lastError then reads as 0. */
      if (Tarn_IsSet(ctx, cnx) != TARN_S_OK || Tarn_GetInt(ctx, lastError.c_str(), &err) < 0 ||
          err < 0) {
         break;   /* the console went away */
      }
      if (o.queryError) {
         FailCommands(ctx, o.errCode);
      }
      AnswerSessions(ctx, sp, o);
      for (int h = 1; h <= o.trees.hosts; h++) {
         std::string host = "/host2/#" + std::to_string(h) + "/";
         if (!o.filesDir.empty()) {
            AnswerFiles(ctx, host + "util/file/cmd/");
         }
         if (o.registers) {
            AnswerRegisters(ctx, host + "vms/cmd/", o);
         }
         AnswerAccess(ctx, host + "util/access/cmd/");
         if (o.settings) {
            AnswerSettings(db, ctx, host);
            AnswerSSL(ctx, host);
         }
      }
      for (int k = 1; o.vmCommands && k <= o.trees.vms; k++) {
         std::string vm = "/vm/#" + std::to_string(k) + "/";
         AnswerSnapshots(ctx, vm, o, &seenCmds);
         AnswerPower(ctx, vm, o, &seenCmds);
         AnswerRunAs(ctx, vm, o);
      }
      for (int k = 1; o.cfgCommands && k <= o.trees.vms; k++) {
         AnswerCfg(db, ctx, "/vm/#" + std::to_string(k) + "/", o, &seenCmds);
      }
      ServeScreens(ctx, o, screenListener, &screens);
   }
   for (const ScreenSession &s : screens) {
      close(s.fd);
   }
   if (screenListener >= 0) {
      close(screenListener);
   }
   if (o.vmCommands) {
      RecordCmd(o, "closed");
   }
   Tarn_RemoveConnection(db, NULL);
   TarnCmdMod_FreeCmdMod(mod);
   sp->Release(sp);
   Tarn_FreeCtx(ctx);
   while (TarnPollPlain_RunOnce(poll, 0) > 0) {
   }
   poll->Release(poll);
   Tarn_ReleaseDb(db);
   return 0;
}
