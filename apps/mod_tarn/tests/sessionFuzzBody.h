/*
 * One fuzz input as a web client's requests past its session identifier:
 * logins, and validation, the user name, password and token, updates, a
 * temporary context and deletion of the identifiers it holds or makes up,
 * on the sessions' clock.  The world is the sessions' as the module runs
 * them (a World, started once): the shared database, the persistent child
 * serving the server daemon's stand-in with the accounts alice:secret and
 * bob (no password), the scramble key, the shared area.
 *
 * Each input is a string of requests, one byte and its arguments each:
 *   op % 10  0 login (user, password and length chosen by the next three
 *            bytes), 1 validate, 2 is-valid, 3 user name, 4 password,
 *            5 token, 6 updates, 7 temporary context, 8 delete, 9 the
 *            clock moves on by the next byte in minutes, then the clean-up
 *   id       the request's identifier, byte e: the (e >> 3)-th identifier
 *            this input got from a login (none: the text below), changed
 *            as e & 7 says: 0 as it is, 1 another expiry, 2 cut by one, 3
 *            its first character changed, 4 a character added to its key,
 *            5 the next byte's count of raw bytes, 6 its key alone, 7 line
 *            breaks and an escape in its expiry
 *
 * What must hold, whatever the identifiers: a login passes only with an
 * account's password, and always with alice's; its identifier's expiry is
 * the length's from now; an identifier opens a session exactly when its key
 * is a live session's (not deleted, not expired), and then the session
 * answers with its own user, password and a token; validation hands out
 * the key with the new expiry (a session that never expires, the
 * identifier as given); no client text breaks or colours a log line, no
 * key reaches the log; and once the input's sessions are deleted (or
 * looked up expired), no session and no lock is left.  Shared by the fuzz target
 * and the unit test (web flavour).
 */
#ifndef QARSEN_MOD_TARN_TESTS_SESSIONFUZZBODY_H
#define QARSEN_MOD_TARN_TESTS_SESSIONFUZZBODY_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "mod_tarn/mmdb.h"
#include "mod_tarn/modTarnMain.h"
#include "mod_tarn/session.h"
#include "mod_tarn/sessionKey.h"
#include "mod_tarn/sharedArea.h"
#include "sharedDbRoot.h"

#define SESSION_FUZZ_FAIL(...) \
   do { fprintf(stderr, "session: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace sessionfuzz {

const char kScrambleKey[] = "QwErTyUiOpAs";
const int64_t kStart = 1700000000;

inline int64_t *&
SharedNow()
{
   static int64_t *now;
   return now;
}

inline int64_t
SharedClock()
{
   return __atomic_load_n(SharedNow(), __ATOMIC_SEQ_CST);
}

/* The sessions' world: what the module runs them on, with the persistent child serving them. */
struct World {
   modtarntest::SharedDbRoot shared;
   TarnCtx *plain = nullptr;
   pid_t child = -1;
   bool up = false;

   bool Start()
   {
      void *m = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED || !shared.Make(4 * 1024 * 1024) || !shared.WriteScrambleKey(kScrambleKey)) {
         return false;
      }
      SharedNow() = (int64_t *)m;
      *SharedNow() = kStart;
      ModTarnSessionSetClock(SharedClock);
      if (!ModTarnInstallSecPolicy(MMDB_GetDB(), shared.dir) || !SharedAreaInit(shared.dir) ||
          Tarn_AllocCtx(MMDB_GetDB(), &plain) != TARN_S_OK) {
         return false;
      }
      modtarntest::Serve({ "--account", "alice:secret", "--account", "bob:", "--munge-key", kScrambleKey });
      fflush(nullptr);
      child = fork();
      if (child == 0) {
         prctl(PR_SET_PDEATHSIG, SIGKILL);   /* a finding ends the fuzzer: the child with it */
         _exit(ModTarn_Main(shared.dir));
      }
      if (child < 0 || !ModTarnSession_Init(MMDB_GetDB(), shared.dir)) {
         return false;
      }
      /* The last tree the child mounts: the policy follows the server from here. */
      for (int i = 0; i < 2000; i++) {
         char v[32];
         if (Tarn_Get(plain, "/ziriviro/info/version", v, sizeof v) >= 0) {
            return up = true;
         }
         struct timespec t = { 0, 5 * 1000 * 1000 };
         nanosleep(&t, nullptr);
      }
      return false;
   }

   void Stop()
   {
      ModTarnSession_Exit();
      if (child > 0) {
         (void)Tarn_SetBool(plain, MODTARN_SHUTDOWN_PATH, TRUE);
         int status = 0;
         for (int i = 0; i < 800 && waitpid(child, &status, WNOHANG) != child; i++) {
            struct timespec t = { 0, 5 * 1000 * 1000 };
            nanosleep(&t, nullptr);
         }
         kill(child, SIGKILL);
         (void)waitpid(child, &status, 0);
         child = -1;
      }
      if (plain != nullptr) {
         Tarn_FreeCtx(plain);
         plain = nullptr;
      }
      SharedAreaExit();
      ModTarnSessionSetClock(nullptr);
      if (SharedNow() != nullptr) {
         munmap(SharedNow(), sizeof(int64_t));
         SharedNow() = nullptr;
      }
      shared.Remove();
      up = false;
   }

   int32_t Stored() const
   {
      int32_t n = 0;
      return Tarn_GetArraySize(plain, "/sessionMgr/sessions/#", &n) >= 0 ? n : 0;
   }

   static int LocksInUse()
   {
      int n = 0;
      for (int i = 1; i < SHARED_AREA_NUM_LOCKS; i++) {
         n += sharedArea->locks[i].inUse != 0;
      }
      return n;
   }
};

/* An identifier a login handed out, and what its session must answer. */
struct Issued {
   std::string id, key, user, password;
   int32_t length;    /* the session's: -1 never */
   int32_t expiry;
   bool live;         /* stored and not deleted (it may have expired since) */
};

/* The key of an identifier as the module reads it, "" when it has none. */
inline std::string
KeyOf(const std::string &id)
{
   size_t last = id.rfind(':');
   if (last == std::string::npos || last >= MODTARN_SESSION_KEY_SIZE ||
       id.substr(0, last).find(':') == std::string::npos) {
      return "";
   }
   return id.substr(0, last);
}

struct Input {
   const uint8_t *data;
   size_t size;
   size_t at;
   uint8_t Next() { return at < size ? data[at++] : 0; }
};

/* The identifier a request names, and the session it must open (NULL: none). */
inline std::string
Identifier(Input &in, std::vector<Issued> &issued, Issued **opens)
{
   uint8_t e = in.Next();
   std::string id;
   if (!issued.empty() && (e & 7) != 5) {
      std::string base = issued[(size_t)(e >> 3) % issued.size()].id;
      std::string key = base.substr(0, base.rfind(':'));
      switch (e & 7) {
      case 1: id = key + ":12345"; break;
      case 2: id = base.substr(0, base.size() - 1); break;
      case 3: id = std::string(1, (char)(base[0] ^ 1)) + base.substr(1); break;
      case 4: id = key + "x" + base.substr(key.size()); break;
      case 6: id = key; break;
      case 7: id = key + ":\r\n\x1b[0m"; break;
      default: id = base; break;
      }
   } else {
      size_t n = in.Next();
      for (size_t i = 0; i < n && in.at < in.size; i++) {
         char c = (char)in.Next();
         id.push_back(c != '\0' ? c : ':');
      }
   }
   *opens = nullptr;
   std::string key = KeyOf(id);
   for (Issued &s : issued) {
      if (!key.empty() && s.key == key && s.live) {
         *opens = &s;
      }
   }
   /* An expired session goes at its lookup. */
   if (*opens != nullptr && !ModTarnSession_IsLive(SharedClock(), (*opens)->expiry)) {
      (*opens)->live = false;
      *opens = nullptr;
   }
   return id;
}

inline std::string
Take(char *s)
{
   std::string r = s != nullptr ? s : "";
   free(s);
   return r;
}

inline void
Login(Input &in, std::vector<Issued> &issued)
{
   static const char *const users[] = { "alice", "bob", "mallory", "al\r\nice\x1b", "alice:x" };
   static const char *const passwords[] = { "secret", "wrong", "" };
   static const int32_t lengths[] = { -2, -1, 0, 1, 60, 3600, INT32_MAX };
   uint8_t u = in.Next(), p = in.Next(), l = in.Next();
   std::string user = u % 6 == 5 ? std::string(600, 'a') : users[u % 6];
   std::string password = passwords[p % 3];
   int32_t length = lengths[l % 7];
   int64_t now = SharedClock();
   char *id = ModTarnSession_NewSession(user.c_str(), password.c_str(), length);
   bool right = user == "alice" && password == "secret";
   if (id != nullptr && !right) {
      SESSION_FUZZ_FAIL("the login of \"%s\" with \"%s\" passed", user.c_str(), password.c_str());
   }
   if (id == nullptr && right) {
      SESSION_FUZZ_FAIL("alice's login failed");
   }
   if (id == nullptr) {
      return;
   }
   std::string s = Take(id);
   int32_t effective = length < -1 ? gSessionDuration : length;
   int32_t expiry = ModTarnSession_Expiry(now, effective);
   if (s.substr(s.rfind(':') + 1) != std::to_string((uint32_t)expiry) || KeyOf(s).empty() ||
       s.compare(0, user.size(), user) != 0) {
      SESSION_FUZZ_FAIL("the login handed out %s for a length of %d", s.c_str(), (int)length);
   }
   issued.push_back({ s, KeyOf(s), user, password, effective, expiry, length != 0 });
}

inline void
Request(Input &in, std::vector<Issued> &issued)
{
   uint8_t op = in.Next() % 10;
   if (op == 0) {
      Login(in, issued);
      return;
   }
   if (op == 9) {
      __atomic_add_fetch(SharedNow(), (int64_t)in.Next() * 60, __ATOMIC_SEQ_CST);
      ModTarnSessionPeriodicCleanup(nullptr);
      return;
   }
   Issued *s = nullptr;
   std::string id = Identifier(in, issued, &s);
   const char *c = id.c_str();
   switch (op) {
   case 1: {
      char *r = ModTarnSession_ValidateSession(c);
      if ((r != nullptr) != (s != nullptr)) {
         SESSION_FUZZ_FAIL("validation of %s %s", c, r != nullptr ? "passed" : "failed");
      }
      if (s != nullptr) {
         int32_t expiry = s->length == MODTARN_SESSION_NEVER ? s->expiry
                                                             : ModTarnSession_Expiry(SharedClock(), s->length);
         std::string want = s->length == MODTARN_SESSION_NEVER ? id : s->key + ":" + std::to_string((uint32_t)expiry);
         if (want != r) {
            SESSION_FUZZ_FAIL("validation of %s gave %s", c, r);
         }
         s->expiry = expiry;
      }
      free(r);
      break;
   }
   case 2:
      if ((ModTarnSession_IsSessionValid(c) != FALSE) != (s != nullptr)) {
         SESSION_FUZZ_FAIL("%s is%s valid", c, s != nullptr ? " not" : "");
      }
      break;
   case 3:
   case 4:
   case 5: {
      char *r = op == 3 ? ModTarnSession_GetUsername(c) : op == 4 ? ModTarnSession_GetPassword(c)
                                                                  : ModTarnSession_GetUserToken(c);
      std::string want = s == nullptr ? "" : op == 3 ? s->user : op == 4 ? s->password : "";
      bool ok = s == nullptr ? r == nullptr
                             : r != nullptr && (op == 5 ? strspn(r, "0123456789") == strlen(r) && r[0] != '\0'
                                                        : want == r);
      if (!ok) {
         SESSION_FUZZ_FAIL("request %d of %s answered %s", op, c, r != nullptr ? "a wrong value" : "nothing");
      }
      free(r);
      break;
   }
   case 6: {
      TarnUpdateInfo *u = ModTarnSession_GetUpdates(c);
      if (u != nullptr && s == nullptr) {
         SESSION_FUZZ_FAIL("updates for %s, which opens no session", c);
      }
      ModTarnSessionFreeUpdates(u);
      break;
   }
   case 7: {
      TarnCtx *t = ModTarnSession_GetTempContext(c);
      if (t != nullptr && s == nullptr) {
         SESSION_FUZZ_FAIL("a context for %s, which opens no session", c);
      }
      if (t != nullptr) {
         Tarn_FreeCtx(t);
      }
      break;
   }
   default:
      ModTarnSession_DeleteSession(c);
      if (s != nullptr) {
         s->live = false;
      }
      break;
   }
}

/* No client text breaks a log line or reaches the terminal raw, and no key is logged. */
inline void
CheckLog(const std::vector<Issued> &issued)
{
   for (const auto &l : webServerLog::Lines()) {
      std::string text = l.text.substr(0, l.text.find_last_not_of('\n') + 1);
      if (text.find_first_of("\r\n\x1b\x7f") != std::string::npos) {
         SESSION_FUZZ_FAIL("a log line holds raw control characters: %s", text.c_str());
      }
      for (const Issued &s : issued) {
         std::string secret = s.key.substr(0, s.key.rfind(':'));
         if (secret.size() >= 16 && text.find(secret.substr(secret.size() - 16)) != std::string::npos) {
            SESSION_FUZZ_FAIL("a log line holds a key: %s", text.c_str());
         }
      }
   }
}

inline void
FuzzOne(World &w, const uint8_t *data, size_t size)
{
   *SharedNow() = kStart;
   webServerLog::Clear();
   std::vector<Issued> issued;
   Input in = { data, size, 0 };
   for (int n = 0; in.at < in.size && n < 64; n++) {
      Request(in, issued);
      CheckLog(issued);
   }
   /*
    * The input's sessions go: the live ones deleted, the expired ones at
    * their lookup.  The clock goes back for the next input only with no
    * session left, so the persistent child's clean-up never reads a
    * session against a clock from another input.
    */
   for (const Issued &s : issued) {
      ModTarnSession_DeleteSession(s.id.c_str());
      (void)ModTarnSession_IsSessionValid(s.id.c_str());
   }
   CheckLog(issued);
   if (w.Stored() != 0 || World::LocksInUse() != 0) {
      SESSION_FUZZ_FAIL("%d sessions and %d locks are left", (int)w.Stored(), World::LocksInUse());
   }
}

/* Byte strings for the requests above. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   auto bytes = [](std::initializer_list<int> b) {
      std::string s;
      for (int c : b) {
         s.push_back((char)c);
      }
      return s;
   };
   const int alice = 0, secret = 0, hour = 5, never = 1, minute = 4, checkOnly = 2;
   return {
      { "login-and-read", bytes({ 0, alice, secret, hour, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 1, 0, 8, 0, 2, 0 }) },
      { "wrong-logins", bytes({ 0, alice, 1, hour, 0, 1, secret, hour, 0, 2, secret, hour, 0, 3, secret, hour,
                                0, 5, secret, hour, 0, alice, secret, checkOnly, 2, 0 }) },
      { "changed-identifiers", bytes({ 0, alice, secret, hour, 2, 1, 2, 2, 2, 3, 2, 4, 2, 6, 2, 7, 1, 7, 8, 3, 2, 0 }) },
      { "expiry", bytes({ 0, alice, secret, minute, 0, alice, secret, never, 9, 1, 2, 0, 2, 8, 9, 255, 1, 8, 2, 0 }) },
      { "validate-extends", bytes({ 0, alice, secret, minute, 9, 0, 1, 0, 9, 0, 2, 0 }) },
      { "made-up", bytes({ 2, 5, 9, 'a', 'b', 0, 'c', 0, '1', '2', ':', 'x', 3, 5, 1, ':', 8, 5, 0 }) },
      { "many-sessions", bytes({ 0, alice, secret, hour, 0, alice, secret, never, 0, alice, secret, 6, 8, 8, 8, 16,
                                 2, 0, 2, 8, 2, 16 }) },
   };
}

}  // namespace sessionfuzz

#endif
