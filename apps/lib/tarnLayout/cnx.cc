/*
 * Server connections and their mounts.
 */
#include "tarnLayout/cnx.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "misc/panic.h"
#include "tarnLayout/connector.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcMgr.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"
#include "vmclient/vmclient.h"

namespace tarnLayout {

namespace {

const char kMountState[] = "type/sub/mountState/";

/* Zeroes a secret's bytes before the text lets them go. */
void
Wipe(std::string *s)
{
   volatile char *p = s->empty() ? nullptr : &(*s)[0];
   for (size_t i = 0; i < s->size(); i++) {
      p[i] = 0;
   }
   s->clear();
}

void
Report(const Cnx::ErrorSlot &slot, const tarn::Error &e)
{
   if (!slot.empty() && !slot.blocked()) {
      slot(e);
   }
}

/* 1 to 65535 in decimal digits only. */
bool
ParsePort(const std::string &text, unsigned *port)
{
   if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
   }
   unsigned long n = std::stoul(text);
   if (n < 1 || n > 65535) {
      return false;
   }
   *port = (unsigned)n;
   return true;
}

std::string
WithSlash(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* Every object, for FindByCnxPath (main loop only). */
std::vector<Cnx *> gAll;

}  // namespace

Cnx *
Cnx::FindByCnxPath(const std::string &cnxPath)
{
   for (Cnx *c : gAll) {
      if (!c->cnxPath.empty() && WithSlash(c->cnxPath) == WithSlash(cnxPath)) {
         return c;
      }
   }
   return nullptr;
}

Cnx::Target::Target(const Target &o)
   : remote(o.remote), host(o.host), port(o.port), user(o.user), password(o.password)
{
}

Cnx::Target &
Cnx::Target::operator=(const Target &o)
{
   if (this != &o) {
      remote = o.remote;
      host = o.host;
      port = o.port;
      user = o.user;
      Wipe(&password);
      password = o.password;
   }
   return *this;
}

Cnx::Target::~Target()
{
   Wipe(&password);
}

Cnx::Cnx(rpc::Mgr *mgr, const tarn::CtxRef &ctx) : mgr(mgr), ctx(ctx->Clone(9))
{
   SetUp();
}

Cnx::Cnx(const Cnx &o) : sigc::trackable(), mgr(o.mgr), ctx(o.ctx->Clone(9)), target(o.target)
{
   SetUp();
}

void
Cnx::SetUp()
{
   ctx->SetCurrentPath("/");
   poll = Tarn_GetPoll(ctx.GetTarnCtx());
   if (poll == nullptr) {
      throw tarn::Error(TARN_E_NULL_POLL, "tarnLayout::Cnx: the context has no poll registration");
   }
   gAll.push_back(this);
}

Cnx::~Cnx()
{
   // Connect's frame is still on the stack: CancelConnect is the way out.
   ASSERT(waiting == nullptr);
   gAll.erase(std::remove(gAll.begin(), gAll.end(), this), gAll.end());
   closing = true;
   closedSignal.emit();
   closedSignal.clear();
   if (!cnxPath.empty()) {
      std::vector<std::string> locals;
      try {
         for (tarn::ArrayIterator it(ctx, mountStatePath + "val/path/#/"); it; ++it) {
            locals.push_back((std::string)ctx[*it + "local/"]);
         }
      } catch (const tarn::Error &e) {
         Warning("tarnLayout::Cnx::~Cnx: reading the mounts failed: %d %s\n", e.GetCode(), e.what());
      }
      int r = Tarn_RemoveConnection(Tarn_GetDb(ctx.GetTarnCtx()), cnxPath.c_str());
      if (r < 0) {
         Warning("tarnLayout::Cnx::~Cnx: removing the connection failed: %d\n", r);
      }
      cnxPath.clear();
      if (!rmtDbPath.empty()) {
         locals.push_back(rmtDbPath);
      }
      for (const std::string &l : locals) {
         try {
            ctx[l].Unset();
         } catch (const tarn::Error &e) {
            Warning("tarnLayout::Cnx::~Cnx: unset of %s failed: %d %s\n", l.c_str(), e.GetCode(),
                    e.what());
         }
      }
   }
   poll->Release(poll);
}

void
Cnx::RequireConnected(const char *who) const
{
   if (cnxPath.empty()) {
      throw tarn::Error(TARN_E_BAD_STATE, std::string("tarnLayout::Cnx::") + who + ": not connected");
   }
}

void
Cnx::SetTarget(const std::string &text, const std::string &user, const std::string &password)
{
   if (!cnxPath.empty()) {
      throw tarn::Error(TARN_E_BAD_STATE, "tarnLayout::Cnx::SetTarget: already connected");
   }
   target.remote = true;
   target.host = text;
   target.port = kDefaultPort;
   size_t colon = text.rfind(':');
   /* Several ":" make an IPv6 literal, which names no port here. */
   unsigned port;
   if (colon != std::string::npos && text.find(':') == colon && ParsePort(text.substr(colon + 1), &port)) {
      target.host = text.substr(0, colon);
      target.port = port;
   }
   target.user = user;
   Wipe(&target.password);
   target.password = password;
}

void
Cnx::Connect(const DoneSlot &done, const ErrorSlot &error)
{
   try {
      if (!cnxPath.empty()) {
         throw tarn::Error(TARN_E_BAD_STATE, "tarnLayout::Cnx::Connect: already connected");
      }
      std::string path;
      bool protectedCnx = false;
      std::string where = target.host + ":" + std::to_string(target.port);
      CallWaiting(
         [&](const VMClientWait *wait, std::string *text) {
            return GetConnector()->ConnectServerDbWaiting(
               ctx.GetTarnCtx(), poll, target.remote ? where.c_str() : nullptr,
               target.remote ? target.user.c_str() : nullptr,
               target.remote ? target.password.c_str() : nullptr, wait, &path, &protectedCnx, text);
         },
         &path);
      WatchConnection(path);
      secure = !target.remote || protectedCnx;
      rmtDbPath = WithSlash(ctx->GetAbsPath(ctx["/rmtDb/#/"].NewArrayIndex()));
      Mount("/db/info/", rmtDbPath + "info/", done, error);
   } catch (const tarn::Error &e) {
      Report(error, e);
   }
}

void
Cnx::CancelConnect()
{
   if (waiting != nullptr) {
      waiting->Cancel();
   }
}

void
Cnx::CallWaiting(const std::function<int(const VMClientWait *, std::string *)> &call, std::string *path,
                 bool holdTarn)
{
   LoopWait wait(holdTarn);
   std::string text;
   waiting = &wait;
   int code = call(wait.Get(), &text);
   waiting = nullptr;
   if (wait.IsCancelled()) {
      // Given up on: also a connection made just as the user gave up does not stay.
      if (code >= 0) {
         Tarn_RemoveConnection(Tarn_GetDb(ctx.GetTarnCtx()), path->c_str());
      }
      throw tarn::Error(TARN_E_CANCELLED, "Connect cancelled");
   }
   if (code < 0) {
      throw tarn::Error(code, text);
   }
}

void
Cnx::ConnectMks(const std::string &programPath, bool withM, const std::string &cfgPath,
                const std::string &vmPath)
{
   if (!cnxPath.empty()) {
      throw tarn::Error(TARN_E_BAD_STATE, "tarnLayout::Cnx::ConnectMks: already connected");
   }
   std::string path;
   bool remote = target.remote;
   CallWaiting(
      [&](const VMClientWait *wait, std::string *text) {
         return GetConnector()->ConnectMksWaiting(
            remote ? target.host.c_str() : nullptr, remote ? (int)target.port : 0, cfgPath.c_str(),
            remote ? target.user.c_str() : nullptr, remote ? target.password.c_str() : nullptr,
            programPath.c_str(), vmPath.c_str(), withM, ctx.GetTarnCtx(), poll, wait, &path, text);
      },
      // The user goes on meanwhile: the other commands' answers must not wait for the screen's.
      &path, false);
   WatchConnection(path);
   secure = true;
}

/* From here on the destructor removes the connection, whatever follows. */
void
Cnx::WatchConnection(const std::string &path)
{
   cnxPath = WithSlash(path);
   mountStatePath = cnxPath + kMountState;
   int lastError = ctx[cnxPath + "lastError/"];
   if (lastError != 0) {
      throw tarn::Error(lastError < 0 ? lastError : TARN_E_PIPE_BROKEN,
                        "tarnLayout::Cnx::WatchConnection: the connection failed at once");
   }
   ctx[cnxPath + "lastError/"].RegisterCallback(sigc::mem_fun(*this, &Cnx::OnLastError), false);
}

bool
Cnx::IsLost()
{
   if (closing) {
      return true;
   }
   if (cnxPath.empty()) {
      return false;
   }
   try {
      return (int)ctx[cnxPath + "lastError/"] != 0;
   } catch (const tarn::Error &) {
      return true;   // the connection's node went with it
   }
}

void
Cnx::OnLastError()
{
   try {
      if ((int)ctx[cnxPath + "lastError/"] == 0) {
         return;
      }
   } catch (const tarn::Error &) {
      /* The connection's node went with it. */
   }
   delete this;
}

void
Cnx::Mount(const std::vector<std::string> &remotes, const std::vector<std::string> &locals,
           const DoneSlot &done, const ErrorSlot &error)
{
   try {
      RequireConnected("Mount");
      if (remotes.size() != locals.size()) {
         throw tarn::Error(TARN_E_INVALID_ARG, "tarnLayout::Cnx::Mount: lists of different lengths");
      }
      rpc::Req r = mgr->NewDbReq(mountStatePath + "req/#/");
      for (size_t i = 0; i < remotes.size(); i++) {
         std::string item = r["val/path/#/"].NewArrayIndex();
         r[item + "remote/"] = remotes[i];
         r[item + "local/"] = locals[i];
      }
      r->doneSignal.connect(done);
      r->errorSignal.connect(error);
      void (Cnx::*again)(const std::vector<std::string> &, const std::vector<std::string> &,
                         const DoneSlot &, const ErrorSlot &) = &Cnx::Mount;
      r->retrySignal.connect(sigc::bind(sigc::mem_fun(*this, again), remotes, locals, done, error));
      r->Invoke();
   } catch (const tarn::Error &e) {
      Report(error, e);
   }
}

void
Cnx::Mount(const std::string &remote, const std::string &local, const DoneSlot &done,
           const ErrorSlot &error)
{
   Mount(std::vector<std::string>{remote}, std::vector<std::string>{local}, done, error);
}

void
Cnx::Unmount(const std::vector<std::string> &locals, const DoneSlot &done, const ErrorSlot &error)
{
   try {
      RequireConnected("Unmount");
      std::vector<std::string> entries = FindMountEntries(locals);
      for (size_t i = 0; i < entries.size(); i++) {
         if (entries[i].empty()) {
            throw tarn::Error(TARN_E_INVALID_ARG,
                              "tarnLayout::Cnx::Unmount: " + locals[i] + " is not mounted");
         }
      }
      rpc::Req r = mgr->NewDbReq(mountStatePath + "req/#/");
      /* The request's val/ starts as a copy of the mounts, with the same element names. */
      for (const std::string &e : entries) {
         r[e.substr(mountStatePath.size()) + "present/"] = "0";
      }
      r->doneSignal.connect(done);
      r->errorSignal.connect(error);
      r->retrySignal.connect(sigc::bind(sigc::mem_fun(*this, &Cnx::Unmount), locals, done, error));
      r->Invoke();
   } catch (const tarn::Error &e) {
      Report(error, e);
   }
}

void
Cnx::MountSamePath(const std::string &path, const DoneSlot &done, const ErrorSlot &error)
{
   Mount(path, path, done, error);
}

std::vector<std::string>
Cnx::GetVMSubtreePaths(const std::string &vmPath)
{
   static const char *const kSubtrees[] = {"cfgPath/", "ryx/",    "msg/", "led/",     "guest/",
                                           "status/",  "user/",   "cmd/", "snapshot/"};
   std::vector<std::string> paths;
   for (const char *s : kSubtrees) {
      paths.push_back(vmPath + s);
   }
   return paths;
}

void
Cnx::MountVM(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
   std::vector<std::string> paths = GetVMSubtreePaths(vmPath);
   Mount(paths, paths, done, error);
}

void
Cnx::UnmountVM(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
   Unmount(GetVMSubtreePaths(vmPath), done, error);
}

void
Cnx::MountMks(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
   MountSamePath(vmPath + "mks/", done, error);
}

void
Cnx::UnmountMks(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
   Unmount(std::vector<std::string>{vmPath + "mks/"}, done, error);
}

void
Cnx::QueryHostPaths(const PathsSlot &done, const ErrorSlot &error)
{
   try {
      if (rmtDbPath.empty()) {
         throw tarn::Error(TARN_E_BAD_STATE, "tarnLayout::Cnx::QueryHostPaths: not connected");
      }
      rpc::Cmd c = mgr->NewCmd(rmtDbPath + "info/cmd/##/", "query");
      c.In("searchPath/") = "/host2/#/";
      c->doneSignal.connect([done, error](rpc::Cmd cmd) {
         std::vector<std::string> paths;
         try {
            for (tarn::ArrayIterator it = cmd.Out("match/#/").Begin(); it; ++it) {
               paths.push_back((std::string)cmd.Out(*it + "path/"));
            }
         } catch (const tarn::Error &e) {
            Report(error, e);
         }
         if (!done.empty() && !done.blocked()) {
            done(paths);
         }
      });
      c->errorSignal.connect(error);
      c->Invoke();
   } catch (const tarn::Error &e) {
      Report(error, e);
   }
}

std::string
Cnx::FindMountEntry(const std::string &path)
{
   return FindMountEntries(std::vector<std::string>{path})[0];
}

std::vector<std::string>
Cnx::FindMountEntries(const std::vector<std::string> &paths)
{
   RequireConnected("FindMountEntries");
   std::vector<std::string> found(paths.size());
   /* Each wanted path to the positions that ask for it. */
   std::unordered_map<std::string, std::vector<size_t>> wanted;
   for (size_t i = 0; i < paths.size(); i++) {
      wanted[paths[i]].push_back(i);
   }
   for (tarn::ArrayIterator it(ctx, mountStatePath + "val/path/#/"); it && !wanted.empty(); ++it) {
      auto w = wanted.find((std::string)ctx[*it + "local/"]);
      if (w == wanted.end()) {
         continue;
      }
      std::string entry = WithSlash(ctx->GetAbsPath(*it));
      for (size_t i : w->second) {
         found[i] = entry;
      }
      wanted.erase(w);
   }
   return found;
}

const std::string &
Cnx::GetCnxPath() const
{
   RequireConnected("GetCnxPath");
   return cnxPath;
}

bool
Cnx::IsSecure() const
{
   RequireConnected("IsSecure");
   return secure;
}

}  // namespace tarnLayout
