/*
 * Stand-in VM process.  Takes the launch's arguments (extra arguments,
 * "-G", "-@" with the start string "pipe=<socket>;vm=<key>...", the
 * configuration path), creates the socket, accepts one connection and
 * serves a small VM database below "/vm/#<key>/" over a Tarn pipe until
 * the peer goes away: "ryx" (execState "poweredOn" to start with; the
 * request "ryx/execState/new" points at is answered with progress, then
 * done and the requested state; upgrade jobs set to run end done), and
 * a few values in "msg/event/#", "mks", "led", "guest" and "status".
 *
 * Installed under the name qarsen-ryx it appends to "<dir>/qarsen-ryx.record"
 * what --record writes and takes its mode from QARSEN_RYXSTUB_MODE or the
 * first word of "<dir>/qarsen-ryx.mode" (--mode=M sets it too):
 *   exit          end before accepting, status 3
 *   never-accept  create the socket but never accept (ends after 60 s)
 *   drop-mount    close the connection when the peer asks for a mount
 *   drop-mounted  close it shortly after answering the first request
 *   error         answer requests with "error", id "-6"
 *   unanswered    leave requests unanswered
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
#include <utility>
#include <vector>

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
Record(const char *file, int argc, char **argv, const char *how = "w")
{
   FILE *f = fopen(file, how);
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

/* Writes all of buf to fd (blocking); false when the peer has gone. */
bool
WriteAll(int fd, const char *buf, size_t n)
{
   while (n > 0) {
      ssize_t w = write(fd, buf, n);
      if (w < 0 && errno == EINTR) {
         continue;
      }
      if (w < 0 && errno == EAGAIN) {
         struct pollfd pfd = { fd, POLLOUT, 0 };
         (void)::poll(&pfd, 1, 100);
         continue;
      }
      if (w <= 0) {
         return false;
      }
      buf += w;
      n -= (size_t)w;
   }
   return true;
}

std::string
Get(TarnCtx *ctx, const std::string &path)
{
   char buf[TARN_PATH_SIZE * 2];
   buf[0] = '\0';
   return Tarn_Get(ctx, path.c_str(), buf, sizeof buf) == TARN_S_OK ? std::string(buf) : "";
}

std::string
Node(std::string p)
{
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* The elements of the array at placeholder (absolute, ".../#"). */
std::vector<std::string>
Elements(TarnCtx *ctx, const std::string &placeholder)
{
   std::vector<std::string> out;
   char at[TARN_PATH_SIZE];
   char next[TARN_PATH_SIZE];
   snprintf(at, sizeof at, "%s", placeholder.c_str());
   while (Tarn_GetNextSibling(ctx, at, next) == TARN_S_OK) {
      memcpy(at, next, sizeof at);
      out.push_back(Node(at));
   }
   return out;
}

/* What the VM process publishes before anyone asks. */
bool
Populate(TarnCtx *ctx, const std::string &vm)
{
   const std::pair<const char *, const char *> values[] = {
      { "ryx/execState/val/", "poweredOn" },
      { "msg/event/#1/id/", "msg.ryxStub.hello" },
      { "msg/event/#1/text/", "Hello from the VM." },
      { "mks/present/", "1" },
      { "led/cpu/#1/mhz/", "1000" },
      { "guest/guestInfo/ip/", "10.0.0.2" },
      { "status/", "running" },
   };
   if (Tarn_SetCurrentPath(ctx, "/") != TARN_S_OK || Tarn_BeginTransaction(ctx) != TARN_S_OK) {
      return false;
   }
   bool ok = true;
   for (const auto &v : values) {
      ok = ok && Tarn_Set(ctx, (vm + v.first).c_str(), v.second) == TARN_S_OK;
   }
   return Tarn_EndTransaction(ctx, ok) == TARN_S_OK && ok;
}

struct Requests {
   std::string handled;        /* request last answered (or left unanswered) */
   int64_t dropAt = 0;         /* drop-mounted: when to close the connection */
};

/*
 * Answers what the host asked for: the execState request "new" points at
 * (progress, then done with the new state, or an error or nothing by
 * mode) and upgrade jobs set to run.
 */
void
Answer(TarnCtx *ctx, const std::string &vm, const std::string &mode, Requests *rq)
{
   std::string state = vm + "ryx/execState/";
   std::string next = Get(ctx, state + "new/");
   if (next.empty()) {
      rq->handled.clear();
   } else if (next != rq->handled) {
      rq->handled = next;
      std::string req = Node(next);
      std::string val = Get(ctx, req + "val/");
      if (mode == "unanswered") {
         return;
      }
      if (mode == "error") {
         (void)Tarn_BeginTransaction(ctx);
         (void)Tarn_Set(ctx, (req + "status/").c_str(), "error");
         (void)Tarn_Set(ctx, (req + "status/error/id/").c_str(), "-6");
         (void)Tarn_Set(ctx, (req + "status/error/text/").c_str(), "The stand-in refused it.");
         (void)Tarn_Unset(ctx, (state + "new/").c_str());
         (void)Tarn_EndTransaction(ctx, TRUE);
         return;
      }
      (void)Tarn_BeginTransaction(ctx);
      (void)Tarn_Set(ctx, (req + "status/").c_str(), "progress");
      (void)Tarn_Set(ctx, (req + "status/progress/").c_str(), "50");
      (void)Tarn_EndTransaction(ctx, TRUE);
      (void)Tarn_BeginTransaction(ctx);
      if (val == "poweredOn" || val == "poweredOff" || val == "suspended") {
         (void)Tarn_Set(ctx, (state + "val/").c_str(), val.c_str());
      }
      (void)Tarn_Set(ctx, (req + "status/").c_str(), "done");
      (void)Tarn_Unset(ctx, (state + "new/").c_str());
      (void)Tarn_EndTransaction(ctx, TRUE);
      if (mode == "drop-mounted") {
         rq->dropAt = NowMs() + 300;
      }
   }
   for (const std::string &job : Elements(ctx, vm + "ryx/upgradeJob/#/")) {
      if (Get(ctx, job + "run/") == "1" && Get(ctx, job + "status/").empty()) {
         (void)Tarn_BeginTransaction(ctx);
         (void)Tarn_Set(ctx, (job + "status/").c_str(), "done");
         (void)Tarn_Set(ctx, (job + "run/").c_str(), "0");
         (void)Tarn_EndTransaction(ctx, TRUE);
      }
   }
}

/*
 * Serves the VM's tree to the peer on fd until the peer leaves or the
 * lifetime ends.  The database speaks over one end of a socket pair and
 * the bytes are relayed to fd, so that a mode can drop the connection at a
 * given point of the exchange.
 */
int
Serve(int fd, const std::string &key, int64_t end, const std::string &mode)
{
   TarnDb *db;
   TarnCtx *ctx;
   _TarnDeclBlock b;
   if (Tarn_AllocDb(&db) != 0 || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0) {
      return 5;
   }
   VmSchema_DeclVMHS(&b);
   std::string vm = "/vm/#" + key + "/";
   if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0 || !Populate(ctx, vm)) {
      return 6;
   }
   int pair[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return 7;
   }
   (void)fcntl(pair[0], F_SETFL, O_NONBLOCK);
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *pipe = TarnPipe_AllocOnFd(pair[0]);
   char cnx[TARN_PATH_SIZE];
   if (poll == NULL || pipe == NULL || Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx) != 0) {
      return 7;
   }
   Requests rq;
   /* The last bytes seen from the peer, so a token split between reads is found. */
   std::string tail;
   bool open = true;
   while (open && NowMs() < end) {
      struct pollfd pfds[2] = { { fd, POLLIN, 0 }, { pair[1], POLLIN, 0 } };
      if (::poll(pfds, 2, 10) > 0) {
         char buf[65536];
         if ((pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
               break;
            }
            if (n > 0) {
               tail.append(buf, (size_t)n);
               if (mode == "drop-mount" && tail.find("SUBSCRIBE") != std::string::npos) {
                  break;
               }
               if (tail.size() > 64) {
                  tail.erase(0, tail.size() - 64);
               }
               open = WriteAll(pair[1], buf, (size_t)n);
            }
         }
         if (open && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(pair[1], buf, sizeof buf);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
               break;
            }
            if (n > 0) {
               open = WriteAll(fd, buf, (size_t)n);
            }
         }
      }
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
      Answer(ctx, vm, mode, &rq);
      if (rq.dropAt != 0 && NowMs() >= rq.dropAt) {
         break;
      }
   }
   close(fd);
   close(pair[1]);
   Tarn_RemoveConnection(db, NULL);
   Tarn_FreeCtx(ctx);
   poll->Release(poll);
   Tarn_ReleaseDb(db);
   return 0;
}

/*
 * The mode of an installed stand-in: QARSEN_RYXSTUB_MODE, else the first
 * word of "<dir>/qarsen-ryx.mode"; "" for none.
 */
std::string
InstalledMode(const std::string &dir)
{
   const char *env = getenv("QARSEN_RYXSTUB_MODE");
   if (env != NULL) {
      return env;
   }
   std::string mode;
   FILE *f = fopen((dir + "/qarsen-ryx.mode").c_str(), "re");
   if (f != NULL) {
      char buf[64];
      if (fscanf(f, "%63s", buf) == 1) {
         mode = buf;
      }
      fclose(f);
   }
   return mode;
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
   std::string mode;
   /* Installed as qarsen-ryx: records itself and takes its mode from beside it. */
   std::string self = argv[0];
   size_t slash = self.rfind('/');
   if (self.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                    "qarsen-ryx") == 0) {
      std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
      /* Appended: a test reaps every process it started. */
      Record((dir + "/qarsen-ryx.record").c_str(), argc, argv, "a");
      mode = InstalledMode(dir);
   }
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
      } else if (a.compare(0, 7, "--mode=") == 0) {
         mode = a.substr(7);
      }
   }
   if (exitNow || mode == "exit") {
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
   if (mode == "never-accept") {
      SleepMs((int)(end - NowMs()));
      close(s);
      unlink(path.c_str());
      return 4;
   }
   struct pollfd pfd = { s, POLLIN, 0 };
   int fd = poll(&pfd, 1, (int)(end - NowMs())) == 1 ? accept4(s, NULL, NULL, SOCK_CLOEXEC) : -1;
   close(s);
   unlink(path.c_str());
   return fd < 0 ? 9 : Serve(fd, key, end, mode);
}
