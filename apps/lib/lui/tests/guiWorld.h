/*
 * The GUI sides' tests' world: the VM model's world (a scripted server's
 * host and VMs joined to the console's database) with the host made as a
 * lui::Host, the host's file chooser as the dialog factory's, and a dialog
 * manager of the test's under a shown parent window.  Skips without a
 * display.
 */
#ifndef QARSEN_LUI_TESTS_GUIWORLD_H
#define QARSEN_LUI_TESTS_GUIWORLD_H

#include <gtkmm.h>

#include <memory>
#include <string>

#include "cui/tests/vmTest.h"
#include "dlgTest.h"
#include "lui/dlgFileBrowser.h"
#include "lui/host.h"
#include "misc/panic.h"
#include "view/tests/uiTest.h"

namespace guiworld {

struct GuiWorld : vmtest::VMWorld {
   std::unique_ptr<Gtk::Window> parent;
   std::unique_ptr<dlgtest::TestMgr> mgr;
   bool display = false;
   Bool coreDump = TRUE;

   void SetUp() override
   {
      VMWorld::SetUp();
      display = uitest::Init();
      if (!display) {
         GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
      }
      // Death tests here fork ("fast"): a child that made the whole world again would take seconds.
      coreDump = Panic_GetCoreDumpOnPanic();
      Panic_SetCoreDumpOnPanic(FALSE);
      host.reset(new lui::Host(nullptr, hosttest::TheConsole().ctx, vmtest::kHost1));
      lui::Host::InstallFileBrowserFactory();
      parent.reset(new Gtk::Window);
      parent->set_title("Parent");
      parent->show();
      mgr.reset(new dlgtest::TestMgr(*parent));
   }

   void TearDown() override
   {
      mgr.reset();
      parent.reset();
      if (display) {
         Panic_SetCoreDumpOnPanic(coreDump);
      }
      VMWorld::TearDown();
   }

   lui::Host *GuiHost() { return dynamic_cast<lui::Host *>(host.get()); }

   /* The manager's only dialog as a GTK chooser, or null. */
   lui::DlgFileBrowser *OnlyChooser()
   {
      lui::DlgFileBrowser *found = nullptr;
      int n = 0;
      for (GList *l = gtk_window_list_toplevels(); l != nullptr; l = g_list_delete_link(l, l)) {
         if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && GTK_WIDGET_VISIBLE(l->data)) {
            found = dynamic_cast<lui::DlgFileBrowser *>(Glib::wrap(GTK_WINDOW(l->data)));
            n++;
         }
      }
      return n == 1 ? found : nullptr;
   }

   /* Waits until the chooser has the file selected (it loads its folder first). */
   bool SelectFile(lui::DlgFileBrowser &chooser, const std::string &path)
   {
      chooser.select_filename(path);
      return uitest::PumpUntil([&] { return chooser.get_filename() == path; }, 5000);
   }

   /* Clicks the chooser's button of that response. */
   static void Click(lui::DlgFileBrowser &chooser, int response)
   {
      GtkWidget *b = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser.Gtk::Dialog::gobj()), response);
      ASSERT_NE(nullptr, b) << response;
      gtk_button_clicked(GTK_BUTTON(b));
   }
};

} // namespace guiworld

#endif
