/*
 * Stand-in VM process.  Takes the launch's arguments (extra arguments,
 * "-G", "-@" with the start string "pipe=<socket>;vm=<key>...", the
 * configuration path), creates the socket, accepts one connection and
 * publishes its "/vm/#<key>/ryx/" tree with execState "poweredOn" over a
 * Tarn pipe until the peer goes away.
 *
 * Extra arguments choose what it does instead:
 *   --exit            end at once with status 3
 *   --never-listen    never create the socket (ends by itself after 60 s)
 *   --listen-after=MS create the socket only after MS milliseconds
 *   --record=FILE     first write "arg <a>" per argument, "env <NAME>=<v>"
 *                     for USER, HOME and SHELL, and "pid <pid>" to FILE
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

namespace {

const int kLifetimeMs = 60000;

int64_t
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void
SleepMs(int ms)
{
   struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000L };
   while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
   }
}

/* The value of name= in the ';'-separated start string, "" when absent. */
std::string
StartField(const std::string &start, const std::string &name)
{
   size_t pos = 0;
   while (pos <= start.size()) {
      size_t end = start.find(';', pos);
      std::string item = start.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (item.compare(0, name.size() + 1, name + "=") == 0) {
         return item.substr(name.size() + 1);
      }
      if (end == std::string::npos) {
         break;
      }
      pos = end + 1;
   }
   return "";
}

void
Record(const char *file, int argc, char **argv)
{
   FILE *f = fopen(file, "w");
   if (f == NULL) {
      return;
   }
   for (int i = 0; i < argc; i++) {
      fprintf(f, "arg %s\n", argv[i]);
   }
   for (const char *name : { "USER", "HOME", "SHELL" }) {
      const char *v = getenv(name);
      fprintf(f, "env %s=%s\n", name, v != NULL ? v : "");
   }
   fprintf(f, "pid %d\n", (int)getpid());
   fclose(f);
}

/* A listening socket at path, or -1. */
int
Listen(const std::string &path)
{
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   if (path.size() + 1 > sizeof addr.sun_path) {
      return -1;
   }
   memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (s < 0) {
      return -1;
   }
   unlink(path.c_str());
   if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 1) != 0) {
      close(s);
      return -1;
   }
   return s;
}

/* Publishes the VM's tree on fd until the peer leaves or the lifetime ends. */
int
Serve(int fd, const std::string &key, int64_t end)
{
   TarnDb *db;
   TarnCtx *ctx;
   _TarnDeclBlock b;
   if (Tarn_AllocDb(&db) != 0 || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0) {
      return 5;
   }
   VmSchema_DeclVMHS(&b);
   std::string vm = "/vm/#" + key + "/";
   if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0 ||
       Tarn_Set(ctx, (vm + "ryx/execState/val/").c_str(), "poweredOn") != 0) {
      return 6;
   }
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *pipe = TarnPipe_AllocOnFd(fd);
   char cnx[TARN_PATH_SIZE];
   if (poll == NULL || pipe == NULL || Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx) != 0) {
      return 7;
   }
   std::string lastError = std::string(cnx) + "lastError/";
   /*
    * Until the peer has gone: the connection failed or is gone with its
    * node, or the socket was closed here (a clean end leaves lastError 0)
    * or by the peer.
    */
   int32_t last = 0;
   while (last >= 0 && NowMs() < end) {
      TarnPollPlain_RunOnce(poll, 50);
      struct pollfd pfd = { fd, POLLRDHUP, 0 };
      if (Tarn_GetInt(ctx, lastError.c_str(), &last) != TARN_S_OK ||
          (::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLNVAL)) != 0)) {
         break;
      }
   }
   Tarn_RemoveConnection(db, NULL);
   Tarn_FreeCtx(ctx);
   poll->Release(poll);
   Tarn_ReleaseDb(db);
   return 0;
}

}  // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   Log_SetQuietWarnings(TRUE);
   int64_t end = NowMs() + kLifetimeMs;
   std::string start;
   bool exitNow = false;
   bool neverListen = false;
   int listenAfterMs = 0;
   for (int i = 1; i < argc; i++) {
      std::string a = argv[i];
      if (a == "-@" && i + 1 < argc) {
         start = argv[++i];
      } else if (a == "--exit") {
         exitNow = true;
      } else if (a == "--never-listen") {
         neverListen = true;
      } else if (a.compare(0, 15, "--listen-after=") == 0) {
         listenAfterMs = atoi(a.c_str() + 15);
      } else if (a.compare(0, 9, "--record=") == 0) {
         Record(a.c_str() + 9, argc, argv);
      }
   }
   if (exitNow) {
      return 3;
   }
   std::string path = StartField(start, "pipe");
   std::string key = StartField(start, "vm");
   if (path.empty() || key.empty()) {
      return 2;
   }
   if (neverListen) {
      SleepMs(kLifetimeMs);
      return 4;
   }
   SleepMs(listenAfterMs);

   int s = Listen(path);
   if (s < 0) {
      return 8;
   }
   struct pollfd pfd = { s, POLLIN, 0 };
   int fd = poll(&pfd, 1, (int)(end - NowMs())) == 1 ? accept4(s, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
   close(s);
   unlink(path.c_str());
   return fd < 0 ? 9 : Serve(fd, key, end);
}
