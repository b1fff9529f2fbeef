/*
 * Stand-in for the display programs ("qarsen-remotemks",
 * "qarsen-mksCompat") and the compatibility program ("qarsen-compat"); the
 * name it is started under picks the part it plays.
 *
 * Every start appends one line to $QARSEN_VMCSTUB_DIR/starts:
 *   <name> TAB <arguments, separated by 0x1f> TAB <open descriptors> TAB <hand-over>
 * where the descriptors are those of /proc/self/fd at start and the
 * hand-over is, for a display, the peer port of the descriptor received on
 * "-H" ("none" when nothing came).
 *
 * Display: receives one byte and a descriptor on "-H", then serves
 * "/vm/#<vm>/mks/" (vtNumber 7) on the "tarnPipeHandle" descriptor and exits
 * when the console closes it; with QARSEN_VMCSTUB_MODE=ignore-close it stays.
 * The received descriptor is its session with the VM's screen on the
 * server: when the server ends it (the VM stopped), the display side is
 * gone and present/ becomes "0", for the console to let the program go.
 * Compatibility: puts the "tarnPipeHandle" descriptor on standard input and
 * becomes $QARSEN_VMCSTUB_SERVER with the arguments in
 * $QARSEN_VMCSTUB_SERVER_ARGS (separated by 0x1f); with
 * QARSEN_VMCSTUB_MODE=fail-vm=<key> it exits at once for that VM.
 * With QARSEN_VMCSTUB_MODE=silent either part records its start and then
 * never speaks on its pipe (it ends by itself after 60 s); with
 * QARSEN_VMCSTUB_MODE=slow=<ms> a display answers only that much later.
 *
 * The display's screen side (tests/peers/displaySide.h, its records in
 * $QARSEN_VMCSTUB_DIR: x, ops, answer): it writes present/ "1",
 * windowSize/ and virtualScreen/ ($QARSEN_VMCSTUB_GUEST, "WxH", 640x480 by
 * default) and grabState/val/ "ungrabbedHard", draws into the published
 * window with the published records only (never an authority file) and
 * answers grab requests, "setScale" and "startWatermark".  A test changes
 * the display side's values through the FIFO $QARSEN_VMCSTUB_DIR/ctl
 * (made by the stand-in before it writes present/).
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "../../../../tests/peers/displaySide.h"

namespace {

std::string
Env(const char *name)
{
   const char *v = getenv(name);
   return v != nullptr ? v : "";
}

std::string
OpenFds()
{
   std::string out;
   DIR *d = opendir("/proc/self/fd");
   if (d == nullptr) {
      return out;
   }
   int self = dirfd(d);
   std::vector<int> fds;
   while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] != '.' && atoi(e->d_name) != self) {
         fds.push_back(atoi(e->d_name));
      }
   }
   closedir(d);
   std::sort(fds.begin(), fds.end());
   for (int fd : fds) {
      out += (out.empty() ? "" : ",") + std::to_string(fd);
   }
   return out;
}

/* The value of key in "a=1; b=2". */
std::string
Field(const std::string &start, const std::string &key)
{
   for (std::string f : peers::display::Split(start, ';')) {
      while (!f.empty() && f[0] == ' ') {
         f.erase(0, 1);
      }
      if (f.compare(0, key.size() + 1, key + "=") == 0) {
         return f.substr(key.size() + 1);
      }
   }
   return "";
}

/* The descriptor that came with one byte, or -1. */
int
ReceiveFd(int sock)
{
   char byte;
   struct iovec iov = { &byte, 1 };
   char ctl[CMSG_SPACE(sizeof(int))];
   struct msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = ctl;
   msg.msg_controllen = sizeof ctl;
   if (recvmsg(sock, &msg, 0) != 1) {
      return -1;
   }
   struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
   if (c == nullptr || c->cmsg_type != SCM_RIGHTS) {
      return -1;
   }
   int fd;
   memcpy(&fd, CMSG_DATA(c), sizeof fd);
   return fd;
}

std::string
PeerPort(int fd)
{
   struct sockaddr_in a = {};
   socklen_t len = sizeof a;
   if (fd < 0 || getpeername(fd, (struct sockaddr *)&a, &len) != 0) {
      return "none";
   }
   return std::to_string(ntohs(a.sin_port));
}

void
Record(const std::string &name, const std::vector<std::string> &args, const std::string &fds,
       const std::string &handOver)
{
   std::string line = name + "\t";
   for (size_t i = 0; i < args.size(); i++) {
      line += (i ? "\x1f" : "") + args[i];
   }
   line += "\t" + fds + "\t" + handOver + "\n";
   FILE *f = fopen((Env("QARSEN_VMCSTUB_DIR") + "/starts").c_str(), "a");
   if (f != nullptr) {
      fputs(line.c_str(), f);
      fclose(f);
   }
}

/* The server ended the session (or it was never there to end). */
bool
SessionEnded(int fd)
{
   struct pollfd p = { fd, POLLRDHUP, 0 };
   return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int
ServeDisplay(int pipeFd, int screenFd, const std::string &vm)
{
   TarnDb *db;
   TarnCtx *ctx;
   _TarnDeclBlock b;
   // The records published in view/auth/ are the only ones it may use.
   setenv("XAUTHORITY", "/dev/null", 1);
   if (Tarn_AllocDb(&db) != 0 || TarnSchema_InitDeclBlock(&b, db, "/", 1) < 0) {
      return 2;
   }
   VmhsSchema_DeclUser(&b);
   VmhsSchema_DeclAppDataHost(&b);
   VmSchema_DeclVMHS(&b);
   if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0 ||
       Tarn_SetInt(ctx, ("/vm/#" + vm + "/mks/vtNumber").c_str(), 7) != 0) {
      return 2;
   }
   ITarnPoll *poll = TarnPollPlain_Create();
   peers::display::Screen screen;
   if (!screen.Init(db, poll, "/vm/#" + vm + "/mks/", Env("QARSEN_VMCSTUB_DIR") + "/")) {
      return 2;
   }
   unsigned w = 640, h = 480;
   sscanf(Env("QARSEN_VMCSTUB_GUEST").c_str(), "%ux%u", &w, &h);
   screen.StartControl(screen.records + "ctl");
   if (!screen.Announce(w, h) || !screen.Watch()) {
      return 2;
   }
   ITarnPipe *pipe = TarnPipe_AllocOnFd(pipeFd);
   char cnx[TARN_PATH_SIZE];
   if (pipe == nullptr || Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx) != 0) {
      return 3;
   }
   bool stay = Env("QARSEN_VMCSTUB_MODE") == "ignore-close";
   std::string lastError = std::string(cnx) + "lastError";
   bool present = true;
   for (;;) {
      TarnPollPlain_RunOnce(poll, 100);
      peers::display::Screen::OnXEvents(&screen);
      if (present && screenFd >= 0 && SessionEnded(screenFd)) {
         present = false;
         Tarn_Set(ctx, ("/vm/#" + vm + "/mks/present").c_str(), "0");
      }
      int32_t err = 0;
      /* A lost publisher connection takes its node with it: lastError/ then reads as 0. */
      if (Tarn_IsSet(ctx, cnx) != TARN_S_OK || Tarn_GetInt(ctx, lastError.c_str(), &err) < 0 ||
          err < 0) {
         break;
      }
   }
   screen.Disconnect();
   while (stay) {
      pause();
   }
   return 0;
}

}  // namespace

/*
 * A stand-in ends with its databases in place: what it holds then is no leak
 * to report.  Asked at exit, this holds whatever ASAN_OPTIONS the tests set.
 */
extern "C" int __lsan_is_turned_off() { return 1; }

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   Log_SetQuietWarnings(TRUE);
   std::string fds = OpenFds();
   std::vector<std::string> args(argv, argv + argc);
   std::string name = args[0].substr(args[0].rfind('/') + 1);
   std::string start;
   int handFd = -1;
   for (size_t i = 1; i + 1 < args.size(); i++) {
      if (args[i] == "-@") {
         start = args[i + 1];
      } else if (args[i] == "-H") {
         handFd = atoi(args[i + 1].c_str());
      }
   }
   int pipeFd = atoi(Field(start, "tarnPipeHandle").c_str());
   if (Env("QARSEN_VMCSTUB_MODE") == "silent") {
      Record(name, args, fds, "-");
      alarm(60);
      for (;;) {
         pause();
      }
   }
   if (name == "qarsen-compat") {
      Record(name, args, fds, "-");
      std::string vm = Field(start, "vm");
      if (!vm.empty() && Env("QARSEN_VMCSTUB_MODE") == "fail-vm=" + vm) {
         return 1;
      }
      std::vector<std::string> sargs = { Env("QARSEN_VMCSTUB_SERVER") };
      for (const std::string &a : peers::display::Split(Env("QARSEN_VMCSTUB_SERVER_ARGS"), '\x1f')) {
         sargs.push_back(a);
      }
      std::vector<char *> av;
      for (std::string &a : sargs) {
         av.push_back(&a[0]);
      }
      av.push_back(nullptr);
      dup2(pipeFd, 0);
      close(pipeFd);
      close(handFd);
      execv(av[0], av.data());
      return 127;
   }
   int received = ReceiveFd(handFd);
   Record(name, args, fds, PeerPort(received));
   std::string mode = Env("QARSEN_VMCSTUB_MODE");
   if (mode.compare(0, 5, "slow=") == 0) {
      usleep((useconds_t)atoi(mode.c_str() + 5) * 1000);
   }
   return ServeDisplay(pipeFd, received, Field(start, "vm"));
}
