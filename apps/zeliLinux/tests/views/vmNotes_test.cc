/*
 * The notes view of a VM against the scripted server's setCfgState: when
 * a text is saved and how often, what the model's changes do to the
 * buffer and its undo history, the VM's pending edit, failures, text
 * typed while a save runs, a save the host leaves unanswered, the view
 * going with a save scheduled or running (and its tab giving the VM back),
 * and the hint of empty notes.
 */
#include "dict/preference.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/views/vmNotes.h"

namespace {

struct ZeliNotes : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   std::unique_ptr<Gtk::Window> window;
   ui::VMNotes *notes = nullptr;

   void SetUp() override
   {
      VMViewWorld::SetUp();
      if (!started) {
         return;
      }
      window.reset(new Gtk::Window);
      vm = OpenView();
   }

   void TearDown() override
   {
      delete notes;
      window.reset();
      VMViewWorld::TearDown();
   }

   ui::VMNotes *NewNotes(unsigned delayMs)
   {
      notes = new ui::VMNotes(vm);
      notes->SetSaveDelay(delayMs);
      notes->show();
      window->add(*notes);
      window->set_default_size(320, 120);
      return notes;
   }

   Glib::RefPtr<Gtk::TextBuffer> Buffer() { return notes->GetTextView().get_buffer(); }
   std::string Text() { return Buffer()->get_text(); }
   void Type(const std::string &text) { Buffer()->insert_at_cursor(text); }

   void FocusOut()
   {
      GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
      ev->focus_change.in = FALSE;
      gtk_widget_event(GTK_WIDGET(notes->GetTextView().gobj()), ev);
      gdk_event_free(ev);
   }

   /* The notes of every setCfgState the server saw, in order. */
   std::vector<std::string> Saves()
   {
      std::vector<std::string> out;
      for (const peers::SeenOp &op : SeenBelowPath(V1("cmd/"))) {
         if (op.op == "setCfgState") {
            auto v = op.values.find("op/setCfgState/in/val/annotation/");
            out.push_back(v != op.values.end() ? v->second : "<none>");
         }
      }
      return out;
   }

   bool Busy() { return vm->IsBusy(cui::VM::BUSY_LOCAL); }

   /* The next setCfgState waits until Release lets the host apply it. */
   void HoldNextSave() { server->ScriptCommands(V1("cmd/"), peers::Script().AwaitCancel().SetCfgState()); }
   void Release(size_t save)
   {
      std::vector<peers::SeenOp> seen;
      for (const peers::SeenOp &op : SeenBelowPath(V1("cmd/"))) {
         if (op.op == "setCfgState") {
            seen.push_back(op);
         }
      }
      ASSERT_LT(save, seen.size());
      server->Set(seen[save].entry + "cancel/", "1");
   }
   bool SaveOver() { return !notes->IsSavePending() && cui::GetRpcMgr()->GetNumPendingCmds() == 0; }
};

TEST_F(ZeliNotes, ABurstOfEditsSavesOnceAfterThePauseAndTheEchoChangesNothing)
{
   ServerSet(V1("ryx/cfgState/val/annotation"), "Backups at night.");
   NewNotes(40);
   EXPECT_EQ(Text(), "Backups at night.");
   EXPECT_FALSE(notes->GetTextView().CanUndo()) << "the loaded text starts the history";
   EXPECT_FALSE(Busy());

   Buffer()->place_cursor(Buffer()->end());
   for (const char *word : {" Mail", " at", " two."}) {
      Type(word);
      EXPECT_TRUE(notes->IsSaveScheduled());
      EXPECT_TRUE(Busy()) << "an unsaved edit keeps the VM busy";
   }
   EXPECT_TRUE(Saves().empty()) << "nothing goes while the user types";

   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves(), std::vector<std::string>{"Backups at night. Mail at two."});
   EXPECT_TRUE(PumpUntil([&] { return Read(V1("ryx/cfgState/val/annotation/")) == Text(); }));
   EXPECT_FALSE(Busy());
   EXPECT_TRUE(notes->GetTextView().get_editable());

   // The model's echo of the saved text: buffer, cursor and history stay.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(Text(), "Backups at night. Mail at two.");
   EXPECT_TRUE(notes->GetTextView().CanUndo());
   EXPECT_EQ(Buffer()->get_insert()->get_iter().get_offset(), static_cast<int>(Text().size()));
   EXPECT_EQ(Saves().size(), 1u);
}

TEST_F(ZeliNotes, FocusLossSavesAScheduledTextAtOnceAndNothingElse)
{
   NewNotes(ui::Notes::kSaveDelayMs);
   FocusOut();
   EXPECT_TRUE(Saves().empty()) << "nothing was scheduled";

   Type("Ticket 4711");
   FocusOut();
   EXPECT_FALSE(notes->IsSaveScheduled());
   EXPECT_TRUE(notes->IsSavePending());
   EXPECT_TRUE(notes->GetTextView().get_editable()) << "editable while the save runs";
   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves(), std::vector<std::string>{"Ticket 4711"});
   EXPECT_FALSE(Busy());
}

TEST_F(ZeliNotes, TheModelWaitsWhileTheUsersTextIsScheduled)
{
   ServerSet(V1("ryx/cfgState/val/annotation"), "Old");
   NewNotes(ui::Notes::kSaveDelayMs);
   Buffer()->place_cursor(Buffer()->end());
   Type(" and mine");

   // Somebody else's change while the user's text waits: ignored, the user's text is saved.
   ServerSet(V1("ryx/cfgState/val/annotation"), "Theirs");
   EXPECT_EQ(Text(), "Old and mine");
   FocusOut();
   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves(), std::vector<std::string>{"Old and mine"});

   // Idle again: a change of the model replaces the text and the history.
   ServerSet(V1("ryx/cfgState/val/annotation"), "Replaced");
   EXPECT_EQ(Text(), "Replaced");
   EXPECT_FALSE(notes->GetTextView().CanUndo());
   EXPECT_FALSE(notes->IsSavePending());
}

TEST_F(ZeliNotes, AFailedOrCancelledSaveEndsTheEditAndOnlyAFailureIsShown)
{
   struct Case {
      int code;
      const char *hostText;
      const char *said;   // nullptr: nothing shown
   } cases[] = {
      {-6, "the host refused", "Error saving virtual machine notes: the host refused."},
      // Refused as based on a configuration changed since (the file edited by another program).
      {-20, "Stale data", "Error saving virtual machine notes: the state of the virtual machine has changed. In order "
                          "to ensure consistency, the new notes will not be saved."},
      {-48, "Operation cancelled", nullptr},
   };
   NewNotes(ui::Notes::kSaveDelayMs);
   // The VM reports to the console's dialog manager while it is in no tab.
   peers::RecordingDlgMgr &dlgs = hosttest::TheConsole().dlgs;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.code);
      size_t before = dlgs.Count();
      server->ScriptCommands(V1("cmd/"), peers::Script().Error(c.code, c.hostText));
      Type("x");
      FocusOut();
      ASSERT_TRUE(PumpUntil([&] { return !notes->IsSavePending(); }));
      EXPECT_FALSE(Busy());
      EXPECT_TRUE(notes->GetTextView().get_editable());
      ASSERT_EQ(dlgs.Count() - before, c.said != nullptr ? 1u : 0u);
      if (c.said != nullptr) {
         EXPECT_EQ(dlgs.TextOf(before), c.said);
      }
   }
   // The unsaved text stays in the view.
   EXPECT_EQ(Text(), "xxx");
}

TEST_F(ZeliNotes, TextTypedWhileASaveRunsIsKeptAndGoesInTheNextSave)
{
   NewNotes(20);
   HoldNextSave();
   Type("Rack 4");
   FocusOut();
   ASSERT_TRUE(PumpUntil([&] { return Saves().size() == 1u; }));
   EXPECT_TRUE(notes->IsSaving());
   EXPECT_TRUE(notes->GetTextView().get_editable()) << "typing goes on while the host is asked";
   Type(", slot 2");
   ASSERT_TRUE(PumpUntil([&] { return !notes->IsSaveScheduled(); }));
   // Another's change while the save runs leaves what was typed.
   ServerSet(V1("ryx/cfgState/val/annotation"), "Theirs");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(Text(), "Rack 4, slot 2");
   EXPECT_EQ(Saves().size(), 1u) << "one save at a time";
   EXPECT_TRUE(Busy());
   EXPECT_TRUE(notes->HasUnconfirmed());

   // The host applies the first; the rest goes in the next, on the configuration it made.
   size_t shown = hosttest::TheConsole().dlgs.Count();
   Release(0);
   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves(), (std::vector<std::string>{"Rack 4", "Rack 4, slot 2"}));
   EXPECT_TRUE(PumpUntil([&] { return Read(V1("ryx/cfgState/val/annotation/")) == "Rack 4, slot 2"; }));
   EXPECT_EQ(Text(), "Rack 4, slot 2");
   EXPECT_FALSE(Busy());
   EXPECT_FALSE(notes->HasUnconfirmed());
   EXPECT_EQ(hosttest::TheConsole().dlgs.Count(), shown) << "no failure";
}

/* The wait for the host's answer to a save at its smallest, one second, while it lives. */
struct ShortSaveWait {
   explicit ShortSaveWait(int32_t seconds = 1)
   {
      zelitest::UseBuildPixmaps();   // the preferences, live
      Preference_SetLong(seconds, ui::VMNotes::kSaveWaitPref);
   }
   ~ShortSaveWait() { Preference_SetLong(ui::VMNotes::kSaveWaitDefault, ui::VMNotes::kSaveWaitPref); }
};

TEST_F(ZeliNotes, ASaveTheHostLeavesUnansweredIsSaidWithItsTextAndStaysUnconfirmed)
{
   ShortSaveWait wait;
   NewNotes(20);
   peers::RecordingDlgMgr &dlgs = hosttest::TheConsole().dlgs;
   size_t before = dlgs.Count();
   HoldNextSave();
   Type("Do not reboot: 50% done");
   FocusOut();
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > before; }));
   EXPECT_EQ(dlgs.TextOf(before),
             "Error saving virtual machine notes: The host host1 did not answer within 1 second.\n\n"
             "The notes typed for Mail may not have been saved:\nDo not reboot: 50% done");
   EXPECT_FALSE(notes->IsSavePending());
   EXPECT_FALSE(Busy()) << "the edit ends: the tab can go";
   EXPECT_TRUE(notes->HasUnconfirmed());
   EXPECT_EQ(Text(), "Do not reboot: 50% done");
   Glib::ustring left;
   bool scheduled = true;
   EXPECT_TRUE(notes->TakeUnsaved(&left, &scheduled));
   EXPECT_FALSE(scheduled) << "it may have reached the host";
   EXPECT_EQ(left, "Do not reboot: 50% done");

   // The late answer changes nothing; the next change saves the whole text again.
   Release(0);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(dlgs.Count(), before + 1);
   Type("!");
   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves().back(), "Do not reboot: 50% done!");
   EXPECT_FALSE(notes->HasUnconfirmed());
}

/* A wait set below its range is its smallest, one second, not the default minute. */
TEST_F(ZeliNotes, ASaveWaitSetBelowOneSecondIsOneSecond)
{
   NewNotes(20);
   peers::RecordingDlgMgr &dlgs = hosttest::TheConsole().dlgs;
   size_t save = 0;
   for (int32_t seconds : {0, -30}) {
      ShortSaveWait wait(seconds);
      size_t before = dlgs.Count();
      HoldNextSave();
      Type("x");
      FocusOut();
      ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > before; })) << seconds;
      EXPECT_NE(dlgs.TextOf(before).find("did not answer within 1 second."), std::string::npos)
         << seconds << ": " << dlgs.TextOf(before);
      Release(save++);
   }
}

/* The message of a save left unanswered gives all that was typed, not the save's part alone. */
TEST_F(ZeliNotes, AnUnansweredSaveIsSaidWithAllTheTextTypedSinceIt)
{
   for (bool viewGoes : {false, true}) {
      SCOPED_TRACE(viewGoes ? "the view gone meanwhile" : "the view there");
      ShortSaveWait wait;
      NewNotes(20);
      std::string start = Text();   // what the first round left saved
      peers::RecordingDlgMgr &dlgs = hosttest::TheConsole().dlgs;
      size_t before = dlgs.Count();
      size_t saves = Saves().size();
      HoldNextSave();
      Type("Rack 4");
      FocusOut();
      ASSERT_TRUE(PumpUntil([&] { return Saves().size() == saves + 1; }));
      Type(", slot 2");
      FocusOut();
      if (viewGoes) {
         delete notes;
         notes = nullptr;
      }
      ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > before; }));
      EXPECT_EQ(dlgs.TextOf(before),
                "Error saving virtual machine notes: The host host1 did not answer within 1 second.\n\n"
                "The notes typed for Mail may not have been saved:\n" + start + "Rack 4, slot 2");
      Release(saves);
      ASSERT_TRUE(PumpUntil([&] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
      delete notes;
      notes = nullptr;
      ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
   }
}

TEST_F(ZeliNotes, TheViewGoingWhileASaveRunsSendsWhatWasTypedAfterIt)
{
   NewNotes(ui::Notes::kSaveDelayMs);
   HoldNextSave();
   Type("First");
   FocusOut();
   ASSERT_TRUE(PumpUntil([&] { return Saves().size() == 1u; }));
   Type(" and last");
   delete notes;
   notes = nullptr;
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(Saves().size(), 1u) << "the running save first";
   EXPECT_TRUE(Busy());
   Release(0);
   ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
   EXPECT_EQ(Saves(), (std::vector<std::string>{"First", "First and last"}));
   EXPECT_EQ(Read(V1("ryx/cfgState/val/annotation/")), "First and last");
}

TEST_F(ZeliNotes, TheViewGoingSavesItsTextAndARunningSaveStillEndsTheEdit)
{
   NewNotes(ui::Notes::kSaveDelayMs);
   Type("Written just before the tab closed");
   ASSERT_TRUE(notes->IsSaveScheduled());
   delete notes;
   notes = nullptr;
   EXPECT_TRUE(Busy()) << "the save is still running";
   ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
   EXPECT_EQ(Saves(), std::vector<std::string>{"Written just before the tab closed"});
   EXPECT_EQ(Read(V1("ryx/cfgState/val/annotation/")), "Written just before the tab closed");
}

TEST_F(ZeliNotes, ASaveThatFailsAsTheTabClosesIsSaidInTheMainWindowWithItsText)
{
   NewNotes(ui::Notes::kSaveDelayMs);
   peers::RecordingDlgMgr &console = hosttest::TheConsole().dlgs;
   // The VM's tab, whose dialogs go with it.
   peers::RecordingDlgMgr tab;
   cui::DlgMgr *was = vm->GetDlgMgr();
   vm->SetDlgMgr(&tab);
   size_t before = console.Count();
   server->ScriptCommands(V1("cmd/"), peers::Script().Error(-1, "the folder is read-only"));
   Type("Rack 4, slot 2");
   delete notes;
   notes = nullptr;
   ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
   vm->SetDlgMgr(was);
   EXPECT_EQ(tab.Count(), 0u);
   ASSERT_EQ(console.Count(), before + 1);
   EXPECT_EQ(console.TextOf(before), "Error saving virtual machine notes: the folder is read-only.\n\n"
                                     "The notes typed for Mail were not saved:\nRack 4, slot 2");
}

TEST_F(ZeliNotes, ASaveRunningAsTheTabGivesItsVMBackKeepsTheVMUntilItsAnswer)
{
   NewNotes(ui::Notes::kSaveDelayMs);
   peers::RecordingDlgMgr &console = hosttest::TheConsole().dlgs;
   size_t before = console.Count();
   // The host's own sentence, with its full stop.
   server->ScriptCommands(V1("cmd/"), peers::Script().Error(-1, "The configuration file /vms/mail.ryx was not found."));
   Type("Rack 4, slot 2");
   // A tab's close: its notes first, then the VM given back, then the view destroyed.
   notes->Close(true);
   EXPECT_EQ(Mgr().GetUseCount(vm), 2u) << "the running save holds a use of the VM";
   cuitest::OpLog closed;
   Mgr().CloseVM(vm, closed.Done(), closed.Slot());
   delete notes;
   notes = nullptr;
   ASSERT_TRUE(PumpUntil([&] { return Mgr().FindVM(vmtest::kVM1) == nullptr; }))
      << "the VM goes back once the save has its answer";
   vm = nullptr;   // gone with its last use
   ASSERT_EQ(console.Count(), before + 1);
   EXPECT_EQ(console.TextOf(before),
             "Error saving virtual machine notes: The configuration file /vms/mail.ryx was not found.\n\n"
             "The notes typed for Mail were not saved:\nRack 4, slot 2");
}

TEST_F(ZeliNotes, TextASaveLeftUnsavedBeforeTheTabClosesIsSaidInTheMainWindow)
{
   struct Case {
      const char *what;
      peers::Script script;
      bool tell;          // false: a quit that asked about the notes first
      const char *said;   // in the main window at the close; nullptr: nothing
   } cases[] = {
      {"failed", peers::Script().Error(-1, "The configuration file /vms/mail.ryx was not found."), true,
       "Error saving virtual machine notes: The configuration file /vms/mail.ryx was not found.\n\n"
       "The notes typed for Mail were not saved:\nRack 4"},
      {"failed, at a quit", peers::Script().Error(-1, "The configuration file /vms/mail.ryx was not found."), false,
       nullptr},
      {"confirmed", peers::Script().SetCfgState(), true, nullptr},
   };
   peers::RecordingDlgMgr &console = hosttest::TheConsole().dlgs;
   for (Case &c : cases) {
      SCOPED_TRACE(c.what);
      // The tab's own dialogs, which go with it.
      peers::RecordingDlgMgr tab;
      vm->SetDlgMgr(&tab);
      NewNotes(ui::Notes::kSaveDelayMs);
      server->ScriptCommands(V1("cmd/"), c.script);
      Type("Rack 4");
      FocusOut();
      ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
      EXPECT_FALSE(Busy()) << "the close goes ahead";
      size_t before = console.Count();
      notes->Close(c.tell);
      delete notes;
      notes = nullptr;
      vm->SetDlgMgr(cui::GetVMMgr()->GetDlgMgr());
      if (c.said == nullptr) {
         EXPECT_EQ(console.Count(), before);
      } else {
         ASSERT_EQ(console.Count(), before + 1);
         EXPECT_EQ(console.TextOf(before), c.said);
      }
   }
}

TEST_F(ZeliNotes, EmptyNotesShowAHintThatIsNeverSaved)
{
   NewNotes(20);
   EXPECT_EQ(Text(), "");
   EXPECT_EQ(notes->GetHint(), "Type here to enter notes for this virtual machine.");
   EXPECT_FALSE(notes->IsSavePending());
   uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-notes-hint");

   Type("Mine");
   ASSERT_TRUE(PumpUntil([&] { return SaveOver(); }));
   EXPECT_EQ(Saves(), std::vector<std::string>{"Mine"});
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "zeli-notes-text");
}

/* A notes view whose model cannot be read. */
struct UnreadableNotes : ui::Notes {
   std::vector<std::string> saved;
   bool fail = false;

   UnreadableNotes() { Refresh(); }
   ~UnreadableNotes() override { Flush(); }
   void SaveText(const Glib::ustring &text) override
   {
      saved.push_back(text);
      OnSaveDone();
   }
   Glib::ustring GetText() override
   {
      if (fail) {
         throw cui::Error("the notes went");
      }
      return "From the model";
   }
   using ui::Notes::Flush;
};

TEST_F(ZeliNotes, NotesThatCannotBeReadLeaveTheBuffer)
{
   UnreadableNotes n;
   EXPECT_EQ(n.GetTextView().get_buffer()->get_text(), "From the model");
   n.GetTextView().get_buffer()->set_text("Edited");
   n.Flush();
   n.fail = true;
   n.Refresh();
   EXPECT_EQ(n.GetTextView().get_buffer()->get_text(), "Edited");
   EXPECT_EQ(log.Count("Notes: the notes cannot be read: the notes went"), 1);
   EXPECT_EQ(n.saved, std::vector<std::string>{"Edited"});
}

} // namespace
