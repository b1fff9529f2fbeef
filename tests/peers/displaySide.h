/*
 * The display side of one VM's screen as the stand-ins play it: the remote
 * display program's (lib/vmclient/tests/peers/vmcStub.cc) and the VM
 * process's own for a local screen (lib/vmhostsvcs/tests/peers/ryxStub.cc).
 * It works on a context of the database that serves the VM's mks/ node,
 * registered with a plain poll object its owner runs (calling OnXEvents
 * after each pass: Xlib may hold events it has read already).
 *
 * When view/val/ is set it opens view/display/ with the records under
 * view/auth/ only (the owner points XAUTHORITY at nothing), sets the inner
 * window's background to kGuestColour and fills it, and records in
 * records + "x" "connected <display> <kind>" (or "refused <display>"),
 * then "key <keycode> <state> <sent> <window>" for each KeyPress that
 * reaches the window's parent (where the console sends its keys).  It
 * answers grab-state requests, "setScale" and "startWatermark" with
 * "done", or "error" while records + "answer" holds "error"; each answered
 * operation adds "<op> <inputs>" to records + "ops".  Through the control
 * FIFO (StartControl) each line "<path> <value> [<path> <value> ...]",
 * paths relative to the mks/ node, is written in one commit ("-" as the
 * value unsets).
 */
#ifndef QARSEN_TESTS_PEERS_DISPLAYSIDE_H
#define QARSEN_TESTS_PEERS_DISPLAYSIDE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"

// Xlib's Bool, None and Status macros: after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace peers {
namespace display {

/* The colour the stand-ins paint their guest screen with (RGB). */
const unsigned long kGuestColour = 0x2a7f62;

/* A schema's element of an array ("#/", "##/") rather than a real one. */
inline bool
IsSchemaElement(const std::string &path)
{
   size_t slash = path.rfind('/', path.size() - 2);
   std::string key = path.substr(slash + 1);
   return key == "#/" || key == "##/";
}

inline std::vector<std::string>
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

struct Screen {
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   std::string mks;        // "/vm/#K/mks/"
   Display *dpy = nullptr;
   Window inner = 0;
   std::string shownAt;    // display and window the guest is drawn in
   std::string records;    // prefix of the record files ("<dir>/", "<dir>/<name>."); "" for none

   /* Appends line to the record file records + file. */
   void Record(const std::string &file, const std::string &line)
   {
      if (records.empty()) {
         return;
      }
      FILE *f = fopen((records + file).c_str(), "a");
      if (f != nullptr) {
         fputs((line + "\n").c_str(), f);
         fclose(f);
      }
   }

   std::string Get(const std::string &rel)
   {
      char buf[TARN_PATH_SIZE] = "";
      return Tarn_Get(ctx, (mks + rel).c_str(), buf, sizeof buf) >= 0 ? buf : "";
   }

   bool ErrorAnswers()
   {
      FILE *f = records.empty() ? nullptr : fopen((records + "answer").c_str(), "r");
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

   /* The children of path, each ending in "/"; with elementsOnly, an array's wildcard is left out. */
   std::vector<std::string> Children(const std::string &path, bool elementsOnly)
   {
      std::vector<std::string> out;
      char child[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetFirstChild(ctx, path.c_str(), child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(ctx, child, child)) {
         std::string c = child;
         if (c.back() != '/') {
            c += '/';
         }
         if (!elementsOnly || !IsSchemaElement(c)) {
            out.push_back(c);
         }
      }
      return out;
   }

   /* Every input value below base, as "name=value" words, names relative to top. */
   std::string Inputs(const std::string &base, const std::string &top)
   {
      std::string out;
      for (const std::string &c : Children(base, false)) {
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
      // Collected first: an answered entry goes.
      for (const std::string &entry : Children(cmds, true)) {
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
         Record("ops", o + Inputs(in, in));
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
      Record("ops", std::string("grabState ") + val);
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
            s->Record("x", "key " + std::to_string(ev.xkey.keycode) + " " +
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
      for (const std::string &entry : Children(auth, true)) {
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
         Record("x", "refused " + name);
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
      Record("x", "connected " + name + " " + kind);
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

   /* Works on a context of its own of db, registered with p; false when none can be had. */
   bool Init(TarnDb *db, ITarnPoll *p, const std::string &mksPath, const std::string &recordPrefix)
   {
      poll = p;
      mks = mksPath;
      records = recordPrefix;
      return Tarn_AllocCtx(db, &ctx) == 0;
   }

   /* Leaves the display and gives the context back, before its database goes. */
   void Close()
   {
      Disconnect();
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
         ctx = nullptr;
      }
   }

   /*
    * The FIFO a test changes the display side's values through (see the
    * stand-ins' own descriptions); made before anything is written.
    */
   void StartControl(const std::string &fifo)
   {
      unlink(fifo.c_str());
      if (mkfifo(fifo.c_str(), 0600) == 0) {
         ctlFd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      }
      if (ctlFd >= 0) {
         poll->Register(poll, TARN_POLL_READ, OnControl, this, ctlFd);
      }
   }

   /* What the display side writes when it comes: the sizes of a w x h guest, not grabbed, present. */
   bool Announce(unsigned w, unsigned h)
   {
      bool ok = true;
      for (const char *node : { "windowSize/", "virtualScreen/" }) {
         ok = ok && Tarn_SetInt(ctx, (mks + node + "width").c_str(), (int32_t)w) == 0 &&
              Tarn_SetInt(ctx, (mks + node + "height").c_str(), (int32_t)h) == 0;
      }
      return ok && Tarn_Set(ctx, (mks + "grabState/val").c_str(), "ungrabbedHard") == 0 &&
             Tarn_Set(ctx, (mks + "present").c_str(), "1") == 0;
   }

   /* Follows the console's side: the published window, commands and grab requests. */
   bool Watch()
   {
      Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)OnChange);
      Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)this);
      Tarn_SetCtxParam(ctx, TARN_P_NO_CB_FEEDBACK, 1);
      return Tarn_PollRegister(ctx, poll) >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "view/val").c_str(), 0, (void *)"view") >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "cmd").c_str(), TARN_CB_RECURSIVE, (void *)"cmd") >= 0 &&
             Tarn_RegisterCallback(ctx, (mks + "grabState/new").c_str(), 0, (void *)"grab") >= 0;
   }
};

}  // namespace display
}  // namespace peers

#endif
