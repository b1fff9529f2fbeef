/*
 * The base of the console's list views with row actions.
 */
#include "zeliLinux/inventory/treeView.h"

#include <gdk/gdkkeysyms.h>

#include "misc/panic.h"

namespace ui {

TreeView::TreeView()
{
   Init();
}

TreeView::TreeView(const Glib::RefPtr<Gtk::TreeModel> &model)
   : Gtk::TreeView(model)
{
   Init();
}

void TreeView::Init()
{
   settings = Gtk::Settings::get_default();
   signal_row_activated().connect(sigc::mem_fun(*this, &TreeView::OnRowActivated));
   get_selection()->signal_changed().connect(sigc::mem_fun(*this, &TreeView::OnSelectionChanged));
}

TreeView::~TreeView()
{
   renameTimer.disconnect();
}

void TreeView::SetNameColumn(Gtk::TreeViewColumn *column, Gtk::CellRendererText *renderer)
{
   nameColumn = column;
   nameRenderer = renderer;
   renderer->property_editable() = false;
   renderer->signal_edited().connect(sigc::mem_fun(*this, &TreeView::OnNameEdited));
   renderer->signal_editing_canceled().connect(sigc::mem_fun(*this, &TreeView::OnNameEditingCanceled));
}

void TreeView::EditRowName(const Gtk::TreeIter &row)
{
   ASSERT(row);
   if (nameColumn == nullptr || nameRenderer == nullptr) {
      return;
   }
   Gtk::TreeModel::Path path = get_model()->get_path(row);
   // A running edit ends first: its cancellation makes the cell read-only,
   // which would refuse this edit.
   set_cursor(path);
   nameRenderer->property_editable() = true;
   set_cursor(path, *nameColumn, *nameRenderer, true);
}

void TreeView::OnRowNameEntered(const Gtk::TreeIter &, const Glib::ustring &)
{
}

void TreeView::OnSelectionChanged()
{
   if (get_selection()->count_selected_rows() == 0) {
      renameTimer.disconnect();
   }
}

void TreeView::OnRowActivated(const Gtk::TreeModel::Path &path, Gtk::TreeViewColumn *column)
{
   // The toolkit's own double-click test activates the row from the second
   // plain press of a double click, which is still a ROW_SELECT here (and
   // on the name, a rename); the double press that follows activates.
   if (inPlainPress) {
      return;
   }
   activations++;
   Gtk::TreeIter row = get_model()->get_iter(path);
   OnRowEvent(column != nullptr && column == nameColumn ? ROW_RENAME : ROW_ACTIVATE, row,
              gtk_get_current_event_time(), 0);
}

bool TreeView::on_button_press_event(GdkEventButton *event)
{
   Gtk::TreeModel::Path path;
   Gtk::TreeViewColumn *column = nullptr;
   int cellX, cellY;
   Gtk::TreeIter row;
   if (get_model() && get_path_at_pos((int)event->x, (int)event->y, path, column, cellX, cellY)) {
      row = get_model()->get_iter(path);
   }
   RowEvent kind;
   if (event->button != 1) {
      kind = event->button == 3 ? ROW_POPUP : ROW_NONE;
      renameTimer.disconnect();
   } else if (event->type == GDK_2BUTTON_PRESS) {
      kind = ROW_ACTIVATE;
      renameTimer.disconnect();
   } else if (row) {
      kind = ROW_SELECT;
      // A slow second click on the selected row's name starts a rename.
      if (has_focus() && column != nullptr && column == nameColumn && get_selection()->is_selected(row) &&
          !renameTimer.connected()) {
         ArmRenameTimer(row, event->time, event->button);
      } else {
         renameTimer.disconnect();
      }
   } else {
      kind = ROW_NONE;
      renameTimer.disconnect();
   }
   if (OnRowEvent(kind, row, event->time, event->button)) {
      return true;
   }
   if (event->type == GDK_BUTTON_PRESS) {
      inPlainPress = true;
      bool handled = Gtk::TreeView::on_button_press_event(event);
      inPlainPress = false;
      return handled;
   }
   // A double press left to the default handling activates the row, as Return does.
   unsigned before = activations;
   bool handled = Gtk::TreeView::on_button_press_event(event);
   if (kind == ROW_ACTIVATE && row && column != nullptr && activations == before) {
      row_activated(get_model()->get_path(row), *column);
      handled = true;
   }
   return handled;
}

void TreeView::ArmRenameTimer(const Gtk::TreeIter &row, guint32 time, guint button)
{
   int interval = settings->property_gtk_double_click_time();
   auto ref = std::make_shared<Gtk::TreeRowReference>(get_model(), get_model()->get_path(row));
   renameTimer = Glib::signal_timeout().connect(
      sigc::bind(sigc::mem_fun(*this, &TreeView::OnRenameTimer), ref, time, button), interval);
}

bool TreeView::OnRenameTimer(const std::shared_ptr<Gtk::TreeRowReference> &ref, guint32 time, guint button)
{
   Gtk::TreeIter row;
   if (ref->is_valid()) {
      row = get_model()->get_iter(ref->get_path());
   }
   OnRowEvent(ROW_RENAME, row, time, button);
   return false;
}

bool TreeView::on_key_press_event(GdkEventKey *event)
{
   RowEvent kind = ROW_NONE;
   switch (event->keyval) {
   case GDK_Return: kind = ROW_ACTIVATE; break;
   case GDK_space: kind = ROW_SELECT; break;
   case GDK_F2: kind = ROW_RENAME; break;
   case GDK_Menu: kind = ROW_POPUP; break;
   case GDK_F10:
      if (event->state & GDK_SHIFT_MASK) {
         kind = ROW_POPUP;
      }
      break;
   default: break;
   }
   Gtk::TreeIter row = get_selection()->get_selected();
   if (OnRowEvent(kind, row, event->time, 0) || event->keyval == GDK_space) {
      return true;
   }
   return Gtk::TreeView::on_key_press_event(event);
}

void TreeView::on_drag_begin(const Glib::RefPtr<Gdk::DragContext> &context)
{
   renameTimer.disconnect();
   Gtk::TreeView::on_drag_begin(context);
}

void TreeView::OnNameEdited(const Glib::ustring &pathText, const Glib::ustring &text)
{
   nameRenderer->property_editable() = false;
   Gtk::TreeIter row = get_model() ? get_model()->get_iter(pathText) : Gtk::TreeIter();
   // The model may have been rebuilt during the edit.
   if (!row) {
      return;
   }
   OnRowNameEntered(row, text);
}

void TreeView::OnNameEditingCanceled()
{
   nameRenderer->property_editable() = false;
}

} // namespace ui
