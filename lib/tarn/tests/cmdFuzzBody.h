/*
 * One fuzz input as a command for the command module, shared by the
 * libFuzzer target and the seeded-mutation unit test.  A database holds
 * ten array elements, the module and a watcher on the command array, all
 * on one plain poll loop; it is made once and after every input its loop
 * is run dry and its tuples put back (cnxfuzz::Restore), or it is made
 * anew, so an input runs as it would in a fresh process.
 *
 * Byte 0: bit 0 set, the command comes from a peer over a publisher
 * connection (version, SUBSCRIBE of /db/info/cmd/, one TUPLES section);
 * clear, from a context of this process.  Bit 1 set: no filter.  The rest
 * is split at NUL bytes into the op, the search path, the filter and the
 * tuple paths.
 *
 * Once a command is stored its element must get "done", or "error" with a
 * negative code, within a few rounds of the loop; a command writes nothing
 * outside the command array and the connection's node; and every match it
 * reports is an absolute path.
 */
#ifndef QARSEN_TARN_TESTS_CMDFUZZBODY_H
#define QARSEN_TARN_TESTS_CMDFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarn/tests/cnxFuzzBody.h"
#include "tarnpoll/tarnpoll.h"

#define TARN_CMD_FUZZ_FAIL() (fprintf(stderr, "command invariant broken at line %d\n", __LINE__), abort())

namespace cmdfuzz {

struct Watch {
   /* The last value each node of the command array was set to; unsets leave it. */
   std::map<std::string, std::string> seen;

   static void Record(void *cbCtx, void *, TarnUpdate *updates)
   {
      Watch *w = (Watch *)cbCtx;
      for (TarnUpdate *u = updates; u != NULL; u = u->next) {
         if (u->path != NULL && u->value != NULL) {
            w->seen[u->path] = u->value;
         }
      }
   }
   /* The status of the element at elem ("" none yet). */
   std::string Status(const std::string &elem) const
   {
      auto it = seen.find(elem + "status/");
      return it != seen.end() ? it->second : "";
   }
};

struct Command {
   std::string op, searchPath;
   bool haveFilter;
   std::string filter;
   std::vector<std::string> tuplePaths;
};

inline Command
Parse(const uint8_t *data, size_t size)
{
   std::vector<std::string> toks(1);
   for (size_t i = 1; i < size; i++) {
      if (data[i] == 0) {
         toks.emplace_back();
      } else {
         toks.back() += (char)data[i];
      }
   }
   Command c;
   c.haveFilter = (data[0] & 2) == 0;
   size_t k = 0;
   c.op = toks[k++];
   c.searchPath = k < toks.size() ? toks[k++] : "";
   if (c.haveFilter) {
      c.filter = k < toks.size() ? toks[k++] : "";
   }
   for (; k < toks.size() && c.tuplePaths.size() < 16; k++) {
      c.tuplePaths.push_back(toks[k]);
   }
   return c;
}

/* The command as a peer sends it: its element under the peer's own local index. */
inline std::vector<cnxfuzz::Message>
PeerMessages(const Command &c)
{
   std::vector<TarnWireTuple> t;
   const std::string e = "/db/info/cmd/##1/";
   t.push_back({ TARN_WIRE_ACTION_SET, e + "op/", 0, c.op });
   t.push_back({ TARN_WIRE_ACTION_SET, e + "op/query/in/searchPath/", 0, c.searchPath });
   if (c.haveFilter) {
      t.push_back({ TARN_WIRE_ACTION_SET, e + "op/query/in/filter/", 0, c.filter });
   }
   for (size_t i = 0; i < c.tuplePaths.size(); i++) {
      char k[32];
      snprintf(k, sizeof k, "tuplePath/#%zx/", i + 1);
      t.push_back({ TARN_WIRE_ACTION_SET, e + "op/query/in/" + k, 0, c.tuplePaths[i] });
   }
   std::vector<cnxfuzz::Message> msgs;
   ITarnPipe2 *a, *b;
   TarnWire_AllocMemPipePair(&a, &b);
   TarnWire_SendVersion(a);
   a->FlushWait(a, 0);
   msgs.push_back(cnxfuzz::TakeAll(b));
   TarnWire_SendPaths(a, "SUBSCRIBE", { "/db/info/cmd/" });
   a->FlushWait(a, 0);
   msgs.push_back(cnxfuzz::TakeAll(b));
   /* A path the writer refuses (too long, say) leaves the section empty. */
   TarnWire_SendTuples(a, "/db/info/cmd/", t);
   a->FlushWait(a, 0);
   msgs.push_back(cnxfuzz::TakeAll(b));
   a->Release(a);
   b->Release(b);
   return msgs;
}

}  // namespace cmdfuzz

namespace cmdfuzz {

/* The database, module and contexts an input's command meets. */
struct Fixture {
   TarnDb *db = NULL;
   TarnCtx *ctx = NULL, *client = NULL, *watcher = NULL;
   ITarnPoll *poll = NULL;
   TarnCmdMod *mod = NULL;
   Watch watch;
   cnxfuzz::Baseline base;
   cnxfuzz::Snapshot made;

   Fixture() { Make(); }
   ~Fixture() { Free(); }
   void Make()
   {
      if (Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         abort();
      }
      using cnxfuzz::Decl;
      Decl(db, "/arr/", TARN_TYPE_NONE, cnxfuzz::kAll);
      Decl(db, "/arr/#/", TARN_TYPE_NONE, cnxfuzz::kAll);
      Decl(db, "/arr/#/name/", TARN_TYPE_STR, cnxfuzz::kAll);
      Decl(db, "/arr/#/n/", TARN_TYPE_INT, cnxfuzz::kAll);
      Decl(db, "/a/", TARN_TYPE_NONE, cnxfuzz::kAll);
      Decl(db, "/a/s/", TARN_TYPE_STR, cnxfuzz::kAll);
      for (int i = 0; i < 10; i++) {
         char p[64];
         snprintf(p, sizeof p, "/arr/#%x/name/", i + 1);
         cnxfuzz::Set(ctx, p, std::string(1, (char)('a' + i)).c_str());
         snprintf(p, sizeof p, "/arr/#%x/n/", i + 1);
         cnxfuzz::Set(ctx, p, std::to_string(i).c_str());
      }
      cnxfuzz::Set(ctx, "/a/s/", "s");
      poll = TarnPollPlain_Create();
      if (TarnCmdMod_AllocCmdMod(ctx, poll, &mod) != 0 || Tarn_AllocCtx(db, &client) != 0 ||
          Tarn_AllocCtx(db, &watcher) != 0 || Tarn_PollRegister(watcher, poll) != 0 ||
          Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)Watch::Record) != 0 ||
          Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_CTX, (uintptr_t)&watch) != 0 ||
          Tarn_RegisterCallback(watcher, "/db/info/cmd/", TARN_CB_UPDATES | TARN_CB_RECURSIVE, NULL) != 0) {
         abort();
      }
      Settle();
      base = cnxfuzz::Capture(db);
      made = cnxfuzz::Snap(db);
   }
   void Free()
   {
      Tarn_FreeCtx(watcher);
      Tarn_FreeCtx(client);
      TarnCmdMod_FreeCmdMod(mod);
      poll->Release(poll);
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
   /* Runs the loop until no callback is left; FALSE when it keeps going. */
   bool Settle()
   {
      for (int round = 0; round < 64; round++) {
         if (TarnPollPlain_RunOnce(poll, 0) <= 0) {
            watch.seen.clear();
            return true;
         }
      }
      return false;
   }
   /* After an input, its connection gone. */
   void Reset()
   {
      if (!Settle() || !cnxfuzz::Restore(db, base)) {
         Free();
         Make();
      }
   }
};

inline Fixture &
SharedFixture()
{
   /* Freed at exit: its records are reached through handles, which a leak check cannot follow. */
   static Fixture f;
   return f;
}

}  // namespace cmdfuzz

/*
 * seen, when given, gets the watcher's record of the command array.
 * fresh: on a database made for this input alone rather than the process's.
 */
inline void
TarnCmdFuzzOne(const uint8_t *data, size_t size, std::map<std::string, std::string> *seen = NULL,
               bool fresh = false)
{
   using namespace cmdfuzz;
   if (size == 0) {
      return;
   }
   cnxfuzz::Quiet();
   Command cmd = Parse(data, size);
   bool fromPeer = (data[0] & 1) != 0;

   std::unique_ptr<Fixture> own(fresh ? new Fixture : NULL);
   Fixture &fx = fresh ? *own : SharedFixture();
   TarnDb *db = fx.db;
   TarnCtx *client = fx.client;
   ITarnPoll *poll = fx.poll;
   const Watch &watch = fx.watch;
   const cnxfuzz::Snapshot &before = fx.made;

   std::string elem, cnx;
   ITarnPipe2 *peerEnd = NULL, *pubEnd = NULL;
   if (fromPeer) {
      TarnWire_AllocMemPipePair(&peerEnd, &pubEnd);
      char path[TARN_PATH_SIZE];
      if (TarnCnx_AddOnPipe2(db, TARN_CNX_PUB, pubEnd, NULL, "peer", 0, path) != 0) {
         abort();
      }
      cnx = path;
      std::string id = cnx.substr(cnx.rfind('#') + 1);
      id.back() = '_';
      /* The peer's "##1" is this connection's "##<id>1". */
      elem = "/db/info/cmd/##" + id + "1/";
      cnxfuzz::Peer peer(pubEnd, PeerMessages(cmd));
      while (peer.Feed()) {
         (void)TarnCnx_Drain(db, cnx.c_str());
      }
   } else {
      char e[TARN_PATH_SIZE];
      if (Tarn_NewArrayIndex(client, "/db/info/cmd/##", e) != 0) {
         abort();
      }
      elem = e;
      if (elem.back() != '/') {
         elem += "/";
      }
      std::string q = elem + "op/query/in/";
      bool ok = Tarn_BeginTransaction(client) == 0 && Tarn_Set(client, (elem + "op").c_str(), cmd.op.c_str()) >= 0 &&
                Tarn_Set(client, (q + "searchPath").c_str(), cmd.searchPath.c_str()) >= 0 &&
                (!cmd.haveFilter || Tarn_Set(client, (q + "filter").c_str(), cmd.filter.c_str()) >= 0);
      for (size_t i = 0; ok && i < cmd.tuplePaths.size(); i++) {
         char k[32];
         snprintf(k, sizeof k, "tuplePath/#%zx", i + 1);
         ok = Tarn_Set(client, (q + k).c_str(), cmd.tuplePaths[i].c_str()) >= 0;
      }
      (void)Tarn_EndTransaction(client, ok);
   }
   for (int round = 0; round < 8 && watch.Status(elem).empty(); round++) {
      TarnPollPlain_RunOnce(poll, 0);
      if (fromPeer) {
         (void)TarnCnx_Drain(db, cnx.c_str());
      }
   }
   auto op = watch.seen.find(elem + "op/");
   bool stored = op != watch.seen.end() && op->second == cmd.op;
   std::string status = watch.Status(elem);
   if (stored && status != "done" && status != "error") {
      fprintf(stderr, "command %s: status '%s'\n", elem.c_str(), status.c_str());
      TARN_CMD_FUZZ_FAIL();
   }
   if (status == "error") {
      auto it = watch.seen.find(elem + "status/error/errCode/");
      if (it == watch.seen.end() || it->second.empty() || it->second[0] != '-') {
         TARN_CMD_FUZZ_FAIL();
      }
   }
   for (const auto &kv : watch.seen) {
      if (cnxfuzz::Under(kv.first, elem + "op/query/out/match/") &&
          kv.first.size() > 5 && kv.first.compare(kv.first.size() - 5, 5, "path/") == 0 &&
          (kv.second.empty() || kv.second[0] != '/')) {
         TARN_CMD_FUZZ_FAIL();
      }
   }
   cnxfuzz::CheckChanges(before, cnxfuzz::Snap(db), [&](const std::string &p, bool) {
      return cnxfuzz::Under(p, "/db/info/cmd/") || (!cnx.empty() && cnxfuzz::Under(p, cnx));
   });

   if (seen != NULL) {
      *seen = watch.seen;
   }
   if (fromPeer) {
      (void)Tarn_RemoveConnection(db, NULL);
      peerEnd->Release(peerEnd);
      pubEnd->Release(pubEnd);
   }
   fx.Reset();
}

/* Seeds: the module's own test commands, from this process and from a peer. */
inline std::vector<std::pair<std::string, std::string>>
TarnCmdFuzzSeeds()
{
   struct {
      const char *name;
      uint8_t flags;
      std::vector<std::string> toks;
   } cmds[] = {
      { "all", 2, { "query", "/arr/#" } },
      { "filter-tuples", 0, { "query", "/arr/#", "$n = 3", "name", "n" } },
      { "bad-filter", 0, { "query", "/arr/#", "$n = \"3" } },
      { "search-path-text", 2, { "query", "/arr/# WHERE $n = 1 OR" } },
      { "bad-tuple", 2, { "query", "/arr/#", "nosuch" } },
      { "exists", 0, { "query", "/arr/#", "EXISTS $/arr/# WHERE $n = 9" } },
      { "other-op", 2, { "copy", "/arr/#" } },
   };
   std::vector<std::pair<std::string, std::string>> seeds;
   for (const auto &c : cmds) {
      for (uint8_t peer = 0; peer < 2; peer++) {
         std::string in(1, (char)(c.flags | peer));
         for (size_t i = 0; i < c.toks.size(); i++) {
            if (i > 0) {
               in += '\0';
            }
            in += c.toks[i];
         }
         seeds.push_back({ std::string(peer ? "peer-" : "local-") + c.name, in });
      }
   }
   return seeds;
}

#endif
