/*
 * One-shot team edits and the error report of adding a VM to a team.
 * Teams keep nothing in this system: an edit never loads, and ends as
 * cancelled when its team goes.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "lui/dlgMgr.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamMgr.h"

namespace {

/* A dialog manager over a window of the test's. */
struct WindowDlgs : lui::DlgMgr {
   Gtk::Window window;
   Gtk::Widget *GetParentWindow() override { return &window; }
   // The dialogs are deleted here, in the derived destructor, because the window member and the
   // GetParentWindow override are still in place while its body runs.
   ~WindowDlgs() override { DeleteDlgs(); }
};

struct TeamEdits : ::testing::Test {
   void SetUp() override { UITEST_REQUIRE_DISPLAY(); }
};

TEST_F(TeamEdits, AnEditEndsAsCancelledWhenItsTeamGoes)
{
   WindowDlgs dlgs;
   ui::TeamMgr teams(&dlgs);
   EXPECT_EQ(teams.GetDlgMgr(), &dlgs);
   // Held by a raw pointer, as deleting the team is the very step that must end the edit.
   cui::Team *team = new cui::Team(nullptr, "/teams/t.rytm", &dlgs, false);
   cuitest::OpLog heard;
   int edits = 0;
   ui::TeamEditableSimple::RunSync(team, [&](cui::TeamEditable *) { edits++; }, heard.Slot(), heard.Done());
   uitest::Drain();
   EXPECT_FALSE(heard.Over()) << "nothing loads here";
   delete team;
   // Exactly one call in total, and that one the cancellation: the done callback and the edit
   // callback must both stay unused.
   EXPECT_EQ(heard.calls, 1);
   EXPECT_TRUE(heard.cancelled);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(edits, 0);
}

TEST_F(TeamEdits, AddingAVMReportsItsFailureUnlessCancelled)
{
   WindowDlgs dlgs;
   dlgs.FollowParentVisibility();
   dlgs.window.show();
   cui::ErrorSlot report = ui::TeamEditable::AddVMErrorSlot(&dlgs);
   // The first argument says whether the user cancelled. A cancelled failure opens no dialog,
   // whatever its text; the next one, not cancelled, opens one.
   report(true, cui::Error("Canceled"));
   EXPECT_EQ(dlgs.GetDlgCount(), 0);
   report(false, cui::Error("The team is being edited elsewhere"));
   EXPECT_EQ(dlgs.GetDlgCount(), 1);
   GtkWidget *shown = nullptr;
   // GTK hands over the list but not the windows in it, so only the list is freed. The visible
   // toplevel that is not the test's own window is taken as the dialog.
   GList *all = gtk_window_list_toplevels();
   for (GList *l = all; l != nullptr; l = l->next) {
      if (GTK_WIDGET_VISIBLE(l->data) && l->data != dlgs.window.gobj()) {
         shown = GTK_WIDGET(l->data);
      }
   }
   g_list_free(all);
   ASSERT_NE(shown, nullptr);
   GtkWidget *label = nullptr;
   // A std::function, since the lambda has to call itself by name to walk down the containers. A
   // result of 0 from the string search means that the label starts with the text.
   std::function<void(GtkWidget *)> find = [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).find("Error adding") == 0) {
         label = w;
      } else if (GTK_IS_CONTAINER(w)) {
         GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
         for (GList *l = kids; l != nullptr; l = l->next) {
            find(GTK_WIDGET(l->data));
         }
         g_list_free(kids);
      }
   };
   find(shown);
   ASSERT_NE(label, nullptr);
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)),
                "Error adding virtual machine to team: The team is being edited elsewhere.");
}

} // namespace
