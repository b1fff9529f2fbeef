/*
 * What the tests of the settings pages, their list and the settings
 * dialog share: a hardware page type whose hooks answer as the test says
 * and count their calls (its save writes its value to the entry's
 * "class/memory/sizeMb/" when the entry is a memory), and a catcher of the message boxes the
 * procedural code posts: it notes each box's texts and presses its OK,
 * so a box posted outside a main loop (which waits for its answer) ends;
 * the settings dialog of a VM world, and the setCfgState commands a
 * scripted server saw.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SETTINGSTEST_H
#define QARSEN_ZELILINUX_TESTS_SETTINGSTEST_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/scriptedServer.h"
#include "../../lib/view/tests/uiTest.h"
#include "zeliLinux/settings/vmListCtl.h"
#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace settingstest {

/* How the next test pages answer; each page copies it at creation. */
struct Behaviour {
   int saveResult = 0;
   int loadResult = 0;
   int listResult = 0;
   bool emitSaved = true;    /* save emits saved before it returns */
   bool emitLoaded = true;   /* load emits loaded before it returns */
   gboolean canRemove = TRUE;
   bool unsetCanRemove = false;
};

struct TestPage {
   VMConfigApplet base;
   Behaviour b;
   int value;   /* what save writes */
   int saves, loads, lists;
   const char *name;
};

struct TestPageClass {
   VMConfigAppletClass parentClass;
};

inline Behaviour &NextBehaviour()
{
   static Behaviour b;
   return b;
}

inline int TestSave(VMListOpt *opt)
{
   TestPage *p = reinterpret_cast<TestPage *>(opt);
   p->saves++;
   int ret = p->b.saveResult;
   char cls[64] = "";
   if (ret >= 0 && p->base.dev != nullptr && p->base.ctx != nullptr &&
       ZELITarn_DevGetClass(p->base.ctx, p->base.dev, cls, sizeof cls) >= 0 && strcmp(cls, "memory") == 0) {
      TarnRet r = ZELITarn_SetIntF(p->base.ctx, p->value, "%sclass/memory/sizeMb/", p->base.dev);
      ret = r < 0 ? r : ret;
   }
   if (ret >= 0 && p->b.emitSaved) {
      VSignal_Emit0(opt->saved);
   }
   return ret;
}

inline int TestLoad(VMListOpt *opt)
{
   TestPage *p = reinterpret_cast<TestPage *>(opt);
   p->loads++;
   if (p->base.dev != nullptr && p->base.ctx != nullptr) {
      int32_t v = 0;
      if (ZELITarn_GetIntF(p->base.ctx, &v, "%sclass/memory/sizeMb/", p->base.dev) == TARN_S_OK) {
         p->value = v;
      }
   }
   if (p->b.loadResult >= 0 && p->b.emitLoaded) {
      VSignal_Emit0(opt->loaded);
   }
   return p->b.loadResult;
}

inline int TestListData(VMListOpt *opt, char *name, char *summary, int size, const char **stock)
{
   TestPage *p = reinterpret_cast<TestPage *>(opt);
   p->lists++;
   if (p->b.listResult < 0) {
      return p->b.listResult;
   }
   g_snprintf(name, size, "%s", p->name);
   g_snprintf(summary, size, "%dMB", p->value);
   *stock = "zeli_dev_memory";
   return 0;
}

inline gboolean TestCanRemove(VMConfigApplet *a)
{
   return reinterpret_cast<TestPage *>(a)->b.canRemove;
}

inline GtkType TestPage_GetType()
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigTestPage"), sizeof(TestPage), sizeof(TestPageClass),
                          [](gpointer k) {
                             VMListOptClass *l = reinterpret_cast<VMListOptClass *>(k);
                             l->save = TestSave;
                             l->load = TestLoad;
                             l->get_list_data = TestListData;
                             reinterpret_cast<VMConfigAppletClass *>(k)->can_remove = TestCanRemove;
                          },
                          [](GTypeInstance *i, gpointer) {
                             TestPage *p = reinterpret_cast<TestPage *>(i);
                             p->b = NextBehaviour();
                             p->value = 0;
                             p->saves = p->loads = p->lists = 0;
                             p->name = "Test";
                          },
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

inline GtkWidget *TestPage_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(TestPage_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   GtkWidget *label = gtk_label_new("A test page");
   gtk_widget_set_name(label, "testPageLabel");
   gtk_widget_show(label);
   gtk_box_pack_start(GTK_BOX(w), label, FALSE, FALSE, 0);
   return w;
}

inline TestPage *AsTest(VMListOpt *page)
{
   return G_TYPE_CHECK_INSTANCE_TYPE(page, TestPage_GetType()) ? reinterpret_cast<TestPage *>(page) : nullptr;
}

/* The page type of a class, replaced by the test page for the test's life. */
struct TestPageAs {
   std::string type;
   VMPageNewFn before;
   explicit TestPageAs(const std::string &t) : type(t), before(VMPage_Find(t.c_str()))
   {
      VMPage_Register(type.c_str(), TestPage_New);
   }
   ~TestPageAs() { VMPage_Register(type.c_str(), before); }
};

/* The setCfgState commands among ops, in order. */
inline std::vector<peers::SeenOp> CfgCommandsIn(const std::vector<peers::SeenOp> &ops)
{
   std::vector<peers::SeenOp> out;
   for (const peers::SeenOp &op : ops) {
      if (op.op == "setCfgState") {
         out.push_back(op);
      }
   }
   return out;
}

/* A value of a setCfgState command's input, "<none>" when it sent none. */
inline std::string CfgInput(const peers::SeenOp &op, const std::string &rel)
{
   auto it = op.values.find("op/setCfgState/in/" + rel);
   return it != op.values.end() ? it->second : "<none>";
}

/*
 * The VM view of a VM world (zelitest::VMViewWorld) in a tab of the shown
 * shell, and its settings dialog, opened and shown: (view, dialog).
 */
template <typename World>
auto OpenSettingsDlg(World &w)
{
   auto *vm = w.OpenView();
   w.AddTab(vm);
   w.shell->Show();
   vm->ShowSettingsDlg("");
   auto *dlg = vm->GetSettingsDlg();
   EXPECT_NE(dlg, nullptr);
   if (dlg != nullptr) {
      uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
   }
   return std::make_pair(vm, dlg);
}

/* The texts of every message box shown while it lives, each box answered with its answer (OK). */
struct BoxCatcher {
   std::vector<std::string> texts;
   std::string answer = "OK";   // the button it presses in each box
   guint source = 0;

   BoxCatcher() { source = g_timeout_add(2, Poll, this); }
   ~BoxCatcher()
   {
      g_source_remove(source);
      Poll(this);
   }

   static gboolean Poll(gpointer data)
   {
      BoxCatcher *c = static_cast<BoxCatcher *>(data);
      GList *all = gtk_window_list_toplevels();
      for (GList *l = all; l != nullptr; l = l->next) {
         GtkWidget *w = GTK_WIDGET(l->data);
         if (!GTK_WIDGET_VISIBLE(w) || g_object_get_data(G_OBJECT(w), "dlg-data") == nullptr ||
             g_object_get_data(G_OBJECT(w), "caught") != nullptr) {
            continue;
         }
         g_object_set_data(G_OBJECT(w), "caught", c);
         GtkWidget *ok = nullptr;
         uitest::ForEachWidget(w, [&](GtkWidget *x) {
            if (GTK_IS_LABEL(x)) {
               std::string t = gtk_label_get_text(GTK_LABEL(x));
               if (t == c->answer || t == "_" + c->answer) {
                  for (GtkWidget *p = x; p != nullptr && ok == nullptr; p = gtk_widget_get_parent(p)) {
                     if (GTK_IS_BUTTON(p)) {
                        ok = p;
                     }
                  }
               } else if (!t.empty()) {
                  c->texts.push_back(t);
               }
            }
         });
         if (ok != nullptr) {
            gtk_button_clicked(GTK_BUTTON(ok));
         }
      }
      g_list_free(all);
      return TRUE;
   }

   bool Saw(const std::string &text) const
   {
      for (const std::string &t : texts) {
         if (t == text) {
            return true;
         }
      }
      return false;
   }
};

} // namespace settingstest

#endif
