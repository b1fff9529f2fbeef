/*
 * One fuzz input as the published /access/vmuser/ tree that a remote
 * instance of the per-user policy mirrors (as the web module's mirrors its
 * server's): the tree's first state is loaded (Zir_SPLoadAccessRules), the
 * changes after it reach the mirror through its watches.  The input is
 * lines, each an operation on whole elements, as a server makes them:
 *
 *    vm K f=v;f=v..         the VM element #K with these fields (cfg,
 *                           vmPath, privateUser, regIndex, listIndex, pos)
 *    user K f=v;..          the user element #K (username, hostRights,
 *                           userId, isLocalUser)
 *    rights K P f=v;..      the user's vmList element #P (pos, vmRights,
 *                           getsAdmin)
 *    priv K USER            the VM's private user (-priv K: none)
 *    kro USER               the management-server user
 *    -vm K, -user K, -rights K P   the element goes
 *    !                      the changes so far are committed (the first
 *                           time: the mirror loads them) and delivered
 *
 * An element that exists already goes in a commit of its own before it is
 * written again.  Whatever the tree holds, the mirror must neither stop the
 * process nor grow without bound.  While the tree is well formed at every
 * commit (keys
 * and numbers small and matching, paths and files unique, the names and
 * numbers that identify a record there), its sessions and decisions are
 * the tree's: a session exactly for each user, with the user's name; a
 * VM's path readable by a session whose rights on it hold a read bit,
 * writable with a write bit, the host's by its host rights (rights not
 * published are none); nothing for a session the tree does not hold.
 * Shared by the fuzz target and the seeded-mutation test.
 */
#ifndef QARSEN_TARNSECURE_TESTS_ZIRMIRRORFUZZBODY_H
#define QARSEN_TARNSECURE_TESTS_ZIRMIRRORFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/fuzzFields.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnsecure/zirSecPolicy.h"
#include "user/log.h"

#define ZIRMIRROR_FUZZ_FAIL(...) \
   do { fprintf(stderr, "zirMirror: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace zirmirrorfuzz {

const char kHostId[] = "/host2/#_wbc/";
const char kRoot[] = "/access/vmuser/";
/* Sessions probed: the ids a well-formed tree may hold, and one past them. */
const int kKeys = 8;

/* The published tree's rows, as the schema declares them. */
inline bool
Declare(TarnDb *db)
{
   struct Row {
      const char *path, *key;
      TarnDataType type;
      const char *dflt;
   };
   static const Row rows[] = {
      {"/", "access", TARN_TYPE_NONE, NULL},
      {"/access/", "vmuser", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/", "krouser", TARN_TYPE_STR, NULL},
      {"/access/vmuser/", "hostId", TARN_TYPE_STR, NULL},
      {"/access/vmuser/", "vm", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/vm/", "#", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/vm/#/", "cfg", TARN_TYPE_STR, NULL},
      {"/access/vmuser/vm/#/", "vmPath", TARN_TYPE_STR, NULL},
      {"/access/vmuser/vm/#/", "privateUser", TARN_TYPE_STR, NULL},
      {"/access/vmuser/vm/#/", "regIndex", TARN_TYPE_STR, NULL},
      {"/access/vmuser/vm/#/", "listIndex", TARN_TYPE_STR, NULL},
      {"/access/vmuser/vm/#/", "pos", TARN_TYPE_INT, "-1"},
      {"/access/vmuser/", "user", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/user/", "#", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/user/#/", "username", TARN_TYPE_STR, NULL},
      {"/access/vmuser/user/#/", "hostRights", TARN_TYPE_INT, "-1"},
      {"/access/vmuser/user/#/", "userId", TARN_TYPE_INT, "-1"},
      {"/access/vmuser/user/#/", "isLocalUser", TARN_TYPE_BOOL, "1"},
      {"/access/vmuser/user/#/", "vmList", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/user/#/vmList/", "#", TARN_TYPE_NONE, NULL},
      {"/access/vmuser/user/#/vmList/#/", "pos", TARN_TYPE_INT, "-1"},
      {"/access/vmuser/user/#/vmList/#/", "vmRights", TARN_TYPE_INT, "-1"},
      {"/access/vmuser/user/#/vmList/#/", "getsAdmin", TARN_TYPE_BOOL, "0"},
   };
   for (const Row &r : rows) {
      if (_TarndeclTuple(db, r.path, r.key, 1, r.type, r.dflt) < 0) {
         return false;
      }
   }
   return true;
}

/* A small decimal without leading zeros, or -1. */
inline int
Small(const std::string &s)
{
   if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos ||
       (s.size() > 1 && s[0] == '0')) {
      return -1;
   }
   int n = atoi(s.c_str());
   return n < kKeys ? n : -1;
}

struct World {
   TarnDb *db = NULL;
   TarnCtx *writer = NULL;
   ITarnPoll *poll = NULL;
   ITarnSecPolicy *sp = NULL;
   bool loaded = false;

   bool Make()
   {
      if (Tarn_AllocDb(&db) != TARN_S_OK || !Declare(db) || Tarn_AllocCtx(db, &writer) != TARN_S_OK ||
          (poll = TarnPollPlain_Create()) == NULL) {
         return false;
      }
      sp = Zir_SPAlloc(db, NULL, NULL);
      if (sp == NULL) {
         return false;
      }
      sp->AddRef(sp);
      if (Tarn_SetSecPolicy(db, sp) != TARN_S_OK) {
         return false;
      }
      sp->Release(sp);
      Zir_SPSetPolicyLoc(sp, FALSE);
      Zir_SPSetHostId(sp, kHostId);
      return true;
   }

   ~World()
   {
      if (loaded) {
         Zir_SPPollUnregister(sp, poll);
      }
      if (writer != NULL) {
         Tarn_FreeCtx(writer);
      }
      if (db != NULL) {
         Tarn_ReleaseDb(db);
      }
      if (poll != NULL) {
         poll->Release(poll);
      }
   }

   /* Commits the open transaction and lets the mirror see it: loads the first time. */
   void Deliver()
   {
      Tarn_EndTransaction(writer, TRUE);
      if (!loaded) {
         Zir_SPLoadAccessRules(sp);
         if (Zir_SPPollRegister(sp, poll) != TARN_S_OK) {
            ZIRMIRROR_FUZZ_FAIL("the mirror took no watches");
         }
         loaded = true;
      }
      for (int i = 0; i < 1000 && TarnPollPlain_RunOnce(poll, 0) > 0; i++) {
      }
      Tarn_BeginTransaction(writer);
   }

   std::string Get(const std::string &path, bool *set = NULL)
   {
      bool isSet = Tarn_IsSet(writer, path.c_str()) == TARN_S_OK;
      if (set != NULL) {
         *set = isSet;
      }
      char *v = NULL;
      std::string s = isSet && Tarn_AllocGet(writer, NULL, path.c_str(), &v) >= 0 && v != NULL ? v : "";
      free(v);
      return s;
   }

   /* The element keys below an array ("/access/vmuser/vm/"); *ok false when a walk failed. */
   std::vector<std::string> Keys(const std::string &array, bool *ok)
   {
      std::vector<std::string> keys;
      char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
      TarnRet r;
      for (r = Tarn_GetFirstChild(writer, array.c_str(), child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(writer, child, next), memcpy(child, next, sizeof child)) {
         std::string c = child;
         while (!c.empty() && c.back() == '/') {
            c.pop_back();
         }
         size_t hash = c.rfind("/#");
         if (hash != std::string::npos && c.size() > hash + 2) {
            keys.push_back(c.substr(hash + 2));
         } else {
            *ok = false;
         }
      }
      *ok = *ok && (r >= 0 || r == TARN_E_NOT_FOUND);
      return keys;
   }
};

/* What a well-formed tree says: the VMs by position, the sessions by id. */
struct Model {
   struct Vm {
      std::string path;   /* "/vm/#a" */
   };
   struct Session {
      std::string username;
      int32_t hostRights;
      std::map<int, int32_t> rights;   /* by VM position */
   };
   std::map<int, Vm> vms;
   std::map<int, Session> sessions;
};

/* The tree as a model, or false when it is not well formed. */
inline bool
ReadModel(World &w, Model *m)
{
   std::string root = kRoot;
   std::set<std::string> cfgs, paths, regs, lists;
   bool walked = true;
   for (const std::string &k : w.Keys(root + "vm/", &walked)) {
      std::string e = root + "vm/#" + k + "/";
      bool cfgSet, pathSet, posSet, regSet, listSet;
      std::string cfg = w.Get(e + "cfg", &cfgSet), path = w.Get(e + "vmPath", &pathSet);
      std::string pos = w.Get(e + "pos", &posSet), reg = w.Get(e + "regIndex", &regSet);
      std::string list = w.Get(e + "listIndex", &listSet);
      int n = Small(k);
      if (n < 0 || !cfgSet || cfg.empty() || !cfgs.insert(cfg).second || !posSet || pos != k ||
          !pathSet || path.compare(0, 5, "/vm/#") != 0 || path.size() < 6 ||
          path.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 5) != std::string::npos ||
          !paths.insert(path).second || (regSet && (Small(reg) < 0 || !regs.insert(reg).second)) ||
          (listSet && (Small(list) < 0 || !lists.insert(list).second))) {
         return false;
      }
      m->vms[n].path = path;
   }
   for (const std::string &k : w.Keys(root + "user/", &walked)) {
      std::string e = root + "user/#" + k + "/";
      bool nameSet, rightsSet, idSet;
      std::string name = w.Get(e + "username", &nameSet), rights = w.Get(e + "hostRights", &rightsSet);
      std::string id = w.Get(e + "userId", &idSet);
      int n = Small(k);
      if (n < 0 || !nameSet || name.empty() || (rightsSet && Small(rights) < 0) || !idSet || id != k) {
         return false;
      }
      Model::Session &s = m->sessions[n];
      s.username = name;
      s.hostRights = rightsSet ? Small(rights) : 0;
      for (const std::string &p : w.Keys(e + "vmList/", &walked)) {
         std::string v = e + "vmList/#" + p + "/";
         bool posSet, vmSet;
         std::string pos = w.Get(v + "pos", &posSet), vr = w.Get(v + "vmRights", &vmSet);
         if (Small(p) < 0 || !posSet || pos != p || (vmSet && Small(vr) < 0)) {
            return false;
         }
         s.rights[Small(p)] = vmSet ? Small(vr) : 0;
      }
   }
   return walked;
}

inline TarnRet
Access(World &w, int session, const std::string &path, int action)
{
   TarnSecId a = 0, b = 0;
   std::string subject = std::to_string(session);
   return w.sp->GetSecAccess(w.sp, subject.c_str(), path.c_str(), (TarnAction)action, NULL, &a, &b);
}

/* The mirror's sessions and decisions against the model. */
inline void
Check(World &w, const Model &m)
{
   for (int s = 0; s <= kKeys; s++) {
      auto it = m.sessions.find(s);
      std::string subject = std::to_string(s);
      char *name = Zir_SPGetUsername(w.sp, subject.c_str());
      std::string got = name != NULL ? name : "(none)";
      free(name);
      std::string want = it != m.sessions.end() ? it->second.username : "(none)";
      if (got != want) {
         ZIRMIRROR_FUZZ_FAIL("session %d is %s, the tree says %s", s, got.c_str(), want.c_str());
      }
      int32_t host = it != m.sessions.end() ? it->second.hostRights : 0;
      bool hostGet = Access(w, s, std::string(kHostId) + "util/", TARN_ACTION_GET) == TARN_S_OK;
      if (hostGet != ((host & 5) != 0)) {
         ZIRMIRROR_FUZZ_FAIL("session %d %s the host with host rights %d", s,
                             hostGet ? "reads" : "cannot read", host);
      }
      for (const auto &vm : m.vms) {
         int32_t rights = 0;
         if (it != m.sessions.end()) {
            auto r = it->second.rights.find(vm.first);
            rights = r != it->second.rights.end() ? r->second : 0;
         }
         bool get = Access(w, s, vm.second.path + "/", TARN_ACTION_GET) == TARN_S_OK;
         bool set = Access(w, s, vm.second.path + "/x/", TARN_ACTION_SET) == TARN_S_OK;
         if (get != ((rights & 7) != 0) || set != ((rights & 6) != 0)) {
            ZIRMIRROR_FUZZ_FAIL("session %d reads %d and writes %d %s with rights %d", s, (int)get,
                                (int)set, vm.second.path.c_str(), rights);
         }
      }
   }
}

/* "f=v;f=v" as pairs, the fields in order. */
inline std::vector<std::pair<std::string, std::string>>
Fields(const std::string &text)
{
   std::vector<std::pair<std::string, std::string>> out;
   size_t at = 0;
   while (at < text.size()) {
      size_t end = text.find(';', at);
      std::string f = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      size_t eq = f.find('=');
      if (eq != std::string::npos) {
         out.emplace_back(f.substr(0, eq), f.substr(eq + 1));
      }
   }
   return out;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   Log_SetQuietWarnings(TRUE);
   World w;
   if (!w.Make()) {
      ZIRMIRROR_FUZZ_FAIL("no mirror");
   }
   std::string root = kRoot;
   std::vector<std::string> lines = peers::TextLines(std::string((const char *)data, size));
   bool wellFormed = true;
   size_t ops = 0;
   Tarn_BeginTransaction(w.writer);
   for (const std::string &line : lines) {
      if (++ops > 200) {
         break;
      }
      size_t sp1 = line.find(' ');
      std::string word = line.substr(0, sp1);
      std::string rest = sp1 == std::string::npos ? "" : line.substr(sp1 + 1);
      size_t sp2 = rest.find(' ');
      std::string k = rest.substr(0, sp2), after = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
      std::string elem;
      std::string fields;
      if (word == "!") {
         w.Deliver();
         Model m;
         wellFormed = wellFormed && ReadModel(w, &m);
         if (wellFormed) {
            Check(w, m);
         }
         continue;
      } else if (word == "vm" || word == "-vm") {
         elem = root + "vm/#" + k + "/";
         fields = after;
      } else if (word == "user" || word == "-user") {
         elem = root + "user/#" + k + "/";
         fields = after;
      } else if (word == "rights" || word == "-rights") {
         size_t sp3 = after.find(' ');
         elem = root + "user/#" + k + "/vmList/#" + after.substr(0, sp3) + "/";
         fields = sp3 == std::string::npos ? "" : after.substr(sp3 + 1);
      } else if (word == "priv") {
         Tarn_Set(w.writer, (root + "vm/#" + k + "/privateUser").c_str(), after.c_str());
         continue;
      } else if (word == "-priv") {
         Tarn_Unset(w.writer, (root + "vm/#" + k + "/privateUser").c_str());
         continue;
      } else if (word == "kro") {
         Tarn_Set(w.writer, (root + "krouser").c_str(), rest.c_str());
         continue;
      } else {
         continue;
      }
      /* A server replaces an element whole: the old one goes in a commit of its own. */
      if (Tarn_IsSet(w.writer, elem.c_str()) == TARN_S_OK) {
         Tarn_Unset(w.writer, elem.c_str());
         w.Deliver();
         Model m;
         wellFormed = wellFormed && ReadModel(w, &m);
      }
      if (word[0] != '-') {
         for (const auto &f : Fields(fields)) {
            Tarn_Set(w.writer, (elem + f.first).c_str(), f.second.c_str());
         }
      }
   }
   w.Deliver();
   Tarn_EndTransaction(w.writer, TRUE);
   Model m;
   if (wellFormed && ReadModel(w, &m)) {
      Check(w, m);
   }
}

/* The trees a server publishes, and the kinds of odd one. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   const std::string vms = "vm 0 cfg=/vms/a/a.ryx;vmPath=/vm/#a;regIndex=1;listIndex=1;pos=0\n"
                           "vm 1 cfg=/vms/b/b.ryx;vmPath=/vm/#b;privateUser=bob;pos=1\n";
   const std::string users = "user 0 username=alice;hostRights=1;userId=0;isLocalUser=1\n"
                             "rights 0 0 pos=0;vmRights=7;getsAdmin=0\n"
                             "rights 0 1 pos=1;vmRights=0;getsAdmin=0\n"
                             "user 1 username=root;hostRights=4;userId=1\n"
                             "rights 1 0 pos=0;vmRights=7;getsAdmin=1\n"
                             "rights 1 1 pos=1;vmRights=7;getsAdmin=1\n";
   return {
      {"loaded", vms + users + "kro kro\n!\n"},
      {"changes", vms + "!\n" + users + "!\npriv 0 alice\n-rights 0 1\n!\n-user 1\n-vm 1\n!\n"},
      {"rights-changed", vms + users + "!\nrights 0 0 pos=0;vmRights=3\n!\n"},
      {"vm-without-cfg", "vm 0 vmPath=/vm/#a;pos=0\n!\n"},
      {"vm-without-pos", "vm 0 cfg=/vms/a.ryx;vmPath=/vm/#a\n!\n"},
      {"vm-path-without-key", "vm 0 cfg=/vms/a.ryx;vmPath=/vm/a;pos=0\n!\n"},
      {"vm-path-with-slash", "!\nvm 0 cfg=/vms/a.ryx;vmPath=/vm/#a/;pos=0\n!\n"},
      {"far-position", "vm 0 cfg=/vms/a.ryx;vmPath=/vm/#a;pos=2000000000\n!\n"},
      {"same-position", "vm 0 cfg=/vms/a.ryx;vmPath=/vm/#a;pos=0\nvm 1 cfg=/vms/b.ryx;vmPath=/vm/#b;pos=0\n!\n"},
      {"user-without-name", "user 0 hostRights=1;userId=0\n!\n"},
      {"far-session", "user 0 username=a;hostRights=1;userId=2000000000\n!\n"},
      {"rights-without-values", vms + "user 0 username=a;hostRights=1;userId=0\n!\nrights 0 0 pos=0\n!\n"},
      {"rights-of-no-session", "rights 5 0 pos=0;vmRights=7\n!\n"},
      {"rights-not-published", vms + "user 0 username=a;userId=0\nrights 0 0 pos=0\n!\n"},
      {"later-vm-without-cfg", "!\nvm 0 vmPath=/vm/#a;pos=0\n!\n"},
      {"later-user-without-id", "!\nuser 0 username=a;hostRights=1\n!\n"},
   };
}

}  // namespace zirmirrorfuzz

#endif
