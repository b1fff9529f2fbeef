/*
 * One fuzz input as the peer of a live connection, shared by the libFuzzer
 * target and the seeded-mutation unit test.  One database per side, made
 * once and put back after every input to the very state it was made in
 * (Restore), or made anew when an input left what cannot be put back: an
 * input runs as it would in a fresh process.  The peer is an in-memory pipe
 * end.
 *
 * Byte 0 bit 0 picks the side the input plays.  The rest is split at 0xFF
 * bytes into pipe messages, each split at NUL bytes into tokens.
 *
 *  - Set: the input is a subscriber talking to a publisher connection.
 *    Each message is fed and the publisher drained; then the publisher's
 *    own writes follow.  Whatever the peer sent, a node changes only when
 *    its schema lets a peer set it (goes only when a peer may unset it or
 *    a node above it), or it is the connection's own; and no value a peer
 *    may not read ever reaches the pipe.
 *  - Clear: the input is a publisher answering a subscriber connection that
 *    mounts the publisher's /a/ at /a/, or (bits 1-2) at /m/ or at a root
 *    of 200-odd characters.  Each time the
 *    subscriber waits for its peer it gets the next message; after the
 *    mount it writes under it once, then takes the rest.  Nodes change only
 *    under the mount and the connection's own node.
 */
#ifndef QARSEN_TARN_TESTS_CNXFUZZBODY_H
#define QARSEN_TARN_TESTS_CNXFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

#define TARN_CNX_FUZZ_FAIL() (fprintf(stderr, "connection invariant broken at line %d\n", __LINE__), abort())

namespace cnxfuzz {

/* Values a peer may not read: never on the wire unless the peer sent them itself. */
const char *const kSecrets[] = { "S3cr3t-4f9a", "H1dd3n-0c2e", "S3cr3t-b71d", "H1dd3n-9e05" };
const uint32_t kAll = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;

typedef std::vector<std::string> Message;

inline void
Decl(TarnDb *db, const char *path, TarnDataType type, uint32_t flags, const char *def = NULL)
{
   static const char *tags[] = { "x", "y" };
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = flags;
   si.dataType = type;
   si.defaultValue = const_cast<char *>(def);
   if (type == TARN_TYPE_ENUM) {
      si.enumTags = const_cast<char **>(tags);
      si.enumTagsSize = 2;
   }
   if (Tarn_AddSchema(db, path, &si) < 0) {
      abort();
   }
}

/*
 * The publisher's tree: nodes with every right, read-only, write-only and
 * secret ones, an array whose elements hold a read-only field, a local
 * array, a choice, and a subtree a peer may only read.
 */
inline void
PubSchema(TarnDb *db)
{
   Decl(db, "/a/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/s/", TARN_TYPE_STR, kAll);
   Decl(db, "/a/i/", TARN_TYPE_INT, kAll, "0");
   Decl(db, "/a/e/", TARN_TYPE_ENUM, kAll);
   Decl(db, "/a/ro/", TARN_TYPE_STR, TARN_PROT_READ);
   Decl(db, "/a/secret/", TARN_TYPE_STR, 0);
   Decl(db, "/a/pw/", TARN_TYPE_STR, TARN_PROT_SET | TARN_PROT_UNSET);
   Decl(db, "/a/arr/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/arr/#/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/arr/#/name/", TARN_TYPE_STR, kAll);
   Decl(db, "/a/arr/#/key/", TARN_TYPE_STR, TARN_PROT_READ);
   Decl(db, "/a/loc/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/loc/##/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/loc/##/cmd/", TARN_TYPE_STR, kAll);
   Decl(db, "/a/sel/", TARN_TYPE_ONEOF, kAll);
   Decl(db, "/a/sel/x/", TARN_TYPE_NONE, kAll);
   Decl(db, "/a/sel/x/v/", TARN_TYPE_STR, kAll);
   Decl(db, "/a/sel/y/", TARN_TYPE_NONE, kAll);
   Decl(db, "/ro/", TARN_TYPE_NONE, TARN_PROT_READ);
   Decl(db, "/ro/v/", TARN_TYPE_STR, TARN_PROT_READ);
}

inline void
Set(TarnCtx *ctx, const char *path, const char *value)
{
   if (Tarn_Set(ctx, path, value) < 0) {
      abort();
   }
}

/* Every stored value of the database: path -> value, "" also for a node without one. */
typedef std::map<std::string, std::string> Snapshot;

inline Snapshot
Snap(TarnDb *db)
{
   struct Walk {
      static TarnRet One(void *data, const char *, const char *path, void *entry)
      {
         std::pair<TarnDb *, Snapshot *> *w = (std::pair<TarnDb *, Snapshot *> *)data;
         const TarnTuple *t = (const TarnTuple *)entry;
         const char *v = t->valueH != 0 ? TarnStrFromH(&w->first->mp, t->valueH) : "";
         (*w->second)[path] = t->isSet ? std::string("=") + (v != NULL ? v : "") : "-";
         return TARN_S_OK;
      }
   };
   Snapshot s;
   std::pair<TarnDb *, Snapshot *> w(db, &s);
   TarnDbEnumSubtree(db, "/", FALSE, Walk::One, &w);
   return s;
}

/*
 * A database's state as an input may change it: every tuple record,
 * those kept only for their sequence numbers included, and the array
 * index counter (both decide the paths and sequence numbers an input
 * meets); and the sizes of what only grows or only its connections hold.
 */
struct Baseline {
   struct Tuple {
      std::string value;
      TarnSeq seq;
      Bool isSet;
      TarnSecId secId;
   };
   std::map<std::string, Tuple> tuples;
   TarnSeq lastArrayIndex = 0;
   int schema = 0, xrefs = 0, subs = 0;
};

inline int
TreeSize(TarnDb *db, MemHandle h)
{
   Rbtree t;
   TarnInitTree(&t, &db->mp, h, NULL);
   return RBT_GetSize(&t);
}

inline Baseline
Capture(TarnDb *db)
{
   Baseline b;
   TarnDbLock(db);
   Rbtree tuples;
   TarnInitTree(&tuples, &db->mp, db->_db->tuplesH, NULL);
   for (RbtNode *n = RBT_First(&tuples); n != NULL; n = RBT_Next(&tuples, n)) {
      const TarnTuple *t = MEMPOOL_H2P(&db->mp, TarnTuple, n->val);
      const char *v = TarnStrFromH(&db->mp, t->valueH);
      b.tuples[RBT_GetKey(&tuples, n)] = { v != NULL ? v : "", t->seq, t->isSet, t->secId };
   }
   b.lastArrayIndex = db->_db->lastArrayIndex;
   b.schema = TreeSize(db, db->_db->schemaH);
   b.xrefs = TreeSize(db, db->_db->xrefsH);
   b.subs = TreeSize(db, db->_db->subsH);
   TarnDbUnlock(db);
   return b;
}

/*
 * Puts db's tuples and array index counter back to b.  FALSE when db holds
 * more than that can undo (a schema entry added, a connection or a mount
 * left): the caller makes a new database.
 */
inline bool
Restore(TarnDb *db, const Baseline &b)
{
   MemPool *mp = &db->mp;
   bool ok = true;
   TarnDbLock(db);
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, TarnFreeTupleH);
   for (RbtNode *n = RBT_First(&tuples); n != NULL;) {
      RbtNode *next = RBT_Next(&tuples, n);
      if (b.tuples.count(RBT_GetKey(&tuples, n)) == 0) {
         RBT_Remove(&tuples, n);
      }
      n = next;
   }
   for (const auto &kv : b.tuples) {
      const Baseline::Tuple &was = kv.second;
      RbtNode *n = RBT_Find(&tuples, kv.first.c_str());
      if (n == NULL) {
         /* An element's removal takes its records out whole. */
         if (TarnDbExec(db, TARN_ACTION_SET, kv.first.c_str(), was.seq, was.value.c_str()) < 0 ||
             (n = RBT_Find(&tuples, kv.first.c_str())) == NULL) {
            ok = false;
            break;
         }
      }
      TarnTuple *t = MEMPOOL_H2P(mp, TarnTuple, n->val);
      const char *v = TarnStrFromH(mp, t->valueH);
      if (was.value != (v != NULL ? v : "")) {
         char *copy = was.value.empty() ? NULL : TarnAllocStr(mp, was.value.c_str());
         ok = ok && (copy != NULL || was.value.empty());
         TarnFreeTupleValue(mp, t);
         t->valueH = MEMPOOL_P2H(mp, copy);
      }
      t->seq = was.seq;
      t->isSet = was.isSet;
      t->secId = was.secId;
   }
   db->_db->lastArrayIndex = b.lastArrayIndex;
   ok = ok && TreeSize(db, db->_db->schemaH) == b.schema && TreeSize(db, db->_db->xrefsH) == b.xrefs &&
        TreeSize(db, db->_db->subsH) == b.subs && TreeSize(db, db->_db->cnxsH) == 0;
   TarnDbUnlock(db);
   return ok;
}

inline bool
Under(const std::string &path, const std::string &root)
{
   return path.compare(0, root.size(), root) == 0;
}

/*
 * The paths whose value or presence differs; each must pass allowed(path,
 * now set).
 */
template <typename Allowed>
void
CheckChanges(const Snapshot &before, const Snapshot &after, Allowed allowed)
{
   auto check = [&](const std::string &p, const std::string *was, const std::string *now) {
      bool wasSet = was != NULL && (*was)[0] == '=', nowSet = now != NULL && (*now)[0] == '=';
      if ((wasSet || nowSet) && (wasSet != nowSet || *was != *now) && !allowed(p, nowSet)) {
         fprintf(stderr, "changed: %s %s -> %s\n", p.c_str(), was ? was->c_str() : "(none)",
                 now ? now->c_str() : "(none)");
         TARN_CNX_FUZZ_FAIL();
      }
   };
   for (const auto &kv : before) {
      auto it = after.find(kv.first);
      check(kv.first, &kv.second, it != after.end() ? &it->second : NULL);
   }
   for (const auto &kv : after) {
      if (before.count(kv.first) == 0) {
         check(kv.first, NULL, &kv.second);
      }
   }
}

inline bool
PeerMay(TarnDb *db, const std::string &path, uint32_t bit)
{
   return TarnValidateFieldProtection(db, path.c_str(), bit) == TARN_S_OK;
}

/*
 * A node may go when a peer may unset it or a node above it: removing an
 * array element (or any subtree) takes its fields along, whatever their
 * own rights.
 */
inline bool
PeerMayUnsetWithin(TarnDb *db, std::string path)
{
   while (path.size() > 1) {
      if (PeerMay(db, path, TARN_PROT_UNSET)) {
         return true;
      }
      path.erase(path.rfind('/', path.size() - 2) + 1);
   }
   return false;
}

/* Every token readable at end, as one message. */
inline Message
TakeAll(ITarnPipe2 *end)
{
   Message m;
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   while ((end->GetState(end) & TARN_PIPE_READ_READY) != 0) {
      char *tok = NULL;
      TarnRet r = end->AllocReadStr(end, &mp, &tok);
      if (r < 0) {
         break;
      }
      m.push_back(tok != NULL ? tok : "");
      if (tok != NULL) {
         mp.Free(&mp, tok);
      }
   }
   return m;
}

inline std::vector<Message>
Split(const uint8_t *data, size_t size)
{
   std::vector<Message> msgs(1);
   std::string cur;
   for (size_t i = 0; i < size; i++) {
      if (data[i] == 0 || data[i] == 0xFF) {
         msgs.back().push_back(cur);
         cur.clear();
         if (data[i] == 0xFF) {
            msgs.emplace_back();
         }
      } else {
         cur += (char)data[i];
      }
   }
   msgs.back().push_back(cur);
   return msgs;
}

struct Peer {
   ITarnPipe2 *end;             /* the connection's end: what the peer says is read there */
   std::vector<Message> msgs;
   size_t next = 0;

   Peer(ITarnPipe2 *e, std::vector<Message> m) : end(e), msgs(std::move(m)) {}

   bool Feed()
   {
      if (next >= msgs.size()) {
         return false;
      }
      TarnWire_MemPipeFeed(end, msgs[next++]);
      return true;
   }
   static void Pump(void *data)
   {
      Peer *p = (Peer *)data;
      p->Feed();
   }
};

inline void
Quiet()
{
   static bool done = [] {
      Log_SetQuietWarnings(TRUE);
      return true;
   }();
   (void)done;
}

inline bool
Contains(const std::vector<Message> &msgs, const char *s)
{
   for (const Message &m : msgs) {
      for (const std::string &t : m) {
         if (t.find(s) != std::string::npos) {
            return true;
         }
      }
   }
   return false;
}

/* A database and its context as a side's setup made them, put back after every input. */
struct Side {
   void (*setup)(TarnDb *, TarnCtx *);
   TarnDb *db = NULL;
   TarnCtx *ctx = NULL;
   Baseline base;
   Snapshot made;      /* Snap(db) right after the setup */

   explicit Side(void (*s)(TarnDb *, TarnCtx *)) : setup(s) { Make(); }
   ~Side() { Free(); }
   void Make()
   {
      if (Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         abort();
      }
      setup(db, ctx);
      base = Capture(db);
      made = Snap(db);
   }
   void Free()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
   /* After an input, its connections gone. */
   void Reset()
   {
      if (!Restore(db, base)) {
         Free();
         Make();
      }
   }
};

/* The publisher's tree and values a subscribing input meets. */
inline void
PubSetup(TarnDb *db, TarnCtx *ctx)
{
   PubSchema(db);
   Set(ctx, "/a/s/", "s1");
   Set(ctx, "/a/ro/", "r1");
   Set(ctx, "/a/secret/", kSecrets[0]);
   Set(ctx, "/a/pw/", kSecrets[1]);
   Set(ctx, "/a/arr/#1/name/", "n1");
   Set(ctx, "/a/arr/#1/key/", "k1");
   Set(ctx, "/ro/v/", "v1");
}

/* The subscriber's own tree beside its mounts. */
inline void
SubSetup(TarnDb *db, TarnCtx *ctx)
{
   Decl(db, "/b/", TARN_TYPE_NONE, kAll);
   Decl(db, "/b/v/", TARN_TYPE_STR, kAll);
   Set(ctx, "/b/v/", "b1");
}

struct Fixture {
   Side pub{ PubSetup };   /* for a publisher connection */
   Side sub{ SubSetup };   /* for a subscriber connection */
};

/* Made on first use, kept for the process. */
inline Fixture &
SharedFixture()
{
   /* Freed at exit: its records are reached through handles, which a leak check cannot follow. */
   static Fixture f;
   return f;
}

/* The input plays a subscriber against a publisher connection. */
inline void
AsSubscriber(Side &side, const std::vector<Message> &msgs, std::vector<Message> *heard)
{
   TarnDb *db = side.db;
   TarnCtx *ctx = side.ctx;
   ITarnPipe2 *peerEnd, *pubEnd;
   TarnWire_AllocMemPipePair(&peerEnd, &pubEnd);
   char path[TARN_PATH_SIZE];
   if (TarnCnx_AddOnPipe2(db, TARN_CNX_PUB, pubEnd, NULL, NULL, 0, path) != 0) {
      abort();
   }
   std::string cnx = path;
   const Snapshot &before = side.made;
   Peer peer(pubEnd, msgs);
   while (peer.Feed()) {
      (void)TarnCnx_Drain(db, cnx.c_str());
      heard->push_back(TakeAll(peerEnd));
   }
   auto allowed = [&](const std::string &p, bool nowSet) {
      return Under(p, cnx) || (nowSet ? PeerMay(db, p, TARN_PROT_SET) : PeerMayUnsetWithin(db, p));
   };
   CheckChanges(before, Snap(db), allowed);
   /* The publisher's own writes go to a peer that still listens. */
   (void)Tarn_Set(ctx, "/a/secret/", kSecrets[2]);
   (void)Tarn_Set(ctx, "/a/pw/", kSecrets[3]);
   (void)Tarn_Set(ctx, "/a/s/", "s2");
   (void)Tarn_Set(ctx, "/a/arr/#1/key/", "k2");
   (void)TarnCnx_Drain(db, cnx.c_str());
   heard->push_back(TakeAll(peerEnd));
   for (const char *secret : kSecrets) {
      if (Contains(*heard, secret) && !Contains(msgs, secret)) {
         fprintf(stderr, "a value the peer may not read was sent: %s\n", secret);
         TARN_CNX_FUZZ_FAIL();
      }
   }
   (void)Tarn_RemoveConnection(db, NULL);
   peerEnd->Release(peerEnd);
   pubEnd->Release(pubEnd);
   side.Reset();
}

/* The input plays a publisher for a subscriber connection mounting its /a/ at local. */
inline void
AsPublisher(Side &side, const std::vector<Message> &msgs, const char *local, std::vector<Message> *heard)
{
   TarnDb *db = side.db;
   TarnCtx *ctx = side.ctx;
   ITarnPipe2 *subEnd, *peerEnd;
   TarnWire_AllocMemPipePair(&subEnd, &peerEnd);
   Peer peer(subEnd, msgs);
   TarnWire_MemPipeSetPump(subEnd, Peer::Pump, &peer);
   const Snapshot &before = side.made;
   char path[TARN_PATH_SIZE] = "";
   std::string root = local;
   if (TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, subEnd, NULL, NULL, 0, path) == 0) {
      std::string cnx = path;
      heard->push_back(TakeAll(peerEnd));
      if (TarnCnx_Subscribe(db, cnx.c_str(), "/a/", local) == 0) {
         heard->push_back(TakeAll(peerEnd));
         (void)Tarn_Set(ctx, (root + "s/").c_str(), "w");
      }
      heard->push_back(TakeAll(peerEnd));
      while (peer.Feed()) {
         (void)TarnCnx_Drain(db, cnx.c_str());
         heard->push_back(TakeAll(peerEnd));
      }
      CheckChanges(before, Snap(db), [&](const std::string &p, bool) {
         return Under(p, cnx) || Under(p, root);
      });
   } else {
      CheckChanges(before, Snap(db), [](const std::string &p, bool) {
         return Under(p, "/db/connection/");
      });
   }
   (void)Tarn_RemoveConnection(db, NULL);
   subEnd->Release(subEnd);
   peerEnd->Release(peerEnd);
   side.Reset();
}

}  // namespace cnxfuzz

/*
 * heard, when given, gets what the connection wrote, message by message.
 * fresh: on databases made for this input alone rather than the process's.
 */
inline void
TarnCnxFuzzOne(const uint8_t *data, size_t size, std::vector<cnxfuzz::Message> *heard = NULL,
               bool fresh = false)
{
   using namespace cnxfuzz;
   if (size == 0) {
      return;
   }
   Quiet();
   std::unique_ptr<Fixture> own(fresh ? new Fixture : NULL);
   Fixture &fx = fresh ? *own : SharedFixture();
   std::vector<Message> msgs = Split(data + 1, size - 1), mine;
   if ((data[0] & 1) != 0) {
      AsSubscriber(fx.pub, msgs, heard != NULL ? heard : &mine);
   } else {
      /* A long mount root leaves little room for the publisher's paths under it. */
      static const std::string roots[] = { "/a/", "/m/", "/m/" + std::string(200, 'x') + "/", "/a/" };
      AsPublisher(fx.sub, msgs, roots[(data[0] >> 1) & 3].c_str(), heard != NULL ? heard : &mine);
   }
}

/* An input of side byte and messages. */
inline std::string
TarnCnxFuzzInput(uint8_t side, const std::vector<cnxfuzz::Message> &msgs)
{
   std::string in(1, (char)side);
   for (size_t i = 0; i < msgs.size(); i++) {
      if (i > 0) {
         in += '\xff';
      }
      for (size_t j = 0; j < msgs[i].size(); j++) {
         if (j > 0) {
            in += '\0';
         }
         in += msgs[i][j];
      }
   }
   return in;
}

/*
 * Seeds made by the writers: what a subscriber sends (the section writers:
 * version, SUBSCRIBE of /a/, a write, END), and what a publisher connection
 * answers to it, recorded from a real one, for the subscriber side.
 */
inline std::vector<std::pair<std::string, std::string>>
TarnCnxFuzzSeeds()
{
   using namespace cnxfuzz;
   static const TarnWireTuple writes[] = {
      { TARN_WIRE_ACTION_SET, "/a/s/", 2, "peer" },   /* based on the value of seq 1 */
      { TARN_WIRE_ACTION_SET, "/a/arr/#2/name/", 1, "n2" },
      { TARN_WIRE_ACTION_UNSET, "/a/arr/#1/", 1, "" },
      { TARN_WIRE_ACTION_SET, "/a/loc/##1/cmd/", 1, "c" },
   };
   auto sent = [](void (*send)(ITarnPipe2 *)) {
      ITarnPipe2 *a, *b;
      TarnWire_AllocMemPipePair(&a, &b);
      send(a);
      a->FlushWait(a, 0);
      Message m = TakeAll(b);
      a->Release(a);
      b->Release(b);
      return m;
   };
   std::vector<Message> sub = {
      sent([](ITarnPipe2 *p) { TarnWire_SendVersion(p); }),
      sent([](ITarnPipe2 *p) { TarnWire_SendPaths(p, "SUBSCRIBE", { "/a/" }); }),
      sent([](ITarnPipe2 *p) {
         TarnWire_SendTuples(p, "/a/", std::vector<TarnWireTuple>(std::begin(writes), std::end(writes)));
      }),
      sent([](ITarnPipe2 *p) { TarnWire_SendPaths(p, "END", { "/a/" }); }),
   };
   std::vector<std::pair<std::string, std::string>> seeds;
   seeds.push_back({ "sub-mount-write-end", TarnCnxFuzzInput(1, sub) });
   std::vector<Message> handshake(sub.begin(), sub.begin() + 2);
   handshake.push_back(
      sent([](ITarnPipe2 *p) { TarnWire_SendPaths(p, "SUBSCRIBE", { "/ro/", "/db/info/" }); }));
   seeds.push_back({ "sub-mount-others", TarnCnxFuzzInput(1, handshake) });

   /* The publisher's answers: to the version, the mount, the write, and its own change. */
   std::vector<Message> heard;
   std::string in = TarnCnxFuzzInput(1, sub);
   TarnCnxFuzzOne((const uint8_t *)in.data(), in.size(), &heard);
   std::vector<Message> pub;
   for (const Message &m : heard) {
      if (!m.empty()) {
         pub.push_back(m);
      }
   }
   seeds.push_back({ "pub-answers", TarnCnxFuzzInput(0, pub) });
   seeds.push_back({ "pub-answers-elsewhere", TarnCnxFuzzInput(2, pub) });
   seeds.push_back({ "pub-answers-long-root", TarnCnxFuzzInput(4, pub) });
   return seeds;
}

#endif
