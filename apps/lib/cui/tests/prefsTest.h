/*
 * The preferences' tests: a recorder of every change signal of a
 * cui::Prefs, and the world of the tests that go through the console's own
 * preference and hint owner (the host services of hostTest.h), where
 * Settle waits until that owner has consumed every request.
 */
#ifndef QARSEN_CUI_TESTS_PREFSTEST_H
#define QARSEN_CUI_TESTS_PREFSTEST_H

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "hostTest.h"
#include "cui/prefs.h"

namespace prefstest {

struct PrefsSignalName {
   const char *name;
   sigc::signal<void> cui::Prefs::*signal;
};

/* In the order the class declares them. */
inline const std::vector<PrefsSignalName> &
PrefsSignalNames()
{
   static const std::vector<PrefsSignalName> names = {
      {"autoFitWindowToGuestChanged", &cui::Prefs::autoFitWindowToGuestChanged},
      {"autoFitGuestToWindowChanged", &cui::Prefs::autoFitGuestToWindowChanged},
      {"autoFitFullScreenChanged", &cui::Prefs::autoFitFullScreenChanged},
      {"saveOpenedObjsChanged", &cui::Prefs::saveOpenedObjsChanged},
      {"saveDestChanged", &cui::Prefs::saveDestChanged},
      {"saveDestUserChanged", &cui::Prefs::saveDestUserChanged},
      {"grabOnMouseClickChanged", &cui::Prefs::grabOnMouseClickChanged},
      {"grabOnKeyPressChanged", &cui::Prefs::grabOnKeyPressChanged},
      {"grabOnMouseEnterChanged", &cui::Prefs::grabOnMouseEnterChanged},
      {"ungrabOnMouseLeaveChanged", &cui::Prefs::ungrabOnMouseLeaveChanged},
      {"hideCursorOnUngrabChanged", &cui::Prefs::hideCursorOnUngrabChanged},
      {"enableCopyPasteChanged", &cui::Prefs::enableCopyPasteChanged},
      {"hotkeyChanged", &cui::Prefs::hotkeyChanged},
      {"mruDestChanged", &cui::Prefs::mruDestChanged},
      {"webUpdateLastCheckChanged", &cui::Prefs::webUpdateLastCheckChanged},
      {"kvmChanged", &cui::Prefs::kvmChanged},
      {"navBarChanged", &cui::Prefs::navBarChanged},
      {"navBarWidthChanged", &cui::Prefs::navBarWidthChanged},
      {"statusBarChanged", &cui::Prefs::statusBarChanged},
      {"tabsChanged", &cui::Prefs::tabsChanged},
      {"hintsChanged", &cui::Prefs::hintsChanged},
   };
   return names;
}

/* How often each signal of one object was emitted while this lived, by name. */
struct PrefsSignals {
   std::map<std::string, int> counts;
   std::vector<sigc::connection> connections;

   explicit PrefsSignals(cui::Prefs &prefs)
   {
      for (const PrefsSignalName &n : PrefsSignalNames()) {
         int *count = &counts[n.name];
         connections.push_back((prefs.*n.signal).connect([count] { (*count)++; }));
      }
   }
   ~PrefsSignals()
   {
      for (sigc::connection &c : connections) {
         c.disconnect();
      }
   }
   PrefsSignals(const PrefsSignals &) = delete;
   PrefsSignals &operator=(const PrefsSignals &) = delete;
   int Total() const
   {
      int n = 0;
      for (const auto &c : counts) {
         n += c.second;
      }
      return n;
   }
   /* The signals emitted at least once, as "name=count" joined by spaces. */
   std::string Emitted() const
   {
      std::string out;
      for (const auto &c : counts) {
         if (c.second != 0) {
            out += (out.empty() ? "" : " ") + c.first + "=" + std::to_string(c.second);
         }
      }
      return out;
   }
};


/* The console of hostTest.h, its preference and hint states owned by its host services. */
struct OwnedPrefs : ::testing::Test {
   peers::LogCapture log;

   void SetUp() override { cuitest::AppCtx() = hosttest::TheConsole().ctx; }
   void TearDown() override
   {
      EXPECT_TRUE(Settle());
      if (HasFailure()) {
         printf("%s", log.Text().c_str());
      }
      cuitest::AppCtx() = tarn::CtxRef();
   }

   cui::Prefs &Prefs() { return *hosttest::TheConsole().prefs; }

   /* Until the owner has consumed every request. */
   static bool Settle()
   {
      return peers::PumpMainUntil([] { return cui::GetRpcMgr()->GetNumPendingReqs() == 0; });
   }
   static bool PumpUntil(const std::function<bool()> &done) { return peers::PumpMainUntil(done); }

   static std::string Read(const std::string &path)
   {
      try {
         return hosttest::TheConsole().ctx[path];
      } catch (const tarn::Error &) {
         return "<error>";
      }
   }
};

}  // namespace prefstest

#endif
