/*
 * The new-object wizard model on a scripted server's host: the location
 * that follows the name, the limits of the name and location page, each
 * failure of the check on Next and the host's writable-path and status
 * answers, free-name proposals from names holding '%', and replies that
 * come after Cancel or after the wizard is gone.
 */
#include <memory>
#include <string>
#include <vector>

#include "newWizardTest.h"
#include "cui/wizard/new.h"

namespace {

using hosttest::TheConsole;
using newwizardtest::Completion;
using newwizardtest::NamedPage;

const char kNewHostFiles[] = "/host2/#1/util/file/cmd/";
const char kNewConsoleMode[] = "/appdata/Qarsen/zeli/mode/";

class NameWizard : public newwizardtest::Frame, public cui::wizard::New {
public:
   NamedPage namePage{"name"};
   NamedPage lastPage{"last"};

   NameWizard(cui::Host *h, bool encodedRule, const std::string &pathExists, const std::string &dirFailure)
      : New(h)
   {
      SetFileNaming(".ryx", dirFailure, pathExists);
      SetEncodedLengthRule(encodedRule);
      Init();
   }

protected:
   void CreatePages() override
   {
      namePage.SetNextPage(&lastPage);
      SetNameLocationPage(&namePage);
      Start({&namePage, &lastPage}, 0);
   }
};

struct NewWizardTest : hosttest::HostWorld {
   std::unique_ptr<cui::Host> host;
   std::string oldMode;

   void SetUp() override
   {
      HostWorld::SetUp();
      // The server's setting is the default folder in console mode.
      oldMode = Read(kNewConsoleMode);
      TheConsole().Set(kNewConsoleMode, "console");
      ServerSet("/host2/#1/settingsState/val/defaultVMPath", "/vms");
      host = NewHost();
   }

   void TearDown() override
   {
      host.reset();
      TheConsole().Set(kNewConsoleMode, oldMode);
      HostWorld::TearDown();
   }

   NameWizard *Make(bool encodedRule = true, const std::string &pathExists = "", const std::string &dirFailure = "")
   {
      return new NameWizard(host.get(), encodedRule, pathExists, dirFailure);
   }

   /* The check of Next, answered by the host's script when it asks. */
   Completion Check(NameWizard *w)
   {
      Completion c;
      w->namePage.RunValidator(c.Slot());
      EXPECT_TRUE(PumpUntil([&] { return c.calls > 0; }));
      EXPECT_EQ(c.calls, 1);
      return c;
   }

   size_t OpsNamed(const std::string &op)
   {
      size_t n = 0;
      for (const peers::SeenOp &s : server->Seen()) {
         n += s.op == op;
      }
      return n;
   }
};

TEST_F(NewWizardTest, TheLocationFollowsTheNameUntilTheUserEditsIt)
{
   std::unique_ptr<NameWizard> w(Make());
   int names = 0, locations = 0;
   w->nameChangedSignal.connect([&] { names++; });
   w->locationChangedSignal.connect([&] { locations++; });

   w->SetName("Web");
   w->SetName("Web");
   EXPECT_EQ(w->GetLocation(), "/vms/Web");
   EXPECT_EQ(w->GetCfgPath(), "/vms/Web/Web.ryx");
   EXPECT_EQ(names, 1);
   EXPECT_EQ(locations, 1);

   w->SetLocation("mine/sub");
   w->SetName("Mail");
   EXPECT_EQ(w->GetLocation(), "mine/sub");
   EXPECT_EQ(w->GetFullLocation(), "/vms/mine/sub");
   EXPECT_EQ(w->GetCfgPath(), "/vms/mine/sub/Mail.ryx");
   EXPECT_EQ(locations, 2);

   // A name the wizard sets moves even a location the user chose.
   w->SetName("Auto", false);
   EXPECT_EQ(w->GetLocation(), "/vms/Auto");
   w->SetName("Disk.ryx");
   EXPECT_EQ(w->GetCfgPath(), "/vms/Disk.ryx/Disk.ryx");
   EXPECT_EQ(names, 4);
}

/*
 * Next is off only for a blank name or location; a name or location that
 * does not fit leaves it on, and Next says what is wrong.
 */
TEST_F(NewWizardTest, NextOnTheNamePageNeedsANameAndLocationAndTellsWhatDoesNotFit)
{
   // Folders of 100 two-byte characters each, every one within a name's 255 bytes.
   std::string folder;
   for (int i = 0; i < 100; i++) {
      folder += "\xc3\xa9";
   }
   std::string wide20, wide21;
   for (int i = 0; i < 21; i++) {
      (i < 20 ? wide20 : wide21) += "/" + folder;
   }
   wide21 = wide20 + wide21;
   const std::string longName = "is too long: this console takes virtual machine names of at most 199 bytes, "
                                "as it names the virtual machine's files after them. Please shorten the name";
   // Each refusal names the limit passed, the host's or the console's own, and the length.
   const std::string longEncoded = "The chosen name and location make a file path of 242 characters once "
                                   "percent-encoded, more than the 241 this console allows for its own use of "
                                   "the path. Please shorten the name and/or location";
   const std::string longBytes = "The chosen name and location make a file path of 4229 bytes, more than the "
                                 "4096 a path may have on the host. Please shorten the name and/or location";
   struct {
      std::string name;
      std::string location;   // "" follows the name
      bool encodedRule;
      bool sensitive;
      std::string refusal;   // the end of Next's refusal, "" when the host is asked
   } cases[] = {
      {std::string(199, 'a'), "/v", false, true, ""},
      {std::string(200, 'a'), "/v", false, true, longName},
      {"   ", "", true, false, ""},
      {"Web", " \t", true, false, ""},
      // "/vms/" + name + "/" + name + ".ryx" encodes to 2 * n + 18 characters.
      {std::string(111, 'b'), "", true, true, ""},
      {std::string(112, 'b'), "", true, true, longEncoded},
      // The 4096 limit is in bytes: 4028 bytes fit, 4229 do not, in far fewer characters.
      {"Web", wide20, false, true, ""},
      {"Web", wide21, false, true, longBytes},
   };
   for (const auto &c : cases) {
      std::unique_ptr<NameWizard> w(Make(c.encodedRule));
      w->SetName(c.name);
      if (!c.location.empty()) {
         w->SetLocation(c.location);
      }
      const std::string what = std::to_string(c.name.size()) + " " + std::to_string(c.location.size());
      EXPECT_EQ(w->IsNameLocationValid(), c.sensitive) << what;
      EXPECT_EQ(w->namePage.CanGoForward(), c.sensitive) << what;
      if (!c.sensitive) {
         continue;
      }
      size_t asked = OpsNamed("getWritablePath");
      server->ScriptCommands(kNewHostFiles, peers::Script().Done(
                                               {{"writable/", "1"}, {"existingPath/", "/"}, {"remainingPath/", ""}}));
      Completion done = Check(w.get());
      EXPECT_EQ(done.ok, c.refusal.empty()) << what << ": " << done.text;
      EXPECT_TRUE(done.text.size() >= c.refusal.size() &&
                  done.text.compare(done.text.size() - c.refusal.size(), c.refusal.size(), c.refusal) == 0)
         << what << ": " << done.text;
      EXPECT_EQ(OpsNamed("getWritablePath"), asked + (c.refusal.empty() ? 1 : 0)) << what;
   }
}

TEST_F(NewWizardTest, NextRefusesBadNamesAndLongPathsBeforeAskingTheHost)
{
   const std::string set = "!#%^&*><:;'\"<>/?";
   struct {
      std::string name;
      std::string location;
      std::string text;
   } cases[] = {
      {"a/b", "", "Invalid character '/' in name. The characters " + set + " cannot be used"},
      // The set's order decides, not the name's.
      {"x?!", "", "Invalid character '!' in name. The characters " + set + " cannot be used"},
      {"50% done", "", "Invalid character '%' in name. The characters " + set + " cannot be used"},
      // The console's own limit, named with its size.
      {std::string(232, 'n'), "",
       "The name \"" + std::string(232, 'n') +
          "\" is too long: this console takes virtual machine names of at most 199 bytes, as it names the "
          "virtual machine's files after them. Please shorten the name"},
      {"Web", "/vms/" + std::string(256, 'd') + "/x",
       "The directory name \"" + std::string(256, 'd') +
          "\" is too long, and would result in an invalid file path for your system. Please shorten the "
          "directory name"},
      {std::string(150, 'n'), "",
       "The chosen name and location make a file path of 318 characters once percent-encoded, more than the "
       "241 this console allows for its own use of the path. Please shorten the name and/or location"},
   };
   for (const auto &c : cases) {
      std::unique_ptr<NameWizard> w(Make());
      w->SetName(c.name);
      if (!c.location.empty()) {
         w->SetLocation(c.location);
      }
      Completion done = Check(w.get());
      EXPECT_FALSE(done.ok) << c.name;
      EXPECT_EQ(done.text, c.text);
   }
   EXPECT_EQ(OpsNamed("getWritablePath"), 0u);

   // Through the wizard: the text inside its own message, and the user stays on the page.
   NameWizard *w = Make();
   w->SetName("a:b");
   EXPECT_EQ(NameWizard::Press(w, cui::wizard::Wizard::BUTTON_NEXT), cui::Dlg::STAY_OPEN);
   ASSERT_EQ(w->dialogs.Count(), 1u);
   EXPECT_EQ(w->dialogs.TextOf(0), "Unable to move to next page: Invalid character ':' in name. The characters " +
                                      set + " cannot be used.");
   EXPECT_EQ(w->GetCurrentPage(), &w->namePage);
   delete w;
}

TEST_F(NewWizardTest, NextRebuildsTheLocationThenAsksWhetherThePathIsWritable)
{
   struct {
      std::string location;
      std::string rebuilt;
      peers::Script answer;
      bool ok;
      std::string text;
   } cases[] = {
      {"/vms//a///b/", "/vms/a/b",
       peers::Script().Done({{"writable/", "1"}, {"existingPath/", "/vms"}, {"remainingPath/", "a/b/Web.ryx"}}),
       true, ""},
      {"//x", "/x",
       peers::Script().Done({{"writable/", "0"}, {"existingPath/", "/"}, {"remainingPath/", "x/Web.ryx"}}),
       false, "The path \"/\" cannot be written to. Please enter another path and try again"},
      {"in//vms", "in/vms",
       peers::Script().Done({{"writable/", "0"}, {"existingPath/", "/vms/in/vms/Web.ryx"}, {"remainingPath/", ""}}),
       false, "The path \"/vms/in/vms/Web.ryx\" already exists. Please enter another path and try again"},
      {"/srv/Web", "/srv/Web", peers::Script().Error(TARN_E_PERMISSION, "no look at /srv"), false,
       "no look at /srv"},
   };
   for (const auto &c : cases) {
      std::unique_ptr<NameWizard> w(Make());
      w->SetName("Web");
      w->SetLocation(c.location);
      server->ScriptCommands(kNewHostFiles, c.answer);
      Completion done = Check(w.get());
      EXPECT_EQ(w->GetLocation(), c.rebuilt);
      EXPECT_EQ(done.ok, c.ok) << c.location;
      EXPECT_EQ(done.text, c.text);
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.op, "getWritablePath");
      EXPECT_EQ(op.values.at("op/getWritablePath/in/path/"), w->GetCfgPath());
      // The rebuilt location counts as the user's: the name no longer moves it.
      w->SetName("Other");
      EXPECT_EQ(w->GetLocation(), c.rebuilt);
   }
}

TEST_F(NewWizardTest, OnAServerAnExistingLocationIsRefused)
{
   ServerSet("/host2/#1/setup/product/type", "ktv-server");
   struct {
      peers::Script answer;
      bool ok;
      std::string text;
   } cases[] = {
      {peers::Script().Done({{"size", "4096"}, {"isDir", "1"}}), false, "That folder is taken"},
      {peers::Script().Error(TARN_E_INVALID_PATH, "no such file"), true, ""},
      // Any other failure says nothing about the folder: never taken as free.
      {peers::Script().Error(TARN_E_PERMISSION, "not allowed to look"), false, "not allowed to look"},
   };
   for (const auto &c : cases) {
      std::unique_ptr<NameWizard> w(Make(true, "@&!*@*@(msg.test.wizard.exists)That folder is taken"));
      w->SetName("Web");
      w->SetLocation("mine");
      server->ScriptCommands(kNewHostFiles, c.answer);
      Completion done = Check(w.get());
      EXPECT_EQ(done.ok, c.ok);
      EXPECT_EQ(done.text, c.text);
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.op, "stat");
      EXPECT_EQ(op.values.at("op/stat/in/path/"), "/vms/mine");
   }
   EXPECT_EQ(OpsNamed("getWritablePath"), 0u);
}

TEST_F(NewWizardTest, ProposalsTakeNamesHoldingPercentAsText)
{
   struct {
      std::vector<std::string> taken;
      const char *base, *format, *proposed;
   } cases[] = {
      {{"New Team", "New Team 2"}, "New Team", "New Team %d", "New Team 3"},
      {{}, "a%sb", "a%sb %d", "a%sb"},
      {{"a%sb"}, "a%sb", "a%%sb %d", "a%sb 2"},
      {{"50% off", "50% off 2"}, "50% off", "50%% off %d", "50% off 3"},
      // A format that is no numbering pattern falls back to the base, unformatted.
      {{"a%sb"}, "a%sb", "a%sb %d", "a%sb"},
      {{"%n%n%s"}, "%n%n%s", "%n%n%s-%d", "%n%n%s"},
   };
   for (const auto &c : cases) {
      std::vector<std::pair<std::string, std::string>> items;
      for (const std::string &t : c.taken) {
         items.push_back({"dir", t});
      }
      server->ScriptCommands(kNewHostFiles, peers::Script().Done(hosttest::ListingRows(items)));
      std::unique_ptr<NameWizard> w(Make());
      w->ProposeName(c.base, c.format);
      EXPECT_FALSE(w->namePage.CanGoForward()) << "while the search runs";
      ASSERT_TRUE(PumpUntil([&] { return !w->GetName().empty(); })) << c.base;
      EXPECT_EQ(w->GetName(), c.proposed);
      EXPECT_EQ(w->GetLocation(), std::string("/vms/") + c.proposed);
      EXPECT_TRUE(w->namePage.CanGoForward()) << c.base;
      EXPECT_EQ(server->Seen().back().values.at("op/ls/in/dir/"), "/vms");

      // The same proposal again, or any once the user typed, asks nothing.
      size_t asked = OpsNamed("ls");
      w->ProposeName(c.base, c.format);
      w->SetName("typed");
      w->ProposeName("Other", "Other %d");
      server->PumpIdle();
      EXPECT_EQ(OpsNamed("ls"), asked);
      EXPECT_EQ(w->GetName(), "typed");
   }
}

TEST_F(NewWizardTest, AFailedSearchTriesTheRootOnceThenFallsBackToTheBase)
{
   // The folder's own '%' is an argument of the wizard's message, never part of its format.
   ServerSet("/host2/#1/settingsState/val/defaultVMPath", "/v%sms");
   std::unique_ptr<NameWizard> w(Make(true, "", "@&!*@*@(msg.test.wizard.dirFailed)No names in %s: %s."));
   server->ScriptCommands(kNewHostFiles, peers::Script().Error(TARN_E_PERMISSION, "no listing"));
   server->ScriptCommands(kNewHostFiles, peers::Script().Error(TARN_E_PERMISSION, "nor here"));
   w->ProposeName("Late", "Late %d");
   ASSERT_TRUE(PumpUntil([&] { return !w->GetName().empty(); }));
   EXPECT_EQ(w->GetName(), "Late");
   ASSERT_EQ(w->dialogs.Count(), 1u);
   EXPECT_EQ(w->dialogs.KindOf(0), peers::RecordedDlg::ERROR);
   EXPECT_EQ(w->dialogs.TextOf(0), "No names in /v%sms: no listing.");
   ASSERT_EQ(OpsNamed("ls"), 2u);
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/dir/"), "/");
   EXPECT_TRUE(w->namePage.CanGoForward());
}

TEST_F(NewWizardTest, RepliesAfterCancelReachNothing)
{
   // Cancelled while the name search runs, the window not yet gone: its answer lands nowhere.
   NameWizard *w = Make(true, "", "@&!*@*@(msg.test.wizard.dirFailed)No names in %s: %s");
   server->ScriptCommands(kNewHostFiles, peers::Script().Error(TARN_E_PERMISSION, "no listing"));
   w->ProposeName("Late", "Late %d");
   EXPECT_EQ(w->Answer(cui::wizard::Wizard::BUTTON_CANCEL), cui::Dlg::CLOSE);
   ASSERT_TRUE(PumpUntil([&] { return OpsNamed("ls") == 1 && cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(w->GetName(), "");
   EXPECT_EQ(w->dialogs.Count(), 0u);
   EXPECT_EQ(OpsNamed("ls"), 1u);
   delete w;

   // Gone: the answer finds nothing of it (ASan).
   bool deleted = false;
   w = Make();
   w->deleted = &deleted;
   server->ScriptCommands(kNewHostFiles, peers::Script().Done(hosttest::ListingRows({})));
   w->ProposeName("Late", "Late %d");
   EXPECT_EQ(NameWizard::Press(w, cui::wizard::Wizard::BUTTON_CANCEL), cui::Dlg::CLOSE);
   EXPECT_TRUE(deleted);
   EXPECT_TRUE(PumpUntil([&] { return OpsNamed("ls") == 2 && cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
}

}  // namespace
