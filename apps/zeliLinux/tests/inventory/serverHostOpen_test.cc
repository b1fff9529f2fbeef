/*
 * The open road of a server host against the scripted server: the
 * open-on-server dialog (its choices, its one browser, the capability
 * that allows browsing), the host's one open dialog, registering a browsed
 * file and opening it, the error of a path holding '%', the chooser a
 * local or remote connection gets, and the inventory's letter case.
 */
#include <sys/stat.h>

#include <fstream>

#include "zeliLinux/tests/inventory/serverHostTest.h"
#include "cui/vmMgr.h"
#include "lui/dlgFileBrowser.h"

namespace {

using hosttest::TheConsole;
using zelitest::ServerDlgWorld;

// The array that takes the host's commands for its inventory. Tests script the answer to
// "register" on it.
const char kVmsCmdArray[] = "/host2/#1/vms/cmd/";

// A test gets its dialog in one of two ways: MakeDialog builds one on its own, or the host shows
// its own and the test stores GetOpenDlg() in dlg and calls Watch. After Watch, dlg turns null
// when the dialog is destroyed, which is how tests see it end.
struct OpenWorld : ServerDlgWorld {
   ui::ServerHostOpenDlg *dlg = nullptr;
   std::vector<std::string> vmChosen, fileChosen;

   // GoogleTest runs the constructor before SetUp, so the count is in place by the time the base
   // fixture sets up its world.
   OpenWorld() { vms = 3; }

   /* The dialog on its own, its signals recorded. */
   void MakeDialog()
   {
      // The signals are connected before the dialog is handed to dlgs, so nothing it emits from
      // then on is missed.
      dlg = new ui::ServerHostOpenDlg(*host);
      Watch();
      dlgs->Add(dlg);
   }
   // To be called once for each dialog: a second call would record every chosen path twice.
   void Watch()
   {
      dlg->destroyed.connect([this] { dlg = nullptr; });
      dlg->vmChosen.connect([this](std::string p) { vmChosen.push_back(p); });
      dlg->fileChosen.connect([this](std::string p) { fileChosen.push_back(p); });
   }

   GtkWidget *Find(const char *name) { return uitest::FindByName(GTK_WIDGET(dlg->Gtk::Window::gobj()), name); }
   // The macro takes the ancestors into account, so a widget inside an insensitive container
   // counts as insensitive too.
   bool Sensitive(const char *name) { return GTK_WIDGET_IS_SENSITIVE(Find(name)); }
   void Click(const char *name) { gtk_button_clicked(GTK_BUTTON(Find(name))); }
   // Null both when no browser is open and when the open one is not the server's kind, so a
   // non-null result also proves which kind it is.
   ui::ServerHostFileDlg *Browser() { return dynamic_cast<ui::ServerHostFileDlg *>(dlg->GetBrowser()); }

   /* Browse, a path typed into the server browser, OK. */
   void ChooseFile(const std::string &path)
   {
      // The caller needs an open dialog whose Browse button is enabled. An ASSERT that fails in
      // here ends only this helper, not the test.
      Click("serverOpenBrowse");
      ui::ServerHostFileDlg *b = Browser();
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(Settle([&] { return !b->IsBusy(); }));
      GtkWidget *w = GTK_WIDGET(b->Gtk::Window::gobj());
      gtk_entry_set_text(GTK_ENTRY(uitest::FindByName(w, "serverFileSelection")), path.c_str());
      // b and w are not touched after this click, since an accepted choice ends the browser.
      gtk_button_clicked(GTK_BUTTON(uitest::FindByName(w, "serverFileOK")));
   }

   /* Gives back one use of a VM and waits for the end of the close. */
   void Close(cui::VM *vm)
   {
      // The close ends later, through the two slots, so the log has to live until Settle has seen
      // one of them called.
      cuitest::OpLog closed;
      cui::GetVMMgr()->CloseVM(vm, closed.Done(), closed.Slot());
      ASSERT_TRUE(Settle([&] { return closed.Over(); }));
   }
};

TEST_F(OpenWorld, OkEmitsTheSelectedRowsTopToBottomThenTheDialogGoes)
{
   Connect(false);
   MakeDialog();
   EXPECT_EQ(dlg->get_title(), "Open a Virtual Machine on host1");
   EXPECT_FALSE(Sensitive("serverOpenOK")) << "nothing selected";
   ASSERT_NE(dlg->get_focus(), nullptr);
   EXPECT_EQ(GTK_WIDGET(dlg->get_focus()->gobj()), Find("serverOpenList"));
   GtkTreeSelection *sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(Find("serverOpenList")));
   gtk_tree_selection_select_all(sel);
   EXPECT_TRUE(Sensitive("serverOpenOK"));
   gtk_tree_selection_unselect_all(sel);
   EXPECT_FALSE(Sensitive("serverOpenOK"));
   gtk_tree_selection_select_all(sel);
   Click("serverOpenOK");
   // The expected order is that of the rows, from top to bottom.
   EXPECT_EQ(vmChosen, (std::vector<std::string>{"/vm/#1/", "/vm/#2/", "/vm/#3/"}));
   EXPECT_TRUE(fileChosen.empty());
   // Checked without pumping: the dialog is already destroyed when the click returns.
   EXPECT_EQ(dlg, nullptr);
}

TEST_F(OpenWorld, EscapeEndsTheDialogWithNothingChosenAndAnActivationWithoutSelectionIsIgnored)
{
   Connect(false);
   MakeDialog();
   GtkTreeView *list = GTK_TREE_VIEW(Find("serverOpenList"));
   GtkTreePath *first = gtk_tree_path_new_first();
   // The signal is sent by hand with a valid row while the selection is still empty. The dialog
   // must go by the selection and not by the row in the signal, so it stays open.
   gtk_tree_view_row_activated(list, first, gtk_tree_view_get_column(list, 0));
   ASSERT_NE(dlg, nullptr) << "no row selected: nothing to press OK for";
   gtk_tree_selection_select_path(gtk_tree_view_get_selection(list), first);
   gtk_tree_view_row_activated(list, first, gtk_tree_view_get_column(list, 0));
   // The path belongs to the test and not to the list, so it can be freed after the dialog has
   // gone.
   gtk_tree_path_free(first);
   EXPECT_EQ(vmChosen, std::vector<std::string>{"/vm/#1/"}) << "a double click is OK";
   EXPECT_EQ(dlg, nullptr);

   MakeDialog();
   dlgtest::SendEscapeNow(*dlg);
   ASSERT_TRUE(Settle([&] { return dlg == nullptr; }));
   // vmChosen is not cleared between the two dialogs, so the one entry is still that of the double
   // click and Escape has added none.
   EXPECT_EQ(vmChosen.size(), 1u);
   EXPECT_TRUE(fileChosen.empty());
}

TEST_F(OpenWorld, OneBrowserAtATimeACancelledOneReenablesTheListAndAChosenFileEndsTheDialog)
{
   Connect(true);
   MakeDialog();
   Click("serverOpenBrowse");
   // Kept so that the second click can be shown to leave the same browser in place instead of
   // opening another.
   cui::DlgFileBrowser *first = dlg->GetBrowser();
   ASSERT_NE(Browser(), nullptr) << "a remote server's files are browsed on the server";
   EXPECT_FALSE(Sensitive("serverOpenList"));
   EXPECT_FALSE(Sensitive("serverOpenOK"));
   Click("serverOpenBrowse");
   EXPECT_EQ(dlg->GetBrowser(), first);
   EXPECT_EQ(dlg->GetDlgCount(), 1);

   ASSERT_TRUE(Settle([&] { return !Browser()->IsBusy(); }));
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*Browser(), "Cancel")));
   EXPECT_EQ(dlg->GetBrowser(), nullptr);
   EXPECT_EQ(dlg->GetDlgCount(), 0);
   EXPECT_TRUE(Sensitive("serverOpenList"));
   EXPECT_FALSE(Sensitive("serverOpenOK")) << "still nothing selected";

   // All the machines are selected on purpose: a file chosen in the browser must win, and vmChosen
   // has to stay empty in spite of them.
   gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(Find("serverOpenList"))));
   ChooseFile("/srv/vms/new/./new.ryx");
   ASSERT_TRUE(Settle([&] { return !fileChosen.empty(); })) << "a file the host does not list is the server's to judge";
   EXPECT_EQ(fileChosen, std::vector<std::string>{"/srv/vms/new/new.ryx"});
   EXPECT_TRUE(vmChosen.empty());
   // Unlike OK in the dialog itself, this end comes later, so the test has to wait for it.
   ASSERT_TRUE(Settle([&] { return dlg == nullptr; })) << "the dialog goes once the browser has answered";
   EXPECT_EQ(fileChosen.size(), 1u);
}

/* As the device pages refuse one: a folder's name is asked of the host, and a folder is refused over the browser. */
TEST_F(OpenWorld, AFolderFromTheBrowserIsRefusedOverItAndTheBrowserStays)
{
   ASSERT_EQ(mkdir((dir / "guests").c_str(), 0700), 0);
   std::ofstream(dir / "web.ryx") << "x";
   const struct {
      std::string path;
      bool folder;
   } cases[] = {
      {dir / "guests", true},
      {dir / "guests/", true},
      {"/", true},
      {dir / "web.ryx", false},
      {dir / "guest", false},   // the listing's filter finds "guests" too: only that very name counts
   };
   Connect(true);
   // Each case gets a fresh dialog, because the previous one has ended by then, either through its
   // file or through Cancel.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      fileChosen.clear();
      MakeDialog();
      ChooseFile(c.path);
      // The message and the signal carry the path without its final slash, so "/x/guests/" is
      // expected as "/x/guests". The root is one character long and keeps its slash.
      std::string normal = c.path.size() > 1 && c.path.back() == '/' ? c.path.substr(0, c.path.size() - 1) : c.path;
      if (!c.folder) {
         ASSERT_TRUE(Settle([&] { return dlg == nullptr; }));
         EXPECT_EQ(fileChosen, std::vector<std::string>{normal});
         continue;
      }
      std::string text = "\"" + normal + "\" is a folder. Please choose a virtual machine configuration file.";
      GtkWidget *box = nullptr;
      // The assignment inside the lambda is meant: it stores the window found and ends the wait as
      // soon as that is not null.
      ASSERT_TRUE(Settle([&] { return (box = zelitest::WindowWithLabel([&](const std::string &l) { return l == text; })); }));
      ASSERT_NE(Browser(), nullptr);
      GtkWidget *browser = GTK_WIDGET(Browser()->Gtk::Window::gobj());
      // The message must belong to the browser and not to the open dialog behind it, so that it
      // appears over the window where the choice was made.
      EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(box))), browser);
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(browser)) << "the browser takes another choice";
      EXPECT_TRUE(fileChosen.empty());
      EXPECT_NE(dlg, nullptr);
      gtk_button_clicked(GTK_BUTTON(dlgtest::FindButtonIn(box, "OK")));
      gtk_button_clicked(GTK_BUTTON(Find("serverOpenCancel")));
      ASSERT_TRUE(Settle([&] { return dlg == nullptr; }));
      EXPECT_TRUE(fileChosen.empty());
   }
   // The dialog only reports a file. Registering is the host's part, and these dialogs were made
   // without the host's ShowOpenDlg, so no "register" may have been sent, even for the accepted
   // files.
   for (const peers::SeenOp &op : server->Seen()) {
      EXPECT_NE(op.op, "register");
   }
}

TEST_F(OpenWorld, WithoutTheRegisterCapabilityAWarningNamesTheProductAndBrowseIsOff)
{
   // Set before Connect, so the dialog finds the capability already off when it is built.
   server->Set("/host2/#1/remoteCaps/registerVM/", "0");
   Connect(true);
   MakeDialog();
   EXPECT_FALSE(Sensitive("serverOpenBrowse"));
   std::string text;
   // The warning is a container, so its label is looked up among its descendants.
   uitest::ForEachWidget(Find("serverOpenWarning"), [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         text = gtk_label_get_text(GTK_LABEL(w));
      }
   });
   EXPECT_EQ(text, "A Qarsen Desktop 2.0.1 host does not allow opening a virtual machine from the file system remotely.");
}

TEST_F(OpenWorld, AnEmptyInventoryPutsTheFocusOnBrowse)
{
   // The names match the three machines that the fixture's constructor asks for; with all of them
   // gone the list has nothing to focus.
   for (const char *n : {"1", "2", "3"}) {
      server->Unset(std::string("/host2/#1/vms/registeredvms/#") + n + "/");
   }
   Connect(true);
   MakeDialog();
   ASSERT_NE(dlg->get_focus(), nullptr);
   EXPECT_EQ(GTK_WIDGET(dlg->get_focus()->gobj()), Find("serverOpenBrowse"));
}

TEST_F(OpenWorld, TheHostKeepsOneOpenDialogAndItsOpenActionShowsIt)
{
   Connect(true);
   Glib::RefPtr<Gtk::Action> open = host->GetActionGroup()->get_action("OpenAction");
   EXPECT_TRUE(open->is_sensitive());
   open->activate();
   // Watch is not called here, so dlg is not reset when the dialog closes and must not be used
   // after the Cancel click.
   dlg = host->GetOpenDlg();
   ASSERT_NE(dlg, nullptr);
   host->ShowOpenDlg();
   EXPECT_EQ(host->GetOpenDlg(), dlg);
   EXPECT_EQ(dlgs->GetDlgCount(), 1);
   gtk_button_clicked(GTK_BUTTON(dlgtest::FindButton(*dlg, "Cancel")));
   EXPECT_EQ(host->GetOpenDlg(), nullptr);
   EXPECT_EQ(dlgs->GetDlgCount(), 0);
}

TEST_F(OpenWorld, ABrowsedFileIsRegisteredThenOpened)
{
   // Only the registration goes. The machine's own entry under vms/list stays, so registering
   // again needs no more than the reference to it.
   server->Unset("/host2/#1/vms/registeredvms/#3/");
   Connect(true);
   peers::Script reg;
   // As the server registers: the inventory has the VM before the command is done.
   reg.decide = [this](const peers::SeenOp &) {
      // The reference has to be there before Done is returned. A command that is done while the
      // machine is not listed ends in the "not in the inventory" error of the next test.
      server->Set("/host2/#1/vms/registeredvms/#3/", "/host2/#1/vms/list/#3/");
      return peers::Script().Done();
   };
   // In place before the dialog opens, since the choice of a file is what makes the host send the
   // command.
   server->ScriptCommands(kVmsCmdArray, reg);
   cui::VM *opened = nullptr;
   ui::OpenOptions options;
   host->vmOpened.connect([&](cui::VM *vm, bool, const ui::OpenOptions &o) {
      opened = vm;
      options = o;
   });
   host->ShowOpenDlg();
   dlg = host->GetOpenDlg();
   Watch();
   ChooseFile("/vms/vm3/vm3.ryx");
   // Waiting for an error as well ends a failed open at once, and the next line can then print its
   // text instead of a bare timeout.
   ASSERT_TRUE(Settle([&] { return opened != nullptr || !dlgs->errors.empty(); }));
   ASSERT_TRUE(dlgs->errors.empty()) << dlgs->errors[0];
   EXPECT_EQ(server->Seen().back().op, "register");
   EXPECT_EQ(opened->GetPath(), "/vm/#3/");
   EXPECT_TRUE(options.pin);
   EXPECT_TRUE(options.show);
   EXPECT_FALSE(options.replaceUnpinned);
   EXPECT_FALSE(options.powerOn);
   EXPECT_TRUE(Settle([&] { return host->GetOpenDlg() == nullptr; }));
   Close(opened);
}

TEST_F(OpenWorld, APercentInABrowsedPathIsShownLiterally)
{
   Connect(true);
   server->ScriptCommands(kVmsCmdArray, peers::Script().Done());   // registered, yet not listed
   host->ShowOpenDlg();
   dlg = host->GetOpenDlg();
   Watch();
   // Used as a format, the text would change: "%%" would shrink to "%", while "%s" and "%d" would
   // ask for arguments. The message holds the path twice, because the inner error quotes it again,
   // and both must come out unchanged.
   const std::string path = "/vms/100%s %d%%n.ryx";
   ChooseFile(path);
   ASSERT_TRUE(Settle([&] { return !dlgs->errors.empty(); }));
   EXPECT_EQ(dlgs->errors, std::vector<std::string>{"Error opening virtual machine \"" + path +
                                                    "\": Virtual machine \"" + path + "\" is not in the inventory."});
}

TEST_F(OpenWorld, ALocalConnectionGetsTheLocalChooserARemoteOneTheServerBrowser)
{
   for (bool remote : {false, true}) {
      Connect(remote);
      cui::DlgFileBrowser *b =
         host->NewFileBrowser("Pick", "/tmp", "", {cui::filter::VMs}, 0, Gtk::FILE_CHOOSER_ACTION_OPEN);
      // The two casts check both sides: a local connection must give the local chooser and not the
      // server browser, a remote one the reverse.
      EXPECT_EQ(dynamic_cast<lui::DlgFileBrowser *>(b) != nullptr, !remote) << remote;
      ui::ServerHostFileDlg *server = dynamic_cast<ui::ServerHostFileDlg *>(b);
      EXPECT_EQ(server != nullptr, remote);
      if (server != nullptr) {
         EXPECT_EQ(server->get_title(), "Pick");
      }
      // The browser was not added to any dialog manager, so the test deletes it itself, and does
      // so before the link closes.
      delete dynamic_cast<lui::ManageableDlg *>(b);
      CloseLink();
   }
}

TEST_F(OpenWorld, TheInventoryIgnoresLetterCaseOnlyOnAWindowsHost)
{
   const struct {
      const char *os;
      const char *stored;
      bool found;
   } cases[] = {
      {"linux", "/vms/vm1/vm1.ryx", false},
      {"win32", "C:\\VMs\\vm1\\vm1.ryx", true},
   };
   // Both values are set anew before each Connect, so that the host starts with the right system
   // and stored path.
   for (const auto &c : cases) {
      server->Set("/host2/#1/info/os/type/", c.os);
      server->Set("/host2/#1/vms/list/#1/cfgPath/", c.stored);
      Connect(true);
      std::string asked = c.stored;
      for (char &ch : asked) {
         // toupper is defined only for unsigned char values and EOF, hence the inner cast.
         // "/vms/vm1/vm1.ryx" is asked for as "/VMS/VM1/VM1.RYX", which a Linux host must not
         // match and whose error quotes the text as asked.
         ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      }
      cuitest::ErrorLog error;
      cui::VM *vm = nullptr;
      host->OpenVM(asked, "", error.Slot(), [&](cui::VM *v, bool) { vm = v; }, ui::Host::TeamSlot(),
                   ui::OpenOptions());
      // The wait ends on either outcome, so a wrong one shows up in the checks below and not as a
      // timeout.
      ASSERT_TRUE(Settle([&] { return vm != nullptr || error.calls > 0; })) << c.os;
      if (c.found) {
         EXPECT_EQ(error.calls, 0) << error.text;
         ASSERT_NE(vm, nullptr);
         EXPECT_EQ(vm->GetPath(), "/vm/#1/");
         Close(vm);
      } else {
         EXPECT_EQ(error.text, "Virtual machine \"" + asked + "\" is not in the inventory");
      }
      CloseLink();
   }
}

TEST_F(OpenWorld, ScreenshotOfTheOpenDialogWithTheServerBrowser)
{
   mkdir((dir / "Mail Server").c_str(), 0700);
   mkdir((dir / "Build Farm").c_str(), 0700);
   std::ofstream(dir / "notes.txt") << "x";
   std::ofstream(dir / "server.ryx") << "x";
   Connect(true);
   host->ShowOpenDlg();
   dlg = host->GetOpenDlg();
   Watch();
   Click("serverOpenBrowse");
   ui::ServerHostFileDlg *b = Browser();
   ASSERT_NE(b, nullptr);
   ASSERT_TRUE(Settle([&] { return !b->IsBusy(); }));
   GtkWidget *bw = GTK_WIDGET(b->Gtk::Window::gobj());
   // Up to the root, then down to the test's directory a row at a time, as the user goes.
   GtkComboBox *levels = GTK_COMBO_BOX(uitest::FindByName(bw, "serverFileHierarchy"));
   // Setting the level that is already active would emit no change and start no listing, so the
   // step is taken only from another level.
   if (gtk_combo_box_get_active(levels) != 0) {
      gtk_combo_box_set_active(levels, 0);
      ASSERT_TRUE(Settle([&] { return !b->IsBusy(); }));
   }
   ASSERT_EQ(b->GetCurrentDir(), "/");
   GtkTreeView *dirs = GTK_TREE_VIEW(uitest::FindByName(bw, "serverFileDirs"));
   // Takes one path component per round. For "/tmp/x" the first covers 1 to 4 and opens "tmp"; the
   // second finds no further slash, ends at 6 and opens "x"; then from is 7 and the loop stops.
   for (size_t from = 1; from < dir.path.size();) {
      size_t end = dir.path.find('/', from);
      end = end == std::string::npos ? dir.path.size() : end;
      // Read again in every round, because each navigation replaces the rows and with them the
      // index of the next directory.
      std::vector<std::string> rows = zelitest::ColumnTexts(GTK_WIDGET(dirs), 1);
      auto row = std::find(rows.begin(), rows.end(), dir.path.substr(from, end - from));
      ASSERT_NE(row, rows.end()) << dir.path.substr(from, end - from);
      GtkTreePath *p = gtk_tree_path_new_from_indices(static_cast<int>(row - rows.begin()), -1);
      gtk_tree_view_row_activated(dirs, p, gtk_tree_view_get_column(dirs, 0));
      gtk_tree_path_free(p);
      ASSERT_TRUE(Settle([&] { return !b->IsBusy(); }));
      from = end + 1;
   }
   ASSERT_EQ(b->GetCurrentDir(), dir.path);
   // A window has to be mapped before there is anything to draw, so both are waited for ahead of
   // the screenshots.
   ASSERT_TRUE(uitest::PumpUntil([&] { return GTK_WIDGET_MAPPED(bw) && dlg->is_mapped(); }));
   uitest::Drain();
   int w = 0, h = 0;
   dlg->get_default_size(w, h);
   EXPECT_EQ(std::make_pair(w, h), std::make_pair(500, 300));
   b->get_default_size(w, h);
   EXPECT_EQ(std::make_pair(w, h), std::make_pair(430, 350));
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "serverHostOpenDlg");
   uitest::Screenshot(bw, "serverHostFileDlg");
}

} // namespace
