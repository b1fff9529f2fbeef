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

#include "zeliTest.h"
#include "zeliLinux/vm.h"
#include "zeliLinux/vmTab.h"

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

struct VMViewWorld : vmtest::ManagedVMWorld {
   std::unique_ptr<Shell> shell;
   bool started = false;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ManagedVMWorld::SetUp();
      started = true;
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
      ManagedVMWorld::TearDown();
   }

   static std::string V1(const std::string &rel) { return std::string(vmtest::kVM1) + rel; }

   /*
    * The console subtrees of these tests (the console's own) have no
    * display process: what the views sent it is answered here, and no
    * console stays present for the next test.
    */
   static void AnswerConsoleCommands()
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
               ctx[e + "status/"] = tarn::Value("done");
            }
         }
         hosttest::TheConsole().Set(std::string(vm) + "mks/present/", "0");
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

   /* The VM's console present, as the console's display would make it. */
   void ShowConsole(cui::VM *vm)
   {
      hosttest::TheConsole().Set(vm->GetPath() + "mks/present/", "1");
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
