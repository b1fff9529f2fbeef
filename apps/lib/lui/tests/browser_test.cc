/*
 * The external browser against recording stand-ins: which browser the
 * session, the preference and the PATH choose, the words a URL or a
 * template becomes (and that nothing in a URL runs), the remote attempt,
 * the restored environment, the missing browser, and help pages by
 * product and mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cui/host.h"
#include "lui/browser.h"
#include "lui/tests/browserTest.h"
#include "lui/utils.h"

namespace {

using browsertest::Launch;
using browsertest::ScopedEnv;
using browsertest::StandIns;
using browsertest::kWebBrowserPref;

// Every test begins with an empty preference, both session variables unset, no remembered choice
// and a shown dialog manager, so a test sets only what it is about. googletest runs TearDown even
// when SetUp ends early. StopBrowsers copes with that, because resetting a unique_ptr that holds
// nothing does nothing.
class Browser : public ::testing::Test, public browsertest::BrowserWorld {
protected:
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      StartBrowsers();
   }
   void TearDown() override { StopBrowsers(); }
};

TEST_F(Browser, TheSessionThePreferenceAndThePathChoose)
{
   // A row gives the session, the preference and the programs on the PATH, then the choice
   // expected from them. The number beside a program is the exit status of its -remote run, which
   // matters here only for netscape, the one program run during the search.
   struct {
      const char *what;
      const char *gnome, *kde;   // session variables, null: unset
      const char *pref;
      std::vector<std::pair<const char *, int>> programs;   // stand-ins, remote exit status
      const char *command, *help;
      bool remote;
   } const rows[] = {
      {"GNOME with its opener", "1", nullptr, "", {{"gnome-open", 1}, {"firefox", 1}},
       "gnome-open", "gnome-open", false},
      {"GNOME without its opener", "1", nullptr, "", {{"firefox", 1}}, "firefox", "firefox", true},
      {"an empty GNOME session id", "", nullptr, "", {{"gnome-open", 1}, {"galeon", 1}},
       "galeon", "galeon", false},
      {"KDE with its help centre", nullptr, "true", "",
       {{"konqueror", 1}, {"khelpcenter", 1}, {"firefox", 1}}, "konqueror", "khelpcenter", false},
      {"KDE without the help centre", nullptr, "1", "", {{"konqueror", 1}}, "konqueror",
       "konqueror", false},
      {"KDE without konqueror", nullptr, "1", "", {{"khelpcenter", 1}, {"mozilla", 1}}, "mozilla",
       "mozilla", true},
      {"the preference before the list", nullptr, nullptr, "mybrowser --new %s", {{"firefox", 1}},
       "mybrowser --new %s", "mybrowser --new %s", false},
      {"the list in order", nullptr, nullptr, "",
       {{"galeon", 1}, {"firefox", 1}, {"mozilla-firefox", 1}}, "mozilla-firefox",
       "mozilla-firefox", true},
      {"mozilla before galeon", nullptr, nullptr, "", {{"galeon", 1}, {"mozilla", 1}}, "mozilla",
       "mozilla", true},
      {"a netscape that fails the probe", nullptr, nullptr, "", {{"netscape", 1}}, "netscape",
       "netscape", true},
      {"a netscape that opens a window for it", nullptr, nullptr, "", {{"netscape", 0}},
       "netscape", "netscape", false},
      {"xdg-open last", nullptr, nullptr, "", {{"xdg-open", 1}}, "xdg-open", "xdg-open", false},
      {"nothing", nullptr, nullptr, "", {}, "", "", false},
   };
   // A row gets its own StandIns, so a program added for one row is not on the PATH of the next.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      StandIns s;
      for (const auto &p : r.programs) {
         s.Add(p.first, p.second);
      }
      hosttest::TheConsole().Set(kWebBrowserPref, r.pref);
      // These cover the fixture's unset variables for this row only. A null leaves the variable
      // unset, which differs from the empty string in the row with an empty GNOME session id.
      ScopedEnv gnomeVar("GNOME_DESKTOP_SESSION_ID", r.gnome);
      ScopedEnv kdeVar("KDE_FULL_SESSION", r.kde);
      // Must come after the preference and the variables are set and before the search, or the
      // choice made for the row before could answer for this one.
      lui::ForgetBrowserChoice();
      {
         // The narrow PATH lasts only for the search. The choice is read after the block, when the
         // PATH is no longer replaced.
         ScopedEnv path("PATH", s.bin.path.c_str());
         lui::FindDefaultBrowser();
      }
      EXPECT_EQ(lui::GetBrowserChoice().command, r.command);
      EXPECT_EQ(lui::GetBrowserChoice().helpCommand, r.help);
      EXPECT_EQ(lui::GetBrowserChoice().remote, r.remote);
      std::vector<Launch> runs = s.Runs();
      if (std::string(r.command) == "netscape") {
         ASSERT_EQ(runs.size(), 1u) << "the probe";
         // The probe offers a page that cannot exist, since /dev/null is not a directory. Exit
         // status 1 leaves remote true, so later requests try the remote form first; status 0
         // turns it off.
         EXPECT_EQ(runs[0].args, (std::vector<std::string>{
                                    "-remote", "openURL(file:///dev/null/foo,new-window)"}));
      } else {
         EXPECT_EQ(runs.size(), 0u) << "only netscape is probed";
      }
   }
}

// Only argument vectors are built here and nothing is launched, so the test needs neither the
// fixture nor a display.
TEST(BrowserWords, CommandsAndTemplatesSplitAndTheUrlIsOneWord)
{
   StandIns s;
   // This file really exists, and that is what lets its path stay one word without quotes. The
   // quoted /opt path in the rows shows the other way to keep a blank inside a program's name.
   std::string spaced = s.Add("my browser");
   const std::string url = "http://h/a b'c";
   struct {
      const char *what;
      std::string command;
      bool remote;
      std::vector<std::string> argv;   // empty: the command does not split
   } const rows[] = {
      {"a program", "firefox", false, {"firefox", url}},
      {"a program with options", "firefox -new-window", false, {"firefox", "-new-window", url}},
      {"a template", "mybrowser -tab %s", false, {"mybrowser", "-tab", url}},
      {"a template's first %s only", "mybrowser --url='%s' --again %s", false,
       {"mybrowser", "--url=" + url, "--again", "%s"}},
      {"a quoted program path", "'/opt/my browser/run' -x", false,
       {"/opt/my browser/run", "-x", url}},
      {"an existing program whose path has a space", spaced, false, {spaced, url}},
      {"the remote form, the blank quoted", "netscape", true,
       {"netscape", "-remote", "openURL(http://h/a%20b'c,new-window)"}},
      {"an open quote", "mybrowser 'open", false, {}},
      {"only blanks", "   ", false, {}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      std::vector<std::string> argv;
      std::string error;
      bool ok = lui::BuildBrowserArgv(r.command, url, r.remote, &argv, &error);
      // An empty expected vector stands for failure, so one column covers both outcomes. The error
      // text must be set exactly when the call fails, and argv is compared only on success.
      EXPECT_EQ(ok, !r.argv.empty());
      EXPECT_EQ(error.empty(), ok);
      if (ok) {
         EXPECT_EQ(argv, r.argv);
      }
   }
}

TEST(BrowserWords, TheRemoteFormKeepsTheUrlInsideItsParentheses)
{
   // In openURL(url,new-window) a comma ends the URL and a parenthesis ends the call, so these are
   // percent-quoted along with blanks, tabs and newlines: "," becomes %2C and ")" becomes %29. A
   // percent sign is left alone, so %20 does not turn into %2520.
   struct {
      const char *url;
      const char *word;
   } const rows[] = {
      {"http://h/p?a=1", "openURL(http://h/p?a=1,new-window)"},
      {"http://h/x,new-tab),evil(", "openURL(http://h/x%2Cnew-tab%29%2Cevil%28,new-window)"},
      {"http://h/a\tb\nc d", "openURL(http://h/a%09b%0Ac%20d,new-window)"},
      {"http://h/already%20quoted", "openURL(http://h/already%20quoted,new-window)"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.url);
      std::vector<std::string> argv;
      std::string error;
      ASSERT_TRUE(lui::BuildBrowserArgv("netscape", r.url, true, &argv, &error)) << error;
      EXPECT_EQ(argv, (std::vector<std::string>{"netscape", "-remote", r.word}));
   }
}

/* Quotes, a command substitution, back-quotes and separators: all of it is the URL. */
std::string HostileUrl(const StandIns &s)
{
   return "http://example.test/a'b\"c$(/usr/bin/touch " + (s.records / "m1") + ")`/usr/bin/touch " +
          (s.records / "m2") + "`;/usr/bin/touch " + (s.records / "m3") + " &x=1|y' %s";
}

// Call this after WaitRuns: before the launch has been recorded, a missing marker proves nothing.
void ExpectNothingRan(const StandIns &s)
{
   for (const char *m : {"m1", "m2", "m3"}) {
      EXPECT_FALSE(g_file_test((s.records / m).c_str(), G_FILE_TEST_EXISTS)) << m;
   }
}

TEST_F(Browser, AHostileUrlReachesTheBrowserAsOneWordAndRunsNothing)
{
   StandIns s;
   s.Add("firefox", 1);   // no running browser takes the remote offer
   const std::string url = HostileUrl(s);
   Open(s, url);
   // Two runs are expected: the remote offer, refused with status 1, and then a plain start with
   // the URL as its argument.
   std::vector<Launch> runs = s.WaitRuns(2);
   ASSERT_EQ(runs.size(), 2u);
   ASSERT_EQ(runs[0].args.size(), 2u);
   EXPECT_EQ(runs[0].args[0], "-remote");
   // The remote offer holds the whole URL, its blanks and ")" quoted, and nothing after it.
   const std::string &offer = runs[0].args[1];
   EXPECT_EQ(offer.rfind("openURL(", 0), 0u) << offer;
   EXPECT_EQ(offer.find(')'), offer.size() - 1) << offer;
   // The tail ",new-window)" is 12 characters long, so the first comma of the offer must be the
   // one that starts it. In the same way the first ")" must be the last character, which shows
   // that the URL's own one was quoted.
   EXPECT_EQ(offer.find(','), offer.size() - 12) << offer;
   EXPECT_EQ(offer.find(' '), std::string::npos) << offer;
   EXPECT_NE(offer.find("a'b\"c$%28/usr/bin/touch%20"), std::string::npos) << offer;
   EXPECT_EQ(runs[1].name, "firefox");
   EXPECT_EQ(runs[1].args, (std::vector<std::string>{url}));
   ExpectNothingRan(s);
   EXPECT_EQ(mgr->GetDlgCount(), 0);

   /* The same through a template of the preference: its first %s becomes the URL. */
   StandIns t;
   std::string program = t.Add("my browser");
   hosttest::TheConsole().Set(kWebBrowserPref, "'" + program + "' --window=%s --private");
   // Needed because the first half of the test left firefox as the remembered choice.
   lui::ForgetBrowserChoice();
   const std::string url2 = HostileUrl(t);
   Open(t, url2);
   runs = t.WaitRuns(1);
   ASSERT_EQ(runs.size(), 1u) << "a preference is never tried remotely";
   // Only the template's %s is replaced; the one at the end of the URL arrives unchanged.
   EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--window=" + url2, "--private"}));
   ExpectNothingRan(t);
}

TEST_F(Browser, ARemoteOfferTakenEndsTheRequestAndGaleonIsNeverOfferedOne)
{
   StandIns s;
   s.Add("firefox", 0);   // a running browser takes it
   Open(s, "http://example.test/one");
   /* Its remote run is over when OpenUrl returns; galeon's launch is the marker after it. */
   ASSERT_EQ(s.Runs().size(), 1u);
   // A second StandIns keeps galeon's records apart, so s still counts firefox runs alone when it
   // is read again below.
   StandIns g;
   g.Add("galeon");
   lui::ForgetBrowserChoice();
   Open(g, "http://example.test/two");
   std::vector<Launch> runs = g.WaitRuns(1);
   ASSERT_EQ(runs.size(), 1u);
   // A single argument shows that no -remote run came first; that would have been recorded as a
   // run of its own.
   EXPECT_EQ(runs[0].args, (std::vector<std::string>{"http://example.test/two"}));
   runs = s.Runs();
   ASSERT_EQ(runs.size(), 1u) << "no new firefox after the remote offer was taken";
   EXPECT_EQ(runs[0].args,
             (std::vector<std::string>{"-remote", "openURL(http://example.test/one,new-window)"}));
}

TEST_F(Browser, HelpPagesAndWebPagesGoToTheirOwnBrowsersInKde)
{
   StandIns s;
   s.Add("konqueror");
   s.Add("khelpcenter");
   // Set before the first Open, because that request makes the choice the second one reuses.
   ScopedEnv kdeVar("KDE_FULL_SESSION", "true");
   Open(s, "file:/help/page.htm", true);
   // Waiting for the help page before opening the web page fixes the order of the records. They
   // are sorted by start time, and two launches under way together could be recorded either way
   // round.
   ASSERT_EQ(s.WaitRuns(1).size(), 1u);
   Open(s, "http://example.test/", false);
   std::vector<Launch> runs = s.WaitRuns(2);
   ASSERT_EQ(runs.size(), 2u);
   EXPECT_EQ(runs[0].name, "khelpcenter");
   EXPECT_EQ(runs[0].args, (std::vector<std::string>{"file:/help/page.htm"}));
   EXPECT_EQ(runs[1].name, "konqueror");
   EXPECT_EQ(runs[1].args, (std::vector<std::string>{"http://example.test/"}));
}

TEST_F(Browser, NoBrowserIsAnErrorEachTimeUntilOneIsInstalled)
{
   StandIns s;
   Open(s, "http://example.test/");
   Open(s, "http://example.test/");
   std::vector<lui::Dlg *> errors = Shown("Error");
   ASSERT_EQ(errors.size(), 2u);
   std::string text = browsertest::TextOf(*errors[0]);
   EXPECT_NE(text.find("Qarsen Host Console could not find a suitable default browser"),
             std::string::npos)
      << text;
   EXPECT_NE(text.find("in your ~/.qarsen/preferences file:\n\npref.webBrowser = "
                       "\"/path/to/browser\""),
             std::string::npos)
      << text;

   // ForgetBrowserChoice is not called here on purpose: a search that found nothing must not be
   // remembered, so the next request has to look again and find galeon.
   s.Add("galeon");
   Open(s, "http://example.test/now");
   ASSERT_EQ(s.WaitRuns(1).size(), 1u);
   // The two earlier error boxes are still open and the successful launch adds none.
   EXPECT_EQ(mgr->GetDlgCount(), 2);

   /* A preference that does not split is an error of its own. */
   hosttest::TheConsole().Set(kWebBrowserPref, "mybrowser 'open %s");
   lui::ForgetBrowserChoice();
   Open(s, "http://example.test/");
   ASSERT_EQ(mgr->GetDlgCount(), 3);
   std::string all;
   // The texts are joined because three error boxes are now open and the test does not rely on the
   // order in which GTK lists them.
   for (lui::Dlg *d : Shown("Error")) {
      all += browsertest::TextOf(*d);
   }
   EXPECT_NE(all.find("The web browser command \"mybrowser 'open %s\" cannot be read"),
             std::string::npos)
      << all;
}

TEST(BrowserEnvironment, TheLaunchersCopiesGiveTheUserItsOwnValues)
{
   // A variable X is steered by its copy QARSEN_X: exactly "0" removes X, a leading "1" sets X to
   // whatever follows it, and anything else leaves X as it was. So 1/user/gtk=x gives GTK_PATH the
   // value /user/gtk=x, while 00 changes nothing. The copies themselves stay in the result.
   const std::vector<std::string> env = {
      "PATH=/usr/bin",
      "LD_LIBRARY_PATH=/console/lib",     "QARSEN_LD_LIBRARY_PATH=0",
      "LD_PRELOAD=/console/pre.so",       "QARSEN_LD_PRELOAD=1",
      "PANGO_RC_FILE=/console/pango",     "QARSEN_PANGO_RC_FILE=",
      "QARSEN_GDK_PIXBUF_MODULE_FILE=1/user/loaders",
      "GTK_IM_MODULE_FILE=/console/im",   "QARSEN_GTK_IM_MODULE_FILE=2/other",
      "FONTCONFIG_PATH=/console/fonts",   "QARSEN_FONTCONFIG_PATH=00",
      "QARSEN_GTK2_RC_FILES=0",
      "GTK_PATH=/console/gtk",            "QARSEN_GTK_PATH=1/user/gtk=x",
      "QARSEN_OTHER=0",                   "OTHER=kept",
   };
   std::vector<std::string> out = lui::RestoreChildEnvironment(env);
   std::map<std::string, std::string> got;
   for (const std::string &e : out) {
      // Split at the first "=" only, since a value may hold another one, as /user/gtk=x does.
      got[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
   }
   const std::map<std::string, std::string> want = {
      {"PATH", "/usr/bin"},
      {"QARSEN_LD_LIBRARY_PATH", "0"},          // "0": unset
      {"LD_PRELOAD", ""},                       {"QARSEN_LD_PRELOAD", "1"},   // "1": set to ""
      {"PANGO_RC_FILE", "/console/pango"},      {"QARSEN_PANGO_RC_FILE", ""},   // empty: left
      {"GDK_PIXBUF_MODULE_FILE", "/user/loaders"},                              // set where unset
      {"QARSEN_GDK_PIXBUF_MODULE_FILE", "1/user/loaders"},
      {"GTK_IM_MODULE_FILE", "/console/im"},    {"QARSEN_GTK_IM_MODULE_FILE", "2/other"},
      {"FONTCONFIG_PATH", "/console/fonts"},    {"QARSEN_FONTCONFIG_PATH", "00"},   // not exactly "0"
      {"QARSEN_GTK2_RC_FILES", "0"},            // unsetting an unset one
      {"GTK_PATH", "/user/gtk=x"},              {"QARSEN_GTK_PATH", "1/user/gtk=x"},
      {"QARSEN_OTHER", "0"},                    {"OTHER", "kept"},   // not one of the eight
   };
   EXPECT_EQ(got, want);
}

TEST_F(Browser, TheBrowserStartsWithTheUsersEnvironmentAndTheConsoleKeepsItsOwn)
{
   StandIns s;
   s.Add("galeon");
   ScopedEnv ld("LD_LIBRARY_PATH", "/console/lib");
   ScopedEnv ldCopy("QARSEN_LD_LIBRARY_PATH", "0");
   ScopedEnv gtk("GTK_PATH", "/console/gtk");
   ScopedEnv gtkCopy("QARSEN_GTK_PATH", "1/user/gtk");
   Open(s, "http://example.test/");
   std::vector<Launch> runs = s.WaitRuns(1);
   ASSERT_EQ(runs.size(), 1u);
   // count() tells an unset variable from an empty one; reading it with [] would give "" for both.
   EXPECT_EQ(runs[0].env.count("LD_LIBRARY_PATH"), 0u);
   EXPECT_EQ(runs[0].env["GTK_PATH"], "/user/gtk");
   // The restored values belong to the child alone: the test's own process must still have the
   // console's values after the launch.
   EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/console/lib");
   EXPECT_STREQ(getenv("GTK_PATH"), "/console/gtk");
}

TEST(HelpDirs, ByProductTypeAndMode)
{
   // The mode matters only for the two desktop products, which change from dravel to server in
   // console mode. The other two give the same directory in both.
   struct {
      int type;
      bool console;
      const char *dir;
   } const rows[] = {
      {cui::Host::PRODUCT_OLD_SERVER, false, "server"}, {cui::Host::PRODUCT_OLD_SERVER, true, "server"},
      {cui::Host::PRODUCT_BARE_METAL, false, "hbz"},    {cui::Host::PRODUCT_BARE_METAL, true, "hbz"},
      {cui::Host::PRODUCT_DESKTOP, false, "dravel"},    {cui::Host::PRODUCT_DESKTOP, true, "server"},
      {cui::Host::PRODUCT_DESKTOP_EDITION, false, "dravel"},
      {cui::Host::PRODUCT_DESKTOP_EDITION, true, "server"},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(lui::GetHelpDir(r.type, r.console), r.dir) << r.type << " " << r.console;
   }
}

/* Help for the console's own host, whose product the test sets. */
class Help : public ::testing::Test, public browsertest::BrowserWorld {
protected:
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      StartBrowsers();
      hosttest::Console &console = hosttest::TheConsole();
      cuitest::AppCtx() = console.ctx;
      // The host is built on the same context and root that the test writes through, so a product
      // type set later with TheConsole().Set is the one the host reads.
      host.reset(new cui::Host(nullptr, console.ctx, console.localRoot));
      productType = console.localRoot + "setup/product/type/";
      // Saved because the console is shared beyond this test; TearDown writes it back.
      oldType = static_cast<std::string>(console.ctx[productType]);
   }
   void TearDown() override
   {
      // With no display SetUp ends before the host is made. Then nothing was changed, and oldType
      // is still empty and must not be written over the real product type.
      if (host != nullptr) {
         hosttest::TheConsole().Set(productType, oldType);
         hosttest::TheConsole().Set("/appdata/Qarsen/zeli/mode/", "");
         host.reset();
         cuitest::AppCtx() = tarn::CtxRef();
         StopBrowsers();
      }
   }

   void ShowHelp(const StandIns &s, cui::Host *h, const std::string &topic)
   {
      ScopedEnv path("PATH", s.bin.path.c_str());
      lui::ShowHelp(h, mgr.get(), topic);
   }

   std::unique_ptr<cui::Host> host;
   std::string productType, oldType;
};

TEST_F(Help, PagesComeFromTheDirectoryOfTheHostsProductAndTheMode)
{
   StandIns s;
   s.Add("galeon");
   struct {
      const char *type;
      const char *mode;
      const char *dir;
   } const rows[] = {
      {"ktv-server", "dravel", "server"}, {"hbz-server", "console", "hbz"},
      {"dravel", "dravel", "dravel"},      {"dravel", "console", "server"},
      {"pnrd", "dravel", "dravel"},
   };
   // All rows share one StandIns, so the runs add up: row k waits for k runs and looks at the
   // newest, which Runs() sorts last.
   size_t n = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.type) + " in " + r.mode);
      hosttest::TheConsole().Set(productType, r.type);
      hosttest::TheConsole().Set("/appdata/Qarsen/zeli/mode/", r.mode);
      ShowHelp(s, host.get(), "vm_settings.htm");
      std::vector<Launch> runs = s.WaitRuns(++n);
      ASSERT_EQ(runs.size(), n);
      EXPECT_EQ(runs.back().args, (std::vector<std::string>{
                                     "file:" + lui::GetLibDir() + "/help/" + r.dir +
                                     "/vm_settings.htm"}));
   }

   // Without a host or without a manager the request is dropped silently. The dialogs are counted
   // before the empty topic is tried, because that one does put up an error.
   ShowHelp(s, nullptr, "vm_settings.htm");
   lui::ShowHelp(host.get(), nullptr, "vm_settings.htm");
   EXPECT_EQ(mgr->GetDlgCount(), 0);
   ShowHelp(s, host.get(), "");
   std::vector<lui::Dlg *> errors = Shown("Error");
   ASSERT_EQ(errors.size(), 1u);
   EXPECT_NE(browsertest::TextOf(*errors[0]).find("No help was found for the page."),
             std::string::npos);
   EXPECT_EQ(s.Runs().size(), n) << "nothing was opened for those";
}

} // namespace
