/*
 * The network label editor on the scripted server's first host: the
 * pending commands an edit leaves, the entry dialog's refusals and
 * sensitivity, and Apply, which commits each command once.
 */
#include "zeliLinux/tests/settings/appStateTest.h"
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/settings/networkNameCtl.h"

namespace {

using settingstest::BoxCatcher;

// Ends with a slash already, so the relative paths below are appended to it directly.
const std::string kHostPath = vmtest::kHost1;

/*
 * No shell: the editor needs only the console's host rows and its command
 * array, and the shell's check that the process holds no pending commands
 * counts commands earlier worlds of the same process left (a run of the
 * TeamScreens tests leaves four).
 */
struct NetworkLabels : vmtest::ManagedVMWorld {
   // Set once the base SetUp is through. TearDown runs also when SetUp returned early for want of
   // a display, and then there is no window, signal or current host to undo.
   bool started = false;
   std::unique_ptr<BoxCatcher> boxes{new BoxCatcher};
   GtkWidget *window = nullptr;
   NetworkNameCtl *ctl = nullptr;
   ZELIMsgSignal *msg = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ManagedVMWorld::SetUp();
      started = true;
      // The current host is chosen before the control is made, as the control gets just a context
      // and a message signal and no host path.
      appstatetest::SetCurrentHost(hosttest::TheConsole().db, Ctx(), vmtest::kHost1);
      // The host's rows: kobla0 and kobla8 present, kobla1 absent; one more, and kobla0 labelled.
      server->Unset(kHostPath + "config/network/#2/");
      server->SetAll({{kHostPath + "koblaState/val/kobla/#4/name", "kobla9"},
                      {kHostPath + "koblaState/val/kobla/#4/present", "1"},
                      {kHostPath + "config/network/#1/network", "lab"},
                      {kHostPath + "config/network/#1/device", "kobla0"}});
      // The host applies each committed command.
      for (int i = 0; i < 3; i++) {
         // Three scripts, as many as the larger of the two tests commits; the other one sends two
         // commands.
         server->ScriptCommands(kHostPath + "cmd/", peers::Script().Done());
      }
      ASSERT_TRUE(server->PumpIdle());
      msg = ZELIMsgSignal_New(Ctx());
      // Turns the floating reference into one the fixture owns, so msg lives until the unref in
      // TearDown, after the control is gone.
      g_object_ref_sink(msg);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      ctl = NETWORK_NAME_CTL(NetworkNameCtl_New(Ctx(), msg));
      gtk_widget_show(GTK_WIDGET(ctl));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ctl));
      gtk_window_set_default_size(GTK_WINDOW(window), 360, 240);
      uitest::ShowAndWait(window);
      ASSERT_EQ(NetworkNameCtl_Load(ctl), 0);
   }

   void TearDown() override
   {
      if (started) {
         // Destroying the window destroys the control inside it. The signal and the box catcher
         // follow, and the current host is set back while the world and its console still stand.
         gtk_widget_destroy(window);
         g_object_unref(msg);
         boxes.reset();
         EXPECT_EQ(ZELITarn_AppSetCurrentHost(Ctx(), ""), 0);
      }
      ManagedVMWorld::TearDown();
   }

   static TarnCtx *Ctx() { return hosttest::TheConsole().ctx.GetTarnCtx(); }

   int Rows() { return GTK_CLIST(ctl->list)->rows; }
   std::string Cell(int row, int col)
   {
      gchar *t = nullptr;
      return gtk_clist_get_text(GTK_CLIST(ctl->list), row, col, &t) ? t : "<none>";
   }
   // Gives -1 for an adapter without a row. The index holds until the next add or remove, so
   // callers look it up anew for each edit.
   int RowOf(const std::string &adapter)
   {
      for (int i = 0; i < Rows(); i++) {
         if (Cell(i, 0) == adapter) {
            return i;
         }
      }
      return -1;
   }

   // The control does not hand out its entry dialog, so it is looked for among the toplevel
   // windows. Hidden ones are passed over: a dialog that has closed but still exists must not
   // count as open. The list is the caller's to free, the windows in it are not.
   static NetworkNameEntryCtl *OpenEntry()
   {
      NetworkNameEntryCtl *found = nullptr;
      GList *all = gtk_window_list_toplevels();
      for (GList *l = all; l != nullptr; l = l->next) {
         if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, NetworkNameEntryCtl_GetType()) && GTK_WIDGET_VISIBLE(l->data)) {
            found = NETWORK_NAME_ENTRY_CTL(l->data);
         }
      }
      g_list_free(all);
      return found;
   }

   /* Add, then the adapter and label typed and OK pressed; the dialog if it stayed open. */
   NetworkNameEntryCtl *Add(const char *adapter, const char *label)
   {
      // The click runs its handler before it returns, so the dialog can be looked up on the next
      // line. That works only while the handler opens it without waiting in a loop of its own.
      gtk_button_clicked(GTK_BUTTON(ctl->addButton));
      NetworkNameEntryCtl *dlg = OpenEntry();
      EXPECT_NE(dlg, nullptr);
      if (dlg == nullptr) {
         return nullptr;
      }
      EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(dlg->ok)) << "nothing typed yet";
      NetworkNameEntryCtl_SetAdapter(dlg, adapter);
      gtk_entry_set_text(GTK_ENTRY(dlg->label), label);
      gtk_button_clicked(GTK_BUTTON(dlg->ok));
      return OpenEntry();
   }

   // The button acts on the selected row, so the row is selected first. With no such adapter the
   // assertion leaves just this helper, without a click, and the calling test goes on.
   void Remove(const char *adapter)
   {
      int row = RowOf(adapter);
      ASSERT_GE(row, 0) << adapter;
      gtk_clist_select_row(GTK_CLIST(ctl->list), row, 0);
      gtk_button_clicked(GTK_BUTTON(ctl->removeButton));
   }

   // One shape for both kinds of command. setNetwork fills all of it; a removal has no new label,
   // and its "network" input is put in oldNetwork.
   struct Sent {
      std::string op, device, oldNetwork, newNetwork;
   };
   std::vector<Sent> SentCommands()
   {
      std::vector<Sent> out;
      for (const peers::SeenOp &o : SeenBelowPath(kHostPath + "cmd/")) {
         auto v = [&](const std::string &k) {
            auto it = o.values.find("op/" + o.op + "/in/" + k);
            return it != o.values.end() ? it->second : std::string("<none>");
         };
         out.push_back(o.op == "setNetwork" ? Sent{o.op, v("newDevice/"), v("oldNetwork/"), v("newNetwork/")}
                                            : Sent{o.op, v("device/"), v("network/"), "<none>"});
      }
      return out;
   }
};

TEST_F(NetworkLabels, EditsLeaveOneCommandPerAdapter)
{
   ASSERT_EQ(Rows(), 1);
   EXPECT_EQ(Cell(0, 1), "lab");
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ctl->addButton)) << "kobla8 and kobla9 are free, kobla1 absent";
   uitest::Screenshot(window, "zeli-network-labels");

   // Added, then removed: nothing left.
   EXPECT_EQ(Add("kobla8", "dmz"), nullptr);
   ASSERT_EQ(Rows(), 2);
   Remove("kobla8");
   EXPECT_EQ(Rows(), 1);
   EXPECT_EQ(g_list_length(ctl->pending), 0u);

   // A duplicate new label refused, the dialog kept.
   EXPECT_EQ(Add("kobla8", "dmz"), nullptr);
   NetworkNameEntryCtl *dup = Add("kobla9", "dmz");
   ASSERT_NE(dup, nullptr);
   EXPECT_TRUE(PumpUntil([&] {
      return boxes->Saw(
         "Unable to save Network Label: The specified label is already in use. Please specify another one.");
   })) << testing::PrintToString(boxes->texts);
   uitest::Screenshot(GTK_WIDGET(dup), "zeli-network-label-add");
   gtk_entry_set_text(GTK_ENTRY(dup->label), "web");
   gtk_button_clicked(GTK_BUTTON(dup->ok));
   EXPECT_EQ(OpenEntry(), nullptr);
   // The three present adapters kobla0, kobla8 and kobla9 now have a label each. kobla1 is absent
   // and does not count as free, so there is nothing left to add.
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->addButton)) << "every adapter labelled";

   // Removed, then labelled again: one label change from the old label.
   Remove("kobla0");
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ctl->addButton));
   EXPECT_EQ(Add("kobla0", "lab2"), nullptr);
   // One command each for kobla8, kobla9 and kobla0. Removing "lab" from kobla0 and adding "lab2"
   // are two edits but leave one command, or the count would be 4.
   EXPECT_EQ(g_list_length(ctl->pending), 3u);

   // Properties: the adapter fixed, only the label changes.
   gtk_clist_select_row(GTK_CLIST(ctl->list), RowOf("kobla8"), 0);
   gtk_button_clicked(GTK_BUTTON(ctl->propertiesButton));
   NetworkNameEntryCtl *edit = OpenEntry();
   ASSERT_NE(edit, nullptr);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(edit->adapter));
   EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(edit))), "Network Label Properties");
   gtk_entry_set_text(GTK_ENTRY(edit->label), "dmz2");
   gtk_button_clicked(GTK_BUTTON(edit->ok));
   // The row shows the new label at once, though nothing has been sent yet. The edit goes into the
   // command kobla8 already has, so Apply still counts 3 below.
   EXPECT_EQ(Cell(RowOf("kobla8"), 1), "dmz2");

   int count = 0;
   EXPECT_EQ(NetworkNameCtl_Apply(ctl, nullptr, &count), 0);
   EXPECT_EQ(count, 3);
   EXPECT_TRUE(server->PumpIdle());
   std::vector<Sent> sent = SentCommands();
   ASSERT_EQ(sent.size(), 3u);
   // The old label is what the host had, not what the list showed in between: "dmz" was typed and
   // replaced before Apply, so kobla8 is sent with no old label at all. The order is that in which
   // the commands were left: kobla8, kobla9, kobla0.
   EXPECT_EQ(sent[0].op + sent[0].device + "/" + sent[0].oldNetwork + "/" + sent[0].newNetwork,
             "setNetworkkobla8/<none>/dmz2");
   EXPECT_EQ(sent[1].op + sent[1].device + "/" + sent[1].newNetwork, "setNetworkkobla9/web");
   EXPECT_EQ(sent[2].op + sent[2].device + "/" + sent[2].oldNetwork + "/" + sent[2].newNetwork,
             "setNetworkkobla0/lab/lab2");
}

TEST_F(NetworkLabels, AnApplyAfterAFailureCommitsNothingTwice)
{
   EXPECT_EQ(Add("kobla8", "dmz"), nullptr);
   EXPECT_EQ(Add("kobla9", "web"), nullptr);
   Remove("kobla0");
   ASSERT_EQ(g_list_length(ctl->pending), 3u);
   // The second command's commit fails: its transaction is gone.
   NetworkNameCmd *second = static_cast<NetworkNameCmd *>(g_list_nth_data(ctl->pending, 1));
   // Ending the transaction here without a commit leaves Apply a command whose own commit must
   // fail, between two that can succeed.
   ASSERT_EQ(Tarn_EndTransaction(second->ctx, FALSE), 0);
   int count = 0;
   EXPECT_LT(NetworkNameCtl_Apply(ctl, nullptr, &count), 0);
   // Apply stops at the first failure: kobla8 is committed, kobla9 fails, and the removal for
   // kobla0 is not tried and stays pending.
   EXPECT_EQ(count, 1);
   EXPECT_EQ(g_list_length(ctl->pending), 1u) << "the committed and the failed one are gone";
   EXPECT_EQ(NetworkNameCtl_Apply(ctl, nullptr, &count), 0);
   // Apply adds to the count it is given and does not reset it: 1 from the first call and 1 for
   // the remaining removal.
   EXPECT_EQ(count, 2);
   EXPECT_TRUE(server->PumpIdle());
   std::vector<Sent> sent = SentCommands();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(sent[0].device, "kobla8");
   // kobla9's command failed before it reached the server and is not tried again, so the removal
   // comes straight after kobla8.
   EXPECT_EQ(sent[1].op + sent[1].device + "/" + sent[1].oldNetwork, "removeDevicekobla0/lab");
}

} // namespace
