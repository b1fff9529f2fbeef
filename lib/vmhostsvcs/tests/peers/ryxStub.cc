/*
 * Stand-in VM process.  Takes the launch's arguments (extra arguments,
 * "-G", "-@" with the start string "pipe=<socket>;vm=<key>...", the
 * configuration path), creates the socket, accepts one connection and
 * serves a small VM database below "/vm/#<key>/" over a Tarn pipe until
 * the peer goes away: "ryx" (execState "poweredOn" to start with; the
 * configuration it runs, read from the configuration file through the
 * configuration binding into "ryx/cfgState/val", "ryx/rawCfgState/val",
 * "ryx/cfgVersion" and "ryx/hwVersion", as a VM process publishes it; the
 * request "ryx/execState/new" points at is answered with progress, then
 * done and the requested state; a suspend leaves the suspended-state file
 * beside the configuration and a start takes it away; upgrade jobs set to
 * run end done; requests of the edited and the raw configuration state are
 * written into the configuration file and published; of the snapshot
 * commands the host services forward to a running VM
 * ("ryx/snapshot/cmd/##"), "take" is done through the snapshot library on
 * the VM's own configuration and disks (ryxStubSnapshot.cc), which then
 * republishes its configuration, "stun" and "unstun" set
 * "ryx/snapshot/stunned", and what needs a guest is refused), and
 * a few values in "msg/event/#", "mks", "led", "guest" and "status".
 *
 * Started with a configuration path that does not exist it ends at once
 * with status 1, before creating any socket, as the VM program does.
 *
 * It ends by itself after its lifetime, 60 s or QARSEN_RYXSTUB_LIFETIME_MS
 * (a driven console's journey can outlast a minute on a loaded machine).
 *
 * With QARSEN_RYXSTUB_SCREEN set to "<width>x<height>" it also publishes
 * that guest screen size in "mks/windowSize", as the display side does.
 * With QARSEN_RYXSTUB_POWEROFF_ACTION set it publishes
 * "ryx/snapshot/powerOffActionEnabled" true, as a VM with a snapshot action
 * at power-off does.
 *
 * Faults of a VM program, for the host's side of them:
 *   QARSEN_RYXSTUB_SILENT set      it makes its socket and takes the
 *                                  connection, then never answers
 *   QARSEN_RYXSTUB_DIE=powering-on it ends (status 9) when asked to power
 *                                  on, the request unanswered
 *   QARSEN_RYXSTUB_DIE=running     it ends (status 9) a while after it
 *                                  powered on
 *   QARSEN_RYXSTUB_HANG=running    it stops answering (reads and writes
 *                                  nothing more) a while after it powered on
 * "A while" is QARSEN_RYXSTUB_FAULT_AFTER_MS, 1000 by default; a hang is
 * recorded as "hung" in the QARSEN_RYXSTUB_CTLRECORD file.
 *
 * It is the local screen's display side too (tests/peers/displaySide.h):
 * the window a console publishes in "mks/view" gets the guest's colour,
 * drawn with the published authority records only, and grab requests,
 * "setScale" and "startWatermark" are answered.  Installed as qarsen-ryx
 * it records that in "<dir>/qarsen-ryx.screen-x" and "-ops" ("-answer"
 * holding "error" makes it refuse).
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
 *
 * Without a start string and with QARSEN_RYXSTUB_VM naming a script it is
 * the VM's IPC side on standard input and output instead (ryxStubVM.cc).
 *
 * Control socket: with QARSEN_RYXSTUB_RUNDIR set it also listens on
 * "testAutomation-fd" in a directory of its own, found through the run
 * link "<run dir>/<encoded configuration path>".  A client gets the 4-byte
 * pid on accept, then passes a descriptor (SCM_RIGHTS) and its hand-over
 * block; Kilnor requests on that descriptor are answered, power-off,
 * reset and suspend with the matching change of "ryx/execState/val" and
 * "ryx/guestTools/runningStatus" in the served tree.  QARSEN_RYXSTUB_CTL
 * holds ','-separated options:
 *   late=MS      create the socket and the link only after MS milliseconds
 *   none         create neither
 *   error=CODE   answer with error CODE and a text body
 *   bad-header   answer with 43 bytes that are no reply header
 *   hang-up      close the descriptor on the first request
 *   silent       leave requests unanswered
 * QARSEN_RYXSTUB_REPLIES names a file of configured answers, one a line:
 * "op=<n> error=<code> body=<hex>" answers requests with operation n with
 * that error code and body (hex bytes, may be empty).  Several lines for
 * one operation are used in turn and the last then repeats; operations
 * without a line keep the answers above.  An answer with error 0 to a
 * power request (1, 2, 3) changes the state as the plain answer does.
 * Blank lines and lines starting with '#' are skipped; a line it cannot
 * read is recorded as "bad reply line <n>".  hang-up, silent and
 * bad-header win over configured answers.
 * QARSEN_RYXSTUB_CTLRECORD names a file it appends what it received to:
 * "started pid=<pid>", "accepted", "passed <user> <peer>", "request op=<n>
 * arg=<n> options=0x<x> body=<n>" followed by "body op=<n> hex=<body in
 * lower-case hex>" (and "header op=<n> options=0x<x>" when the header's
 * options word is not 0), "hung up", "state-request val=<state>
 * softOption=<option>" for each execution-state request of the host,
 * "cfg-request <state>" for each configuration request and "snapshot-cmd
 * op=<op>" for each forwarded snapshot command.
 * Started as "qarsen -q -x <cfg>" (a local launch) it serves only the
 * control socket, and ends when the client hangs up or after a power-off.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connect/cnx.h"
#include "kilnorMsg/kilnorMsg.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"

/* ryxStubVM.cc */
int ServeVMControl(const char *script);
/* ryxStubSnapshot.cc */
bool RyxStub_TakeSnapshot(const std::string &cfg, const std::string &name,
                          const std::string &description, unsigned width, unsigned height,
                          unsigned long rgb, uint32_t *uid, std::string *error);

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "../../../../tests/peers/displaySide.h"

namespace {

/* However it is left, it ends by itself: after 60 s, or QARSEN_RYXSTUB_LIFETIME_MS. */
int
LifetimeMs()
{
   const char *v = getenv("QARSEN_RYXSTUB_LIFETIME_MS");
   int ms = v != NULL ? atoi(v) : 0;
   return ms > 0 ? ms : 60000;
}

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

/* Reads exactly n bytes from fd, waiting up to ms for each piece; false on end or time-out. */
bool
ReadFull(int fd, void *buf, size_t n, int ms)
{
   char *p = static_cast<char *>(buf);
   while (n > 0) {
      struct pollfd pfd = { fd, POLLIN, 0 };
      if (::poll(&pfd, 1, ms) != 1) {
         return false;
      }
      ssize_t r = read(fd, p, n);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      if (r <= 0) {
         return false;
      }
      p += r;
      n -= (size_t)r;
   }
   return true;
}

/*
 * The control socket of the VM process and the one client it serves at a
 * time.  Step() is called from the main loop; it never blocks for long.
 */
/* Lower-case hex of n bytes. */
std::string
Hex(const uint8_t *p, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string out;
   out.reserve(n * 2);
   for (size_t i = 0; i < n; i++) {
      out += digits[p[i] >> 4];
      out += digits[p[i] & 0xf];
   }
   return out;
}

/* The bytes of hex (an even count of hex digits); false for anything else. */
bool
Unhex(const std::string &hex, std::vector<uint8_t> *out)
{
   if (hex.size() % 2 != 0) {
      return false;
   }
   out->clear();
   for (size_t i = 0; i < hex.size(); i += 2) {
      int v = 0;
      for (size_t k = i; k < i + 2; k++) {
         char c = hex[k];
         int d = c >= '0' && c <= '9' ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
         if (d < 0) {
            return false;
         }
         v = v * 16 + d;
      }
      out->push_back((uint8_t)v);
   }
   return true;
}

/* The quoted value of key in a configuration file, "" when it has none. */
std::string
CfgValue(const std::string &cfg, const std::string &key)
{
   FILE *f = fopen(cfg.c_str(), "r");
   if (f == NULL) {
      return "";
   }
   std::string value;
   char line[1024];
   while (value.empty() && fgets(line, sizeof line, f) != NULL) {
      std::string l = line;
      size_t eq = l.find('=');
      size_t open = l.find('"', eq == std::string::npos ? l.size() : eq);
      size_t close = open == std::string::npos ? open : l.find('"', open + 1);
      std::string k = l.substr(0, eq == std::string::npos ? 0 : eq);
      k.erase(k.find_last_not_of(" \t") + 1);
      if (k == key && close != std::string::npos) {
         value = l.substr(open + 1, close - open - 1);
      }
   }
   fclose(f);
   return value;
}

/*
 * The configuration with key set to the quoted value, or without key when
 * value is null; the other lines stay as they are.  Written beside and
 * renamed over, so a reader never sees half of it.
 */
bool
SetCfgValue(const std::string &cfg, const std::string &key, const char *value)
{
   FILE *in = fopen(cfg.c_str(), "r");
   if (in == NULL) {
      return false;
   }
   std::string out;
   bool done = false;
   char line[1024];
   while (fgets(line, sizeof line, in) != NULL) {
      std::string l = line;
      size_t eq = l.find('=');
      std::string k = l.substr(0, eq == std::string::npos ? 0 : eq);
      k.erase(k.find_last_not_of(" \t") + 1);
      k.erase(0, k.find_first_not_of(" \t"));
      if (eq != std::string::npos && k == key) {
         if (value != NULL && !done) {
            out += key + " = \"" + value + "\"\n";
         }
         done = true;
         continue;
      }
      out += l;
   }
   fclose(in);
   if (value != NULL && !done) {
      out += key + " = \"" + value + "\"\n";
   }
   std::string tmp = cfg + ".ryxStub";
   FILE *f = fopen(tmp.c_str(), "w");
   if (f == NULL) {
      return false;
   }
   bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
   ok = fclose(f) == 0 && ok;
   return ok && rename(tmp.c_str(), cfg.c_str()) == 0;
}

/*
 * A VM process that suspends saves its state in "<configuration less its
 * extension>.ryss" and names that file in the configuration
 * (checkpoint.vmState); once the process has gone the host services tell
 * a suspended VM from a powered off one by those alone.  The stand-in's
 * file is empty (nothing reads what it saved).  A resumed VM takes its
 * state back: a start removes both.
 */
std::string
SuspendFile(const std::string &cfg)
{
   size_t slash = cfg.rfind('/');
   size_t dot = cfg.rfind('.');
   bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
   return (ext ? cfg.substr(0, dot) : cfg) + ".ryss";
}

void
SaveSuspendedState(const std::string &cfg)
{
   if (cfg.empty()) {
      return;
   }
   std::string file = SuspendFile(cfg);
   FILE *f = fopen(file.c_str(), "w");
   if (f != NULL) {
      fclose(f);
   }
   size_t slash = file.rfind('/');
   (void)SetCfgValue(cfg, "checkpoint.vmState", file.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}

void
TakeBackSuspendedState(const std::string &cfg)
{
   if (cfg.empty()) {
      return;
   }
   (void)unlink(SuspendFile(cfg).c_str());
   /* A snapshot's own state file (read-only, after a revert) stays with its snapshot. */
   for (const char *key : { "checkpoint.vmState", "checkpoint.vmState.readOnly" }) {
      if (!CfgValue(cfg, key).empty()) {
         (void)SetCfgValue(cfg, key, NULL);
      }
   }
}

/* A configured answer to one request. */
struct Reply {
   int32_t error = 0;
   std::vector<uint8_t> body;
};

/* Parses "op=<n> error=<code> body=<hex>" (in any order, body may be empty). */
bool
ParseReply(const std::string &line, uint32_t *op, Reply *r)
{
   bool haveOp = false;
   bool haveError = false;
   bool haveBody = false;
   for (size_t pos = 0; pos < line.size();) {
      size_t end = line.find_first_of(" \t\r", pos);
      std::string w = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? line.size() : end + 1;
      char *stop = NULL;
      bool ok = false;
      if (w.empty()) {
         continue;
      } else if (w.compare(0, 3, "op=") == 0 && w.size() > 3) {
         unsigned long v = strtoul(w.c_str() + 3, &stop, 10);
         ok = haveOp = *stop == '\0' && v <= 0xffffffffUL;
         *op = (uint32_t)v;
      } else if (w.compare(0, 6, "error=") == 0 && w.size() > 6) {
         long v = strtol(w.c_str() + 6, &stop, 10);
         ok = haveError = *stop == '\0';
         r->error = (int32_t)v;
      } else if (w.compare(0, 5, "body=") == 0) {
         ok = haveBody = Unhex(w.substr(5), &r->body);
      }
      if (!ok) {
         return false;
      }
   }
   return haveOp && haveError && haveBody;
}

struct Control {
   bool enabled = false;
   bool none = false;
   bool badHeader = false;
   bool hangUp = false;
   bool silent = false;
   int32_t errorCode = 0;
   int64_t listenAt = 0;
   std::string recordFile, link, dir;
   std::string cfgPath;         /* the VM's configuration, for its suspended state */
   int listenFd = -1;
   int vmFd = -1;               /* the descriptor the client passed */
   bool poweredOff = false;     /* a power-off was answered */
   bool hungUp = false;         /* the client closed the passed descriptor */
   std::map<uint32_t, std::vector<Reply>> replies;  /* configured answers by operation */
   std::map<uint32_t, size_t> repliesUsed;

   void Note(const std::string &line)
   {
      if (recordFile.empty()) {
         return;
      }
      FILE *f = fopen(recordFile.c_str(), "a");
      if (f != NULL) {
         fprintf(f, "%s\n", line.c_str());
         fclose(f);
      }
   }

   void Configure(const std::string &cfg)
   {
      cfgPath = cfg;
      /* Recorded with or without the control socket: a fault is noted there too. */
      const char *rec = getenv("QARSEN_RYXSTUB_CTLRECORD");
      recordFile = rec != NULL ? rec : "";
      const char *runDir = getenv("QARSEN_RYXSTUB_RUNDIR");
      if (runDir == NULL || cfg.empty()) {
         return;
      }
      enabled = true;
      std::string opts = getenv("QARSEN_RYXSTUB_CTL") != NULL ? getenv("QARSEN_RYXSTUB_CTL") : "";
      int lateMs = 0;
      for (size_t pos = 0; pos < opts.size();) {
         size_t end = opts.find(',', pos);
         std::string o = opts.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
         pos = end == std::string::npos ? opts.size() : end + 1;
         if (o.compare(0, 5, "late=") == 0) {
            lateMs = atoi(o.c_str() + 5);
         } else if (o == "none") {
            none = true;
         } else if (o.compare(0, 6, "error=") == 0) {
            errorCode = atoi(o.c_str() + 6);
         } else if (o == "bad-header") {
            badHeader = true;
         } else if (o == "hang-up") {
            hangUp = true;
         } else if (o == "silent") {
            silent = true;
         }
      }
      listenAt = NowMs() + lateMs;
      Note("started pid=" + std::to_string((int)getpid()));
      LoadReplies();
      Cnx_SetRunDir(runDir);
      char *l = QsnAuthdHashCfg(cfg.c_str());
      link = l != NULL ? l : "";
      free(l);
      /* Inside the run directory, so a stand-in that is killed leaves nothing behind it. */
      std::string d = std::string(runDir) + "/ryxStub-" + std::to_string((int)getpid());
      if (mkdir(d.c_str(), 0700) == 0) {
         dir = d;
      }
   }

   void LoadReplies()
   {
      const char *file = getenv("QARSEN_RYXSTUB_REPLIES");
      FILE *f = file != NULL ? fopen(file, "re") : NULL;
      if (f == NULL) {
         return;
      }
      std::string line;
      int number = 0;
      for (int ch = 0; ch != EOF;) {
         ch = fgetc(f);
         if (ch != '\n' && ch != EOF) {
            line += (char)ch;
            continue;
         }
         number++;
         size_t first = line.find_first_not_of(" \t\r");
         if (first != std::string::npos && line[first] != '#') {
            uint32_t op = 0;
            Reply r;
            if (ParseReply(line, &op, &r)) {
               replies[op].push_back(r);
            } else {
               Note("bad reply line " + std::to_string(number));
            }
         }
         line.clear();
      }
      fclose(f);
   }

   /* The configured answer to the next request with op, or NULL. */
   const Reply *NextReply(uint32_t op)
   {
      auto it = replies.find(op);
      if (it == replies.end() || it->second.empty()) {
         return NULL;
      }
      size_t &used = repliesUsed[op];
      const Reply *r = &it->second[used < it->second.size() ? used : it->second.size() - 1];
      used++;
      return r;
   }

   void Open()
   {
      if (dir.empty() || link.empty()) {
         return;
      }
      listenFd = Listen(dir + "/testAutomation-fd");
      if (listenFd >= 0) {
         (void)fcntl(listenFd, F_SETFL, O_NONBLOCK);
         unlink(link.c_str());
         if (symlink(dir.c_str(), link.c_str()) != 0) {
            close(listenFd);
            listenFd = -1;
         }
      }
   }

   void Close()
   {
      if (listenFd >= 0) {
         close(listenFd);
         listenFd = -1;
      }
      if (vmFd >= 0) {
         close(vmFd);
         vmFd = -1;
      }
      if (!dir.empty()) {
         unlink((dir + "/testAutomation-fd").c_str());
         rmdir(dir.c_str());
      }
      if (!link.empty()) {
         unlink(link.c_str());
      }
   }

   /* The hand-over: the pid, then one byte with the descriptor, then the block of five strings. */
   void Accept()
   {
      int c = accept4(listenFd, NULL, NULL, SOCK_CLOEXEC);
      if (c < 0) {
         return;
      }
      Note("accepted");
      int32_t pid = (int32_t)getpid();
      if (!WriteAll(c, reinterpret_cast<const char *>(&pid), sizeof pid)) {
         close(c);
         return;
      }
      struct pollfd pfd = { c, POLLIN, 0 };
      int passed = -1;
      if (::poll(&pfd, 1, 5000) == 1) {
         char byte;
         struct iovec iov = { &byte, 1 };
         union {
            char buf[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
         } control;
         struct msghdr msg;
         memset(&msg, 0, sizeof msg);
         msg.msg_iov = &iov;
         msg.msg_iovlen = 1;
         msg.msg_control = control.buf;
         msg.msg_controllen = sizeof control.buf;
         if (recvmsg(c, &msg, MSG_CMSG_CLOEXEC) == 1) {
            struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            if (cm != NULL && cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
               memcpy(&passed, CMSG_DATA(cm), sizeof passed);
            }
         }
      }
      std::string block;
      for (int zeros = 0; passed >= 0 && zeros < 5;) {
         char ch;
         if (!ReadFull(c, &ch, 1, 5000)) {
            break;
         }
         block.push_back(ch);
         zeros += ch == '\0';
      }
      close(c);
      if (passed < 0) {
         Note("no descriptor");
         return;
      }
      std::string user = block.c_str();
      std::string peer = block.size() > user.size() ? block.c_str() + user.size() + 1 : "";
      Note("passed " + user + " " + peer);
      if (vmFd >= 0) {
         close(vmFd);
      }
      vmFd = passed;
      hungUp = false;
   }

   /* Writes the new state into the served tree (none in a local launch). */
   static void Publish(TarnCtx *ctx, const std::string &vm, const char *exec, const char *tools)
   {
      if (ctx == NULL || Tarn_SetCurrentPath(ctx, "/") != TARN_S_OK) {
         return;
      }
      (void)Tarn_BeginTransaction(ctx);
      (void)Tarn_Set(ctx, (vm + "ryx/execState/val/").c_str(), exec);
      (void)Tarn_Set(ctx, (vm + "ryx/guestTools/runningStatus/").c_str(), tools);
      (void)Tarn_EndTransaction(ctx, TRUE);
   }

   void Serve(TarnCtx *ctx, const std::string &vm)
   {
      uint8_t header[KILNOR_MSG_REQUEST_HEADER_SIZE];
      if (!ReadFull(vmFd, header, sizeof header, 2000)) {
         Note("hung up");
         close(vmFd);
         vmFd = -1;
         hungUp = true;
         return;
      }
      uint32_t bodyLength = KilnorMsg_Get32(header, KILNOR_MSG_OFF_BODY_LENGTH);
      std::vector<uint8_t> body(bodyLength <= 65536 ? bodyLength : 0);
      if (KilnorMsg_CheckRequest(header, sizeof header) != KILNOR_OK || bodyLength > 65536 ||
          (!body.empty() && !ReadFull(vmFd, body.data(), body.size(), 2000))) {
         Note("bad request");
         close(vmFd);
         vmFd = -1;
         return;
      }
      uint32_t opcode = KilnorMsg_Get32(header, KILNOR_MSG_REQ_OFF_OPCODE);
      uint32_t options = body.size() >= 4 ? KilnorMsg_Get32(body.data(), 0) : 0;
      char line[160];
      snprintf(line, sizeof line, "request op=%u arg=%u options=0x%x body=%u", opcode,
               KilnorMsg_Get32(header, KILNOR_MSG_REQ_OFF_ARGUMENT), options, bodyLength);
      Note(line);
      Note("body op=" + std::to_string(opcode) + " hex=" + Hex(body.data(), body.size()));
      uint32_t headerOptions = KilnorMsg_Get32(header, KILNOR_MSG_REQ_OFF_OPTIONS);
      if (headerOptions != 0) {
         snprintf(line, sizeof line, "header op=%u options=0x%x", opcode, headerOptions);
         Note(line);
      }
      if (hangUp) {
         close(vmFd);
         vmFd = -1;
         hungUp = true;
         return;
      }
      if (silent) {
         return;
      }
      if (badHeader) {
         char junk[KILNOR_MSG_REPLY_HEADER_SIZE];
         memset(junk, 0x5a, sizeof junk);
         (void)WriteAll(vmFd, junk, sizeof junk);
         return;
      }
      const Reply *configured = NextReply(opcode);
      if (configured != NULL) {
         if (configured->error == KILNOR_OK) {
            PowerChange(ctx, vm, opcode);
         }
         uint32_t size = 0;
         uint8_t *reply = KilnorMsg_NewReply(header, configured->error, 0, 0,
                                             (uint32_t)configured->body.size(),
                                             configured->body.data(), &size);
         (void)WriteAll(vmFd, reinterpret_cast<const char *>(reply), size);
         free(reply);
         return;
      }
      if (errorCode != 0) {
         static const char text[] = "The stand-in refused it.";
         uint32_t size = 0;
         uint8_t *reply = KilnorMsg_NewReply(header, errorCode, 0, 0, sizeof text, text, &size);
         (void)WriteAll(vmFd, reinterpret_cast<const char *>(reply), size);
         free(reply);
         return;
      }
      PowerChange(ctx, vm, opcode);
      uint32_t size = 0;
      uint8_t *reply = KilnorMsg_NewReply(header, KILNOR_OK, 0, 0, 0, NULL, &size);
      (void)WriteAll(vmFd, reinterpret_cast<const char *>(reply), size);
      free(reply);
   }

   /* What an answered power request does to the state. */
   void PowerChange(TarnCtx *ctx, const std::string &vm, uint32_t opcode)
   {
      switch (opcode) {
      case 1:
         Publish(ctx, vm, "poweredOff", "notRunning");
         poweredOff = true;
         break;
      case 2:
         Publish(ctx, vm, "poweredOn", "notRunning");
         break;
      case 3:
         SaveSuspendedState(cfgPath);
         Publish(ctx, vm, "suspended", "notRunning");
         break;
      default:
         break;
      }
   }

   /* One turn: open the socket when due, take a client, answer a request. */
   void Step(TarnCtx *ctx, const std::string &vm, int waitMs)
   {
      if (!enabled || none) {
         if (waitMs > 0) {
            SleepMs(waitMs);
         }
         return;
      }
      if (listenFd < 0 && NowMs() >= listenAt) {
         Open();
      }
      struct pollfd pfds[2] = { { listenFd, POLLIN, 0 }, { vmFd, POLLIN, 0 } };
      if (::poll(pfds, 2, waitMs) <= 0) {
         return;
      }
      if (listenFd >= 0 && (pfds[0].revents & POLLIN) != 0) {
         Accept();
      }
      if (vmFd >= 0 && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
         Serve(ctx, vm);
      }
   }
};

/* A local launch: only the control socket, until the client hangs up or powers off. */
int
ServeControlOnly(Control *ctl, int64_t end)
{
   if (!ctl->enabled) {
      return 2;
   }
   bool served = false;
   while (NowMs() < end) {
      ctl->Step(NULL, "", 10);
      served = served || ctl->vmFd >= 0;
      if (ctl->poweredOff || (served && ctl->hungUp)) {
         break;
      }
   }
   ctl->Close();
   return 0;
}

/* The guest screen's size: QARSEN_RYXSTUB_SCREEN ("<width>x<height>"), FALSE when unset. */
bool
ScreenSize(unsigned *width, unsigned *height)
{
   const char *screen = getenv("QARSEN_RYXSTUB_SCREEN");
   return screen != NULL && sscanf(screen, "%ux%u", width, height) == 2;
}

/*
 * The configuration the VM runs, in ctx's transaction.  Its generation
 * number goes on across loads, one up with changed, so that an editor
 * holding the state before the change is refused.  A file the binding
 * cannot read still gives its version and name, as it did to the launch.
 */
bool
PublishConfig(TarnCtx *ctx, const std::string &vm, const std::string &cfg, bool changed = false)
{
   std::string generation = vm + "ryx/cfgState/val/generationNo/";
   long long number = atoll(Get(ctx, generation).c_str()) + (changed ? 1 : 0);
   char *error = NULL;
   TarnRet ret = TarnVmCfg_LoadConfigFile(ctx, vm.c_str(), cfg.c_str(), NULL, NULL, &error);
   free(error);
   if (ret >= 0) {
      return Tarn_Set(ctx, generation.c_str(), std::to_string(number).c_str()) == TARN_S_OK;
   }
   const std::pair<const char *, const char *> cfgValues[] = {
      { "ryx/cfgVersion/", "config.version" },
      { "ryx/hwVersion/", "virtualHW.version" },
      { "ryx/cfgState/val/name/", "displayName" },
   };
   bool ok = true;
   for (const auto &v : cfgValues) {
      std::string value = CfgValue(cfg, v.second);
      if (!value.empty()) {
         ok = ok && Tarn_Set(ctx, (vm + v.first).c_str(), value.c_str()) == TARN_S_OK;
      }
   }
   return ok;
}

/* What the VM process publishes before anyone asks. */
bool
Populate(TarnCtx *ctx, const std::string &vm, const std::string &cfg)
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
   unsigned width = 0, height = 0;
   if (ScreenSize(&width, &height)) {
      ok = ok && Tarn_Set(ctx, (vm + "mks/windowSize/width/").c_str(), std::to_string(width).c_str()) == TARN_S_OK;
      ok = ok && Tarn_Set(ctx, (vm + "mks/windowSize/height/").c_str(), std::to_string(height).c_str()) == TARN_S_OK;
   }
   if (getenv("QARSEN_RYXSTUB_POWEROFF_ACTION") != NULL) {
      ok = ok && Tarn_Set(ctx, (vm + "ryx/snapshot/powerOffActionEnabled/").c_str(), "1") == TARN_S_OK;
   }
   ok = ok && PublishConfig(ctx, vm, cfg);
   return Tarn_EndTransaction(ctx, ok) == TARN_S_OK && ok;
}

/* The value of the fault switch name ("" when unset). */
std::string
Fault(const char *name)
{
   const char *v = getenv(name);
   return v != NULL ? v : "";
}

int
FaultAfterMs()
{
   const char *v = getenv("QARSEN_RYXSTUB_FAULT_AFTER_MS");
   return v != NULL && atoi(v) >= 0 ? atoi(v) : 1000;
}

struct Requests {
   std::string handled;        /* request last answered (or left unanswered) */
   int64_t dropAt = 0;         /* drop-mounted: when to close the connection */
   int64_t dieAt = 0;          /* QARSEN_RYXSTUB_DIE=running: when to end */
   int64_t hangAt = 0;         /* QARSEN_RYXSTUB_HANG=running: when to stop answering */
   std::set<std::string> snapshotCmds;   /* snapshot commands seen */
   std::map<std::string, std::string> cfgHandled;   /* by state: request last seen */
};

/*
 * The request "ryx/<state>/new" names, of the edited ("cfgState") or the
 * raw configuration state, served as the host services serve it while the
 * VM does not run: a stale generation is refused, the requested state is
 * written into the configuration file through the binding, which is then
 * published again.
 */
void
AnswerCfgRequest(TarnCtx *ctx, const std::string &vm, const std::string &cfg,
                 const std::string &mode, const std::string &state, Requests *rq, Control *ctl)
{
   std::string newPath = vm + "ryx/" + state + "/new/";
   std::string next = Get(ctx, newPath);
   std::string &handled = rq->cfgHandled[state];
   if (next.empty() || next == handled) {
      handled = next;
      return;
   }
   handled = next;
   std::string req = Node(next);
   ctl->Note("cfg-request " + state);
   if (mode == "unanswered") {
      return;
   }
   TarnRet ret = mode == "error" ? TARN_E_INVALID_ARG : TARN_S_OK;
   std::string now = Get(ctx, vm + "ryx/cfgState/val/generationNo/");
   std::string asked = Get(ctx, req + "val/generationNo/");
   if (ret >= 0 && state == "cfgState" && asked != "-1" && asked != now) {
      ret = TARN_E_STALE;
   }
   char *text = NULL;
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      ret = TarnVmCfg_UpdateConfigFile(ctx, vm.c_str(), cfg.c_str(), TRUE, NULL, NULL,
                                       newPath.c_str(), &text);
      if (ret >= 0 && !PublishConfig(ctx, vm, cfg, true)) {
         ret = TARN_E_FAIL;
      }
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret >= 0 ? end : ret;
   }
   std::string status = req + "status/";
   (void)Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      (void)Tarn_Set(ctx, status.c_str(), "done");
   } else {
      (void)Tarn_Set(ctx, status.c_str(), "error");
      (void)Tarn_Set(ctx, (status + "error/id/").c_str(), std::to_string(ret).c_str());
      (void)Tarn_Set(ctx, (status + "error/text/").c_str(),
                     text != NULL ? text : Tarn_GetErrorText(ret));
   }
   (void)Tarn_Unset(ctx, newPath.c_str());
   (void)Tarn_EndTransaction(ctx, TRUE);
   free(text);
}

/*
 * Ends a forwarded snapshot command as the host services end theirs: the
 * outputs and the status in one transaction, and the entry gone here.
 */
void
EndSnapshotCmd(TarnCtx *ctx, const std::string &entry, const std::vector<TarnSetPair> &out)
{
   (void)Tarn_BeginTransaction(ctx);
   (void)Tarn_SetEach(ctx, out.data(), out.size());
   (void)Tarn_LocalArrayUnset(ctx, entry.c_str(), FALSE);
   (void)Tarn_EndTransaction(ctx, TRUE);
}

void
FailSnapshotCmd(TarnCtx *ctx, const std::string &entry, const char *code, const std::string &text)
{
   std::string status = entry + "status/", errCode = status + "error/errCode/",
               errMsg = status + "error/errMsg/";
   EndSnapshotCmd(ctx, entry, { { status.c_str(), "error" }, { errCode.c_str(), code },
                                { errMsg.c_str(), text.c_str() } });
}

/*
 * The snapshot commands the host services forwarded: a take through the
 * snapshot library (then the configuration with its new disks is
 * published), stun and unstun, and a refusal of what needs a guest.
 */
void
AnswerSnapshotCmds(TarnCtx *ctx, const std::string &vm, const std::string &cfg,
                   const std::string &mode, Requests *rq, Control *ctl)
{
   for (const std::string &entry : Elements(ctx, vm + "ryx/snapshot/cmd/##")) {
      std::string op = Get(ctx, entry + "op/");
      if (op.empty() || !rq->snapshotCmds.insert(entry).second) {
         continue;
      }
      ctl->Note("snapshot-cmd op=" + op);
      std::string status = entry + "status/";
      if (mode == "unanswered") {
         continue;
      }
      if (mode == "error") {
         FailSnapshotCmd(ctx, entry, "-6", "The stand-in refused it.");
      } else if (op == "take") {
         std::string in = entry + "op/take/in/";
         unsigned width = 640, height = 480;
         (void)ScreenSize(&width, &height);
         uint32_t uid = 0;
         std::string error;
         if (!RyxStub_TakeSnapshot(cfg, Get(ctx, in + "displayName/"),
                                   Get(ctx, in + "description/"), width, height,
                                   peers::display::kGuestColour, &uid, &error)) {
            FailSnapshotCmd(ctx, entry, "-44", error);
            continue;
         }
         (void)Tarn_BeginTransaction(ctx);
         (void)PublishConfig(ctx, vm, cfg, true);
         (void)Tarn_EndTransaction(ctx, TRUE);
         std::string uidPath = entry + "op/take/out/snapshotUID/", uidText = std::to_string(uid);
         EndSnapshotCmd(ctx, entry, { { uidPath.c_str(), uidText.c_str() },
                                      { status.c_str(), "done" } });
      } else if (op == "stun" || op == "unstun") {
         std::string stunned = vm + "ryx/snapshot/stunned/";
         EndSnapshotCmd(ctx, entry, { { stunned.c_str(), op == "stun" ? "1" : "0" },
                                      { status.c_str(), "done" } });
      } else {
         FailSnapshotCmd(ctx, entry, "-3", "The stand-in has no guest to " + op + ".");
      }
   }
}

/*
 * Answers what the host asked for: the execState request "new" points at
 * (progress, then done with the new state, or an error or nothing by
 * mode) and upgrade jobs set to run.
 */
void
Answer(TarnCtx *ctx, const std::string &vm, const std::string &cfg, const std::string &mode, Requests *rq,
       Control *ctl)
{
   std::string state = vm + "ryx/execState/";
   std::string next = Get(ctx, state + "new/");
   if (next.empty()) {
      rq->handled.clear();
   } else if (next != rq->handled) {
      rq->handled = next;
      std::string req = Node(next);
      std::string val = Get(ctx, req + "val/");
      ctl->Note("state-request val=" + val + " softOption=" + Get(ctx, req + "param/softOption/"));
      if (mode == "unanswered") {
         return;
      }
      if (val == "poweredOn" && Fault("QARSEN_RYXSTUB_DIE") == "powering-on") {
         _exit(9);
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
      /* A reset comes as a power-off with param/reset: the guest restarts and the VM runs on. */
      bool reset = val == "poweredOff" && Get(ctx, req + "param/reset/") == "1";
      (void)Tarn_BeginTransaction(ctx);
      if (val == "suspended") {
         SaveSuspendedState(cfg);
      }
      if (!reset && (val == "poweredOn" || val == "poweredOff" || val == "suspended")) {
         (void)Tarn_Set(ctx, (state + "val/").c_str(), val.c_str());
      }
      (void)Tarn_Set(ctx, (req + "status/").c_str(), "done");
      (void)Tarn_Unset(ctx, (state + "new/").c_str());
      (void)Tarn_EndTransaction(ctx, TRUE);
      if (mode == "drop-mounted") {
         rq->dropAt = NowMs() + 300;
      }
      if (val == "poweredOn" && Fault("QARSEN_RYXSTUB_DIE") == "running") {
         rq->dieAt = NowMs() + FaultAfterMs();
      }
      if (val == "poweredOn" && Fault("QARSEN_RYXSTUB_HANG") == "running") {
         rq->hangAt = NowMs() + FaultAfterMs();
      }
   }
   AnswerSnapshotCmds(ctx, vm, cfg, mode, rq, ctl);
   AnswerCfgRequest(ctx, vm, cfg, mode, "cfgState", rq, ctl);
   AnswerCfgRequest(ctx, vm, cfg, mode, "rawCfgState", rq, ctl);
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
Serve(int fd, const std::string &key, const std::string &cfg, int64_t end, const std::string &mode,
      Control *ctl, const std::string &screenRecords)
{
   TarnDb *db;
   TarnCtx *ctx;
   _TarnDeclBlock b;
   if (Tarn_AllocDb(&db) != 0 || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0) {
      return 5;
   }
   VmSchema_DeclVMHS(&b);
   std::string vm = "/vm/#" + key + "/";
   /* Before publishing: the configuration it runs no longer names a saved state. */
   TakeBackSuspendedState(cfg);
   if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0 || !Populate(ctx, vm, cfg)) {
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
   /* The VM's own display side: a console that owns the local screen publishes its window here. */
   setenv("XAUTHORITY", "/dev/null", 1);
   peers::display::Screen screen;
   if (!screen.Init(db, poll, vm + "mks/", screenRecords) || !screen.Watch()) {
      return 6;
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
      ctl->Step(ctx, vm, 0);
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
      peers::display::Screen::OnXEvents(&screen);
      Answer(ctx, vm, cfg, mode, &rq, ctl);
      if (rq.dropAt != 0 && NowMs() >= rq.dropAt) {
         break;
      }
      if (rq.dieAt != 0 && NowMs() >= rq.dieAt) {
         _exit(9);
      }
      if (rq.hangAt != 0 && NowMs() >= rq.hangAt) {
         /* Alive and connected, but deaf and dumb from now on. */
         ctl->Note("hung");
         SleepMs((int)(end - NowMs()));
         break;
      }
   }
   close(fd);
   close(pair[1]);
   screen.Close();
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
   const int lifetimeMs = LifetimeMs();
   int64_t end = NowMs() + lifetimeMs;
   std::string start;
   bool exitNow = false;
   bool neverListen = false;
   int listenAfterMs = 0;
   std::string mode;
   /* Installed as qarsen-ryx: records itself and takes its mode from beside it. */
   std::string self = argv[0];
   size_t slash = self.rfind('/');
   std::string screenRecords;
   if (self.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                    "qarsen-ryx") == 0) {
      std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
      /* Appended: a test reaps every process it started. */
      Record((dir + "/qarsen-ryx.record").c_str(), argc, argv, "a");
      mode = InstalledMode(dir);
      screenRecords = dir + "/qarsen-ryx.screen-";
   }
   bool localLaunch = false;
   std::string cfg;
   for (int i = 1; i < argc; i++) {
      std::string a = argv[i];
      if (a == "-x" && i + 1 < argc) {
         localLaunch = true;
         cfg = argv[++i];
      } else if (a == "-@" && i + 1 < argc) {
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
   /* Served by authdStub for "control" or "servercontrol": the IPC side. */
   if (start.empty() && !localLaunch && getenv("QARSEN_RYXSTUB_VM") != NULL) {
      return ServeVMControl(getenv("QARSEN_RYXSTUB_VM"));
   }
   /* The host's launch ends with the configuration path. */
   if (!localLaunch && argc > 1 && argv[argc - 1][0] != '-') {
      cfg = argv[argc - 1];
   }
   /* As the VM program does: without its configuration it ends at once, before any socket. */
   if (!cfg.empty() && access(cfg.c_str(), F_OK) != 0) {
      fprintf(stderr, "ryxStub: no configuration %s: %s\n", cfg.c_str(), strerror(errno));
      return 1;
   }
   Control ctl;
   ctl.Configure(cfg);
   if (localLaunch) {
      return ServeControlOnly(&ctl, end);
   }
   std::string path = StartField(start, "pipe");
   std::string key = StartField(start, "vm");
   if (path.empty() || key.empty()) {
      return 2;
   }
   if (neverListen) {
      SleepMs(lifetimeMs);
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
   if (getenv("QARSEN_RYXSTUB_SILENT") != NULL) {
      /* Takes the connection and never answers: what it is sent goes unread. */
      int quiet = -1;
      struct pollfd lp = { s, POLLIN, 0 };
      while (NowMs() < end) {
         if (quiet < 0 && poll(&lp, 1, 10) == 1) {
            quiet = accept4(s, NULL, NULL, SOCK_CLOEXEC);
         } else if (quiet >= 0) {
            /* Until the peer leaves, unread. */
            struct pollfd qp = { quiet, POLLRDHUP, 0 };
            if (poll(&qp, 1, 10) == 1 && (qp.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
               break;
            }
         }
      }
      close(s);
      unlink(path.c_str());
      return 4;
   }
   struct pollfd pfd = { s, POLLIN, 0 };
   int fd = -1;
   while (fd < 0 && NowMs() < end) {
      ctl.Step(NULL, "", 0);
      if (poll(&pfd, 1, 10) == 1) {
         fd = accept4(s, NULL, NULL, SOCK_CLOEXEC);
         break;
      }
   }
   close(s);
   unlink(path.c_str());
   int rc = fd < 0 ? 9 : Serve(fd, key, cfg, end, mode, &ctl, screenRecords);
   ctl.Close();
   return rc;
}
