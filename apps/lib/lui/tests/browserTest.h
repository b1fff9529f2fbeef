/*
 * Stand-in browsers for the launch tests: small shell scripts in a
 * directory of their own that record how they were started (their name,
 * their arguments one by one, their environment) into a second directory
 * and exit, a remote attempt with the status the test chose.  A directory
 * monitor wakes the main loop when a record lands, so a test waits on the
 * launch itself.  Only the calls that search the PATH run with the
 * stand-ins' directory as the whole PATH (ScopedEnv).  The dialog world
 * gives the launches a shown manager; the browser world adds the
 * console's preferences, no desktop session and no browser chosen yet.
 */
#ifndef QARSEN_LUI_TESTS_BROWSERTEST_H
#define QARSEN_LUI_TESTS_BROWSERTEST_H

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "../../cui/tests/hostTest.h"
#include "lui/browser.h"
#include "lui/dlg.h"
#include "lui/tests/dlgTest.h"
#include "view/tests/uiTest.h"

namespace browsertest {

using peers::ScopedEnv;

struct Launch {
   std::string name;
   std::vector<std::string> args;
   std::map<std::string, std::string> env;
};

inline std::vector<std::string> SplitNul(const std::string &text)
{
   std::vector<std::string> out;
   size_t start = 0;
   for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '\0') {
         out.push_back(text.substr(start, i - start));
         start = i + 1;
      }
   }
   return out;
}

class StandIns {
public:
   StandIns()
   {
      GFile *dir = g_file_new_for_path(records.path.c_str());
      monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_NONE, nullptr, nullptr);
      g_object_unref(dir);
   }
   ~StandIns()
   {
      if (monitor != nullptr) {
         g_file_monitor_cancel(monitor);
         g_object_unref(monitor);
      }
   }
   StandIns(const StandIns &) = delete;
   StandIns &operator=(const StandIns &) = delete;

   /* A browser called name on the stand-ins' PATH; its -remote runs exit with remoteStatus. */
   std::string Add(const std::string &name, int remoteStatus = 1)
   {
      std::string path = bin / name;
      std::ofstream f(path);
      f << "#!/bin/sh\n"
           "r='" << records.path << "'/$(/usr/bin/date +%s%N)-$$\n"
           "/usr/bin/mkdir \"$r.tmp\"\n"
           "printf '%s' \"${0##*/}\" > \"$r.tmp/name\"\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$r.tmp/args\"\n"
           "/usr/bin/env -0 > \"$r.tmp/env\"\n"
           "/usr/bin/mv \"$r.tmp\" \"$r.run\"\n"
           "if [ \"$1\" = -remote ]; then exit " << remoteStatus << "; fi\n"
           "exit 0\n";
      f.close();
      chmod(path.c_str(), 0755);
      return path;
   }

   /* The finished runs, oldest first. */
   std::vector<Launch> Runs() const
   {
      std::vector<std::string> names;
      GDir *d = g_dir_open(records.path.c_str(), 0, nullptr);
      for (const gchar *n; d != nullptr && (n = g_dir_read_name(d)) != nullptr;) {
         std::string s = n;
         if (s.size() > 4 && s.compare(s.size() - 4, 4, ".run") == 0) {
            names.push_back(s);
         }
      }
      if (d != nullptr) {
         g_dir_close(d);
      }
      std::sort(names.begin(), names.end());
      std::vector<Launch> runs;
      for (const std::string &n : names) {
         Launch r;
         std::string dir = records / n;
         r.name = peers::ReadFile(dir + "/name");
         r.args = SplitNul(peers::ReadFile(dir + "/args"));
         for (const std::string &e : SplitNul(peers::ReadFile(dir + "/env"))) {
            size_t eq = e.find('=');
            r.env[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
         }
         runs.push_back(r);
      }
      return runs;
   }

   /* Waits until n runs have finished; the runs then. */
   std::vector<Launch> WaitRuns(size_t n) const
   {
      uitest::PumpUntil([&] { return Runs().size() >= n; }, 5000);
      return Runs();
   }

   void Clear() const
   {
      std::string cmd = "/usr/bin/rm -rf '" + records.path + "'/*";
      EXPECT_EQ(system(cmd.c_str()), 0);
   }

   peers::TempDir bin, records;

private:
   GFileMonitor *monitor = nullptr;
};

/* A shown parent window and its dialog manager, as a tab or the main window has them. */
struct DlgWorld {
   std::unique_ptr<Gtk::Window> parent;
   std::unique_ptr<dlgtest::TestMgr> mgr;

   void StartDlgs()
   {
      parent.reset(new Gtk::Window);
      parent->set_title("Console");
      parent->resize(300, 200);
      uitest::ShowAndWait(GTK_WIDGET(parent->gobj()));
      mgr.reset(new dlgtest::TestMgr(*parent));
   }
   void StopDlgs()
   {
      mgr.reset();
      parent.reset();
   }

   /* The manager's dialogs that are on screen, by window title. */
   std::vector<lui::Dlg *> Shown(const std::string &title = "") const
   {
      std::vector<lui::Dlg *> out;
      GList *tops = gtk_window_list_toplevels();
      for (GList *l = tops; l != nullptr; l = l->next) {
         lui::Dlg *d = dynamic_cast<lui::Dlg *>(Glib::wrap(GTK_WINDOW(l->data)));
         if (d != nullptr && mgr->Contains(d) && d->Gtk::Window::is_visible() &&
             (title.empty() || d->get_title() == title)) {
            out.push_back(d);
         }
      }
      g_list_free(tops);
      return out;
   }
};

/* Every label's text in a dialog, one per line. */
inline std::string TextOf(lui::Dlg &dlg)
{
   std::string text;
   uitest::ForEachWidget(GTK_WIDGET(dlg.Gtk::Window::gobj()), [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         text += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
      }
   });
   return text;
}

inline void Click(lui::Dlg &dlg, const std::string &button)
{
   GtkWidget *b = dlgtest::FindButton(dlg, button);
   ASSERT_NE(b, nullptr) << button;
   gtk_button_clicked(GTK_BUTTON(b));
}

inline const char kWebBrowserPref[] = "/user/prefState/val/zeli/webBrowser/";

/* The console's preferences, no desktop session, and no browser chosen yet. */
struct BrowserWorld : DlgWorld {
   std::unique_ptr<ScopedEnv> gnome, kde;

   void StartBrowsers()
   {
      hosttest::TheConsole().Set(kWebBrowserPref, "");
      gnome.reset(new ScopedEnv("GNOME_DESKTOP_SESSION_ID", nullptr));
      kde.reset(new ScopedEnv("KDE_FULL_SESSION", nullptr));
      lui::ForgetBrowserChoice();
      StartDlgs();
   }
   void StopBrowsers()
   {
      StopDlgs();
      lui::ForgetBrowserChoice();
      hosttest::TheConsole().Set(kWebBrowserPref, "");
      gnome.reset();
      kde.reset();
   }

   /* A request with the stand-ins alone on the PATH. */
   void Open(const StandIns &s, const std::string &url, bool help = false)
   {
      ScopedEnv path("PATH", s.bin.path.c_str());
      lui::OpenUrl(mgr.get(), url, help);
   }
};

} // namespace browsertest

#endif
