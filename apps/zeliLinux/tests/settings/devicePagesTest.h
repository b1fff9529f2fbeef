/*
 * What the tests of the device pages and their wizard pages share: a
 * database of the test's with a Linux desktop host (virtual networks,
 * network labels, a sound, a generic SCSI device) and a VM whose settings
 * dialog's command is open in a transaction on the test's context, one
 * device entry in its copy, and a shown window around the page.  Every
 * message box is caught and answered.
 */
#ifndef QARSEN_ZELILINUX_TESTS_DEVICEPAGESTEST_H
#define QARSEN_ZELILINUX_TESTS_DEVICEPAGESTEST_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"
#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace devpagetest {

using Rows = std::vector<std::pair<std::string, std::string>>;

struct DevicePages : zelitarntest::TarnDbTest {
   std::unique_ptr<settingstest::BoxCatcher> boxes;
   ZELIVm *vm = nullptr;
   GtkWidget *window = nullptr;
   std::string input;   /* the command's input, below which val/ is the copy */
   std::string dev;     /* the entry of the copy */

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      TarnDbTest::SetUp();
      CurrentHost("linux");
      const std::string h = zelitarntest::kHost, v = zelitarntest::kVM;
      Set({{"/appdata/Qarsen/zeli/localHost/", h},
           {h + "setup/product/type/", "dravel"},
           {h + "setup/product/uiVersion/", "6"},
           {h + "cfgLimits/dev/nic/max/", "2"},
           {h + "cfgLimits/dev/scsiDev/maxCtlr/", "1"},
           {h + "cfgLimits/dev/scsiDev/maxPerCtlr/", "2"},
           {h + "koblaState/val/kobla/#1/present/", "1"},
           {h + "koblaState/val/kobla/#1/name/", "kobla0"},
           {h + "config/network/#1/network/", "Lab"},
           {h + "dev/#1/class/", "audio"},
           {h + "dev/#1/path/", "/dev/dsp"},
           {h + "dev/#2/class/", "scsiDev"},
           {h + "dev/#2/class/scsiDev/subclass/", "generic"},
           {h + "dev/#2/path/", "/dev/sg1"},
           {v + "host/", h},
           {v + "ryx/cfgVersion/", "8"},
           {v + "ryx/hwVersion/", "8"},
           {v + "ryx/execState/val/", "poweredOff"}});
      vm = ZELIVm_New(zelitarntest::kVM, "vm", nullptr);
      boxes.reset(new settingstest::BoxCatcher);
   }

   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      uitest::Drain();
      boxes.reset();
      if (Tarn_InTransaction(ctx) == 0) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      ZELIVm_Free(vm);
      TarnDbTest::TearDown();
   }

   /* The dialog's command with entry #1 of the given keys (relative to the entry) in its copy. */
   void Begin(const Rows &entry)
   {
      char cmd[TARN_PATH_SIZE], in[TARN_PATH_SIZE];
      ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, zelitarntest::kVM, cmd, in), 0);
      input = in;
      dev = input + "val/dev/#1/";
      Set(dev + "key/", "dev0");
      for (const auto &r : entry) {
         Set(dev + r.first, r.second);
      }
   }

   std::string D(const std::string &key) { return Get(dev + key); }

   /* The page shown in a window of its own. */
   void Show(GtkWidget *page)
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_container_add(GTK_CONTAINER(window), page);
      gtk_widget_show(page);
      uitest::ShowAndWait(window);
   }
   void Close()
   {
      gtk_widget_destroy(window);
      window = nullptr;
   }

   /* The remDev elements of the command's input: "key connected" each. */
   std::vector<std::string> RemDevs()
   {
      std::vector<std::string> out;
      char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
      TarnRet r = ZELITarn_GetNextSiblingF(ctx, el, "%sremDev/#/", input.c_str());
      while (r == TARN_S_OK) {
         char abs[TARN_PATH_SIZE];
         EXPECT_EQ(Tarn_GetAbsPath(ctx, el, abs), 0);
         std::string e = abs;
         if (e.back() != '/') {
            e += '/';
         }
         out.push_back(Get(e + "key/") + " " + Get(e + "connected/"));
         r = Tarn_GetNextSibling(ctx, el, next);
         memcpy(el, next, sizeof el);
      }
      return out;
   }

   static bool Visible(GtkWidget *w) { return GTK_WIDGET_VISIBLE(w); }
   static bool Sensitive(GtkWidget *w) { return GTK_WIDGET_IS_SENSITIVE(w); }
   static bool On(GtkWidget *w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
   static void Turn(GtkWidget *w, bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on); }
   static std::string ComboText(GtkWidget *combo) { return gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(combo)->entry)); }
   static void SetComboText(GtkWidget *combo, const std::string &t)
   {
      gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), t.c_str());
   }
};

} // namespace devpagetest

#endif
