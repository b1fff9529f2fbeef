/*
 * One fuzz input through the screen state interface: what the display side
 * and the guest write in a VM's tree, as MKSInterface's watches, getters
 * and the ends of its requests, resolution jobs and reconnect commands read
 * it.  The input is lines:
 *
 *    old          (first line only) the VM is on an older peer's tree, every
 *                 node free text, instead of the VM schema's
 *    path=value   a write below the VM's node (relative), in the open commit
 *    -path        an unset there
 *    !            commit and run the callbacks
 *    >f >w        request the full-screen or windowed state
 *    >gN          request the grab of kind N (a digit)
 *    >r           start a resolution-set job
 *    >c >C        send the reconnect command (without, with SSL)
 *    >mN          look up the display window of the local console N
 *    >q           read the getters
 *    >x           the next callback destroys the interface (made anew at
 *                 the next request)
 *
 * A "$/" in a line stands for the element the interface made last (a job
 * or a command).
 *
 * Each request commits what came before and runs the callbacks.  Checked:
 * the callbacks' values are among their kinds' and agree with the getters,
 * a job ends once and only one the interface started, the callbacks settle,
 * and nothing the input wrote is removed on the display side's word but the
 * state requests and the interface's own jobs and commands.  Shared by
 * fuzz/mksInterface.cc and the seeded-mutation test.
 */
#ifndef QARSEN_MKSINTERFACE_TESTS_MKSINTERFACEFUZZBODY_H
#define QARSEN_MKSINTERFACE_TESTS_MKSINTERFACEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/fuzzFields.h"
#include "mksinterface/mksinterface.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

#define MKSIF_FUZZ_FAIL(...) \
   do { fprintf(stderr, "mksInterface: " __VA_ARGS__); abort(); } while (0)

namespace mksiffuzz {

const char kVM[] = "/vm/#1/";
const char kOldVM[] = "/old/#1/";

/* An older peer's screen tree: the nodes the interface reads, all free text. */
const char *const kOldNodes[] = {
   "/old/", "/old/#/", "/old/#/ryx/", "/old/#/ryx/execState/", "/old/#/ryx/execState/val/",
   "/old/#/guest/", "/old/#/guest/caps/", "/old/#/guest/caps/resolutionSet/",
   "/old/#/guest/resolutionSetJob/", "/old/#/guest/resolutionSetJob/#/",
   "/old/#/guest/resolutionSetJob/#/in/", "/old/#/guest/resolutionSetJob/#/in/width/",
   "/old/#/guest/resolutionSetJob/#/in/height/", "/old/#/guest/resolutionSetJob/#/run/",
   "/old/#/guest/resolutionSetJob/#/status/",
   "/old/#/mks/", "/old/#/mks/present/", "/old/#/mks/releaseEvent/",
   "/old/#/mks/virtualScreen/", "/old/#/mks/virtualScreen/width/",
   "/old/#/mks/virtualScreen/height/", "/old/#/mks/grabState/", "/old/#/mks/grabState/val/",
   "/old/#/mks/grabState/new/", "/old/#/mks/grabState/req/", "/old/#/mks/grabState/req/#/",
   "/old/#/mks/grabState/req/#/val/", "/old/#/mks/windowState/", "/old/#/mks/windowState/val/",
   "/old/#/mks/windowState/new/", "/old/#/mks/windowState/req/",
   "/old/#/mks/windowState/req/#/", "/old/#/mks/windowState/req/#/val/",
   "/old/#/mks/uiHookedKeys/", "/old/#/mks/uiHookedKeys/pressed/",
   "/old/#/mks/consoles/", "/old/#/mks/consoles/local/", "/old/#/mks/consoles/local/#/",
   "/old/#/mks/consoles/local/#/uiWindow/", "/old/#/mks/consoles/local/#/mksWindow/",
   "/old/#/mks/remote/", "/old/#/mks/remote/connected/", "/old/#/mks/remote/attemptReconnect/",
   "/old/#/mks/remote/cmd/", "/old/#/mks/remote/cmd/##/", "/old/#/mks/remote/cmd/##/op/",
   "/old/#/mks/remote/cmd/##/op/reconnect/", "/old/#/mks/remote/cmd/##/op/reconnect/in/",
   "/old/#/mks/remote/cmd/##/op/reconnect/in/sslRequired/", "/old/#/mks/remote/cmd/##/status/",
};

struct World {
   TarnDb *db = nullptr;
   TarnCtx *peer = nullptr;
   ITarnPoll *poll = nullptr;

   static World &Get()
   {
      static World w;
      return w;
   }
   World()
   {
      Log_SetQuietWarnings(TRUE);
      _TarnDeclBlock b;
      if (Tarn_AllocDb(&db) != TARN_S_OK || TarnSchema_InitDeclBlock(&b, db, "/", 1) != 0) {
         MKSIF_FUZZ_FAIL("no database\n");
      }
      VmSchema_DeclVMHS(&b);
      if (b.ret < 0 || Tarn_AllocCtx(db, &peer) != TARN_S_OK) {
         MKSIF_FUZZ_FAIL("no VM tree\n");
      }
      for (const char *n : kOldNodes) {
         TarnSchemaInfo si;
         memset(&si, 0, sizeof si);
         si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
         // A node with others below it holds no value.
         bool leaf = true;
         for (const char *o : kOldNodes) {
            leaf = leaf && !(strlen(o) > strlen(n) && strncmp(o, n, strlen(n)) == 0);
         }
         si.dataType = leaf ? TARN_TYPE_STR : TARN_TYPE_NONE;
         if (Tarn_AddSchema(db, n, &si) < 0) {
            MKSIF_FUZZ_FAIL("no older tree at %s\n", n);
         }
      }
      poll = TarnPollPlain_Create();
   }
};

/* One input's interface, the callbacks' record and what the checks need. */
struct Run {
   World &w;
   std::string vm;
   MKSInterface *mksif = nullptr;
   bool destroyNext = false;
   std::set<int> jobs;        /* handed out, not yet ended */
   std::set<int> endedJobs;
   std::vector<std::string> written;   /* absolute paths the input set */
   std::vector<std::string> made;      /* elements the interface made */
   size_t calls = 0;

   explicit Run(World &world, const std::string &vmPath) : w(world), vm(vmPath) {}

   static Run *Of(uintptr_t data) { return reinterpret_cast<Run *>(data); }

   /* A callback's values are read back through the getters, then it may destroy. */
   static void After(MKSInterface *m, uintptr_t data)
   {
      Run *r = Of(data);
      r->calls++;
      if (r->mksif != m) {
         MKSIF_FUZZ_FAIL("a callback of another interface\n");
      }
      if (r->destroyNext) {
         r->destroyNext = false;
         r->mksif = nullptr;
         MKSInterface_Destroy(m);
      }
   }

   static const MKSInterfaceCallbacks &Callbacks()
   {
      static const MKSInterfaceCallbacks cb = {
         [](MKSInterface *m, uintptr_t d, signed char present) {
            if (present < -1 || present > 1) {
               MKSIF_FUZZ_FAIL("present reported as %d\n", present);
            }
            if (present >= 0 && (present != 0) != (MKSInterface_IsPresent(m) != FALSE)) {
               MKSIF_FUZZ_FAIL("present reported as %d, read as %d\n", present,
                               MKSInterface_IsPresent(m));
            }
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, int state) {
            if (state < MKSIF_GRAB_UNGRABBED_HARD || state > MKSIF_GRAB_GRABBED) {
               MKSIF_FUZZ_FAIL("grab state %d\n", state);
            }
            if ((state == MKSIF_GRAB_GRABBED) != (MKSInterface_IsGrabbed(m) != FALSE)) {
               MKSIF_FUZZ_FAIL("grab state %d, read otherwise\n", state);
            }
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, Bool) { After(m, d); },
         [](MKSInterface *m, uintptr_t d) {
            (void)MKSInterface_GetVirtualScreenWidth(m);
            (void)MKSInterface_GetVirtualScreenHeight(m);
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, int state) {
            if (state < MKSIF_WINDOW_UNSET || state > MKSIF_WINDOW_FULLSCREEN) {
               MKSIF_FUZZ_FAIL("window state %d\n", state);
            }
            if ((state == MKSIF_WINDOW_FULLSCREEN) != (MKSInterface_IsFullScreen(m) != FALSE)) {
               MKSIF_FUZZ_FAIL("window state %d, read otherwise\n", state);
            }
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, const char *keys) {
            if (keys == nullptr) {
               MKSIF_FUZZ_FAIL("pressed keys without a text\n");
            }
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, TarnUpdate *) { After(m, d); },
         [](MKSInterface *m, uintptr_t d, int index, Bool) {
            Run *r = Of(d);
            if (r->jobs.erase(index) != 1) {
               MKSIF_FUZZ_FAIL("job %d ended, not one running (%s)\n", index,
                               r->endedJobs.count(index) != 0 ? "ended before" : "never started");
            }
            r->endedJobs.insert(index);
            After(m, d);
         },
         [](MKSInterface *m, uintptr_t d, Bool) { After(m, d); },
         [](MKSInterface *m, uintptr_t d, Bool) { After(m, d); },
         [](MKSInterface *m, uintptr_t d) { After(m, d); },
      };
      return cb;
   }

   void Pump()
   {
      for (int i = 0; TarnPollPlain_RunOnce(w.poll, 0) > 0; i++) {
         if (i > 1000) {
            MKSIF_FUZZ_FAIL("the callbacks do not settle\n");
         }
      }
   }

   MKSInterface *Interface()
   {
      if (mksif == nullptr) {
         mksif = MKSInterface_Create(vm.c_str(), &Callbacks(), (uintptr_t)this);
         if (mksif == nullptr) {
            MKSIF_FUZZ_FAIL("no interface\n");
         }
      }
      return mksif;
   }

   std::vector<std::string> Children(const std::string &array)
   {
      std::vector<std::string> out;
      char child[TARN_PATH_SIZE];
      for (TarnRet r = Tarn_GetNextSibling(w.peer, array.c_str(), child); r == TARN_S_OK;
           r = Tarn_GetNextSibling(w.peer, child, child)) {
         char abs[TARN_PATH_SIZE];
         if (Tarn_GetAbsPath(w.peer, child, abs) == TARN_S_OK) {
            out.push_back(abs);
         }
      }
      return out;
   }

   /* The interface's own arrays' elements. */
   std::set<std::string> Own()
   {
      std::set<std::string> out;
      for (const char *a : {"guest/resolutionSetJob/#", "mks/remote/cmd/##"}) {
         for (const std::string &c : Children(vm + a)) {
            out.insert(c);
         }
      }
      return out;
   }

   bool Removable(const std::string &path)
   {
      for (const char *s : {"mks/windowState/req/", "mks/grabState/req/"}) {
         std::string p = vm + s;
         if (path.compare(0, p.size(), p) == 0) {
            return true;
         }
      }
      for (const std::string &m : made) {
         if (path.compare(0, m.size(), m) == 0 || path + "/" == m) {
            return true;
         }
      }
      return false;
   }

   /* Runs what is due; nothing set before it may go but what the display side may take. */
   void Settle()
   {
      std::vector<std::string> set;
      for (const std::string &p : written) {
         if (Tarn_IsSet(w.peer, p.c_str()) == TARN_S_OK) {
            set.push_back(p);
         }
      }
      Pump();
      for (const std::string &p : set) {
         if (Tarn_IsSet(w.peer, p.c_str()) != TARN_S_OK && !Removable(p)) {
            MKSIF_FUZZ_FAIL("%s went on the display side's word\n", p.c_str());
         }
      }
   }

   void Request(const std::string &line)
   {
      Settle();
      std::set<std::string> before = Own();
      MKSInterface *m = Interface();
      char op = line.size() > 1 ? line[1] : '\0';
      int arg = line.size() > 2 ? line[2] - '0' : 0;
      switch (op) {
      case 'f':
      case 'w':
         (void)MKSInterface_RequestWindowState(m, op == 'f');
         break;
      case 'g':
         (void)MKSInterface_RequestGrab(m, (unsigned)arg);
         break;
      case 'r': {
         int index = MKSInterface_SetResolution(m, 1024, 768);
         if (index > 0 && !jobs.insert(index).second) {
            MKSIF_FUZZ_FAIL("job %d handed out twice\n", index);
         }
         break;
      }
      case 'c':
      case 'C':
         (void)MKSInterface_Reconnect(m, op == 'C');
         break;
      case 'm':
         (void)MKSInterface_GetMksWindow(m, arg);
         break;
      case 'q':
         (void)MKSInterface_IsPresent(m);
         (void)MKSInterface_IsGrabbed(m);
         (void)MKSInterface_IsFullScreen(m);
         (void)MKSInterface_GetVirtualScreenWidth(m);
         (void)MKSInterface_GetVirtualScreenHeight(m);
         break;
      case 'x':
         destroyNext = true;
         break;
      default:
         break;
      }
      for (const std::string &e : Own()) {
         if (before.count(e) == 0) {
            made.push_back(e);
         }
      }
      Settle();
   }

   void Write(const std::string &input)
   {
      Tarn_SetCurrentPath(w.peer, vm.c_str());
      Tarn_BeginTransaction(w.peer);
      for (std::string line : peers::TextLines(input)) {
         size_t dollar = line.find('$');
         if (dollar != std::string::npos && !made.empty()) {
            line.replace(dollar, 2, made.back());
         }
         char abs[TARN_PATH_SIZE];
         if (line == "!") {
            Tarn_EndTransaction(w.peer, TRUE);
            Settle();
            Tarn_BeginTransaction(w.peer);
         } else if (!line.empty() && line[0] == '>') {
            Tarn_EndTransaction(w.peer, TRUE);
            Request(line);
            Tarn_BeginTransaction(w.peer);
         } else if (!line.empty() && line[0] == '-') {
            // What goes with it is the peer's doing; a node set again below it may be implicit.
            if (Tarn_Unset(w.peer, line.c_str() + 1) >= 0 &&
                Tarn_GetAbsPath(w.peer, line.c_str() + 1, abs) >= 0) {
               std::string gone = abs;
               for (size_t i = written.size(); i-- > 0;) {
                  if (written[i].compare(0, gone.size(), gone) == 0) {
                     written.erase(written.begin() + (long)i);
                  }
               }
            }
         } else if (line.find('=') != std::string::npos) {
            size_t eq = line.find('=');
            std::string path = line.substr(0, eq);
            if (Tarn_Set(w.peer, path.c_str(), line.c_str() + eq + 1) >= 0 &&
                Tarn_GetAbsPath(w.peer, path.c_str(), abs) >= 0 && written.size() < 256) {
               written.push_back(abs);
            }
         }
      }
      Tarn_EndTransaction(w.peer, TRUE);
      Settle();
   }
};

/* What one input led to, for the seeds' test. */
struct Outcome {
   size_t calls, jobsEnded, made, madeLeft;
};

inline Outcome
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   std::string input((const char *)data, size);
   bool old = input.compare(0, 4, "old\n") == 0 || input == "old";
   Run run(w, old ? kOldVM : kVM);
   // Per input: the library's one database may be another test's in between.
   if (!MKSInterface_Init(w.db, w.poll)) {
      MKSIF_FUZZ_FAIL("no start\n");
   }
   Tarn_SetCurrentPath(w.peer, "/");
   if (Tarn_Set(w.peer, (run.vm + "ryx/execState/val").c_str(), "poweredOn") < 0) {
      MKSIF_FUZZ_FAIL("no VM\n");
   }
   run.Interface();
   run.Write(old ? input.substr(std::min(input.size(), (size_t)4)) : input);
   Outcome out = {run.calls, run.endedJobs.size(), run.made.size(), 0};
   for (const std::string &m : run.made) {
      out.madeLeft += Tarn_IsSet(w.peer, m.c_str()) == TARN_S_OK ? 1 : 0;
   }
   MKSInterface_Destroy(run.mksif);
   run.mksif = nullptr;
   run.Pump();
   Tarn_SetCurrentPath(w.peer, "/");
   (void)Tarn_Unset(w.peer, run.vm.c_str());
   run.Pump();
   MKSInterface_Exit();
   return out;
}

/* What a display side and a guest write, on each tree. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"states", "mks/present=1\nmks/virtualScreen/width=1024\nmks/virtualScreen/height=768\n!\n"
                 "mks/grabState/val=ungrabbedSoft\nmks/windowState/val=windowed\n"
                 "mks/releaseEvent=1\nmks/uiHookedKeys/pressed=0x1c,0xffff\n"
                 "mks/remote/connected=1\nguest/caps/resolutionSet=1\n!\n>q\n"
                 "mks/present=0\n!\n"},
      {"requests", "mks/grabState/val=ungrabbedSoft\n!\n>g0\n>f\n>w\n"
                   "mks/windowState/val=fullScreen\n-mks/windowState/new\n!\n>w\n"
                   "mks/grabState/val=grabbed\n-mks/grabState/new\n!\n>g1\n"},
      {"resolution", "guest/caps/resolutionSet=1\n!\n>r\n"
                     "$/status=progress\n!\n"
                     "$/status=done\n!\n>r\n"
                     "$/status/error/text=no tools\n"
                     "$/status=error\n!\n"},
      {"reconnect", ">C\n$/status=inProgress\n"
                    "$/status/inProgress/percentDone=10\n!\n"
                    "$/status=done\n!\n>c\n"
                    "$/status/error/errCode=-14\n"
                    "$/status=error\n!\n"},
      {"consoles", "mks/consoles/local/#a/uiWindow=11\nmks/consoles/local/#a/mksWindow=21\n"
                   "mks/consoles/local/#b/uiWindow=12\nmks/consoles/local/#b/mksWindow=22\n!\n"
                   ">m0\n>m2\n>x\nmks/present=1\n!\n>q\n"},
      {"old-tree", "old\nmks/present=1\nmks/grabState/val=grabbedMotion\n"
                   "mks/windowState/val=fullScreen\nmks/virtualScreen/width=800\n!\n>q\n"
                   "guest/caps/resolutionSet=1\n!\n>r\n$/status=done\n!\n"
                   ">f\nmks/windowState/new=../req/#1/../../\n-mks/windowState/new\n!\n>c\n"},
      // Once reported as not present while the getter read it as present.
      {"old-present-256", "old\nmks/present=256\n!\n>q\nmks/present=-1\n!\n"},
   };
}

}  // namespace mksiffuzz

#endif
