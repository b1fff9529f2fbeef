/*
 * What the tests of the console's hosts, inventory and dialogs share: the
 * host-model tests' console (local host services, RPC manager, preferences,
 * VM and team managers published once per process) with the favourites
 * list manager on its database, started again on a favourites file of the
 * test's; a ui::Host of the local host services whose opens are recorded;
 * and GTK on the test display.
 */
#ifndef QARSEN_ZELILINUX_TESTS_HOSTSTEST_H
#define QARSEN_ZELILINUX_TESTS_HOSTSTEST_H

#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "../../lib/cui/tests/vmTest.h"
#include "../../lib/view/tests/uiTest.h"
#include "dict/preference.h"
#include "lui/tests/luiTest.h"
#include "lui/utils.h"
#include "misc/commonState.h"
#include "tarnpoll/tarnpoll.h"
#include "vmlistmgr/vmlistmgr.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/serverHost.h"

namespace zelitest {

using hosttest::TheConsole;

/*
 * A child forked by another test of this binary (one that parses options
 * and leaves through exit()) holds a copy of the console without the host
 * services' threads, whose memory it can no longer reach: its leak check
 * would report them, so children skip it (through the flag of
 * tests/support/deathTestChild.cc, linked with the sanitizers).
 */
extern "C" __attribute__((weak)) int QarsenTest_childLeakCheckOff;
inline const int kNoLeakCheckInChildren = pthread_atfork(nullptr, nullptr, [] {
   if (&QarsenTest_childLeakCheckOff != nullptr) {
      QarsenTest_childLeakCheckOff = 1;
   }
});

/* An open as the host asked for it. */
struct OpenCall {
   std::string cfgPath;
   std::string vmPath;
};

/*
 * A ui::Host of the local host services that records its opens instead of
 * asking the VM client.
 */
class RecordingHost : public ui::Host {
public:
   RecordingHost(cui::DlgMgr *dlgs, const std::string &root)
      : cui::Host(nullptr, TheConsole().ctx, root), ui::Host(dlgs, nullptr, TheConsole().ctx, root)
   {
   }

   void OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &,
               const VMSlot &, const TeamSlot &, const ui::OpenOptions &) override
   {
      opens.push_back({cfgPath, vmPath});
   }
   void ShowOpenDlg() override { dialogs++; }

   std::vector<OpenCall> opens;
   int dialogs = 0;
};

/* The favourites list manager on the console's database, loaded from a file the test writes. */
struct Favourites {
   VmListMgr *mgr = nullptr;

   ~Favourites() { Stop(); }

   /* The live tree emptied, the file written (none for an empty text) and loaded. */
   void Start(const std::string &fileText)
   {
      Stop();
      hosttest::Console &c = TheConsole();
      std::string dir = c.home / ".qarsen";
      mkdir(dir.c_str(), 0700);
      std::string file = dir + "/favorites.ryls";
      unlink(file.c_str());
      if (!fileText.empty()) {
         FILE *f = fopen(file.c_str(), "w");
         ASSERT_NE(f, nullptr);
         fputs(fileText.c_str(), f);
         fclose(f);
      }
      Restart();
   }

   /* A new start on the file as it stands. */
   void Restart()
   {
      Stop();
      hosttest::Console &c = TheConsole();
      try {
         c.ctx["/user/vmlistState/val/"].Unset();
      } catch (const tarn::Error &) {
         // Not declared before the first start.
      }
      ASSERT_EQ(VmListMgr_Init(c.db, peers::GtkPoll(), &mgr), TARN_S_OK);
   }

   void Stop()
   {
      VmListMgr_Free(mgr);
      mgr = nullptr;
   }
};

/* The live items: "id parentID ix type name" per item, in array order; type and name empty for an item of no known type. */
inline std::vector<std::string> StoredItems()
{
   std::vector<std::string> out;
   tarn::CtxRef &ctx = TheConsole().ctx;
   for (tarn::ArrayIterator it = ctx["/user/vmlistState/val/item/#/"].Begin(); it; ++it) {
      std::string el = ctx->GetAbsPath(*it);
      std::string type = ctx[el + "type/"];
      out.push_back((std::string)ctx[el + "id/"] + " " + (std::string)ctx[el + "parentID/"] + " " +
                    (std::string)ctx[el + "ix/"] + " " + type + " " +
                    (type.empty() ? std::string() : (std::string)ctx[el + "type/" + type + "/name/"]));
   }
   return out;
}

/*
 * The preferences UseBuildPixmaps starts live to the end of the process
 * on a common state of their own, which another test of this binary may
 * replace with one of its own for a while: it is put back, so that it is
 * still in use (and reachable) when the process ends.
 */
struct PrefsEnvironment : ::testing::Environment {
   CommonState *mine = nullptr;
   void Restore()
   {
      if (mine != nullptr) {
         commonState = mine;
      }
   }
   void TearDown() override { Restore(); }
};

inline PrefsEnvironment *const kPrefsEnvironment =
   static_cast<PrefsEnvironment *>(::testing::AddGlobalTestEnvironment(new PrefsEnvironment));

/* The pictures the build draws, as the console's library directory. */
inline void UseBuildPixmaps()
{
   kPrefsEnvironment->Restore();
   if (lui::GetLibDir() == ZELI_TEST_LIBDIR) {
      return;
   }
   if (CommonState_Get() == nullptr) {
      CommonState_Init();
      kPrefsEnvironment->mine = commonState;
   }
   Preference_IDontWantPoll();
   Preference_Init();
   Preference_SetString(ZELI_TEST_LIBDIR, "libdir");
   EXPECT_EQ(lui::GetLibDir(), ZELI_TEST_LIBDIR);
}

/*
 * A server host over a connection of the test's to the scripted server,
 * with two VMs in its inventory; it goes with its connection.
 */
struct ServerHostWorld : hosttest::HostWorld {
   vmtest::ServerLink link;
   peers::RecordingDlgMgr dlgs;
   ui::ServerHost *host = nullptr;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.mountTrees = false;
      o.trees.vms = 2;
      o.vmDetails = true;
      o.vmOwners = true;
      return o;
   }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
      link.Open(*this);
      ASSERT_NE(link.cnx, nullptr);
      for (const char *n : {"1", "2"}) {
         ServerSet(std::string("/host2/#1/vms/list/#") + n + "/cfgPath/",
                   std::string("/vms/vm") + n + "/vm" + n + ".ryx");
      }
      host = new ui::ServerHost(&dlgs, link.cnx, TheConsole().ctx, vmtest::kHost1);
      host->destroyedSignal.connect([this] { host = nullptr; });
   }

   void TearDown() override
   {
      if (link.cnx != nullptr) {
         link.Close();   // the host goes with its connection
         EXPECT_EQ(host, nullptr);
      }
      HostWorld::TearDown();
   }

   /* Gives back one use of a VM and waits for the end of the close. */
   void Close(cui::VM *vm)
   {
      cuitest::OpLog closed;
      cui::GetVMMgr()->CloseVM(vm, closed.Done(), closed.Slot());
      ASSERT_TRUE(PumpUntil([&] { return closed.Over(); }));
   }
};

/* The console's stock icons from the build's pictures, registered once as the application does. */
inline void UseConsoleIcons()
{
   UseBuildPixmaps();
   static bool registered = (luitest::InitGtk(), lui::RegisterStockIcons(), true);
   (void)registered;
}

/* The console's current host (/appdata/Qarsen/zeli/currentHost/), declared as the shell declares it. */
inline void DeclareCurrentHost(TarnDb *db)
{
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = TARN_TYPE_STR;
   ASSERT_GE(Tarn_AddSchema(db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
}

/* Runs body inside the main loop, as the console's code runs. */
inline void InLoop(const std::function<void()> &body)
{
   struct Call {
      const std::function<void()> *body;
      bool ran = false;
   } call{&body};
   g_idle_add(
      [](gpointer p) -> gboolean {
         Call *c = static_cast<Call *>(p);
         (*c->body)();
         c->ran = true;
         gtk_main_quit();
         return FALSE;
      },
      &call);
   gtk_main();
   EXPECT_TRUE(call.ran);
}

/* The widget of type T named name below root; the test fails when there is none. */
template <class T>
T *FindNamed(GtkWidget *root, const char *name)
{
   GtkWidget *w = uitest::FindByName(root, name);
   EXPECT_NE(w, nullptr) << name;
   return w != nullptr ? dynamic_cast<T *>(Glib::wrap(w)) : nullptr;
}

/* The toplevel holding a label whose text matches, or null. */
inline GtkWidget *WindowWithLabel(const std::function<bool(const std::string &)> &match)
{
   GtkWidget *window = nullptr;
   GList *all = gtk_window_list_toplevels();
   for (GList *l = all; l != nullptr; l = l->next) {
      uitest::ForEachWidget(GTK_WIDGET(l->data), [&](GtkWidget *w) {
         if (GTK_IS_LABEL(w) && match(gtk_label_get_text(GTK_LABEL(w)))) {
            window = gtk_widget_get_toplevel(w);
         }
      });
   }
   g_list_free(all);
   return window;
}

} // namespace zelitest

#endif
