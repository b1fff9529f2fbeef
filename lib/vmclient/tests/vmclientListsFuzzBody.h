/*
 * One fuzz input as a server the VM client connects to: its tree (hosts,
 * their registered VMs, the VMs) and its answers to the client's host
 * query, from a server daemon's Tarn service inside this process
 * (peers::InProcessServer, through the client's stream seam), against a
 * client with its own host services as the console makes it.  The client
 * connects, lists the hosts and the VMs, looks VMs up, binds one, and lets
 * the server go.
 *
 *   byte 0   bit 0 the query is answered by the server's command module
 *            (else by the input's answer below), bit 1 the local server,
 *            bit 2 no stream to the server, bit 3 cmdEnabled stays false,
 *            bit 4 the first listed VM is bound
 *   then     fields cut at NUL bytes: the server's rows, one "path=value"
 *            a line (absolute paths); the query's answer: its status on
 *            the first line ("done", "error", another text, or "-" for
 *            none), then "code=N" and "match PATH|v1|v2|v3|v4" lines
 *            (a missing value is left unset)
 *
 * Whatever the server says: a failed connect leaves no connection and a
 * -44 leaves a text; the hosts listed are those the server named with
 * their names, but for any named outside the host elements (and of a
 * remote server, the local host's); a listed VM stands on a listed host; a look-up answers with an item of
 * the listing; nothing the server sends reaches the console's own trees
 * (its preferences and the local host's rows keep their values); and once
 * disconnected, no connection, mount or bound VM is left.  Shared by the
 * fuzz target and the seeded-mutation test.
 */
#ifndef QARSEN_VMCLIENT_TESTS_VMCLIENTLISTSFUZZBODY_H
#define QARSEN_VMCLIENT_TESTS_VMCLIENTLISTSFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/fuzzFields.h"
#include "../../../tests/peers/inProcessServer.h"
#include "../../../tests/peers/keptWorld.h"
#include "../../../tests/peers/peerUtil.h"
#include "tarn/tarn.h"
#include "tarn/tarnPipe.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

#define VMCLIENTLISTS_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmclientLists: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace vmclientlistsfuzz {

inline ITarnPoll *&
LoopPoll()
{
   static ITarnPoll *poll;
   return poll;
}

/* The console's wait: runs the loop for a slice of the time left. */
inline void
PumpWait(int32_t *remaining)
{
   int slice = *remaining < 0 || *remaining > 20 ? 20 : *remaining;
   int64_t start = peers::NowMs();
   TarnPollPlain_RunOnce(LoopPoll(), slice);
   if (*remaining > 0) {
      int64_t spent = peers::NowMs() - start;
      *remaining = spent >= *remaining ? 0 : *remaining - (int32_t)spent;
   }
}

/* What of the console's own trees a server must never change. */
const char *const kSentinels[] = {"/user/prefState/val/zeli/webBrowser", "setup/ryxFilePath/release"};

/*
 * HOME and the host settings: a directory that goes at the process's end
 * (the world that uses it is never freed, so the directory is not its).
 */
inline const std::string &
Scratch()
{
   static peers::TempDir dir;
   return dir.path;
}

/* The console: its database, loop and client, HOME in a directory of its own; kept to the end. */
struct World {
   TarnDb *db = NULL;
   TarnCtx *ctx = NULL;
   ITarnPoll *poll = NULL;
   VMClient *client = NULL;
   std::vector<std::pair<std::string, std::string>> sentinels;

   static World &Get() { return peers::KeptWorld<World>(); }

   World()
   {
      Log_SetQuietWarnings(TRUE);
      mkdir((Scratch() + "/home").c_str(), 0700);
      setenv("HOME", (Scratch() + "/home").c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (Scratch() + "/host-config").c_str(), 1);
      poll = TarnPollPlain_Create();
      LoopPoll() = poll;
      char *err = NULL;
      if (Tarn_AllocDb(&db) != TARN_S_OK || Tarn_AllocCtx(db, &ctx) != TARN_S_OK ||
          Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)PumpWait) < 0 ||
          VMClient_AllocVMClient(ctx, poll,
                                 VMCLIENT_FLAG_HOSTSVC | VMCLIENT_FLAG_LIMITS_APART |
                                    VMCLIENT_FLAG_DEVICES_APART | VMCLIENT_FLAG_HARDWARE_APART,
                                 &err, &client) != TARN_S_OK) {
         VMCLIENTLISTS_FUZZ_FAIL("no client: %s", err != NULL ? err : "");
      }
      free(err);
      /* A server that answers nothing fails a command in a tenth of a second. */
      VMClient_SetWaitLimit(client, 100);
      (void)Tarn_SetCurrentPath(ctx, "/");
      (void)Tarn_Set(ctx, kSentinels[0], "the console's browser");
      for (const char *s : kSentinels) {
         std::string path = s[0] == '/' ? s : client->rootPath + s;
         sentinels.emplace_back(path, Get(path));
      }
   }

   std::string Get(const std::string &path)
   {
      char *v = NULL;
      (void)Tarn_SetCurrentPath(ctx, "/");
      std::string s = Tarn_AllocGet(ctx, NULL, path.c_str(), &v) >= 0 && v != NULL ? v : "(unset)";
      free(v);
      return s;
   }
};

/* The query's answer as the input gives it. */
struct Match {
   std::string path;
   std::vector<std::pair<bool, std::string>> values;   /* #1 .. #4, set or not */
};

struct Answer {
   std::string status = "-";
   int32_t code = 0;
   std::vector<Match> matches;
};

inline Answer
ParseAnswer(const std::string &text)
{
   Answer a;
   std::vector<std::string> lines = peers::TextLines(text);
   for (size_t i = 0; i < lines.size(); i++) {
      const std::string &l = lines[i];
      if (i == 0) {
         a.status = l;
      } else if (l.compare(0, 5, "code=") == 0) {
         a.code = atoi(l.c_str() + 5);
      } else if (l.compare(0, 6, "match ") == 0 && a.matches.size() < 16) {
         Match m;
         std::string rest = l.substr(6);
         size_t bar = rest.find('|');
         m.path = rest.substr(0, bar);
         while (bar != std::string::npos && m.values.size() < 4) {
            size_t next = rest.find('|', bar + 1);
            std::string v = rest.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
            m.values.emplace_back(!v.empty(), v);
            bar = next;
         }
         m.values.resize(4);
         a.matches.push_back(m);
      }
   }
   return a;
}

/* The server: its rows, its answer, its command module. */
struct Server {
   peers::InProcessServer server;
   TarnCtx *answering = NULL;
   TarnCmdMod *mod = NULL;
   Answer answer;
   std::multiset<std::pair<std::string, std::string>> treeHosts;
   bool streamless = false;
   int streams = 0;

   static void Set(TarnCtx *ctx, const std::string &path, const std::string &value)
   {
      (void)Tarn_Set(ctx, path.c_str(), value.c_str());
   }

   void AnswerOne(const std::string &e)
   {
      TarnCtx *ctx = answering;
      if (answer.status == "-") {
         return;   /* never answered */
      }
      Tarn_BeginTransaction(ctx);
      std::string out = e + "op/query/out/match/";
      for (size_t i = 0; i < answer.matches.size(); i++) {
         std::string m = out + "#" + std::to_string(i + 1) + "/";
         if (!answer.matches[i].path.empty()) {
            Set(ctx, m + "path", answer.matches[i].path);
         }
         for (size_t v = 0; v < answer.matches[i].values.size(); v++) {
            if (answer.matches[i].values[v].first) {
               Set(ctx, m + "tupleValue/#" + std::to_string(v + 1), answer.matches[i].values[v].second);
            }
         }
         /* An element with nothing set still stands. */
         (void)Tarn_SetCurrentPath(ctx, "/");
      }
      if (answer.status == "error") {
         Set(ctx, e + "status", "error");
         (void)Tarn_SetInt(ctx, (e + "status/error/errCode").c_str(), answer.code);
      } else {
         Set(ctx, e + "status", answer.status);
      }
      Tarn_EndTransaction(ctx, TRUE);
   }

   static void Changed(void *cbCtx, void *, TarnUpdate *)
   {
      Server *s = (Server *)cbCtx;
      TarnCtx *ctx = s->answering;
      char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, "/db/info/cmd/", child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(ctx, child, next), memcpy(child, next, sizeof child)) {
         if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
            return;
         }
         std::string e = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
         char op[32] = "", status[32] = "";
         if (Tarn_Get(ctx, (e + "op").c_str(), op, sizeof op) < 0 || op[0] == '\0' ||
             (Tarn_Get(ctx, (e + "status").c_str(), status, sizeof status) >= 0 && status[0] != '\0')) {
            continue;
         }
         s->AnswerOne(e);
      }
   }

   /* The module enables the commands itself; a disabled server turns them off after it. */
   bool Listen(TarnDb *db, ITarnPoll *poll, bool module, bool enabled)
   {
      if (Tarn_AllocCtx(db, &answering) != TARN_S_OK ||
          (module && TarnCmdMod_AllocCmdMod(answering, poll, &mod) != TARN_S_OK) ||
          Tarn_SetBool(answering, "/db/info/cmdEnabled", enabled) != TARN_S_OK) {
         return false;
      }
      if (module) {
         return true;
      }
      return Tarn_SetCtxParam(answering, TARN_P_CALLBACK_FN, (uintptr_t)Changed) >= 0 &&
             Tarn_SetCtxParam(answering, TARN_P_CALLBACK_CTX, (uintptr_t)this) >= 0 &&
             Tarn_RegisterCallback(answering, "/db/info/cmd/", TARN_CB_RECURSIVE, NULL) >= 0 &&
             Tarn_PollRegister(answering, poll) >= 0;
   }
};

inline Server *&
Current()
{
   static Server *s;
   return s;
}

inline TarnRet
Stream(const char *, int, const char *, SSLSock *sock, Bool *ssl, char **errText)
{
   Server *s = Current();
   *sock = s != NULL && !s->streamless ? s->server.Stream() : NULL;
   *ssl = FALSE;
   if (*sock == NULL) {
      *errText = strdup("Failed to connect");
      return TARN_E_MESSAGE;
   }
   s->streams++;
   return TARN_S_OK;
}

inline std::string
Slash(const char *p)
{
   return VMClientJoin(p != NULL ? p : "", "");
}

inline std::string
Str(const char *p)
{
   return p != NULL ? p : "(none)";
}

/* The hosts of the server's tree ("/host2/#k/") and their names, as its module answers them. */
inline std::multiset<std::pair<std::string, std::string>>
TreeHosts(TarnCtx *ctx)
{
   std::multiset<std::pair<std::string, std::string>> out;
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   for (TarnRet r = Tarn_GetFirstChild(ctx, "/host2/", child); r == TARN_S_OK;
        r = Tarn_GetNextSibling(ctx, child, next), memcpy(child, next, sizeof child)) {
      if (Tarn_GetAbsPath(ctx, child, abs) < 0) {
         break;
      }
      std::string host = Slash(abs);
      if (host == "/host2/#/") {
         continue;
      }
      char *name = NULL;
      bool set = Tarn_IsSet(ctx, (host + "info/hostname").c_str()) == TARN_S_OK &&
                 Tarn_AllocGet(ctx, NULL, (host + "info/hostname").c_str(), &name) >= 0 && name != NULL;
      out.emplace(host, set ? name : "(none)");
      free(name);
   }
   return out;
}

/*
 * The server's schema as far as the client reads it, row for row as the
 * host services declare those rows: the hosts' information and VM lists,
 * the VMs' host and configuration (the whole schema would make every
 * mount carry thousands of entries).
 */
inline bool
Declare(TarnDb *db)
{
   static const char *const nodes[][2] = {
      {"/", "host2"}, {"/host2/", "#"}, {"/host2/#/", "info"}, {"/host2/#/", "vms"}, {"/", "vm"}, {"/vm/", "#"},
   };
   for (const auto &n : nodes) {
      if (_TarndeclTuple(db, n[0], n[1], 1, TARN_TYPE_NONE, NULL) < 0) {
         return false;
      }
   }
   if (_TarndeclXref(db, "/vm/#/", "host", 1, "/host2/#") < 0 ||
       _TarndeclTuple(db, "/vm/#/", "cfgPath", 1, TARN_TYPE_STR, NULL) < 0) {
      return false;
   }
   _TarnDeclBlock b;
   if (TarnSchema_InitDeclBlock(&b, db, "/host2/#/info/", 1) < 0) {
      return false;
   }
   VmhsSchema_DeclHostInfo(&b);
   if (b.ret < 0 || TarnSchema_InitDeclBlock(&b, db, "/host2/#/vms/", 1) < 0) {
      return false;
   }
   VmhsSchema_DeclVmList(&b);
   return b.ret >= 0;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   World &w = World::Get();
   VMClient *client = w.client;
   const bool module = (data[0] & 1) != 0, local = (data[0] & 2) != 0;
   std::vector<std::string> f = peers::NulFields(data + 1, size - 1, 2);
   std::vector<std::string> rows = peers::TextLines(f[0]);
   if (rows.size() > 64) {
      rows.resize(64);
   }

   Server s;
   s.streamless = (data[0] & 4) != 0;
   s.answer = ParseAnswer(f[1]);
   s.server.atEnd = [&s] {
      TarnCmdMod_FreeCmdMod(s.mod);
      s.mod = NULL;
      Tarn_FreeCtx(s.answering);
      s.answering = NULL;
   };
   auto declare = [](TarnDb *db) { return Declare(db); };
   auto fill = [&](TarnCtx *ctx) {
      Tarn_BeginTransaction(ctx);
      for (const std::string &r : rows) {
         size_t eq = r.find('=');
         if (eq != std::string::npos) {
            Server::Set(ctx, r.substr(0, eq), r.substr(eq + 1));
         }
      }
      Tarn_EndTransaction(ctx, TRUE);
      s.treeHosts = TreeHosts(ctx);
      return true;
   };
   if (!s.server.Start(declare, fill, [&](TarnDb *db, ITarnPoll *poll) { return s.Listen(db, poll, module, (data[0] & 8) == 0); })) {
      VMCLIENTLISTS_FUZZ_FAIL("no server");
   }
   Current() = &s;
   VMClientSetServerStreamFn(Stream);

   char cnx[TARN_PATH_SIZE] = "";
   TarnRet ret = VMClient_Connect(client, local ? NULL : "srv1", "alice", "secret", cnx);
   if (ret < 0) {
      if (!client->hosts.empty()) {
         VMCLIENTLISTS_FUZZ_FAIL("a failed connect (%d) left a connection", ret);
      }
      if (ret == TARN_E_MESSAGE && (VMClient_GetLastError(client) == NULL || *VMClient_GetLastError(client) == '\0')) {
         VMCLIENTLISTS_FUZZ_FAIL("a connect failed with -44 and no text");
      }
   } else {
      /* The hosts: one per match, as the server named them. */
      VMClientHostItem *hosts = NULL;
      if (VMClient_ListHosts(client, cnx, &hosts) != TARN_S_OK) {
         VMCLIENTLISTS_FUZZ_FAIL("the connection's hosts cannot be listed");
      }
      std::multiset<std::pair<std::string, std::string>> listed, named;
      std::set<std::string> hostPaths;
      for (VMClientHostItem *h = hosts; h != NULL; h = h->next) {
         listed.emplace(Str(h->path), Str(h->hostname));
         if (h->path != NULL) {
            hostPaths.insert(Slash(h->path));
         }
      }
      VMClient_FreeHostList(hosts);
      /* Only host elements; of a remote server never the local host. */
      auto isHost = [&](const std::string &path) {
         size_t end = path.size() - (!path.empty() && path.back() == '/' ? 1 : 0);
         return path.compare(0, 8, "/host2/#") == 0 && end > 8 &&
                path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", 8) >= end &&
                (local || Slash(path.c_str()) != client->rootPath);
      };
      if (module) {
         for (const auto &h : s.treeHosts) {
            if (isHost(h.first)) {
               named.insert(h);
            }
         }
      } else {
         for (const Match &m : s.answer.matches) {
            if (isHost(m.path)) {
               named.emplace(m.path, m.values[0].first ? m.values[0].second : "(none)");
            }
         }
      }
      if (listed != named) {
         auto text = [](const std::multiset<std::pair<std::string, std::string>> &set) {
            std::string t;
            for (const auto &h : set) {
               t += " " + h.first + "=" + h.second;
            }
            return t;
         };
         VMCLIENTLISTS_FUZZ_FAIL("hosts listed:%s; the server named:%s", text(listed).c_str(), text(named).c_str());
      }

      /* The VMs: each on a listed host; the look-ups answer from the listing. */
      VMClientVMItem *vms = NULL;
      ret = VMClient_ListVMs(client, cnx, &vms);
      std::string bind;
      for (VMClientVMItem *v = ret >= 0 ? vms : NULL; v != NULL; v = v->next) {
         if (hostPaths.count(Slash(v->hostPath)) == 0) {
            VMCLIENTLISTS_FUZZ_FAIL("VM %s listed on %s, no host of the server's", Str(v->vmPath).c_str(),
                                    Str(v->hostPath).c_str());
         }
         if (v->vmPath != NULL && v->hostPath != NULL && bind.empty()) {
            bind = v->vmPath;
         }
         char vmPath[TARN_PATH_SIZE] = "";
         if (v->cfgPath != NULL && v->hostPath != NULL &&
             VMClient_GetVMPathByCfgPath(client, cnx, v->hostPath, v->cfgPath, vmPath) == TARN_S_OK) {
            bool found = false;
            for (VMClientVMItem *o = vms; o != NULL; o = o->next) {
               found = found || (Str(o->vmPath) == vmPath || (o->vmPath == NULL && vmPath[0] == '\0'));
            }
            if (!found) {
               VMCLIENTLISTS_FUZZ_FAIL("%s's look-up gave %s, no VM of the listing", v->cfgPath, vmPath);
            }
         }
         if (v->vmPath != NULL && v->hostPath != NULL) {
            char *text = NULL;
            if (VMClient_GetCfgPathByVMPath(client, cnx, v->hostPath, v->vmPath, &text) == TARN_S_OK &&
                (text == NULL || v->cfgPath == NULL)) {
               VMCLIENTLISTS_FUZZ_FAIL("%s's configuration path found where the listing has none",
                                       v->vmPath);
            }
            free(text);
            text = NULL;
            (void)VMClient_GetVMName(client, cnx, v->hostPath, v->vmPath, &text);
            free(text);
            if (VMCCbIsVMConnected(client, cnx, v->vmPath) != TARN_S_OK) {
               VMCLIENTLISTS_FUZZ_FAIL("listed VM %s is not connected", v->vmPath);
            }
         }
      }
      VMClient_FreeVMList(vms);
      if ((data[0] & 0x10) != 0 && !bind.empty() && VMClient_ConnectVM(client, cnx, bind.c_str()) == TARN_S_OK) {
         char via[TARN_PATH_SIZE] = "";
         if (VMClient_GetVMCnx(client, bind.c_str(), via) != TARN_S_OK || strcmp(via, cnx) != 0) {
            VMCLIENTLISTS_FUZZ_FAIL("bound VM %s is not on its connection", bind.c_str());
         }
         (void)VMClient_DisconnectVM(client, bind.c_str(), 0);
      }

      /* The same server and user: the connection is taken again while it lives. */
      char again[TARN_PATH_SIZE] = "";
      int streams = s.streams;
      if (VMClient_Connect(client, local ? NULL : "SRV1", "alice", "secret", again) == TARN_S_OK &&
          s.streams == streams && strcmp(again, cnx) != 0) {
         VMCLIENTLISTS_FUZZ_FAIL("a connection was taken again as another");
      }
      for (auto it = client->hosts.begin(); it != client->hosts.end(); it = client->hosts.begin()) {
         std::string path = it->first;
         (void)VMClient_Disconnect(client, path.c_str());
      }
   }
   if (!client->hosts.empty() || !client->hostMounts.empty() || !client->vms.empty()) {
      VMCLIENTLISTS_FUZZ_FAIL("after the disconnect: %zu connections, %zu mounts, %zu VMs",
                              client->hosts.size(), client->hostMounts.size(), client->vms.size());
   }
   for (const auto &sentinel : w.sentinels) {
      std::string now = w.Get(sentinel.first);
      if (now != sentinel.second) {
         VMCLIENTLISTS_FUZZ_FAIL("the server changed the console's %s from \"%s\" to \"%s\"",
                                 sentinel.first.c_str(), sentinel.second.c_str(), now.c_str());
      }
   }
   VMClientSetServerStreamFn(NULL);
   Current() = NULL;
   s.server.Stop();
   while (TarnPollPlain_RunOnce(w.poll, 0) > 0) {
   }
}

/* A server as the daemon's stand-in serves one, and the odd answers. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   auto in = [](uint8_t flags, const std::string &rows, const std::string &answer) {
      return std::string(1, (char)flags) + peers::NulJoin({rows, answer});
   };
   const std::string tree =
      "/host2/#1/info/hostname=host1\n/host2/#2/info/hostname=host2\n"
      "/vm/#1/cfgPath=/vms/vm1/vm1.ryx\n/vm/#1/host=/host2/#1/\n"
      "/host2/#1/vms/list/#1/canonicalCfgPath=/vms/vm1/vm1.ryx\n/host2/#1/vms/list/#1/cfgPath=/vms/vm1/vm1.ryx\n"
      "/host2/#1/vms/list/#1/name=vm1\n/host2/#1/vms/list/#1/execState=poweredOn\n"
      "/host2/#1/vms/list/#1/vm=/vm/#1/\n/host2/#1/vms/registeredvms/#1=/host2/#1/vms/list/#1/\n";
   const std::string hosts = "done\nmatch /host2/#1|host1\nmatch /host2/#2|host2\n";
   return {
      {"module", in(0x11, tree, "")},
      {"module-local", in(0x13, tree, "")},
      {"answered", in(0x10, tree, hosts)},
      {"no-hosts", in(0, tree, "done\n")},
      {"older-schema", in(0, tree, "error\ncode=-2\n")},
      {"query-error", in(0, tree, "error\ncode=-3\n")},
      {"unanswered", in(0, tree, "-\n")},
      {"odd-status", in(0, tree, "inProgress\n")},
      {"disabled", in(0x09, tree, "")},
      {"no-stream", in(0x04, tree, hosts)},
      {"match-without-path", in(0x10, tree, "done\nmatch |nameless\nmatch /host2/#1\n")},
      {"host-named-twice", in(0x10, tree, "done\nmatch /host2/#1|a\nmatch /host2/#1|b\n")},
      {"host-in-the-console-tree", in(0x10, tree + "/user/prefState/val/zeli/webBrowser=the server's\n",
                                      "done\nmatch /user/|mine\nmatch /host2/#1|host1\n")},
      {"unhosted-vm", in(0x10, tree + "/host2/#1/vms/registeredvms/#2=/host2/#1/vms/list/#2/\n", hosts)},
   };
}

}  // namespace vmclientlistsfuzz

#endif
