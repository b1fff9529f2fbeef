/*
 * One fuzz input through the console's reading of a VM's messages and
 * questions (cui::MsgMgr and cui::Msg) on a local tree with the provider's
 * schema.  The input is what the VM writes, one line each:
 *
 *    @        a new event in /vm/#1/msg/event/#   (@m: in mks/msg/event/#)
 *    #name    a new element of the array name/# below the current event
 *             (later lines go below that element)
 *    key=value  a value below the current event or element
 *    !        commit and deliver the callbacks
 *
 * The lines up to the first "!" are there before the managers start.  Every
 * question shown must have two or more labels with its cancel and default
 * choices among them.  Each is then answered with a choice picked by the
 * input's length: the dialogs must all close, and what the console wrote
 * to an entry's input/choice/ be a number.  Shared by fuzz/cuiMsg.cc and the
 * seeded-mutation test.
 */
#ifndef QARSEN_CUI_TESTS_MSGFUZZBODY_H
#define QARSEN_CUI_TESTS_MSGFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/keptWorld.h"
#include "../../../../tests/peers/mainLoop.h"
#include "cui/dlg.h"
#include "cui/msgMgr.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

#define CUIMSG_FUZZ_FAIL(...) \
   do { fprintf(stderr, "cuiMsg: " __VA_ARGS__); abort(); } while (0)

namespace cuimsgfuzz {

const char kVM[] = "/vm/#1/";

/* A dialog of a message or question: what it was made with, and the answer to give. */
class Dlg : public cui::DlgInfo,
            public cui::DlgWarning,
            public cui::DlgError,
            public cui::DlgHint,
            public cui::DlgQuestion,
            public cui::DlgSQuestion {
public:
   bool question = false;
   std::string text;
   cui::ChoiceList choices;
   int cancel = -1, dflt = -1;
   int choice = 0;
   bool suppressed = false;

   int GetChoice() override { Check(); return choice; }
   void SetSuppressed(bool s) override { suppressed = s; }
   bool IsSuppressed() override { Check(); return suppressed; }

private:
   void Check()
   {
      if (!cui::Dlg::IsAnswered()) {
         CUIMSG_FUZZ_FAIL("an answer read outside the answer\n");
      }
   }
};

inline cui::Dlg *
Base(Dlg *d)
{
   return static_cast<cui::DlgInfo *>(d);
}

class DlgMgr : public cui::DlgMgr {
public:
   std::vector<Dlg *> open;

   ~DlgMgr()
   {
      while (!open.empty()) {
         delete Base(open.back());
      }
   }

   cui::DlgInfo *NewInfo(const std::string &t, const std::string &) override { return Make(t); }
   cui::DlgWarning *NewWarning(const std::string &t, const std::string &) override { return Make(t); }
   cui::DlgError *NewError(const std::string &t, const std::string &) override { return Make(t); }
   cui::DlgHint *NewHint(const std::string &t, const std::string &) override { return Make(t); }
   cui::DlgQuestion *NewQuestion(const std::string &t, const cui::ChoiceList &ch, int c, int d,
                                 const std::string &) override
   {
      return Make(t, true, ch, c, d);
   }
   cui::DlgSQuestion *NewSQuestion(const std::string &t, const cui::ChoiceList &ch, int c, int d,
                                   const std::string &) override
   {
      return Make(t, true, ch, c, d);
   }
   cui::DlgPassword *NewPassword(const std::string &) override { Unexpected("password"); }
   cui::DlgProgress *NewProgress(const std::string &) override { Unexpected("progress"); }
   cui::DlgTip *NewTip(const std::string &, const cui::ChoiceList &, int, int) override
   {
      Unexpected("tip");
   }
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *, const std::string &, const std::string &,
                                       const std::string &,
                                       const std::vector<cui::DlgFileBrowser::Filter> &,
                                       int) override
   {
      Unexpected("file browser");
   }

private:
   [[noreturn]] static void Unexpected(const char *what)
   {
      CUIMSG_FUZZ_FAIL("a VM's message asked for a %s dialog\n", what);
   }
   Dlg *Make(const std::string &text, bool question = false,
             const cui::ChoiceList &choices = cui::ChoiceList(), int cancel = -1, int dflt = -1)
   {
      Dlg *d = new Dlg;
      d->text = text;
      d->question = question;
      d->choices = choices;
      d->cancel = cancel;
      d->dflt = dflt;
      open.push_back(d);
      Base(d)->destroyed.connect([this, d]() {
         for (size_t i = 0; i < open.size(); i++) {
            if (open[i] == d) {
               open.erase(open.begin() + (long)i);
               break;
            }
         }
      });
      return d;
   }
};

struct World {
   TarnDb *db = nullptr;
   TarnCtx *writer = nullptr;
   tarn::CtxRef ctx;

   static World &Get() { return peers::KeptWorld<World>(); }
   World()
   {
      Log_SetQuietWarnings(TRUE);
      int level = 0;
      char elem[TARN_PATH_SIZE];
      if (Tarn_AllocDb(&db) != TARN_S_OK || VmhsSchema_DeclProvider(db, &level) != 0 ||
          Tarn_AllocCtx(db, &writer) != TARN_S_OK ||
          Tarn_NewArrayIndex(writer, "/vm/#", elem) != TARN_S_OK ||
          Tarn_Set(writer, "/vm/#1/ryx/cfgState/val/name", "Mail") < 0) {
         CUIMSG_FUZZ_FAIL("no database\n");
      }
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
   }
};

/* The text of path, or "<unset>". */
inline std::string
Read(TarnCtx *c, const std::string &path)
{
   char *v = nullptr;
   std::string s = Tarn_AllocGet(c, nullptr, path.c_str(), &v) == TARN_S_OK && v != nullptr
                      ? std::string(v) : std::string("<unset>");
   free(v);
   return s;
}

/* Writes the input's lines; returns the events made, each with its absolute path. */
inline std::vector<std::string>
Write(World &w, const std::string &input, const std::function<void()> &firstCommit)
{
   std::vector<std::string> events;
   std::string event, at;
   bool first = true;
   Tarn_BeginTransaction(w.writer);
   size_t pos = 0;
   while (pos <= input.size()) {
      size_t nl = input.find('\n', pos);
      std::string line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? input.size() + 1 : nl + 1;
      char elem[TARN_PATH_SIZE];
      if (line == "!") {
         Tarn_EndTransaction(w.writer, TRUE);
         if (first) {
            firstCommit();
            first = false;
         }
         peers::PumpMainIdle();
         Tarn_BeginTransaction(w.writer);
      } else if (!line.empty() && line[0] == '@') {
         std::string list = std::string(kVM) + (line == "@m" ? "mks/msg/event/#" : "msg/event/#");
         if (events.size() < 16 && Tarn_NewArrayIndex(w.writer, list.c_str(), elem) == TARN_S_OK) {
            event = at = std::string(elem) + (elem[strlen(elem) - 1] == '/' ? "" : "/");
            events.push_back(event);
         }
      } else if (!line.empty() && line[0] == '#' && !at.empty()) {
         std::string list = at + line.substr(1) + "/#";
         if (Tarn_NewArrayIndex(w.writer, list.c_str(), elem) == TARN_S_OK) {
            at = std::string(elem) + (elem[strlen(elem) - 1] == '/' ? "" : "/");
         }
      } else if (line.find('=') != std::string::npos && !at.empty()) {
         size_t eq = line.find('=');
         Tarn_Set(w.writer, (at + line.substr(0, eq)).c_str(), line.substr(eq + 1).c_str());
      }
   }
   Tarn_EndTransaction(w.writer, TRUE);
   if (first) {
      firstCommit();
   }
   peers::PumpMainIdle();
   return events;
}

inline void
CheckDlg(const Dlg *d)
{
   if (!d->question) {
      return;
   }
   const int n = (int)d->choices.size();
   if (n < 2 || d->cancel < -1 || d->cancel >= n || d->dflt < -1 || d->dflt >= n) {
      CUIMSG_FUZZ_FAIL("a question of %d labels with cancel %d and default %d\n", n, d->cancel,
                       d->dflt);
   }
}

/* Returns the dialogs shown. */
inline size_t
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   size_t shown = 0;
   const std::string input((const char *)data, size);
   std::vector<std::unique_ptr<cui::MsgMgr>> mgrs;
   {
      DlgMgr dlgs;
      std::vector<std::string> events = Write(w, input, [&]() {
         for (const char *p : {"msg/", "mks/msg/"}) {
            mgrs.emplace_back(new cui::MsgMgr(w.ctx, std::string(kVM) + p, &dlgs));
            mgrs.back()->Start();
         }
      });
      std::vector<std::string> before;   // what the VM side wrote there itself
      for (const std::string &e : events) {
         before.push_back(Read(w.writer, e + "input/choice"));
      }
      for (Dlg *d : dlgs.open) {
         CheckDlg(d);
      }
      shown = dlgs.open.size();
      // Answer the newest open dialog until none is left; each answer closes its entry's.
      for (int round = 0; !dlgs.open.empty(); round++) {
         if (round > 64) {
            CUIMSG_FUZZ_FAIL("the dialogs do not close\n");
         }
         Dlg *d = dlgs.open.back();
         d->choice = d->question ? (int)(size % d->choices.size()) : 0;
         d->suppressed = (size & 1) != 0;
         int reply = Base(d)->EmitAnswered();
         if (reply == cui::Dlg::CLOSE) {
            delete Base(d);
         }
         peers::PumpMainIdle();
         bool stillOpen = false;
         for (Dlg *o : dlgs.open) {
            stillOpen = stillOpen || o == d;
         }
         if (stillOpen) {
            // Answered elsewhere first, or refused: the console says so in a dialog of its own.
            delete Base(d);
         }
      }
      mgrs.clear();
      // What the console answered is a number.
      for (size_t i = 0; i < events.size(); i++) {
         std::string c = Read(w.writer, events[i] + "input/choice");
         if (c != before[i] &&
             (c.empty() || c.find_first_not_of("0123456789") != std::string::npos)) {
            CUIMSG_FUZZ_FAIL("%sinput/choice is \"%s\"\n", events[i].c_str(), c.c_str());
         }
      }
   }
   peers::PumpMainIdle();
   Tarn_Unset(w.writer, "/vm/#1/msg/event/");
   Tarn_Unset(w.writer, "/vm/#1/mks/msg/event/");
   peers::PumpMainIdle();
   return shown;
}

/* Entries as a VM posts them: each kind, fixed and custom choices, one answered already. */
inline std::vector<std::string>
Seeds()
{
   return {
      "@\ntype=info\ntext=Saved\nchoiceType=ok\ncancelChoice=0\ndefaultChoice=0\n!\n"
      "@m\ntype=error\ntext=No display\nchoiceType=ok\ncancelChoice=0\ndefaultChoice=0\n!\n",
      "@\ntype=question\ntext=Go on?\nchoiceType=yesNo\ncancelChoice=1\ndefaultChoice=0\n!\n",
      "@\ntype=question\ntext=Which?\nchoiceType=custom\ncancelChoice=1\ndefaultChoice=0\n"
      "#choiceType/custom/choice\nid=0\ntext=Start\n@\ntype=hint\ntext=Tip\nchoiceType=ok\n"
      "cancelChoice=0\ndefaultChoice=0\n!\n",
      "@\ntype=hintQuestion\ntext=Sure?\nchoiceType=okCancel\ncancelChoice=1\ndefaultChoice=0\n"
      "@\ntype=warning\ntext=Late\nchoiceType=ok\ncancelChoice=0\ndefaultChoice=0\ninput/choice=0\n"
      "!\n@\ntype=question\nchoiceType=retryAbort\n!\n",
   };
}

}  // namespace cuimsgfuzz

#endif
