/*
 * What the dialog tests share: a dialog manager under a plain parent
 * window that records its list changes, a two-button test dialog, and
 * finding a dialog's buttons and their labels.
 */
#ifndef QARSEN_LUI_TESTS_DLGTEST_H
#define QARSEN_LUI_TESTS_DLGTEST_H

#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "lui/dlg.h"
#include "lui/dlgMgr.h"
#include "view/tests/uiTest.h"

namespace dlgtest {

class TestMgr : public lui::DlgMgr {
public:
   explicit TestMgr(Gtk::Window &parent) : parent(parent) { FollowParentVisibility(); }
   ~TestMgr() override { DeleteDlgs(); }
   Gtk::Widget *GetParentWindow() override { return &parent; }
   void OnDlgsChanged(int delta) override { deltas.push_back(delta); }

   Gtk::Window &parent;
   std::vector<int> deltas;
};

/* A choice dialog with a label for its content. */
class ChoiceDlg : public lui::DlgChoice {
public:
   explicit ChoiceDlg(const std::vector<Glib::ustring> &labels = {"OK", "Cancel"}, int cancel = 1,
                      int dflt = 0)
      : content("A dialog")
   {
      content.show();
      VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
      set_title("Test dialog");
      SetButtons(labels, cancel, dflt);
   }
   void OnFirstShow() override { firstShows++; }

   int firstShows = 0;
   Gtk::Label content;
};

using uitest::ForEachWidget;

inline std::string ButtonText(GtkWidget *button)
{
   std::string text;
   ForEachWidget(button, [&](GtkWidget *w) {
      if (GTK_IS_LABEL(w)) {
         text = gtk_label_get_text(GTK_LABEL(w));
      }
   });
   return text;
}

/* The stock id of a button's icon, "" for a text-only button. */
inline std::string ButtonStock(GtkWidget *button)
{
   std::string stock;
   ForEachWidget(button, [&](GtkWidget *w) {
      if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_STOCK) {
         gchar *id = nullptr;
         gtk_image_get_stock(GTK_IMAGE(w), &id, nullptr);
         stock = id != nullptr ? id : "";
      }
   });
   return stock;
}

inline void CollectButtons(GtkWidget *w, std::vector<GtkWidget *> &out)
{
   if (GTK_IS_BUTTON(w) && !GTK_IS_TOGGLE_BUTTON(w)) {
      out.push_back(w);
      return;
   }
   if (GTK_IS_CONTAINER(w)) {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList *l = kids; l != nullptr; l = l->next) {
         CollectButtons(GTK_WIDGET(l->data), out);
      }
      g_list_free(kids);
   }
}

/* The button row: its left part and its right part, each in packing order. */
struct Row {
   GtkWidget *row = nullptr;
   std::vector<GtkWidget *> left, right;
};

inline Row ButtonRowOf(lui::Dlg &dlg)
{
   Row r;
   VmDlg *vm = dlg.GetVmDlg();
   GList *kids = gtk_container_get_children(GTK_CONTAINER(vm->table));
   for (GList *l = kids; l != nullptr; l = l->next) {
      guint top = 0;
      gtk_container_child_get(GTK_CONTAINER(vm->table), GTK_WIDGET(l->data), "top-attach", &top,
                              nullptr);
      if (top == 2) {
         r.row = GTK_WIDGET(l->data);
      }
   }
   g_list_free(kids);
   if (r.row == nullptr) {
      return r;
   }
   GList *boxes = gtk_container_get_children(GTK_CONTAINER(r.row));
   if (g_list_length(boxes) == 2) {
      CollectButtons(GTK_WIDGET(boxes->data), r.left);
      CollectButtons(GTK_WIDGET(boxes->next->data), r.right);
   }
   g_list_free(boxes);
   return r;
}

inline std::vector<std::string> Texts(const std::vector<GtkWidget *> &buttons)
{
   std::vector<std::string> t;
   for (GtkWidget *b : buttons) {
      t.push_back(ButtonText(b));
   }
   return t;
}

/* The button below root whose label shows text. */
inline GtkWidget *FindButtonIn(GtkWidget *root, const std::string &text)
{
   std::vector<GtkWidget *> all;
   CollectButtons(root, all);
   for (GtkWidget *b : all) {
      if (ButtonText(b) == text) {
         return b;
      }
   }
   return nullptr;
}

inline GtkWidget *FindButton(lui::Dlg &dlg, const std::string &text)
{
   return FindButtonIn(GTK_WIDGET(dlg.Gtk::Window::gobj()), text);
}

inline void SendEscape(lui::Dlg &dlg)
{
   gtk_test_widget_send_key(GTK_WIDGET(dlg.Gtk::Window::gobj()), GDK_Escape, (GdkModifierType)0);
}

/* An Escape press delivered at once, as the window gets it from the X server. */
inline void SendEscapeNow(lui::Dlg &dlg)
{
   GtkWidget *w = GTK_WIDGET(dlg.Gtk::Window::gobj());
   GdkEvent *ev = gdk_event_new(GDK_KEY_PRESS);
   ev->key.window = GDK_WINDOW(g_object_ref(w->window));
   ev->key.send_event = TRUE;
   ev->key.keyval = GDK_Escape;
   ev->key.time = GDK_CURRENT_TIME;
   gtk_widget_event(w, ev);
   gdk_event_free(ev);
}

/* Whether the cancel button has been activated and is about to click. */
inline bool CancelPressed(lui::Dlg &dlg)
{
   GtkWidget *cancel = dlg.GetVmDlg()->cancelWidget;
   return cancel != nullptr && GTK_BUTTON(cancel)->activate_timeout != 0;
}

/* What the window manager's close box sends. */
inline void SendDeleteTo(GtkWidget *w)
{
   GdkEvent *ev = gdk_event_new(GDK_DELETE);
   ev->any.window = GDK_WINDOW(g_object_ref(w->window));
   ev->any.send_event = TRUE;
   gtk_main_do_event(ev);
   gdk_event_free(ev);
}

inline void SendDelete(lui::Dlg &dlg)
{
   SendDeleteTo(GTK_WIDGET(dlg.Gtk::Window::gobj()));
}

inline bool Visible(lui::Dlg &dlg)
{
   return dlg.Gtk::Window::is_visible();
}

} // namespace dlgtest

#endif
