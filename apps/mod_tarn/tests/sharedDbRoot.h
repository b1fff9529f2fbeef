/*
 * What the module's process tests stand on: a temporary root for the run
 * directory and the configuration, the named-pipe directory and the shared
 * database in a map, the server daemon's stand-in, and the server log.
 */
#ifndef QARSEN_MOD_TARN_TESTS_SHAREDDBROOT_H
#define QARSEN_MOD_TARN_TESTS_SHAREDDBROOT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/modTarnMain.h"
#include "poll/poll.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/support/webServerLog.h"

namespace modtarntest {

struct SharedDbRoot {
   std::string root;
   char *dir = nullptr;

   /* The whole set-up with the module's tree declared; false when a step failed. */
   bool Make(int32_t mapSize)
   {
      char tmpl[] = "/tmp/modTarnTestXXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         return false;
      }
      root = tmpl;
      std::filesystem::create_directories(root + "/var/run/qarsen/httpd");
      std::filesystem::create_directories(root + "/etc/qarsen");
      ModTarn_SetRootPrefix(root.c_str());
      webServerLog::Clear();
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      Poll_Init(POLL_BEHAVIOR_DEFAULT);
      dir = ModTarnInitializeNamedPipeDir("/httpd");
      int fd = dir != nullptr ? ModTarnInitializeSharedMemory(dir, "mmap_file", mapSize, TRUE) : -1;
      return fd >= 0 && MMDB_Init(dir, fd, mapSize) && ModTarn_DeclareSchema(MMDB_GetDB());
   }

   /* The web sessions' scrambling key in its default place, private to this user. */
   bool WriteScrambleKey(const char *key)
   {
      std::string path = root + "/etc/qarsen/webSessionKey";
      FILE *f = fopen(path.c_str(), "w");
      bool ok = f != nullptr && fprintf(f, "%s\n", key) > 0;
      ok = f != nullptr && fclose(f) == 0 && ok;
      return ok && chmod(path.c_str(), 0600) == 0;
   }

   void Remove()
   {
      webServerLog::SetHook(nullptr);
      MMDB_Exit();
      ModTarnDestroyNamedPipeDir(dir);
      free(dir);
      dir = nullptr;
      ModTarn_SetRootPrefix("");
      if (!root.empty()) {
         std::filesystem::remove_all(root);
      }
      Poll_Exit();
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
   }
};

/* The stand-in that the next connection meets, with the service's options. */
inline void
Serve(const std::vector<std::string> &serverArgs)
{
   Cnx_SetAuthdPath(peers::StubPath().c_str());
   std::string s = "-n\x1f--serve\x1fserver-tarn=" + peers::BinDir() +
                   "/tests/peers/authdStubServer\x1f";
   for (const std::string &a : serverArgs) {
      s += "--serve-arg\x1f" + a + "\x1f";
   }
   setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
}

/* The peers go away: every socket of this process reads its end. */
inline void
EndEverySocket()
{
   for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind("socket:", 0) == 0) {
         shutdown(atoi(e.path().filename().c_str()), SHUT_RDWR);
      }
   }
}

/* The server log's lines holding text. */
inline int
LogCount(const std::string &text)
{
   int n = 0;
   for (const auto &l : webServerLog::Lines()) {
      n += l.text.find(text) != std::string::npos;
   }
   return n;
}

}  // namespace modtarntest

#endif
