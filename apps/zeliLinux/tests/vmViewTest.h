/*
 * What the tests of the views over one VM share: the managed VM world of
 * the model tests (the scripted server's "Mail" opened through the
 * console's VM manager, so every VM is a ui::VM) under the main window
 * and its tab notebook, the VM's tab, the VM's actions by name, and the
 * texts of a dialog.
 */
#ifndef QARSEN_ZELILINUX_TESTS_VMVIEWTEST_H
#define QARSEN_ZELILINUX_TESTS_VMVIEWTEST_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zeliLinux/tests/zeliTest.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmTab.h"

namespace zelitest {

/* The texts of the labels in a dialog, in order. */
inline std::vector<std::string> TextsOf(lui::Dlg *dlg)
{
   std::vector<std::string> out;
   dlgtest::ForEachWidget(GTK_WIDGET(dlg->Gtk::Window::gobj()), [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         out.push_back(gtk_label_get_text(GTK_LABEL(w)));
      }
   });
   return out;
}

inline bool Shows(lui::Dlg *dlg, const std::string &text)
{
   std::vector<std::string> texts = TextsOf(dlg);
   return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/* A VM that can lose its reads, as one does whose host link broke. */
struct ReadLosingVM : ui::VM {
   using ui::VM::VM;
   void LoseReads() { GetCtx()->SetCurrentPath("/host2/#1/"); }
   void RegainReads() { GetCtx()->SetCurrentPath(GetPath()); }
};

/*
 * The current host as the shell keeps it while it lives: the settings
 * pages' host commands and limits are its.
 */
struct ShellState {
   explicit ShellState(const std::string &host)
   {
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      EXPECT_GE(Tarn_AddSchema(hosttest::TheConsole().db, kCurrentHost, &info), 0);
      hosttest::TheConsole().Set(kCurrentHost, host);
   }
   ~ShellState() { hosttest::TheConsole().ctx[kCurrentHost].Unset(); }
   static constexpr const char *kCurrentHost = "/appdata/Qarsen/zeli/currentHost/";
};

struct VMViewWorld : vmtest::ManagedVMWorld {
   std::unique_ptr<Shell> shell;
   std::unique_ptr<ShellState> shellState;
   bool started = false;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ManagedVMWorld::SetUp();
      started = true;
      shellState.reset(new ShellState(vmtest::kHost1));
      shell.reset(new Shell);
      shell->window.ConnectVMMgr();
   }

   void TearDown() override
   {
      if (!started) {
         return;
      }
      AnswerConsoleCommands();
      // The configuration loads of device menus and lights ask the host for limits.
      EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
      shell.reset();
      shellState.reset();
      ManagedVMWorld::TearDown();
   }

   static std::string V1(const std::string &rel) { return std::string(vmtest::kVM1) + rel; }

   /*
    * The display side of a VM's screen (paths below its mks/) is the
    * scripted server's VM.  The console sees it once a console view has
    * mounted the VM's mks/ (the console's own node then refuses writes);
    * until then the console's own subtree stands in for it, and the
    * server gets the same state values (not the answers to the console's
    * own entries, which only the stand-in holds), so a later mount finds
    * what the test set.
    */
   bool DisplayMounted(const std::string &path)
   {
      size_t mks = path.find("mks/");
      return link.cnx != nullptr && mks != std::string::npos &&
             !link.cnx->FindMountEntry(path.substr(0, mks + 4)).empty();
   }

   /* (path, value) in order, in one commit. */
   void DisplayWrite(const peers::ValueList &values)
   {
      if (values.empty()) {
         return;
      }
      const std::string &first = values.front().first;
      bool mounted = DisplayMounted(first);
      if (!mounted) {
         const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
         ctx->BeginTransaction();
         try {
            for (const auto &v : values) {
               ctx[v.first] = tarn::Value(v.second);
            }
         } catch (...) {
            ctx->EndTransaction(false);
            throw;
         }
         ctx->EndTransaction(true);
      }
      if (server && (mounted || first.find("/#", first.find("mks/")) == std::string::npos)) {
         // The console's own commit of what is answered first, as a display side finds it.
         EXPECT_TRUE(server->PumpIdle());
         peers::ValueList there;
         for (const auto &v : values) {
            there.push_back({server->PublisherPath(v.first), v.second});
         }
         server->SetAll(there);
         EXPECT_TRUE(server->PumpIdle());
      }
   }
   void DisplaySet(const std::string &path, const std::string &value) { DisplayWrite({{path, value}}); }
   void DisplayUnset(const std::string &path)
   {
      bool mounted = DisplayMounted(path);
      if (!mounted) {
         hosttest::TheConsole().ctx[path].Unset();
      }
      if (server && (mounted || path.find("/#", path.find("mks/")) == std::string::npos)) {
         server->Unset(server->PublisherPath(path));
         EXPECT_TRUE(server->PumpIdle());
      }
   }

   /* The views' open screen commands, answered as the display side does. */
   void AnswerScreenCommands()
   {
      const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
      for (const char *vm : {vmtest::kVM1, vmtest::kVM2}) {
         std::vector<std::string> open;
         for (tarn::ArrayIterator it(ctx, std::string(vm) + "mks/cmd/##/"); it; ++it) {
            open.push_back(*it);
         }
         for (std::string e : open) {
            if (e.back() != '/') {
               e += '/';
            }
            if (ctx[e + "status/"].Get().GetText().empty()) {
               DisplaySet(e + "status/", "done");
            }
         }
      }
   }

   /*
    * What the views sent is answered, and no console stays present for
    * the next test: the display side going ends each mount, and the
    * console's own subtree is then told so too.
    */
   void AnswerConsoleCommands()
   {
      AnswerScreenCommands();
      for (const char *vm : {vmtest::kVM1, vmtest::kVM2}) {
         std::string present = std::string(vm) + "mks/present/";
         DisplaySet(present, "0");
         EXPECT_TRUE(PumpUntil([&] { return !DisplayMounted(present); })) << vm;
         DisplaySet(present, "0");
      }
   }

   ui::VM *OpenView()
   {
      cui::VM *vm = Open(1);
      ui::VM *view = dynamic_cast<ui::VM *>(vm);
      EXPECT_NE(view, nullptr) << "the console's VM manager makes its own VMs";
      return view;
   }

   /* A second VM of the host, opened and later closed by the test. */
   cui::VM *OpenSecond()
   {
      cui::VM *opened = nullptr;
      Mgr().OpenVM(host.get(), vmtest::kVM2, [&](cui::VM *v, bool) { opened = v; },
                   [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); });
      EXPECT_TRUE(PumpUntil([&] { return opened != nullptr; }));
      return opened;
   }

   /* The screen of the first VM's tab, or null. */
   lui::MKS *TabScreen()
   {
      ui::VM *view = dynamic_cast<ui::VM *>(Mgr().FindVM(vmtest::kVM1));
      ui::VMTab *tab = shell && view != nullptr ? shell->tabs->FindVMTab(view) : nullptr;
      return tab != nullptr ? &tab->GetConsole() : nullptr;
   }

   /*
    * The first VM's power state as its host changes it; the screen of its
    * tab, if it has one, has then finished the attach or detach that
    * follows (or the tab has closed).
    */
   void SetExecState(const std::string &state)
   {
      lui::MKS *screen = TabScreen();
      if (screen == nullptr) {
         ManagedVMWorld::SetExecState(state);
         return;
      }
      bool change = server->Get(V1("ryx/execState/val")) != state;
      if (change && state == "poweredOn" && !DisplayMounted(V1("mks/"))) {
         // The display side is reached through the mount the power-on makes:
         // nothing the views send meanwhile goes to the subtree it replaces.
         hosttest::TheConsole().Set(V1("mks/present/"), "0");
      }
      int heard = 0;
      // After the screen's own handler: it has started its operation by then.
      sigc::connection c = screen->GetVM()->execStateChangedSignal.connect([&] { heard++; });
      ManagedVMWorld::SetExecState(state);
      EXPECT_TRUE(PumpUntil([&] {
         lui::MKS *now = TabScreen();
         return now == nullptr || ((!change || heard > 0) && !now->IsBusy());
      }));
      c.disconnect();
   }

   /* The VM's console present, as the console's display would make it. */
   void ShowConsole(cui::VM *vm)
   {
      DisplaySet(vm->GetPath() + "mks/present/", "1");
      EXPECT_TRUE(PumpUntil([&] { return vm->CanCaptureScreen(); }));
   }

   ui::VMTab *AddTab(ui::VM *vm, bool closeAtPowerOff = false)
   {
      return shell->tabs->AddVMTab(vm, nullptr, closeAtPowerOff, true);
   }

   static Glib::RefPtr<Gtk::Action> Action(ui::VM *vm, const char *name)
   {
      Glib::RefPtr<Gtk::Action> a = vm->GetActionGroups()[ui::VM::VM_GROUP]->get_action(name);
      EXPECT_TRUE(a) << name;
      return a;
   }
};

} // namespace zelitest

#endif
