/*
 * The settings dialog of the scripted server's first VM, as the VM view's
 * settings action opens it, and the setCfgState commands its OK sent.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SETTINGSDLGTEST_H
#define QARSEN_ZELILINUX_TESTS_SETTINGSDLGTEST_H

#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/settings/vmSettingsDlg.h"

namespace settingstest {

struct SettingsDlgWorld : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;

   /* Present device entry dev/#n/ of the VM's configuration, more rows relative to it. */
   static peers::ValueList Entry(int n, const std::string &cls, int ix, const std::string &key,
                                 const peers::ValueList &more)
   {
      std::string e = V1("ryx/cfgState/val/dev/#" + std::to_string(n) + "/");
      peers::ValueList rows = {{e + "class", cls}, {e + "present", "1"}, {e + "ix", std::to_string(ix)},
                               {e + "key", key}};
      for (const auto &m : more) {
         rows.push_back({e + m.first, m.second});
      }
      return rows;
   }

   /* The rows written, then the view in its tab and its dialog, shown. */
   ui::vmSettings::Dlg *OpenWith(const peers::ValueList &rows)
   {
      server->SetAll(rows);
      EXPECT_TRUE(server->PumpIdle());
      auto opened = OpenSettingsDlg(*this);
      vm = opened.first;
      return opened.second;
   }

   std::vector<peers::SeenOp> CfgCommands() { return CfgCommandsIn(SeenBelowPath(V1("cmd/"))); }

   /* A value of the command's input, "<none>" when it was not sent. */
   static std::string Value(const peers::SeenOp &op, const std::string &rel) { return CfgInput(op, rel); }
};

} // namespace settingstest

#endif
