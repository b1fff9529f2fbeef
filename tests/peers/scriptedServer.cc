/*
 * The scripted server (see scriptedServer.h).
 *
 * The console's end of the socket pair is a stream pipe wrapped so that its
 * blocking waits also run the server's poll object: the console's commits
 * and mounts wait for the server's answer on this very thread.  The
 * server's end is a plain stream pipe; the publisher never waits on a peer.
 */
#include "scriptedServer.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "serverFiles.h"
#include "tarncnx/tarncnx.h"
#include "tarnschema/vmhsSchema.h"

namespace peers {

// Runs a complete server inside the test process, on the same thread as the console it serves. The
// constructor builds a server database, links it to the console's database over a socket pair and
// registers scripts on watched paths. The pump functions alternate between both sides; once both
// are quiet, Advance looks for new operations under the watched paths, snapshots their inputs and
// moves each running script on by one step. Each step becomes one transaction on the server's
// database, which the connection carries to the console. Teardown undoes this in a fixed order,
// also when construction fails halfway.
const char kTooManyOperations[] = "Too many concurrent operations in progress. Please try again later";

namespace {

/* The console's pipe: the stream pipe, whose waits run the server too. */
struct PumpingPipe {
   // Must stay the first member: the callbacks receive a pointer to this table, and Pumping casts
   // it straight back to the whole object.
   ITarnPipe table;
   ITarnPipe *inner;
   ScriptedServer *server;
   int refs;
   int *turns;   /* the server's count of the console's turns */
   bool spoke;   /* the console spoke since the server's last word */
};

PumpingPipe *
Pumping(ITarnPipe *p)
{
   return reinterpret_cast<PumpingPipe *>(p);
}

void
PipeAddRef(ITarnPipe *p)
{
   Pumping(p)->refs++;
}

// Dropping the last reference also gives back the one reference on the inner pipe that
// NewPumpingPipe took.
void
PipeRelease(ITarnPipe *p)
{
   PumpingPipe *pp = Pumping(p);
   if (--pp->refs == 0) {
      pp->inner->Release(pp->inner);
      delete pp;
   }
}

TarnRet
PipeWriteStr(ITarnPipe *p, const char *str)
{
   PumpingPipe *pp = Pumping(p);
   pp->spoke = true;
   return pp->inner->WriteStr(pp->inner, str);
}

TarnRet
PipeFlush(ITarnPipe *p, TarnPipeWait wait)
{
   ITarnPipe *in = Pumping(p)->inner;
   // The inner pipe is flushed without waiting, and a requested wait goes through this wrapper's
   // own BlockTimeout. Waiting inside the inner pipe would hang, because the server that must
   // drain the other end runs on this thread.
   TarnRet r = in->Flush(in, TARN_PIPE_WAIT_NONE);
   return r < 0 || wait == TARN_PIPE_WAIT_NONE ? r : p->BlockTimeout(p, wait, TARN_PIPE_NO_TIMEOUT);
}

/* As the generic wait, but every round also runs the server's poll object. */
TarnRet
PipeBlockTimeout(ITarnPipe *p, TarnPipeWait wait, uint32_t timeoutMs)
{
   PumpingPipe *pp = Pumping(p);
   ITarnPipe *in = pp->inner;
   uint32_t bit;
   int fd;
   short events;
   switch (wait) {
   case TARN_PIPE_WAIT_SEND:
      bit = TARN_PIPE_WRITE_READY;
      fd = in->GetEvent(in, TARN_PIPE_EVENT_WRITE);
      events = POLLOUT;
      break;
   case TARN_PIPE_WAIT_RECV:
      bit = TARN_PIPE_READ_READY;
      fd = in->GetEvent(in, TARN_PIPE_EVENT_READ);
      events = POLLIN;
      break;
   default:
      // With nothing to wait for, the call succeeds at once.
      return 0;
   }
   // The timeout measures silence, not total time: progress on either side restarts it. With a
   // limit of 100 ms, a peer that moves something every 50 ms never times out.
   int64_t idleSince = NowMs();
   while ((in->GetIoState(in) & bit) == 0) {
      // Looked at only while the wanted readiness is missing, so data that arrived before the
      // break can still be read.
      if (in->GetIoState(in) & TARN_PIPE_BROKEN) {
         return TARN_E_PIPE_BROKEN;
      }
      // The server goes first, so that what it writes can be picked up by ProcessIO in the same
      // round.
      bool moved = pp->server->RunServerOnce(0) > 0;
      TarnRet r = in->ProcessIO(in);
      if (r < 0) {
         return r;
      }
      // A zero from ProcessIO counts as progress; a positive result means that this side had
      // nothing to move.
      moved = moved || r == 0;
      if (moved) {
         idleSince = NowMs();
         continue;
      }
      if (timeoutMs != TARN_PIPE_NO_TIMEOUT && NowMs() - idleSince > (int64_t)timeoutMs) {
         return TARN_E_TIMEOUT;
      }
      if (fd >= 0) {
         // Sleeps for at most a millisecond, because this descriptor covers the console's end
         // alone and the server may have work of its own that it does not signal.
         struct pollfd pfd = {fd, events, 0};
         (void)poll(&pfd, 1, 1);
      }
   }
   return 0;
}

TarnRet
PipeBlock(ITarnPipe *p, TarnPipeWait wait)
{
   return PipeBlockTimeout(p, wait, TARN_PIPE_NO_TIMEOUT);
}

uint32_t
PipeGetIoState(ITarnPipe *p)
{
   ITarnPipe *in = Pumping(p)->inner;
   return in->GetIoState(in);
}

/* The console read what the server said (r of the read): an answer ends a turn. */
void
Heard(PumpingPipe *pp, TarnRet r)
{
   // Counts changes of direction, not messages: write, write, read, read is one turn, while write,
   // read, write, read is two. Reads before the console has written anything, and failed reads, do
   // not count.
   if (r >= 0 && pp->spoke) {
      pp->spoke = false;
      ++*pp->turns;
   }
}

TarnRet
PipeReadStr(ITarnPipe *p, char *buf, size_t bufSize)
{
   PumpingPipe *pp = Pumping(p);
   TarnRet r = pp->inner->ReadStr(pp->inner, buf, bufSize);
   Heard(pp, r);
   return r;
}

TarnRet
PipeAllocReadStr(ITarnPipe *p, MemPool *mp, char **str)
{
   PumpingPipe *pp = Pumping(p);
   TarnRet r = pp->inner->AllocReadStr(pp->inner, mp, str);
   Heard(pp, r);
   return r;
}

int
PipeGetEvent(ITarnPipe *p, TarnPipeEvent event)
{
   ITarnPipe *in = Pumping(p)->inner;
   return in->GetEvent(in, event);
}

TarnRet
PipeProcessIO(ITarnPipe *p)
{
   ITarnPipe *in = Pumping(p)->inner;
   return in->ProcessIO(in);
}

/* Returned with no reference, as stream pipes are; takes over inner. */
ITarnPipe *
NewPumpingPipe(ITarnPipe *inner, ScriptedServer *server, int *turns)
{
   PumpingPipe *pp = new PumpingPipe;
   // The entries are positional and must follow the member order of ITarnPipe.
   pp->table = {PipeAddRef,       PipeRelease,    PipeWriteStr,     PipeFlush,
                PipeBlock,        PipeBlockTimeout, PipeGetIoState, PipeReadStr,
                PipeAllocReadStr, PipeGetEvent,   PipeProcessIO};
   pp->inner = inner;
   pp->server = server;
   // Starts at zero, so the first Release that balances an AddRef destroys the wrapper.
   pp->refs = 0;
   pp->turns = turns;
   pp->spoke = false;
   // Keeps the inner pipe alive for as long as the wrapper exists; PipeRelease gives this
   // reference back.
   inner->AddRef(inner);
   return &pp->table;
}

/* The help table a host's services publish, ids counted from 1. */
bool
FillHelpUrls(TarnCtx *ctx, const ScriptedServerOptions &o)
{
   // Once a write fails, ok stays false and the remaining writes are skipped by short-circuit. The
   // caller has a transaction open and gives up on false.
   bool ok = true;
   for (int h = 1; ok && h <= o.trees.hosts; h++) {
      std::string table = "/host2/#" + std::to_string(h) + "/setup/help/url/";
      // Numbering restarts for each host, so the second row of host 1 lands at
      // /host2/#1/setup/help/url/#2/ with id 2.
      int id = 0;
      for (const auto &row : o.helpUrls) {
         std::string e = table + "#" + std::to_string(++id) + "/";
         ok = ok && Tarn_Set(ctx, (e + "name").c_str(), row.first.c_str()) == 0 &&
              Tarn_SetInt(ctx, (e + "id").c_str(), id) == 0 &&
              Tarn_Set(ctx, (e + "address").c_str(), row.second.c_str()) == 0;
      }
   }
   return ok;
}

// Brings paths to one spelling, so that "/vm/#1/cmd" and "/vm/#1/cmd/" find the same map entry. An
// empty path becomes "/".
std::string
WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/*
 * The util command arrays' status also ends "canceled" or "stale", as a
 * server may report; declared on both sides (once on a shared database).
 */
bool
DeclareUtilStatuses(TarnDb *db)
{
   for (const char *area : {"file", "disk", "floppy", "cdrom", "access", "memory"}) {
      for (const char *status : {"canceled", "stale"}) {
         std::string path = std::string("/host2/#/util/") + area + "/cmd/##/status/" + status + "/";
         TarnSchemaInfo info = {};
         info.flags = 1;
         // These nodes hold no value of their own; they exist so that the status above them can
         // name them as its chosen branch.
         info.dataType = TARN_TYPE_NONE;
         TarnRet r = Tarn_AddSchema(db, path.c_str(), &info);
         if (r < 0) {
            return false;
         }
      }
   }
   return true;
}

/* As a host computes getVmMaxMb. */
Script
VmMaxMbScript()
{
   Script vmMaxMb;
   // The function runs when a command arrives, not here, so one script serves requests with
   // different inputs.
   vmMaxMb.DoneWith([](const std::map<std::string, std::string> &in) {
      auto get = [&](const char *k) {
         auto it = in.find(std::string("op/getVmMaxMb/in/") + k);
         // A missing input counts as 0, which for the percentage leads to the upper limit below.
         return it == in.end() ? 0LL : atoll(it->second.c_str());
      };
      long long mem = get("hostMemForVms/"), pct = get("minVmMemPct/");
      // The division comes before the multiplication by 4, so the result is a multiple of 4: 1000
      // MB at 30 percent gives 25000 / 30 = 833, then 3332. At 25 percent the same memory gives
      // 4000, which is cut to 3600. A percentage of zero or less skips the division and gives
      // 3600.
      long long max = pct <= 0 ? 3600 : 4 * ((mem * 25) / pct);
      return ValueList{{"vmMaxMb/", std::to_string(max > 3600 ? 3600 : max)}};
   });
   return vmMaxMb;
}

}  // namespace

// The value of hostif/ names the branch whose details follow it, here the one for a disk kept in a
// file.
const ValueList ScriptedServer::kDiskInfoFile = {
   {"hwVersion/", "4"},
   {"toolsVersion/", "0"},
   {"legacy/", "0"},
   {"ctlrType/", "scsi"},
   {"capacity/", "4294967296"},
   {"hostif/", "file"},
   {"hostif/file/flat/", "0"},
   {"hostif/file/mono/", "1"},
   {"hostif/file/freeSpace/", "1073741824"},
   {"hostif/file/spaceUsed/", "65536"},
};

// Lacks hostif/device/hostdev/, which UtilAnswer appends from the request so that the answer names
// the device asked about.
const ValueList ScriptedServer::kDiskInfoDevice = {
   {"hwVersion/", "3"},
   {"toolsVersion/", "0"},
   {"legacy/", "0"},
   {"ctlrType/", "ide"},
   {"capacity/", "8589934592"},
   {"hostif/", "device"},
   {"hostif/device/accessType/", "partition"},
   {"hostif/device/accessType/partition/#1/accessible/", "1"},
   {"hostif/device/accessType/partition/#1/start/", "63"},
   {"hostif/device/accessType/partition/#1/size/", "1073741824"},
   {"hostif/device/accessType/partition/#1/type/", "Linux"},
   {"hostif/device/accessType/partition/#2/accessible/", "0"},
   {"hostif/device/accessType/partition/#2/start/", "2097215"},
   {"hostif/device/accessType/partition/#2/size/", "536870912"},
   {"hostif/device/accessType/partition/#2/type/", "Linux swap"},
};

// Differs from kDiskInfoDevice on purpose-relevant points a test may compare: partition 2 is
// accessible here, and a third, inaccessible one follows.
const ValueList ScriptedServer::kDiskPartitions = {
   {"partition/#1/accessible/", "1"},
   {"partition/#1/start/", "63"},
   {"partition/#1/size/", "1073741824"},
   {"partition/#1/type/", "Linux"},
   {"partition/#2/accessible/", "1"},
   {"partition/#2/start/", "2097215"},
   {"partition/#2/size/", "536870912"},
   {"partition/#2/type/", "Linux swap"},
   {"partition/#3/accessible/", "0"},
   {"partition/#3/start/", "3145790"},
   {"partition/#3/size/", "2147483648"},
   {"partition/#3/type/", "NTFS"},
};

// Chooses the answer from the command's name and inputs alone, without touching the server's
// state, so equal requests get equal answers. Commands it does not know end in a "not implemented"
// error instead of being left pending.
Script
ScriptedServer::UtilAnswer(const SeenOp &op)
{
   // An input that is absent and one that is empty both read as "", so the checks below reject
   // them alike.
   auto in = [&](const char *key) {
      auto it = op.values.find("op/" + op.op + "/in/" + key);
      return it == op.values.end() ? std::string() : it->second;
   };
   auto begins = [](const std::string &s, const char *prefix) {
      return s.compare(0, strlen(prefix), prefix) == 0;
   };
   auto ends = [](const std::string &s, const char *suffix) {
      size_t n = strlen(suffix);
      return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
   };
   Script s;
   std::string invalid = Tarn_GetErrorText(TARN_E_INVALID_ARG);
   if (op.op == "getDiskInfo") {
      std::string file = in("file/");
      // The suffix is tested before the prefix, so a path such as /dev/x.rydk is answered as a
      // disk file.
      if (ends(file, ".rydk")) {
         s.Done(kDiskInfoFile);
      } else if (begins(file, "/dev/")) {
         // Works on a copy, because the shared constant must not gather device names from one
         // request to the next.
         ValueList v = kDiskInfoDevice;
         v.push_back({"hostif/device/hostdev/", file});
         s.Done(v);
      } else {
         s.Error(TARN_E_FILE_NOT_FOUND, "Cannot open the disk '" + file + "'");
      }
   } else if (op.op == "getDiskPartitions") {
      std::string dev = in("hostdev/");
      if (begins(dev, "/dev/")) {
         s.Done(kDiskPartitions);
      } else {
         s.Error(TARN_E_FILE_NOT_FOUND, "Cannot open the disk '" + dev + "'");
      }
   } else if (op.op == "createDisk") {
      if (in("file/").empty()) {
         s.Error(TARN_E_INVALID_ARG, invalid);
      } else {
         if (in("hostif/") == "file" && in("progress/") == "1") {
            // CancelEnds comes first so that a cancel request is honoured before each later step.
            // Without both inputs, the disk is reported done in a single step.
            s.CancelEnds(true).Progress(0).Progress(50).Progress(100);
         }
         s.Done();
      }
   } else if (op.op == "createFloppy" || op.op == "getRawSupport" || op.op == "getVmAccess" ||
              op.op == "setVmAccess") {
      // Picks the one input that must not be empty for the command at hand: the file, the device
      // or the configuration path.
      const char *key = op.op == "createFloppy" ? "file/" : op.op == "getRawSupport" ? "device/" : "cfgPath/";
      if (in(key).empty()) {
         s.Error(TARN_E_INVALID_ARG, invalid);
      } else if (op.op == "getRawSupport") {
         s.Done({{"rawSupport/", "1"}});
      } else if (op.op == "getVmAccess") {
         s.Done({{"access/private/", "0"}});
      } else {
         s.Done();
      }
   } else {
      s.Error(TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
   }
   return s;
}

// Lists directories of the machine that runs the test, after the failures a test has arranged. A
// directory marked both failing and cancelled fails, since that set is consulted first.
Script
ScriptedServer::FileAnswer(const SeenOp &op)
{
   Script s;
   if (op.op != "ls") {
      s.Error(TARN_E_NOT_IMPLEMENTED, Tarn_GetErrorText(TARN_E_NOT_IMPLEMENTED));
      return s;
   }
   auto it = op.values.find("op/ls/in/dir/");
   std::string dir = it == op.values.end() ? std::string() : it->second;
   if (files.failing.count(dir) != 0) {
      return s.Error(TARN_E_FAIL, files.failText);
   }
   if (files.cancelled.count(dir) != 0) {
      return s.Error(TARN_E_CANCELLED, Tarn_GetErrorText(TARN_E_CANCELLED));
   }
   // Cuts the entry's path back to its host: /host2/#1/util/file/cmd/... gives /host2/#1/, under
   // which the host's system type is looked up.
   std::string hostPath = op.entry.substr(0, op.entry.find("util/file/"));
   bool win32 = IsSet(hostPath + "info/os/type/") && Get(hostPath + "info/os/type/") == "win32";
   ListedItems out;
   std::string real = dir;
   if (win32) {
      // A Windows host has no single root, so the empty path lists its drives.
      if (dir.empty()) {
         for (const auto &d : files.drives) {
            AddListedItem(&out, "dir", d.first);
         }
         return s.Done(out);
      }
      real.clear();
      for (const auto &d : files.drives) {
         if (dir.compare(0, d.first.size(), d.first) == 0) {
            real = d.second + "/" + dir.substr(d.first.size());
            for (char &c : real) {
               c = c == '\\' ? '/' : c;
            }
         }
      }
      // Still empty when no drive matched, so an unknown drive is reported as a missing file.
      if (real.empty()) {
         return s.Error(TARN_E_FILE_NOT_FOUND, "No such file or directory");
      }
   }
   std::string text;
   int err = ListRealDirectory(real, &out, &text);
   return err != 0 ? s.Error(err, text) : s.Done(out);
}

/* Allows everything but the console's updates the test denied. */
struct ScriptedServer::Policy {
   // Must stay the first member, because Self casts the interface pointer back to the whole
   // policy.
   ITarnSecPolicy iface;
   // Matched as plain prefixes, not by path component: "/vm/#1" also covers "/vm/#10/", whereas
   // "/vm/#1/" does not.
   std::vector<std::pair<TarnAction, std::string>> denied;
   std::vector<std::string> deniedReads;   /* reads of paths containing these */

   static Policy *Self(ITarnSecPolicy *p) { return reinterpret_cast<Policy *>(p); }
   // Reference counts are ignored, since the server object owns its policies and must keep them
   // longer than the databases that use them.
   static void AddRef(ITarnSecPolicy *) {}
   static void Release(ITarnSecPolicy *) {}
   static void Lock(ITarnSecPolicy *, Bool) {}
   static TarnRet Access(ITarnSecPolicy *p, const char *user, const char *absPath, TarnAction action,
                         const char *, TarnSecId *, TarnSecId *)
   {
      // Access without a user is let through before the denials are consulted, so these bind only
      // access made in a user's name.
      if (user == nullptr) {
         return TARN_S_OK;
      }
      for (const auto &d : Self(p)->denied) {
         if (d.first == action && strncmp(absPath, d.second.c_str(), d.second.size()) == 0) {
            return TARN_E_PERMISSION;
         }
      }
      for (const std::string &part : Self(p)->deniedReads) {
         if (action == TARN_ACTION_GET && strstr(absPath, part.c_str()) != nullptr) {
            return TARN_E_PERMISSION;
         }
      }
      return TARN_S_OK;
   }

   Policy() : iface{AddRef, Release, Lock, Access, nullptr} {}
};

// Builds the server side first, then the console side, then the connection, the owners and the
// mounts, and finally pumps until both sides are quiet. A caller therefore starts with the mounts
// settled. A failure at any point throws.
ScriptedServer::ScriptedServer(const ScriptedServerOptions &o)
   : policy(new Policy), serverUser(o.user != nullptr ? o.user : "")
{
   try {
      int level = 0;
      if (Tarn_AllocDb(&serverDb) != 0 || VmhsSchema_DeclProvider(serverDb, &level) != 0 ||
          (o.declareMore && !o.declareMore(serverDb))) {
         Fail("the server's trees");
      }
      if (Tarn_SetSecPolicy(serverDb, &policy->iface) != 0 || Tarn_AllocCtx(serverDb, &serverCtx) != 0) {
         Fail("the server's context");
      }
      // With a command module the flag is left to the module, so it is not written along with the
      // rows.
      bool enable = o.cmdEnabled && !o.commandModule;
      // The rows go in as one transaction. A failure anywhere in the chain skips the commit, and
      // the throw lets Teardown discard the database.
      if (Tarn_BeginTransaction(serverCtx) != 0 || !FillServerTrees(serverCtx, o.trees) ||
          (o.hostDetails && !FillHostDetails(serverCtx, o.trees)) || !FillHelpUrls(serverCtx, o) ||
          (o.vmDetails && !FillVMDetails(serverCtx, o.trees)) ||
          (enable && Tarn_SetBool(serverCtx, "/db/info/cmdEnabled", TRUE) != 0) ||
          Tarn_EndTransaction(serverCtx, TRUE) != 0) {
         Fail("the server's rows");
      }
      serverPoll = TarnPollPlain_Create();
      if (serverPoll == nullptr) {
         Fail("the server's poll object");
      }
      /* The module enables commands itself. */
      if (o.commandModule && TarnCmdMod_AllocCmdMod(serverCtx, serverPoll, &cmdMod) != 0) {
         Fail("the command module");
      }
      // Has to follow the module's creation, which switches commands on and would override an
      // earlier write.
      if (o.commandModule && !o.cmdEnabled &&
          Tarn_SetBool(serverCtx, "/db/info/cmdEnabled", FALSE) != 0) {
         Fail("disabling commands");
      }

      // A database passed in stays the caller's: it gets no policy or base schema here, and
      // Teardown does not release it.
      if (o.consoleDb != nullptr) {
         sharedConsole = true;
         consoleDb = o.consoleDb;
      } else if (Tarn_AllocDb(&consoleDb) != 0 || VmhsSchema_DeclProvider(consoleDb, &level) != 0 ||
                 (o.declareMore && !o.declareMore(consoleDb))) {
         Fail("the console's database");
      } else {
         consolePolicy.reset(new Policy);
         if (Tarn_SetSecPolicy(consoleDb, &consolePolicy->iface) != 0) {
            Fail("the console's policy");
         }
      }
      if (Tarn_AllocCtx(consoleDb, &consoleCtx) != 0) {
         Fail("the console's context");
      }
      if (!DeclareUtilStatuses(serverDb) || !DeclareUtilStatuses(consoleDb)) {
         Fail("the util commands' statuses");
      }
      std::string serverSide;
      consoleCnx = Connect(nullptr, false, &serverSide);
      serverCnx = serverSide;
      if (o.hostOwners) {
         /* As a host's services: settings requests applied, the memory limit of a VM computed. */
         Script settings;
         settings.Done();
         Script vmMaxMb = VmMaxMbScript();
         for (int h = 1; h <= o.trees.hosts; h++) {
            std::string host = "/host2/#" + std::to_string(h) + "/";
            AddOwner(kRequests, host + "settingsState/", settings);
            AddOwner(kCommands, host + "util/memory/cmd/", vmMaxMb);
         }
      }
      if (o.hostOwners) {
         /* As a host applies setSSLEnabled: the component's enabled/ takes the input, then done. */
         for (int h = 1; h <= o.trees.hosts; h++) {
            std::string host = "/host2/#" + std::to_string(h) + "/";
            Script ssl;
            // The host path is captured by value, because the function is called long after this
            // loop has ended.
            ssl.decide = [this, host](const SeenOp &op) {
               auto get = [&](const char *k) {
                  auto it = op.values.find(std::string("op/setSSLEnabled/in/") + k);
                  return it == op.values.end() ? std::string() : it->second;
               };
               if (op.op != "setSSLEnabled" || get("component/") != "authd") {
                  return Script().Error(-3, "Unsupported SSL operation");
               }
               // Committed while the script is being chosen, hence before the "done" status, so a
               // console that sees the command finish finds the new setting already on the server.
               Set(host + "setup/sslSettings/authd/enabled/", get("enabled/"));
               return Script().Done();
            };
            AddOwner(kCommands, host + "setup/sslSettings/cmd/", ssl);
         }
      }
      if (o.utilOwners) {
         Script util;
         util.decide = UtilAnswer;
         for (int h = 1; h <= o.trees.hosts; h++) {
            std::string host = "/host2/#" + std::to_string(h) + "/";
            for (const char *area : {"disk", "floppy", "cdrom", "access"}) {
               AddOwner(kCommands, host + "util/" + area + "/cmd/", util);
            }
            // With hostOwners also set, this replaces the fallback on the same path with an
            // identical script, so the two options can be combined.
            AddOwner(kCommands, host + "util/memory/cmd/", VmMaxMbScript());
         }
      }
      if (o.fileOwners) {
         Script ls;
         ls.decide = [this](const SeenOp &op) { return FileAnswer(op); };
         for (int h = 1; h <= o.trees.hosts; h++) {
            AddOwner(kCommands, "/host2/#" + std::to_string(h) + "/util/file/cmd/", ls);
         }
      }
      if (o.vmOwners) {
         Script cfg;
         cfg.SetCfgState();
         for (int k = 1; k <= o.trees.vms; k++) {
            AddOwner(kCommands, "/vm/#" + std::to_string(k) + "/cmd/", cfg);
         }
      }
      if (o.vmCreators) {
         Script create;
         create.CreateVMCfg();
         for (int h = 1; h <= o.trees.hosts; h++) {
            AddOwner(kCommands, "/host2/#" + std::to_string(h) + "/util/vm/cmd/", create);
         }
      }
      if (o.mountTrees) {
         for (int h = 1; h <= o.trees.hosts; h++) {
            // Remote and local path are the same, so the console sees the host under the name the
            // server uses.
            std::string host = "/host2/#" + std::to_string(h) + "/";
            Mount(host, host);
         }
         for (int k = 1; k <= o.trees.vms; k++) {
            std::string vm = "/vm/#" + std::to_string(k) + "/";
            Mount(vm, vm);
         }
      }
      if (o.prefsOwner) {
         // The preferences would be mounted at a fixed path, where a shared database already has
         // its own.
         if (sharedConsole) {
            Fail("a shared console database keeps its own preferences");
         }
         Mount("/user/prefState/", "/user/prefState/");
         Script apply;
         apply.Done();
         AddOwner(kRequests, "/user/prefState/", apply);
      }
      if (!PumpIdle()) {
         Fail("the mounts never settled");
      }
   } catch (...) {
      // The destructor does not run for an object whose constructor throws, so what was built so
      // far is released here.
      Teardown();
      throw;
   }
}

// Makes a socket pair and attaches one end to each database: the server publishes on the first,
// and the console subscribes on the second. It returns the console's path of the connection and
// stores the server's in serverPath.
std::string
ScriptedServer::Connect(const char *consoleUser, bool secure, std::string *serverPath)
{
   char path[TARN_PATH_SIZE] = "";
   int sv[2];
   // The sockets must not block, since both ends are served by one thread.
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
      Fail("the socket pair");
   }
   ITarnPipe *serverPipe = TarnPipe_AllocOnFd(sv[0]);
   if (serverPipe == nullptr) {
      close(sv[0]);
      close(sv[1]);
      Fail("the server's pipe");
   }
   TarnRet r = Tarn_AddConnection_Secure(serverDb, TARN_CNX_PUB, serverPipe, serverPoll,
                                         serverUser.empty() ? nullptr : serverUser.c_str(), path);
   if (r != 0) {
      // The first descriptor now belongs to the server's pipe, so only the second one is closed
      // here.
      close(sv[1]);
      Fail("the server's connection: " + std::to_string(r));
   }
   *serverPath = path;
   ITarnPipe *inner = TarnPipe_AllocOnFd(sv[1]);
   if (inner == nullptr) {
      close(sv[1]);
      Fail("the console's pipe");
   }
   // Just the console's end gets the pumping wrapper, because the console is the side that waits
   // for answers. Its events come through the GTK main loop, the server's through serverPoll.
   r = secure ? Tarn_AddConnection_Secure(consoleDb, TARN_CNX_SUB, NewPumpingPipe(inner, this, &turns),
                                          GtkPoll(), consoleUser, path)
              : Tarn_AddConnection(consoleDb, TARN_CNX_SUB, NewPumpingPipe(inner, this, &turns), GtkPoll(),
                                   path);
   if (r != 0) {
      Fail("the console's connection: " + std::to_string(r));
   }
   return path;
}

std::string
ScriptedServer::Join(const char *consoleUser)
{
   std::string serverSide;
   std::string cnx = Connect(consoleUser, true, &serverSide);
   // Remembers both names of the connection: Drop gets the console's and needs the server's.
   joined[cnx] = serverSide;
   return cnx;
}

// Removes only the server's end, so the console experiences a connection lost from the far side.
// The entry is forgotten, which makes a second Drop of the same connection a test failure.
void
ScriptedServer::Drop(const std::string &consoleCnx)
{
   auto it = joined.find(consoleCnx);
   if (it == joined.end()) {
      ADD_FAILURE() << "scripted server: " << consoleCnx << " was not joined";
      return;
   }
   (void)Tarn_RemoveConnection(serverDb, it->second.c_str());
   joined.erase(it);
}

void
ScriptedServer::DenyConsoleRead(const std::string &part)
{
   if (consolePolicy == nullptr) {
      ADD_FAILURE() << "scripted server: a shared console database has no policy of the server's";
      return;
   }
   // Unlike Deny, this acts on the console's policy and matches the text anywhere in the path, not
   // just at its start.
   consolePolicy->deniedReads.push_back(part);
}

ScriptedServer::~ScriptedServer()
{
   Teardown();
}

void
ScriptedServer::Fail(const std::string &what)
{
   throw std::runtime_error("scripted server: " + what);
}

/* Drops both connections and databases; the tests' contexts of the console must be gone. */
void
ScriptedServer::Teardown()
{
   // The idle source holds a pointer to this object and must be gone before its parts are.
   ServeFromMainLoop(false);
   if (consoleDb != nullptr && !sharedConsole) {
      (void)Tarn_RemoveConnection(consoleDb, nullptr);
   } else if (consoleDb != nullptr) {
      if (!consoleCnx.empty()) {
         (void)Tarn_RemoveConnection(consoleDb, consoleCnx.c_str());
      }
      // In a shared database other connections may belong to someone else, so only the ones made
      // here are removed.
      for (const auto &j : joined) {
         (void)Tarn_RemoveConnection(consoleDb, j.first.c_str());
      }
   }
   if (serverDb != nullptr) {
      (void)Tarn_RemoveConnection(serverDb, nullptr);
   }
   // Lets both sides digest the removals. The limit of 100 rounds keeps a side that always finds
   // work from hanging the test.
   for (int i = 0; i < 100 && (PumpMainOnce(false) || (serverPoll != nullptr && RunServerOnce(0) > 0));
        i++) {
   }
   if (consoleCtx != nullptr) {
      /* What this server put into a shared database goes with it. */
      for (const std::string &l : mountedLocals) {
         (void)Tarn_Unset(consoleCtx, l.c_str());
      }
      Tarn_FreeCtx(consoleCtx);
      consoleCtx = nullptr;
   }
   PumpMainIdle();
   if (consoleDb != nullptr && !sharedConsole) {
      // The count that is left must be zero; anything else means that a test still holds a context
      // on this database.
      uint32_t left = Tarn_ReleaseDb(consoleDb);
      if (left != 0) {
         ADD_FAILURE() << "scripted server: the console's database is still referenced " << left
                       << " times (a context of a test outlived the server)";
      }
   }
   consoleDb = nullptr;
   // The module was created on serverCtx and serverPoll, so it goes before either of them.
   TarnCmdMod_FreeCmdMod(cmdMod);
   cmdMod = nullptr;
   if (serverCtx != nullptr) {
      Tarn_FreeCtx(serverCtx);
      serverCtx = nullptr;
   }
   // Work still queued on the poll object is finished while the server's database exists.
   while (serverPoll != nullptr && RunServerOnce(0) > 0) {
   }
   if (serverDb != nullptr) {
      (void)Tarn_ReleaseDb(serverDb);
      serverDb = nullptr;
   }
   if (serverPoll != nullptr) {
      serverPoll->Release(serverPoll);
      serverPoll = nullptr;
   }
}

void
ScriptedServer::Mount(const std::string &remote, const std::string &local)
{
   TarnRet r = TarnCnx_Subscribe(consoleDb, consoleCnx.c_str(), remote.c_str(), local.c_str());
   if (r != 0) {
      Fail("mounting " + remote + " at " + local + ": " + std::to_string(r));
   }
   // Recorded only after success, so Teardown unsets just what was really mounted.
   mountedLocals.push_back(local);
}

void
ScriptedServer::AddWatch(WatchKind kind, const std::string &path, const Script *s)
{
   Watch &w = watches[WithSlash(path)];
   w.kind = kind;
   // The latest call for a path decides: a plain watch after a script turns answering off, though
   // the queued script stays in the queue.
   w.answer = s != nullptr;
   if (s != nullptr) {
      // A queued script serves one operation, so a test queues as many as it expects, in order.
      w.queue.push_back(*s);
   }
}

void
ScriptedServer::AddOwner(WatchKind kind, const std::string &path, const Script &s)
{
   Watch &w = watches[WithSlash(path)];
   w.kind = kind;
   // A standing script answers whenever the queue is empty and is never used up. Scripts queued on
   // the same path take precedence over it.
   w.standing = true;
   w.fallback = s;
}

void
ScriptedServer::ScriptCommands(const std::string &cmdArray, const Script &s)
{
   AddWatch(kCommands, cmdArray, &s);
}

void
ScriptedServer::ScriptRequests(const std::string &state, const Script &s)
{
   AddWatch(kRequests, state, &s);
}

void
ScriptedServer::ScriptJobs(const std::string &jobArray, const Script &s)
{
   AddWatch(kJobs, jobArray, &s);
}

void
ScriptedServer::WatchCommands(const std::string &cmdArray)
{
   AddWatch(kCommands, cmdArray, nullptr);
}

void
ScriptedServer::WatchJobs(const std::string &jobArray)
{
   AddWatch(kJobs, jobArray, nullptr);
}

void
ScriptedServer::Set(const std::string &path, const std::string &value)
{
   Commit({{Write::kSet, path, value}});
}

// One commit for the whole list, so the console never sees some of the values without the others.
void
ScriptedServer::SetAll(const ValueList &values)
{
   std::vector<Write> writes;
   for (const auto &v : values) {
      writes.push_back({Write::kSet, v.first, v.second});
   }
   Commit(writes);
}

// Translates a path as the console writes it into the server's own. The two differ in local-array
// keys: where the console has ##1f, the server's key ends in _1f after a part of its own. So
// /a/cmd/##1f/op/ becomes /a/cmd/##c0_1f/op/ if that child exists.
std::string
ScriptedServer::PublisherPath(const std::string &consolePath)
{
   std::string out;
   size_t from = 0;
   for (size_t at; (at = consolePath.find("/##", from)) != std::string::npos;) {
      size_t end = consolePath.find('/', at + 1);
      if (end == std::string::npos) {
         end = consolePath.size();
      }
      // Built on the part already translated, so an array nested inside another is looked up under
      // the server's name for the outer element.
      std::string parent = out + consolePath.substr(from, at + 1 - from);
      std::string hex = consolePath.substr(at + 3, end - at - 3);
      std::string found;
      for (const std::string &c : Children(parent)) {
         std::string key = c.substr(parent.size(), c.size() - parent.size() - 1);
         size_t us = key.rfind('_');
         if (key.compare(0, 2, "##") == 0 && us != std::string::npos && key.substr(us + 1) == hex) {
            found = key;
         }
      }
      // Without a match the key is kept as written, and the result may then name nothing on the
      // server.
      out = parent + (found.empty() ? consolePath.substr(at + 1, end - at - 1) : found);
      from = end;
   }
   return out + consolePath.substr(from);
}

void
ScriptedServer::Unset(const std::string &path)
{
   Commit({{Write::kUnset, path, ""}});
}

// A failed read marks the test failed and also returns "", so use IsSet where an empty value and
// an absent one must be told apart.
std::string
ScriptedServer::Get(const std::string &path)
{
   char *v = nullptr;
   if (Tarn_AllocGet(serverCtx, nullptr, path.c_str(), &v) < 0) {
      ADD_FAILURE() << "scripted server: cannot read " << path;
      return "";
   }
   std::string s = v != nullptr ? v : "";
   free(v);
   return s;
}

bool
ScriptedServer::IsSet(const std::string &path)
{
   TarnRet r = Tarn_IsSet(serverCtx, path.c_str());
   if (r < 0) {
      ADD_FAILURE() << "scripted server: cannot test " << path << ": " << r;
   }
   return r == TARN_S_OK;
}

void
ScriptedServer::OccupyNew(const std::string &state)
{
   std::string st = WithSlash(state);
   /* Far above the console's own array indices. */
   char key[32];
   // The first call gives #5e000001/, and the counter is not reset on release, so keys do not
   // repeat.
   snprintf(key, sizeof key, "#5e%06x/", ++ownRequests);
   std::string entry = st + "req/" + key;
   // The entry and the pointer to it are written together, so nobody sees new/ naming an entry
   // that is not there.
   Commit({{Write::kSet, entry + "allowCancel/", "0"}, {Write::kSet, st + "new/", entry}});
   // Lets Discover recognise the server's own request and leave it unanswered.
   occupying[st] = entry;
}

void
ScriptedServer::ReleaseNew(const std::string &state)
{
   std::string st = WithSlash(state);
   auto it = occupying.find(st);
   if (it == occupying.end()) {
      ADD_FAILURE() << "scripted server: " << st << " is not occupied";
      return;
   }
   Commit({{Write::kUnset, st + "new/", ""}, {Write::kUnset, it->second, ""}});
   occupying.erase(it);
}

void
ScriptedServer::Deny(TarnAction action, const std::string &prefix)
{
   policy->denied.emplace_back(action, prefix);
}

// Handles the server's connection traffic alone; scripts move only through Advance.
int
ScriptedServer::RunServerOnce(int timeoutMs)
{
   return TarnPollPlain_RunOnce(serverPoll, timeoutMs);
}

void
ScriptedServer::ServeFromMainLoop(bool on)
{
   // The source id doubles as the on/off state, so repeated calls with the same argument change
   // nothing.
   if (on && serveSource == 0) {
      serveSource = g_idle_add_full(
         G_PRIORITY_LOW,
         [](gpointer p) -> gboolean {
            ScriptedServer *self = static_cast<ScriptedServer *>(p);
            // Steps go out only once the server has taken what came in.
            if (self->RunServerOnce(0) == 0) {
               self->Advance();
            }
            return G_SOURCE_CONTINUE;
         },
         this, nullptr);
   } else if (!on && serveSource != 0) {
      g_source_remove(serveSource);
      serveSource = 0;
   }
}

/* One pass of both sides; true when neither had anything to do. */
bool
ScriptedServer::Quiet()
{
   bool ran = PumpMainOnce(false);
   // RunServerOnce stands on the left so that the server gets its turn even when the main loop was
   // busy.
   ran = RunServerOnce(0) > 0 || ran;
   return !ran;
}

bool
ScriptedServer::PumpUntil(const std::function<bool()> &done, int timeoutMs)
{
   int64_t deadline = NowMs() + timeoutMs;
   // The condition is tested before the deadline, so one that already holds succeeds even with a
   // timeout of 0.
   while (!done()) {
      if (NowMs() > deadline) {
         return false;
      }
      // Advance is reached only after a quiet pass. The console has thus handled one scripted
      // status before the next is written, and no intermediate state is skipped.
      if (!Quiet() || Advance()) {
         continue;
      }
      /* Nothing to do this moment: wait briefly for either side. */
      (void)RunServerOnce(1);
   }
   return true;
}

bool
ScriptedServer::PumpIdle(int timeoutMs)
{
   int64_t deadline = NowMs() + timeoutMs;
   while (NowMs() <= deadline) {
      // A script waiting for a cancel changes nothing and so counts as idle; this returns true
      // with such a script still running.
      if (Quiet() && !Advance()) {
         return true;
      }
   }
   return false;
}

/* Finds new operations and applies one step of each running script; true when anything changed. */
bool
ScriptedServer::Advance()
{
   // Discovery only adds to these lists, so a larger sum means that something new was found,
   // including operations that are merely watched.
   size_t before = running.size() + seen.size();
   for (auto &w : watches) {
      Discover(w.first, w.second);
   }
   bool changed = running.size() + seen.size() != before;
   for (Running &r : running) {
      // Apply comes first in the expression; the other order would stop at the first script that
      // changed something and starve the rest.
      changed = Apply(r) || changed;
   }
   // Finished scripts are removed after the loop above, since erasing during it would invalidate
   // its iterators.
   for (size_t i = 0; i < running.size();) {
      if (running[i].next >= running[i].steps.size()) {
         running.erase(running.begin() + (long)i);
      } else {
         i++;
      }
   }
   return changed;
}

void
ScriptedServer::Discover(const std::string &watched, Watch &w)
{
   if (w.kind == kRequests) {
      std::string named = Get(watched + "new/");
      if (named.empty()) {
         return;
      }
      named = WithSlash(named);
      auto own = occupying.find(watched);
      // Skips the request OccupyNew placed itself and any request taken before, since new/ keeps
      // naming a request until it is finished.
      if ((own != occupying.end() && own->second == named) || known.count(named) != 0) {
         return;
      }
      Take(watched, named, "", w);
      return;
   }
   for (const std::string &e : Children(watched)) {
      if (known.count(e) != 0) {
         continue;
      }
      if (w.kind == kCommands) {
         /* The console commits the name and the inputs together. */
         std::string op = Get(e + "op/");
         // An entry without a name yet is not marked as known, so it is looked at again on the
         // next pass.
         if (!op.empty()) {
            Take(watched, e, op, w);
         }
      } else if (Get(e + "run/") == "1") {
         Take(watched, e, "", w);
      }
   }
}

void
ScriptedServer::Take(const std::string &watched, const std::string &entry, const std::string &op,
                     Watch &w)
{
   // Marks the path for good, so an operation is taken once however long its entry stays in the
   // tree.
   known.insert(entry);
   SeenOp s;
   s.entry = entry;
   s.op = op;
   // Copies the inputs as they are now. Scripts work from this snapshot, and tests can inspect it
   // after the entry is gone.
   Collect(entry, entry, &s.values);
   seen.push_back(s);
   // A watch without an answer ends here: the operation is recorded, but its status is never
   // written.
   if (!w.answer || (w.queue.empty() && !w.standing)) {
      return;
   }
   Running r;
   r.kind = w.kind;
   r.values = s.values;
   r.watched = watched;
   r.entry = entry;
   r.op = op;
   const Script &script = w.queue.empty() ? w.fallback : w.queue.front();
   // The steps are copied before the queue is popped, because script refers to the queue's front
   // element.
   r.steps = script.decide ? script.decide(s).steps : script.steps;
   if (!w.queue.empty()) {
      w.queue.pop_front();
   }
   running.push_back(r);
}

/* Applies the next step of r; true when it wrote anything. */
bool
ScriptedServer::Apply(Running &r)
{
   if (r.next >= r.steps.size()) {
      return false;
   }
   const ScriptStep &s = r.steps[r.next];
   const std::string &e = r.entry;
   bool cmd = r.kind == kCommands;
   std::vector<Write> w;
   // A cancel is looked for before each step once CancelEnds has run; one that arrives after the
   // last step has no effect.
   if (r.cancelEnds >= 0 && Get(e + "cancel/") == "1") {
      ScriptStep end{ScriptStep::Canceled, 0, "", {}, {}};
      if (r.cancelEnds == 1) {
         end = {ScriptStep::Error, TARN_E_CANCELLED, Tarn_GetErrorText(TARN_E_CANCELLED), {}, {}};
      }
      // Cleared so that the nested call applies the closing step instead of landing here again.
      r.cancelEnds = -1;
      // The steps still to come are replaced by the single closing one, which takes the index
      // r.next already has.
      r.steps.erase(r.steps.begin() + (long)r.next, r.steps.end());
      r.steps.push_back(end);
      return Apply(r);
   }
   /*
    * The server is done with the operation: a request leaves new/, and the
    * server lets its side of a command's local-array element go in the same
    * commit as the answer, as the host services do; the console keeps its
    * copy with the answer until it removes it.
    */
   auto release = [&]() {
      if (r.kind == kRequests && Get(r.watched + "new/") != "") {
         w.push_back({Write::kUnset, r.watched + "new/", ""});
      }
      if (cmd && e.find("/##") != std::string::npos) {
         w.push_back({Write::kRelease, e, ""});
      }
   };
   switch (s.kind) {
   case ScriptStep::Progress:
      w.push_back({Write::kSet, e + "status/", cmd ? "inProgress" : "progress"});
      if (s.number != Script::kNoPercent) {
         // The percentage sits at different places: below status/inProgress/ for a command, and as
         // the value of status/progress/ for requests and jobs.
         w.push_back({Write::kSet, e + (cmd ? "status/inProgress/percentDone/" : "status/progress/"),
                      std::to_string(s.number)});
      }
      break;
   case ScriptStep::Done: {
      std::string base = cmd ? e + "op/" + r.op + "/out/" : e + "out/";
      if (r.kind == kRequests) {
         // A finished request takes effect by copying its wanted values into the state: val/a/ of
         // the request becomes val/a/ of the watched path. The script's own values are written
         // afterwards and so win over equal keys.
         std::map<std::string, std::string> wanted;
         Collect(e + "val/", e + "val/", &wanted);
         base = r.watched + "val/";
         for (const auto &v : wanted) {
            w.push_back({Write::kSet, base + v.first, v.second});
         }
      }
      // A compute function, when present, replaces the fixed values and works from the inputs
      // captured when the operation was taken.
      for (const auto &v : s.compute ? s.compute(r.values) : s.values) {
         w.push_back({Write::kSet, base + v.first, v.second});
      }
      w.push_back({Write::kSet, e + "status/", "done"});
      release();
      break;
   }
   case ScriptStep::Error:
      w.push_back({Write::kSet, e + "status/", "error"});
      if (cmd) {
         w.push_back({Write::kSet, e + "status/error/errCode/", std::to_string(s.number)});
         w.push_back({Write::kSet, e + "status/error/errMsg/", s.text});
      } else {
         w.push_back({Write::kSet, e + "status/error/text/", s.text});
      }
      release();
      break;
   case ScriptStep::Canceled:
      w.push_back({Write::kSet, e + "status/", "canceled"});
      release();
      break;
   case ScriptStep::Stale:
      w.push_back({Write::kSet, e + "status/", "stale"});
      release();
      break;
   case ScriptStep::CancelEnds:
      r.cancelEnds = s.number;
      r.next++;
      // Writes nothing, so the next step is applied in the same pass. If there is none, the nested
      // call returns false.
      return Apply(r);
   case ScriptStep::Remove:
      if (cmd && e.find("/##") != std::string::npos) {
         /*
          * The console keeps its copy of its local-array element whatever
          * the server does to its own side, and unsets below such an
          * element call nobody back: what reaches the console of a removed
          * entry is an emptied status.
          */
         w.push_back({Write::kSet, e + "status/", ""});
         w.push_back({Write::kRelease, e, ""});
         break;
      }
      w.push_back({Write::kUnset, e, ""});
      // A removed request must not stay named in new/, so both are unset in the same commit.
      if (r.kind == kRequests && Get(r.watched + "new/") != "") {
         w.push_back({Write::kUnset, r.watched + "new/", ""});
      }
      break;
   case ScriptStep::Status:
      // Writes the text as given and keeps the operation open: new/ and the entry are left alone.
      w.push_back({Write::kSet, e + "status/", s.text});
      break;
   case ScriptStep::AllowCancel:
      w.push_back({Write::kSet, e + "allowCancel/", s.number ? "1" : "0"});
      break;
   case ScriptStep::AwaitCancel:
      if (Get(e + "cancel/") != "1") {
         // Without advancing r.next, so the same step is tried again on the next pass.
         return false;
      }
      r.next++;
      // Nothing was written, but true keeps the pumping going so that the following step gets its
      // turn.
      return true;
   case ScriptStep::CfgState:
      ApplyCfgState(r, &w);
      // Runs for a refusal as well as for success, since both finish the command.
      release();
      break;
   case ScriptStep::CreateCfg:
      ApplyCreateCfg(r, &w);
      release();
      break;
   }
   r.next++;
   // The values, the status and the release go out as one transaction, so a console that reads
   // "done" finds the results in place.
   Commit(w);
   return true;
}

/*
 * As the host services serve the command: it becomes a change request of
 * the VM's configuration state, refused while another one is pending, and
 * checked against the generation number when it is applied.
 */
void
ScriptedServer::ApplyCfgState(const Running &r, std::vector<Write> *w)
{
   const std::string &e = r.entry;
   // Only collects the writes; Apply commits them together with the release.
   auto fail = [&](int code, const std::string &text) {
      w->push_back({Write::kSet, e + "status/", "error"});
      w->push_back({Write::kSet, e + "status/error/errCode/", std::to_string(code)});
      w->push_back({Write::kSet, e + "status/error/errMsg/", text});
   };
   const std::string cmdDir = "cmd/";
   // The length is checked first because the unsigned subtraction in the comparison would
   // otherwise wrap round.
   if (r.op != "setCfgState" || r.watched.size() < cmdDir.size() ||
       r.watched.compare(r.watched.size() - cmdDir.size(), cmdDir.size(), cmdDir) != 0) {
      fail(TARN_E_NOT_IMPLEMENTED, "not a VM's setCfgState");
      return;
   }
   // /vm/#1/cmd/ becomes /vm/#1/, the root of the configuration that is changed.
   std::string vm = r.watched.substr(0, r.watched.size() - cmdDir.size());
   if (IsSet(vm + "ryx/cfgState/new/")) {
      fail(TARN_E_BAD_STATE, "A configuration state change operation is already in progress.\n"
                             "Your changes will not be saved.");
      return;
   }
   const std::string in = "op/setCfgState/in/val/";
   const std::string genKey = in + "generationNo/";
   auto given = r.values.find(genKey);
   // A command without a generation number counts as 0, so it is stale unless the configuration is
   // also at 0.
   long long wanted = given != r.values.end() ? atoll(given->second.c_str()) : 0;
   long long current = atoll(Get(vm + "ryx/cfgState/val/generationNo/").c_str());
   // With the configuration at 4, a command sending 4 is applied and leaves it at 5, while one
   // sending 3 is refused as stale. Sending -1 skips the check.
   if (wanted != -1 && wanted != current) {
      fail(TARN_E_STALE, Tarn_GetErrorText(TARN_E_STALE));
      return;
   }
   for (const auto &v : r.values) {
      // The sent generation number is left out, because the new one is derived from the current
      // value below.
      if (v.first.compare(0, in.size(), in) == 0 && v.first != genKey) {
         w->push_back({Write::kSet, vm + "ryx/cfgState/val/" + v.first.substr(in.size()), v.second});
      }
   }
   w->push_back({Write::kSet, vm + "ryx/cfgState/val/generationNo/", std::to_string(current + 1)});
   w->push_back({Write::kSet, e + "status/", "done"});
}

/* As the host services create a configuration file from the command's values. */
void
ScriptedServer::ApplyCreateCfg(const Running &r, std::vector<Write> *w)
{
   const std::string &e = r.entry;
   auto fail = [&](int code) {
      w->push_back({Write::kSet, e + "status/", "error"});
      w->push_back({Write::kSet, e + "status/error/errCode/", std::to_string(code)});
      w->push_back({Write::kSet, e + "status/error/errMsg/", Tarn_GetErrorText(code)});
   };
   const std::string in = "op/createVMCfg/in/";
   if (r.op != "createVMCfg") {
      fail(TARN_E_NOT_IMPLEMENTED);
      return;
   }
   // The checks run before anything is stored, so a refused command leaves no configuration
   // behind.
   auto file = r.values.find(in + "file/");
   if (file == r.values.end() || file->second.empty()) {
      fail(TARN_E_INVALID_ARG);
      return;
   }
   if (created.count(file->second) != 0) {
      fail(TARN_E_EXISTS);
      return;
   }
   // Configurations are kept in memory by file name; nothing is written to disk.
   std::map<std::string, std::string> &cfg = created[file->second];
   const std::string val = in + "cfgVal/";
   for (const auto &v : r.values) {
      if (v.first.compare(0, val.size(), val) == 0) {
         cfg[v.first.substr(val.size())] = v.second;
      }
   }
   // Set after the copying, so it overrides a generation number that the command may have sent.
   cfg["generationNo/"] = "1";
   w->push_back({Write::kSet, e + "status/", "done"});
}

// A created configuration contains at least its generation number, so an empty result means that
// the file was never created.
std::map<std::string, std::string>
ScriptedServer::CreatedCfg(const std::string &file) const
{
   auto it = created.find(file);
   return it == created.end() ? std::map<std::string, std::string>() : it->second;
}

void
ScriptedServer::SetLeds(const std::string &vm, const std::vector<Led> &devices, const std::vector<int> &cpuMhz)
{
   std::string v = WithSlash(vm);
   // Both arrays are emptied in the same commit that refills them. Going from three devices to one
   // thus leaves no old elements, and the console sees no gap in between.
   std::vector<Write> w{{Write::kUnset, v + "led/dev/", ""}, {Write::kUnset, v + "led/cpu/", ""}};
   for (size_t i = 0; i < devices.size(); i++) {
      std::string el = v + "led/dev/#" + std::to_string(i + 1) + "/";
      w.push_back({Write::kSet, el + "key/", devices[i].key});
      w.push_back({Write::kSet, el + "type/", devices[i].type});
      w.push_back({Write::kSet, el + "state/", devices[i].state});
   }
   for (size_t i = 0; i < cpuMhz.size(); i++) {
      std::string el = v + "led/cpu/#" + std::to_string(i + 1) + "/";
      // Array positions count from 1 but processor ids from 0: the first speed goes to led/cpu/#1/
      // with id 0.
      w.push_back({Write::kSet, el + "id/", std::to_string(i)});
      w.push_back({Write::kSet, el + "mhz/", std::to_string(cpuMhz[i])});
   }
   Commit(w);
}

// The single way in which this class writes scripted changes after construction. Writes are
// applied in order, and the batch is all or nothing.
void
ScriptedServer::Commit(const std::vector<Write> &writes)
{
   TarnRet r = Tarn_BeginTransaction(serverCtx);
   // Stops at the first failed write, and the transaction is then ended without committing.
   for (size_t i = 0; r >= 0 && i < writes.size(); i++) {
      const Write &w = writes[i];
      switch (w.op) {
      case Write::kSet:
         r = Tarn_Set(serverCtx, w.path.c_str(), w.value.c_str());
         break;
      case Write::kUnset:
         r = Tarn_Unset(serverCtx, w.path.c_str());
         break;
      case Write::kRelease:
         r = Tarn_LocalArrayUnset(serverCtx, w.path.c_str(), FALSE);
         break;
      }
      if (r < 0) {
         ADD_FAILURE() << "scripted server: writing " << w.path << " failed: " << r;
      }
   }
   TarnRet end = Tarn_EndTransaction(serverCtx, r >= 0);
   if (r >= 0 && end < 0) {
      ADD_FAILURE() << "scripted server: commit failed: " << end;
   }
}

/* Absolute paths of the children of path, each ending in "/"; an array's wildcard is left out. */
std::vector<std::string>
ScriptedServer::Children(const std::string &path)
{
   std::vector<std::string> out;
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(serverCtx, path.c_str(), child);
   while (r == TARN_S_OK) {
      if (Tarn_GetAbsPath(serverCtx, child, abs) < 0) {
         break;
      }
      std::string c = WithSlash(abs);
      // Wildcard elements end in /#/ or ##/; a real key such as ##c0_1f/ does not. The size test
      // keeps the subtraction from wrapping.
      if (c.size() < 3 || (c.compare(c.size() - 3, 3, "/#/") != 0 && c.compare(c.size() - 3, 3, "##/") != 0)) {
         out.push_back(c);
      }
      r = Tarn_GetNextSibling(serverCtx, child, next);
      // The next name is fetched into its own buffer and then copied, so the call does not
      // overwrite the name it is reading.
      memcpy(child, next, sizeof child);
   }
   return out;
}

/*
 * The set values at and below path, keyed relative to root.  Interior nodes
 * hold no tuple of their own, so the walk follows the schema, and of a
 * one-of node only the chosen branch.
 */
void
ScriptedServer::Collect(const std::string &root, const std::string &path,
                        std::map<std::string, std::string> *out)
{
   TarnSchemaInfo info = {};
   // A path the schema does not know contributes nothing and is not reported.
   if (Tarn_GetSchema(serverDb, path.c_str(), &info) < 0) {
      return;
   }
   // Copied out because the members of info are released on the next line.
   TarnDataType type = info.dataType;
   Tarn_FreeSchemaInfoMembers(serverDb, &info);
   if (type == TARN_TYPE_NONE) {
      for (const std::string &c : Children(path)) {
         Collect(root, c, out);
      }
      return;
   }
   if (Tarn_IsSet(serverCtx, path.c_str()) != TARN_S_OK) {
      return;
   }
   std::string v = Get(path);
   (*out)[path.substr(root.size())] = v;
   // With op/ holding "ls", the walk continues in op/ls/ and yields keys such as op/ls/in/dir/,
   // the form the script functions look up.
   if (type == TARN_TYPE_ONEOF && !v.empty()) {
      Collect(root, path + v + "/", out);
   }
}

}  // namespace peers
