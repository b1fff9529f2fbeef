/*
 * The waits for a connected server as the user sees them.  A command
 * waiting for its server runs the main loop (tarnLayout::CommandWait);
 * from its start the console's input is held, as behind a window modal to
 * the whole console, so that nothing the user does can end what the
 * waiting code uses (its tab, its window, the host) or send a second
 * command.  Once it has taken a moment, a "Waiting for SERVER..." window
 * (whose Cancel gives up on the server) and the busy pointer say so, and
 * when the server has not answered within ui.hostCommandTimeout of the
 * command's start a question offers to wait longer or to disconnect from
 * it, which ends the connection as a lost one (its message names what was
 * not saved).
 */
#include "zeliLinux/shell/app.h"

#include <map>
#include <memory>

#include "cui/cui.h"
#include "lui/dlgProgress.h"
#include "lui/inputHold.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/loopWait.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

const unsigned kPulseMs = 100;

/* The server of a connection as the user knows it. */
std::string ServerOf(const std::string &cnxPath)
{
   if (App *app = App::Get()) {
      std::string name = app->GetServerNameOfCnx(cnxPath);
      if (!name.empty()) {
         return name;
      }
   }
   tarnLayout::Cnx *cnx = tarnLayout::Cnx::FindByCnxPath(cnxPath);
   if (cnx == nullptr) {
      return "";
   }
   const tarnLayout::Cnx::Target &t = cnx->GetTarget();
   if (!t.remote) {
      return "on this computer";
   }
   return t.port != 0 ? cui::Format("%s:%u", t.host.c_str(), t.port) : t.host;
}

/* "program of the virtual machine "NAME"" when the connection is a local VM program's, else "". */
std::string ProgramOf(const std::string &cnxPath)
{
   App *app = App::Get();
   std::string vm = app != nullptr ? app->GetVMNameOfProgramCnx(cnxPath) : "";
   return vm.empty() ? "" : "program of the virtual machine \"" + vm + "\"";
}

std::string Named(const std::string &server)
{
   if (server.empty()) {
      return "The server";
   }
   return server == "on this computer" ? "The server on this computer" : "The server " + server;
}

}  // namespace

struct App::ServerWaits : tarnLayout::CommandWait::Observer {
   typedef tarnLayout::CommandWait::Frame Frame;

   explicit ServerWaits(App *app) : app(app) {}

   ~ServerWaits() override
   {
      for (auto &kv : shown) {
         Drop(&kv.second);
      }
      ReleaseInput();
   }

   /* One frame's wait as shown: its window or its question. */
   struct Shown {
      lui::DlgProgress *dlg = nullptr;
      Gtk::MessageDialog *question = nullptr;
      sigc::connection pulse, dlgGone;
   };

   void Started(Frame *f) override
   {
      shown[f];
      HoldInput();
   }

   void Slow(Frame *f) override
   {
      ShowWaiting(f, &shown[f]);
   }

   void Silent(Frame *f) override
   {
      Shown &s = shown[f];
      HideWaiting(&s);
      if (s.question != nullptr) {
         return;
      }
      std::string program = ProgramOf(f->GetCnxPath());
      std::string server = ServerOf(f->GetCnxPath());
      std::string who = program.empty() ? Named(server) : "The " + program;
      std::string doing = f->GetActivity().empty() ? "" : " while " + f->GetActivity();
      unsigned sec = f->GetBoundS();
      std::string text = cui::Format("%s did not answer within %u %s%s.", who.c_str(), sec,
                                     sec == 1 ? "second" : "seconds", doing.c_str());
      Gtk::MessageDialog *q = new Gtk::MessageDialog(*app->mainWindow, text, false, Gtk::MESSAGE_WARNING,
                                                     Gtk::BUTTONS_NONE, true);
      q->set_title("No Answer");
      q->get_accessible()->set_name("No Answer");
      if (program.empty()) {
         q->set_secondary_text("Wait longer for its answer, or disconnect from the server? Disconnecting "
                               "closes its virtual machines' tabs and names what was not saved.");
         q->add_button("_Disconnect", Gtk::RESPONSE_REJECT);
      } else {
         // Giving up on a local VM's program ends it: the VM powers off.
         q->set_secondary_text("Wait longer for its answer, or end the program? Ending it powers the "
                               "virtual machine off; what its guest had not saved is lost.");
         q->add_button("_End Program", Gtk::RESPONSE_REJECT);
      }
      q->add_button("_Wait Longer", Gtk::RESPONSE_ACCEPT);
      q->set_default_response(Gtk::RESPONSE_ACCEPT);
      q->signal_response().connect([this, f, q](int response) {
         auto it = shown.find(f);
         if (it == shown.end() || it->second.question != q) {
            return;
         }
         it->second.question = nullptr;
         // Not inside its own signal: it goes from the loop's next idle turn.
         q->hide();
         Glib::signal_idle().connect_once([q] { delete q; });
         if (response == Gtk::RESPONSE_REJECT) {
            f->GiveUp();
         } else {
            // Closing the question is no choice to disconnect: the wait goes on.
            f->WaitLonger();
            ShowWaiting(f, &it->second);
         }
      });
      s.question = q;
      lui::InputHold::Allow(q);
      q->show();
   }

   void Ended(Frame *f) override
   {
      auto it = shown.find(f);
      if (it == shown.end()) {
         return;
      }
      Drop(&it->second);
      shown.erase(it);
      if (shown.empty()) {
         ReleaseInput();
      }
   }

   void ShowWaiting(Frame *f, Shown *s)
   {
      if (s->dlg != nullptr || f->HasGivenUp()) {
         return;
      }
      std::string program = ProgramOf(f->GetCnxPath());
      std::string server = ServerOf(f->GetCnxPath());
      std::string text = !program.empty() ? "Waiting for the " + program + "..."
                       : server.empty() ? "Waiting for the server..."
                       : server == "on this computer" ? "Waiting for the server on this computer..."
                                                      : "Waiting for " + server + "...";
      if (!f->GetActivity().empty()) {
         text += "\n(" + f->GetActivity() + ")";
      }
      text += program.empty() ? "\n\nCancel stops waiting and disconnects from the server."
                              : "\n\nCancel stops waiting and ends the program.";
      s->dlg = new lui::DlgProgress(text);
      s->dlg->set_title("Waiting");
      s->dlg->Pulse();
      // Cancel (or Escape, or the close box) gives up; the window stays, insensitive, until the wait ends.
      s->dlg->answered.connect([f] {
         f->GiveUp();
         return (int)cui::Dlg::BUSY;
      });
      s->dlgGone = s->dlg->destroyed.connect([s] { s->dlg = nullptr; });
      lui::InputHold::Allow(s->dlg);
      app->mainWindow->Add(s->dlg);
      s->dlg->set_modal(true);
      s->pulse = Glib::signal_timeout().connect(
         [s] {
            if (s->dlg != nullptr) {
               s->dlg->Pulse();
            }
            return s->dlg != nullptr;
         },
         kPulseMs);
   }

   void HideWaiting(Shown *s)
   {
      s->pulse.disconnect();
      if (s->dlg != nullptr) {
         s->dlgGone.disconnect();
         delete s->dlg;
         s->dlg = nullptr;
      }
   }

   void Drop(Shown *s)
   {
      HideWaiting(s);
      delete s->question;
      s->question = nullptr;
   }

   /* From the first frame's start to the last one's end: the wait's own windows take theirs. */
   void HoldInput()
   {
      if (!hold) {
         hold.reset(new lui::InputHold());
      }
   }

   void ReleaseInput() { hold.reset(); }

   App *app;
   std::map<Frame *, Shown> shown;
   std::unique_ptr<lui::InputHold> hold;
};

void App::InstallServerWaits()
{
   serverWaits = new ServerWaits(this);
   tarnLayout::CommandWait::SetBoundMs((unsigned)ZELIGtkTarn_GetCommandTimeout());
   tarnLayout::CommandWait::Install(serverWaits, db);
}

void App::DropServerWaits()
{
   tarnLayout::CommandWait::Uninstall();
   delete serverWaits;
   serverWaits = nullptr;
}

}  // namespace ui
