/* The toolkit's shared routines. */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <string>

#include "../../../../tests/peers/peerUtil.h"
#include "file/fileLock.h"
#include "lui/fileFilter.h"
#include "lui/utils.h"
#include "view/tests/uiTest.h"

namespace {

struct UtilsTmpDir : ::testing::Test {
   std::string dir;
   void SetUp() override
   {
      char tmpl[] = "/tmp/luiUtilsXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      dir = tmpl;
   }
   void TearDown() override { peers::RemoveTree(dir); }
   void Touch(const std::string &name, const std::string &text = "")
   {
      std::ofstream(dir + "/" + name) << text;
   }
   bool Exists(const std::string &name) const
   {
      struct stat st;
      return stat((dir + "/" + name).c_str(), &st) == 0;
   }
};

using peers::ScopedEnv;

bool FilterMatches(GtkFileFilter *f, const char *name)
{
   GtkFileFilterInfo info = {};
   info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
   info.display_name = name;
   return gtk_file_filter_filter(f, &info);
}

} // namespace

TEST(LuiUtils, UriAndTextHelpers)
{
   const struct {
      const char *uri, *path;
   } uris[] = {
      {"file:///home/a%20b/x.ryx", "/home/a b/x.ryx"},
      {"file:/tmp/x", "/tmp/x"},
      {"file://localhost-less//tmp/y", "/localhost-less//tmp/y"},
      {"file://localhost/tmp/a%25", "/tmp/a%"},
      {"/tmp/x", "/tmp/x"},
      {"http://host/x", ""},
      {"", ""},
   };
   for (auto &u : uris) {
      EXPECT_EQ(u.path, lui::UriToPath(u.uri)) << u.uri;
   }
   std::list<std::string> out{"kept"};
   lui::SplitUriList("# comment\n   file:///a  \n\n \t \nfile:///b", out);
   EXPECT_EQ((std::list<std::string>{"kept", "file:///a", "file:///b"}), out);
   EXPECT_EQ("a__b__", lui::EscapeMnemonics("a_b_").raw());
   EXPECT_EQ(Gdk::INTERP_BILINEAR, lui::GetScaleInterp(11, 11));
   EXPECT_EQ(Gdk::INTERP_NEAREST, lui::GetScaleInterp(11, 10));
   struct tm t = {};
   t.tm_year = 126;
   t.tm_mon = 11;
   t.tm_mday = 16;
   EXPECT_EQ("2026-12-16", lui::FormatTime("%Y-%m-%d", t).raw());
}

TEST(LuiUtils, FileFiltersByKind)
{
   UITEST_REQUIRE_DISPLAY();
   GtkFileFilter *f = Lui_NewFileFilter(LUI_FILE_FLOPPY);
   ASSERT_NE(nullptr, f);
   g_object_ref_sink(f);
   EXPECT_STREQ("Floppy Images (*.flp, *.img)", gtk_file_filter_get_name(f));
   EXPECT_TRUE(FilterMatches(f, "boot.flp"));
   EXPECT_TRUE(FilterMatches(f, "boot.img"));
   EXPECT_FALSE(FilterMatches(f, "boot.iso"));
   g_object_unref(f);
   GtkFileFilter *vm = Lui_NewFileFilter(LUI_FILE_RYX);
   g_object_ref_sink(vm);
   EXPECT_STREQ("Virtual Machines (*.ryx)", gtk_file_filter_get_name(vm));
   EXPECT_TRUE(FilterMatches(vm, "a.ryx"));
   EXPECT_FALSE(FilterMatches(vm, "a.rydk"));
   g_object_unref(vm);
   EXPECT_EQ(nullptr, Lui_NewFileFilter(10));
   EXPECT_EQ(nullptr, Lui_NewFileFilter(-1));
}

TEST(LuiUtils, EllipsizeKeepsLinesAndCutsTheLast)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Label label;
   Glib::RefPtr<Pango::Layout> layout = label.create_pango_layout("");
   const Glib::ustring five = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda "
                              "mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega";
   int width = 120;
   Glib::ustring r = lui::EllipsizeText(five, layout, width, 2);
   size_t nl = r.raw().find('\n');
   ASSERT_NE(std::string::npos, nl);
   EXPECT_EQ(std::string::npos, r.raw().find('\n', nl + 1));
   EXPECT_EQ(0u, five.raw().find(r.raw().substr(0, nl)));
   std::string last = r.raw().substr(nl + 1);
   ASSERT_GE(last.size(), 3u);
   EXPECT_EQ("...", last.substr(last.size() - 3));
   Glib::RefPtr<Pango::Layout> m = label.create_pango_layout(last);
   int w = 0, h = 0;
   m->get_pixel_size(w, h);
   EXPECT_LE(w, width + 1);

   // Exactly two lines come back whole; one line comes back trimmed.
   Glib::RefPtr<Pango::Layout> probe = layout->copy();
   probe->set_width(width * PANGO_SCALE);
   probe->set_wrap(Pango::WRAP_WORD_CHAR);
   probe->set_text("alpha beta gamma delta");
   ASSERT_EQ(2, probe->get_line_count());
   Glib::ustring two = lui::EllipsizeText("alpha beta gamma delta", layout, width, 2);
   EXPECT_EQ(std::string::npos, two.raw().find("..."));
   EXPECT_NE(std::string::npos, two.raw().find('\n'));
   EXPECT_EQ("short", lui::EllipsizeText("  short  ", layout, width, 2).raw());
}

TEST_F(UtilsTmpDir, SweepKeepsLogsWhoseConsoleRuns)
{
   for (const char *n : {"ui-100.log", "ui-200.log", "ui.log", "ui-1.txt", "other.log", "u.log"}) {
      Touch(n, "x");
   }
   std::string held = dir + "/ui-100.log";
   int go[2];
   ASSERT_EQ(0, pipe(go));
   int ready[2];
   ASSERT_EQ(0, pipe(ready));
   pid_t holder = fork();
   if (holder == 0) {
      close(go[1]);
      char c = FileLock_Lock(held.c_str(), FALSE) == 1 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);   // holds the lock until told
      FileLock_Unlock(held.c_str(), FALSE);
      _exit(0);
   }
   close(go[0]);
   char c = 0;
   ASSERT_EQ(1, read(ready[0], &c, 1));
   ASSERT_EQ('y', c);
   lui::RemoveStaleLogFilesIn(dir, "ui");
   EXPECT_TRUE(Exists("ui-100.log"));
   EXPECT_FALSE(Exists("ui-200.log"));
   EXPECT_FALSE(Exists("ui.log"));
   EXPECT_TRUE(Exists("ui-1.txt"));
   EXPECT_TRUE(Exists("other.log"));
   EXPECT_TRUE(Exists("u.log"));
   close(go[1]);
   int st = 0;
   waitpid(holder, &st, 0);
   // Once its console has ended, it goes too.
   lui::RemoveStaleLogFilesIn(dir, "ui");
   EXPECT_FALSE(Exists("ui-100.log"));
   lui::RemoveStaleLogFilesIn(dir + "/missing", "ui");
}

TEST_F(UtilsTmpDir, AccessibilitySwitches)
{
   // A stand-in gconftool-2 that answers from a file and records each run.
   std::string tool = dir + "/gconftool-2";
   std::ofstream(tool) << "#!/bin/sh\necho run >>" << dir << "/runs\n"
                       << "[ \"$1 $2\" = \"--get /desktop/gnome/interface/accessibility\" ] || exit 2\n"
                       << "cat " << dir << "/answer\n";
   chmod(tool.c_str(), 0755);
   std::string path = dir + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
   ScopedEnv p("PATH", path.c_str());
   auto runs = [this] {
      std::ifstream in(dir + "/runs");
      int n = 0;
      std::string l;
      while (std::getline(in, l)) {
         n++;
      }
      return n;
   };
   {
      ScopedEnv a("GNOME_ACCESSIBILITY", "0");
      Touch("answer", "true\n");
      EXPECT_FALSE(lui::AccessibilityRequested());
      EXPECT_EQ(0, runs());
   }
   {
      ScopedEnv a("GNOME_ACCESSIBILITY", "1");
      Touch("answer", "false\n");
      EXPECT_TRUE(lui::AccessibilityRequested());
      EXPECT_EQ(0, runs());
   }
   {
      ScopedEnv a("GNOME_ACCESSIBILITY", nullptr);
      Touch("answer", "true\n");
      EXPECT_TRUE(lui::AccessibilityRequested());
      Touch("answer", "false\n");
      EXPECT_FALSE(lui::AccessibilityRequested());
      EXPECT_EQ(2, runs());
   }
}

TEST_F(UtilsTmpDir, ModuleSearchAndLoading)
{
   UITEST_REQUIRE_DISPLAY();
   {
      // With GNOME_PATH only its lib directory counts.
      ScopedEnv g("GNOME_PATH", dir.c_str());
      EXPECT_EQ("", lui::FindGtkModule("libgail"));
      ASSERT_EQ(0, system(("mkdir -p " + dir + "/lib/gtk-2.0/modules").c_str()));
      Touch("lib/gtk-2.0/modules/libgail.so", "not a library");
      EXPECT_EQ(dir + "/lib/gtk-2.0/modules/libgail.so", lui::FindGtkModule("libgail"));
      testing::internal::CaptureStderr();
      EXPECT_FALSE(lui::LoadAccessibilityModule("libgail"));
      EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                      "Failed to load accessibility module 'libgail': '"));
   }
   ScopedEnv g("GNOME_PATH", nullptr);
   ScopedEnv ld("LD_LIBRARY_PATH", ("::" + dir + "/lib").c_str());
   EXPECT_EQ(dir + "/lib/gtk-2.0/modules/libgail.so", lui::FindGtkModule("libgail"));
   ScopedEnv ld2("LD_LIBRARY_PATH", nullptr);
   // The packaged module loads and starts.
   std::string gail = lui::FindGtkModule("libgail");
   EXPECT_NE(std::string::npos, gail.find("/gtk-2.0/modules/libgail.so")) << gail;
   EXPECT_TRUE(lui::LoadAccessibilityModule("libgail"));
   testing::internal::CaptureStderr();
   EXPECT_FALSE(lui::LoadAccessibilityModule("libno-such-bridge"));
   EXPECT_EQ("Unable to find module 'libno-such-bridge', which is needed to enable "
             "accessibility.\n", testing::internal::GetCapturedStderr());
}

TEST(LuiUtils, IconGlobalsAreSetOnce)
{
   UITEST_REQUIRE_DISPLAY();
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(lui::GetIconFactory(), "ASSERT .*utils.cc");
   EXPECT_DEATH({
      uitest::Init();
      lui::SetIconTheme(Gtk::IconTheme::get_default());
      lui::SetIconTheme(Gtk::IconTheme::get_default());
   }, "ASSERT .*utils.cc");
   EXPECT_DEATH(lui::OnGLibLog("Gtk", G_LOG_LEVEL_ERROR, "boom", nullptr), "Gtk: boom");
   EXPECT_DEATH(lui::OnGLibLog("Gdk", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                               "fatal", nullptr), "Gdk: fatal");
   testing::internal::CaptureStderr();
   lui::OnGLibLog("Pango", G_LOG_LEVEL_WARNING, "%s odd", nullptr);
   EXPECT_EQ("Pango: %s odd\n", testing::internal::GetCapturedStderr());
}

TEST(LuiUtils, CheckBoxPackingAndActions)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   Gtk::VBox box;
   window.add(box);
   Gtk::CheckButton check;
   lui::PackCheckBoxWithText(check, box, "_Enable", "What enabling does, at some length.");
   Gtk::RadioButton::Group group;
   Gtk::RadioButton r1, r2;
   // Managed: a C++-owned child of a C container would be removed from
   // it through a wrapper of the container, which gtkmm never frees.
   Gtk::Entry &entry = *Gtk::manage(new Gtk::Entry);
   lui::PackRadioBox(r1, group, box, "_One", &entry);
   lui::PackRadioBoxWithText(r2, group, box, "_Two", "");
   window.show_all();
   uitest::Drain();
   EXPECT_EQ("_Enable", check.get_label());
   EXPECT_TRUE(check.get_use_underline());
   EXPECT_STREQ("VmCheckBox", G_OBJECT_TYPE_NAME(gtk_widget_get_parent(GTK_WIDGET(check.gobj()))));
   r2.set_active(true);
   EXPECT_FALSE(entry.is_sensitive());
   r1.set_active(true);
   EXPECT_TRUE(entry.is_sensitive());
   EXPECT_EQ(2u, g_slist_length(gtk_radio_button_get_group(r1.gobj())));

   Glib::RefPtr<Gtk::ActionGroup> ag = Gtk::ActionGroup::create("g");
   for (const char *n : {"AAction", "BAction", "CAction"}) {
      ag->add(Gtk::Action::create(n, n));
   }
   Glib::RefPtr<Gtk::ToggleAction> t = Gtk::ToggleAction::create("TAction", "t", "", true);
   ag->add(t);
   EXPECT_TRUE(lui::DeactivateToggleAction(t));
   EXPECT_FALSE(t->get_active());
   EXPECT_FALSE(lui::DeactivateToggleAction(t));
   lui::RemoveAllActions(ag);
   EXPECT_TRUE(ag->get_actions().empty());
}

TEST(LuiUtils, MenuNearTheBottomOpensAbove)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   Gtk::Button button("menu");
   window.add(button);
   Gtk::Menu menu;
   for (int i = 0; i < 5; i++) {
      Gtk::MenuItem *item = Gtk::manage(new Gtk::MenuItem("item"));
      menu.append(*item);
   }
   menu.show_all();
   int screenH = window.get_screen()->get_height();
   window.move(100, screenH - 40);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   int x = 0, y = 0;
   bool push = false;
   lui::PositionMenuBelowWidget(x, y, push, &menu, &button);
   int ox = 0, oy = 0;
   button.get_window()->get_origin(ox, oy);
   EXPECT_TRUE(push);
   EXPECT_EQ(ox + button.get_allocation().get_x(), x);
   EXPECT_EQ(oy + button.get_allocation().get_y() - menu.size_request().height, y);

   window.move(100, 100);
   uitest::PumpUntil([&] {
      button.get_window()->get_origin(ox, oy);
      return oy < screenH / 2;
   });
   lui::PositionMenuBelowWidget(x, y, push, &menu, &button);
   EXPECT_EQ(oy + button.get_allocation().get_y() + button.get_allocation().get_height(), y);
}
