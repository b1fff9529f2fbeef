/*
 * The waits for a connected server as the user sees them.  A command
 * waiting for its server runs the main loop (tarnLayout::CommandWait);
 * once it has taken a moment, a "Waiting for SERVER..." window and the
 * busy pointer say so, and when the server has not answered within
 * ui.hostCommandTimeout a question offers to wait longer or to disconnect
 * from it, which ends the connection as a lost one (its message names
 * what was not saved).  Neither window is modal: other servers' tabs,
 * local VMs and the menus stay in use.
 */
#include "zeliLinux/shell/app.h"

#include <map>

#include "cui/cui.h"
#include "lui/dlgProgress.h"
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
   explicit ServerWaits(App *app) : app(app) {}

   ~ServerWaits() override
   {
      for (auto &kv : shown) {
         Drop(&kv.second);
      }
   }

   /* One server's wait as shown: its window or its question, and the frames behind them. */
   struct Shown {
      lui::DlgProgress *dlg = nullptr;
      Gtk::MessageDialog *question = nullptr;
      sigc::connection pulse, dlgGone;
      int frames = 0;
   };

   void Slow(tarnLayout::CommandWait::Frame *f) override
   {
      Shown &s = shown[f->GetCnxPath()];
      s.frames++;
      ShowWaiting(f, &s);
      Busy(true);
   }

   void Silent(tarnLayout::CommandWait::Frame *f) override
   {
      Shown &s = shown[f->GetCnxPath()];
      if (s.frames == 0) {
         s.frames++;
         Busy(true);
      }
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
                                                     Gtk::BUTTONS_NONE, false);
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
         Shown &sh = shown[f->GetCnxPath()];
         if (sh.question != q) {
            return;
         }
         sh.question = nullptr;
         // Not inside its own signal: it goes from the loop's next idle turn.
         q->hide();
         Glib::signal_idle().connect_once([q] { delete q; });
         if (response == Gtk::RESPONSE_REJECT) {
            f->GiveUp();
         } else {
            // Closing the question is no choice to disconnect: the wait goes on.
            f->WaitLonger();
            ShowWaiting(f, &sh);
         }
      });
      s.question = q;
      q->show();
   }

   void Ended(tarnLayout::CommandWait::Frame *f) override
   {
      auto it = shown.find(f->GetCnxPath());
      if (it == shown.end()) {
         return;
      }
      if (--it->second.frames > 0) {
         return;
      }
      Drop(&it->second);
      shown.erase(it);
      if (shown.empty()) {
         Busy(false);
      }
   }

   void ShowWaiting(tarnLayout::CommandWait::Frame *f, Shown *s)
   {
      if (s->dlg != nullptr) {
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
      s->dlg = new lui::DlgProgress(text);
      s->dlg->set_title("Waiting");
      s->dlg->SetCancellable(false);
      s->dlg->Pulse();
      s->dlgGone = s->dlg->destroyed.connect([s] { s->dlg = nullptr; });
      app->mainWindow->Add(s->dlg);
      s->dlg->set_modal(false);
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

   void Busy(bool busy)
   {
      Glib::RefPtr<Gdk::Window> w = app->mainWindow != nullptr ? app->mainWindow->get_window()
                                                                : Glib::RefPtr<Gdk::Window>();
      if (!w) {
         return;
      }
      if (busy) {
         w->set_cursor(Gdk::Cursor(Gdk::WATCH));
      } else {
         w->set_cursor();
      }
   }

   App *app;
   std::map<std::string, Shown> shown;
};

void App::InstallServerWaits()
{
   serverWaits = new ServerWaits(this);
   tarnLayout::CommandWait::SetBoundMs((unsigned)ZELIGtkTarn_GetCommandTimeout());
   tarnLayout::CommandWait::Install(serverWaits);
}

void App::DropServerWaits()
{
   tarnLayout::CommandWait::Uninstall();
   delete serverWaits;
   serverWaits = nullptr;
}

}  // namespace ui
