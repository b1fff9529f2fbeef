/*
 * The new-object wizard's free-name proposal in a folder whose names are
 * taken up to a high number, through the console's own host services
 * (lib/vmhostsvcs on the GLib main loop): the whole proposal, from
 * ProposeName to the name set, against a plain listing of the same folder
 * through the host model.  The proposal lists the folder once and checks
 * its candidates against that one listing, so it costs at most about 1.5x
 * the listing, and 100k taken names about 10x 10k; a search that listed
 * once per candidate would cost some n listings.
 */
#include <benchmark/benchmark.h>

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/peers/dlgForwarder.h"
#include "../tests/peers/mainLoop.h"
#include "benchDlgMgr.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/prefs.h"
#include "cui/wizard/new.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnxx/tarn.h"
#include "user/log.h"
#include "vmhostsvcs/vmhostsvcs.h"

namespace {

const char kBase[] = "New Virtual Machine";

std::string
NameBenchDir(const char *what)
{
   std::string tmpl = std::string("/var/tmp/qarsen-bench-") + what + "-XXXXXX";
   if (mkdtemp(&tmpl[0]) == nullptr) {
      abort();
   }
   return tmpl;
}

/* The console's host services and model objects, once per process, on the default main context. */
struct NameBenchConsole {
   std::string home = NameBenchDir("wizhome");
   TarnDb *db = nullptr;
   VMHS *vmhs = nullptr;
   tarn::CtxRef app;
   cui::Host *host = nullptr;

   NameBenchConsole()
   {
      setenv("HOME", home.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home + "/host-config").c_str(), 1);
      ITarnPoll *poll = peers::GtkPoll();
      char root[TARN_PATH_SIZE] = "";
      if (Tarn_AllocDb(&db) != 0 ||
          VMHS_Init(db, poll, nullptr, nullptr, VMHS_FLAG_SINGLE_USER, &vmhs, nullptr) != 0 ||
          VMHS_GetRootPath(vmhs, root) != 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) != 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, nullptr) != 0) {
         abort();
      }
      app = tarn::CtxRef(new tarn::Context(db, poll, nullptr));
      cui::SetCtx(&app);
      cui::SetRpcMgr(new tarnLayout::rpc::Mgr(app));
      cui::SetPrefs(new cui::Prefs);
      host = new cui::Host(nullptr, app, root);
      // The host services cut a listing at 100k entries by default; these folders hold more.
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
      Preference_SetHostDefaultsFile((home + "/absent").c_str());
      Preference_IDontWantPoll();
      if (!Preference_Init()) {
         abort();
      }
      Preference_SetLong(1000000, "vmhs.ls.maxEntries");
   }

   /* Before exit: the host services' records of the main loop would be reported as leaks. */
   void Close()
   {
      delete host;
      host = nullptr;
      delete cui::GetPrefs();
      delete cui::GetRpcMgr();
      app = tarn::CtxRef();
      VMHS_Exit(vmhs);
      peers::PumpMainIdle();
      Tarn_ReleaseDb(db);
      Preference_Exit();
   }
};

NameBenchConsole &
Console()
{
   static NameBenchConsole *c = new NameBenchConsole;
   return *c;
}

/* A wizard with one name page and nothing to show it in. */
class ProposingWizard : public peers::DlgForwarder<cui::wizard::Wizard>, public cui::wizard::New {
public:
   explicit ProposingWizard(cui::Host *h) : New(h)
   {
      target = &none;
      Init();
   }
   int GetChoice() override { return BUTTON_CANCEL; }
   void Close() override {}

protected:
   void ShowPage(cui::wizard::Page *) override {}
   void AddPageView(cui::wizard::Page *) override {}
   void SetButtonSensitive(int, bool) override {}
   void SetButtonVisible(int, bool) override {}
   void CreateButtons(const std::vector<std::string> &) override {}
   void CreatePages() override
   {
      SetNameLocationPage(&page);
      Start({&page}, 0);
   }

private:
   NoDlgMgr none;
   cui::wizard::Page page;
};

/* A folder holding the base name and its numbers 2 to n, the default folder of new VMs. */
struct TakenNames {
   std::string dir = NameBenchDir("wiznames");
   std::string expected;

   explicit TakenNames(int n)
   {
      bool made = static_cast<bool>(std::ofstream(dir + "/" + kBase) << "x");
      for (int i = 2; i <= n; i++) {
         made = made && std::ofstream(dir + "/" + kBase + " " + std::to_string(i)) << "x";
      }
      if (!made) {
         fprintf(stderr, "could not fill %s\n", dir.c_str());
         abort();
      }
      expected = std::string(kBase) + " " + std::to_string(n + 1);
   }
   ~TakenNames()
   {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "could not remove %s\n", dir.c_str());
      }
   }
};

/* The host services' answers come from the main loop; a minute bounds a lost one. */
void
RunUntil(const bool &done)
{
   if (!peers::PumpMainUntil([&done] { return done; }, 60000)) {
      fprintf(stderr, "no answer from the host services\n");
      abort();
   }
}

/* Made once for each size (a benchmark runs many times), removed at exit; the default folder of new VMs. */
TakenNames &
Taken(int n)
{
   static std::map<int, std::unique_ptr<TakenNames>> made;
   std::unique_ptr<TakenNames> &t = made[n];
   if (!t) {
      t.reset(new TakenNames(n));
   }
   // Outside console mode the setting is a request to the preferences' owner: a wizard
   // made before its answer reads the folder of the size run before.
   cui::HostSettings *settings = Console().host->GetSettings();
   settings->SetDefaultVMPath(t->dir);
   if (!peers::PumpMainUntil([&] { return settings->GetDefaultVMPath() == t->dir; }, 60000)) {
      fprintf(stderr, "the default folder of new VMs was not set\n");
      abort();
   }
   return *t;
}

void
BM_Listing(benchmark::State &state)
{
   TakenNames &taken = Taken((int)state.range(0));
   size_t listed = 0;
   for (auto _ : state) {
      bool done = false;
      Console().host->ListDirectory(
         taken.dir, "",
         [&](const std::list<cui::Host::DirEntry> &entries) {
            listed = entries.size();
            done = true;
         },
         [&](bool, const cui::Error &e) {
            fprintf(stderr, "listing: %s\n", e.what());
            done = true;
         });
      RunUntil(done);
   }
   // The host lists the folder's own entries (".", "..") too.
   if (listed < (size_t)state.range(0)) {
      state.SkipWithError("the listing missed names");
   }
}

void
BM_ProposeName(benchmark::State &state)
{
   TakenNames &taken = Taken((int)state.range(0));
   bool right = true;
   for (auto _ : state) {
      ProposingWizard w(Console().host);
      bool done = false;
      sigc::connection c = w.nameChangedSignal.connect([&done] { done = true; });
      w.ProposeName(kBase, std::string(kBase) + " %d");
      RunUntil(done);
      right = right && w.GetName() == taken.expected;
      c.disconnect();
   }
   if (!right) {
      state.SkipWithError("not the first free name");
   }
}

// A smoke run's folder holds a hundred names.
BENCHMARK(BM_Listing)->Arg(SmokeOr(100, 10000))->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ProposeName)->Arg(SmokeOr(100, 10000))->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 44;
   Ratio("proposal, 10k taken, against the listing", "BM_ProposeName/10000", "BM_Listing/10000", w, 1.5);
   Ratio("proposal, 100k taken, against the listing", "BM_ProposeName/100000", "BM_Listing/100000", w, 1.5);
   Ratio("proposal, 100k against 10k", "BM_ProposeName/100000", "BM_ProposeName/10000", w, 12);
   Ratio("listing, 100k against 10k", "BM_Listing/100000", "BM_Listing/10000", w);
   int rc = RequireMeasured({"BM_Listing/10000", "BM_Listing/100000", "BM_ProposeName/10000",
                             "BM_ProposeName/100000"},
                            w);
   Console().Close();
   // The host services' own home; the folders of names go with their holder at exit.
   std::string cmd = "rm -rf '" + Console().home + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Console().home.c_str());
   }
   return rc;
}
