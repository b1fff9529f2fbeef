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
 * Compatibility: puts the "tarnPipeHandle" descriptor on standard input and
 * becomes $QARSEN_VMCSTUB_SERVER with the arguments in
 * $QARSEN_VMCSTUB_SERVER_ARGS (separated by 0x1f); with
 * QARSEN_VMCSTUB_MODE=fail-vm=<key> it exits at once for that VM.
 * With QARSEN_VMCSTUB_MODE=silent either part records its start and then
 * never speaks on its pipe (it ends by itself after 60 s).
 *
 * The display's screen side: it writes present/ "1", windowSize/ and
 * virtualScreen/ ($QARSEN_VMCSTUB_GUEST, "WxH", 640x480 by default) and
 * grabState/val/ "ungrabbedHard".  When view/val/ is set it opens
 * view/display/ with the records under view/auth/ only (never an authority
 * file), sets the inner window's background to kGuestColour and fills it,
 * and records in $QARSEN_VMCSTUB_DIR/x "connected <display> <kind>" (or
 * "refused <display>"), then "key <keycode> <state> <sent> <window>" for each
 * KeyPress that reaches the window's parent (where the console sends its
 * keys).  It answers grab-state requests, "setScale" and "startWatermark"
 * with "done", or "error" while $QARSEN_VMCSTUB_DIR/answer holds "error";
 * each answered operation adds "<op> <inputs>" to $QARSEN_VMCSTUB_DIR/ops.
 * A test changes the display side's values through the FIFO
 * $QARSEN_VMCSTUB_DIR/ctl (made by the stand-in before it writes present/):
 * each line "<path> <value> [<path> <value> ...]", paths relative to the
 * mks/ node, is written in one commit ("-" as the value unsets).
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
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

// Xlib's Bool, None and Status macros: after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

/* A schema's element of an array ("#/", "##/") rather than a real one. */
bool
IsSchemaElement(const std::string &path)
{
   size_t slash = path.rfind('/', path.size() - 2);
   std::string key = path.substr(slash + 1);
   return key == "#/" || key == "##/";
}

/* The colour the stand-in paints its guest screen with (RGB). */
const unsigned long kGuestColour = 0x2a7f62;

std::string
Env(const char *name)
{
   const char *v = getenv(name);
   return v != nullptr ? v : "";
}

std::vector<std::string>
Split(const std::string &s, char sep)
{
   std::vector<std::string> out;
   size_t from = 0;
   while (!s.empty()) {
      size_t at = s.find(sep, from);
      out.push_back(s.substr(from, at - from));
      if (at == std::string::npos) {
         break;
      }
      from = at + 1;
   }
   return out;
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
   for (std::string f : Split(start, ';')) {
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

void
Append(const std::string &file, const std::string &line)
{
   FILE *f = fopen((Env("QARSEN_VMCSTUB_DIR") + "/" + file).c_str(), "a");
   if (f != nullptr) {
      fputs((line + "\n").c_str(), f);
      fclose(f);
   }
}

/* The screen side of one VM's mks/ node. */
struct Screen {
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   std::string mks;        // "/vm/#K/mks/"
   Display *dpy = nullptr;
   Window inner = 0;
   std::string shownAt;    // display and window the guest is drawn in

   std::string Get(const std::string &rel)
   {
      char buf[TARN_PATH_SIZE] = "";
      return Tarn_Get(ctx, (mks + rel).c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }

   bool ErrorAnswers()
   {
      FILE *f = fopen((Env("QARSEN_VMCSTUB_DIR") + "/answer").c_str(), "r");
      char buf[16] = "";
      if (f != nullptr) {
         if (fgets(buf, sizeof buf, f) == nullptr) {
            buf[0] = '\0';
         }
         fclose(f);
      }
      return strncmp(buf, "error", 5) == 0;
   }

   void Answer(const std::string &entry, bool isCmd)
   {
      if (ErrorAnswers()) {
         Tarn_Set(ctx, (entry + "status").c_str(), "error");
         if (isCmd) {
            Tarn_SetInt(ctx, (entry + "status/error/errCode").c_str(), TARN_E_FAIL);
            Tarn_Set(ctx, (entry + "status/error/errMsg").c_str(), "The stand-in refuses it");
         } else {
            Tarn_Set(ctx, (entry + "status/error/text").c_str(), "The stand-in refuses it");
         }
      } else {
         Tarn_Set(ctx, (entry + "status").c_str(), "done");
      }
   }

   /* Every input value below base, as "name=value" words, names relative to top. */
   std::string Inputs(const std::string &base, const std::string &top)
   {
      std::string out;
      char child[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, base.c_str(), child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(ctx, child, child)) {
         std::string c = child;
         if (c.back() != '/') {
            c += '/';
         }
         char buf[TARN_PATH_SIZE] = "";
         if (Tarn_Get(ctx, c.c_str(), buf, sizeof buf) >= 0 && buf[0] != '\0') {
            std::string name = c.compare(0, top.size(), top) == 0 ? c.substr(top.size()) : c;
            name.pop_back();
            out += " " + name + "=" + buf;
         }
         out += Inputs(c, top);
      }
      return out;
   }

   void OnCommands()
   {
      std::string cmds = mks + "cmd/";
      char e[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, cmds.c_str(), e); r == TARN_S_OK;) {
         std::string entry = e;
         r = Tarn_GetNextSibling(ctx, e, e);
         if (entry.back() != '/') {
            entry += '/';
         }
         if (IsSchemaElement(entry)) {
            continue;
         }
         char status[64] = "";
         Tarn_Get(ctx, (entry + "status").c_str(), status, sizeof status);
         char op[64] = "";
         if (status[0] != '\0' || Tarn_Get(ctx, (entry + "op").c_str(), op, sizeof op) < 0) {
            continue;
         }
         std::string o = op;
         if (o != "setScale" && o != "startWatermark") {
            continue;
         }
         std::string in = entry + "op/" + o + "/in/";
         Append("ops", o + Inputs(in, in));
         Answer(entry, true);
         Tarn_LocalArrayUnset(ctx, entry.c_str(), FALSE);
      }
   }

   void OnGrabRequest()
   {
      std::string entry = Get("grabState/new");
      if (entry.empty()) {
         return;
      }
      if (entry.back() != '/') {
         entry += '/';
      }
      char val[64] = "";
      Tarn_Get(ctx, (entry + "val").c_str(), val, sizeof val);
      Append("ops", std::string("grabState ") + val);
      if (!ErrorAnswers() && val[0] != '\0') {
         Tarn_Set(ctx, (mks + "grabState/val").c_str(), val);
      }
      Answer(entry, false);
      Tarn_Unset(ctx, (mks + "grabState/new").c_str());
   }

   static void OnXEvents(void *data)
   {
      Screen *s = static_cast<Screen *>(data);
      while (s->dpy != nullptr && XPending(s->dpy) > 0) {
         XEvent ev;
         XNextEvent(s->dpy, &ev);
         if (ev.type == KeyPress) {
            Append("x", "key " + std::to_string(ev.xkey.keycode) + " " +
                           std::to_string(ev.xkey.state) + " " +
                           std::to_string(ev.xkey.send_event ? 1 : 0) + " " +
                           std::to_string(ev.xkey.window));
         } else if (ev.type == Expose && ev.xexpose.count == 0) {
            s->Paint();
         }
      }
   }

   void Paint()
   {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, inner, &a) == 0) {
         return;
      }
      GC gc = XCreateGC(dpy, inner, 0, nullptr);
      XSetForeground(dpy, gc, Pixel(a.visual));
      XFillRectangle(dpy, inner, gc, 0, 0, (unsigned)a.width, (unsigned)a.height);
      XFreeGC(dpy, gc);
      XFlush(dpy);
   }

   unsigned long Pixel(Visual *v)
   {
      if (v->c_class != TrueColor) {
         return 1;
      }
      auto part = [](unsigned long mask, unsigned long value8) {
         int shift = 0;
         while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            shift++;
         }
         unsigned long max = mask;
         return ((value8 * max + 127) / 255) << shift;
      };
      return part(v->red_mask, (kGuestColour >> 16) & 0xff) |
             part(v->green_mask, (kGuestColour >> 8) & 0xff) | part(v->blue_mask, kGuestColour & 0xff);
   }

   void Disconnect()
   {
      if (dpy != nullptr) {
         poll->Unregister(poll, TARN_POLL_READ, OnXEvents, this);
         XCloseDisplay(dpy);
         dpy = nullptr;
      }
   }

   /* Opens name with one of the published records, best first. */
   Display *Open(const std::string &name, std::string *kind)
   {
      std::string auth = mks + "view/auth/";
      char e[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, auth.c_str(), e); r == TARN_S_OK;
           r = Tarn_GetNextSibling(ctx, e, e)) {
         std::string entry = e;
         if (entry.back() != '/') {
            entry += '/';
         }
         if (IsSchemaElement(entry)) {
            continue;
         }
         char type[64] = "";
         uint8_t data[256];
         size_t len = sizeof data;
         if (Tarn_Get(ctx, (entry + "type").c_str(), type, sizeof type) < 0 ||
             Tarn_GetBinary(ctx, (entry + "data").c_str(), data, &len) < 0) {
            continue;
         }
         XSetAuthorization(type, (int)strlen(type), (char *)data, (int)len);
         if (Display *d = XOpenDisplay(name.c_str())) {
            *kind = type;
            return d;
         }
      }
      // No record: only a server that asks for none lets it in.
      XSetAuthorization(nullptr, 0, nullptr, 0);
      *kind = "none";
      return XOpenDisplay(name.c_str());
   }

   void OnView()
   {
      std::string name = Get("view/display");
      std::string val = Get("view/val");
      Window w = (Window)strtoull(val.c_str(), nullptr, 10);
      if (w == 0 || name.empty() || shownAt == name + " " + val) {
         return;
      }
      Disconnect();
      shownAt = name + " " + val;
      std::string kind;
      dpy = Open(name, &kind);
      if (dpy == nullptr) {
         Append("x", "refused " + name);
         return;
      }
      inner = w;
      XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(dpy, inner, &root, &parent, &kids, &n) != 0 && kids != nullptr) {
         XFree(kids);
      }
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, inner, &a) != 0) {
         XSetWindowBackground(dpy, inner, Pixel(a.visual));
      }
      XSelectInput(dpy, inner, ExposureMask);
      if (parent != 0) {
         XSelectInput(dpy, parent, KeyPressMask);
      }
      XClearWindow(dpy, inner);
      Paint();
      XSync(dpy, False);
      poll->Register(poll, TARN_POLL_READ, OnXEvents, this, ConnectionNumber(dpy));
      Append("x", "connected " + name + " " + kind);
   }

   int ctlFd = -1;
   std::string ctlBuf;

   /* Lines of "<path> <value> ..." from the test. */
   static void OnControl(void *data)
   {
      Screen *s = static_cast<Screen *>(data);
      char buf[512];
      ssize_t n;
      while ((n = read(s->ctlFd, buf, sizeof buf)) > 0) {
         s->ctlBuf.append(buf, (size_t)n);
      }
      for (size_t nl; (nl = s->ctlBuf.find('\n')) != std::string::npos;) {
         std::vector<std::string> words = Split(s->ctlBuf.substr(0, nl), ' ');
         s->ctlBuf.erase(0, nl + 1);
         Tarn_BeginTransaction(s->ctx);
         for (size_t i = 0; i + 1 < words.size(); i += 2) {
            std::string path = s->mks + words[i];
            if (words[i + 1] == "-") {
               Tarn_Unset(s->ctx, path.c_str());
            } else {
               Tarn_Set(s->ctx, path.c_str(), words[i + 1].c_str());
            }
         }
         Tarn_EndTransaction(s->ctx, TRUE);
      }
   }

   static void OnChange(void *cbCtx, void *cbData, TarnUpdate *)
   {
      Screen *s = static_cast<Screen *>(cbCtx);
      std::string what = static_cast<const char *>(cbData);
      if (what == "view") {
         s->OnView();
      } else if (what == "cmd") {
         s->OnCommands();
      } else if (what == "grab") {
         s->OnGrabRequest();
      }
   }

   bool Start()
   {
      std::string ctl = Env("QARSEN_VMCSTUB_DIR") + "/ctl";
      unlink(ctl.c_str());
      if (mkfifo(ctl.c_str(), 0600) == 0) {
         ctlFd = open(ctl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      }
      if (ctlFd >= 0) {
         poll->Register(poll, TARN_POLL_READ, OnControl, this, ctlFd);
      }
      unsigned w = 640, h = 480;
      sscanf(Env("QARSEN_VMCSTUB_GUEST").c_str(), "%ux%u", &w, &h);
      bool ok = true;
      for (const char *node : { "windowSize/", "virtualScreen/" }) {
         ok = ok && Tarn_SetInt(ctx, (mks + node + "width").c_str(), (int32_t)w) == 0 &&
              Tarn_SetInt(ctx, (mks + node + "height").c_str(), (int32_t)h) == 0;
      }
      ok = ok && Tarn_Set(ctx, (mks + "grabState/val").c_str(), "ungrabbedHard") == 0 &&
           Tarn_Set(ctx, (mks + "present").c_str(), "1") == 0;
      Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)OnChange);
      Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)this);
      Tarn_SetCtxParam(ctx, TARN_P_NO_CB_FEEDBACK, 1);
      return ok && Tarn_PollRegister(ctx, poll) >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "view/val").c_str(), 0, (void *)"view") >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "cmd").c_str(), TARN_CB_RECURSIVE, (void *)"cmd") >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "grabState/new").c_str(), 0, (void *)"grab") >= 0;
   }
};

int
ServeDisplay(int pipeFd, const std::string &vm)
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
   Screen screen;
   TarnCtx *screenCtx = nullptr;
   if (Tarn_AllocCtx(db, &screenCtx) != 0) {
      return 2;
   }
   screen.ctx = screenCtx;
   screen.poll = poll;
   screen.mks = "/vm/#" + vm + "/mks/";
   if (!screen.Start()) {
      return 2;
   }
   ITarnPipe *pipe = TarnPipe_AllocOnFd(pipeFd);
   char cnx[TARN_PATH_SIZE];
   if (pipe == nullptr || Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx) != 0) {
      return 3;
   }
   bool stay = Env("QARSEN_VMCSTUB_MODE") == "ignore-close";
   std::string lastError = std::string(cnx) + "lastError";
   for (;;) {
      TarnPollPlain_RunOnce(poll, 100);
      Screen::OnXEvents(&screen);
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

/* A stand-in ends with its databases in place: what it holds then is no leak to report. */
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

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
      for (const std::string &a : Split(Env("QARSEN_VMCSTUB_SERVER_ARGS"), '\x1f')) {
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
   return ServeDisplay(pipeFd, Field(start, "vm"));
}
