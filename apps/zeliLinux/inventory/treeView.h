/*
 * ui::TreeView: the base of the console's list views whose rows the user
 * acts on.  Mouse presses, a few keys and the toolkit's row activation
 * become one small vocabulary of row events, handed to OnRowEvent:
 *
 *   ROW_ACTIVATE  left double click; Return; activation off the name column
 *   ROW_SELECT    left single click on a row; space
 *   ROW_RENAME    slow second click on the name of the selected row; F2;
 *                 activation on the name column
 *   ROW_POPUP     right button; Menu; Shift+F10
 *   ROW_NONE      anything else
 *
 * The name cell is editable only between EditRowName and the end of that
 * edit.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_TREEVIEW_H
#define QARSEN_ZELILINUX_TREEVIEW_H

#include <gtkmm.h>

#include <memory>

namespace ui {

class TreeView : public Gtk::TreeView {
public:
   enum RowEvent { ROW_NONE = 0, ROW_ACTIVATE = 1, ROW_SELECT = 2, ROW_RENAME = 3, ROW_POPUP = 4 };

   TreeView();
   explicit TreeView(const Glib::RefPtr<Gtk::TreeModel> &model);
   ~TreeView() override;

   /* The column and text renderer of the row names; once, after the column is built. */
   void SetNameColumn(Gtk::TreeViewColumn *column, Gtk::CellRendererText *renderer);
   /* Starts the in-place edit of the row's name; nothing without a name column. */
   void EditRowName(const Gtk::TreeIter &row);

protected:
   /* The user ended an edit of row's name with text (as typed). */
   virtual void OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text);
   /* row may be invalid; button 0 for keys and activation.  True when handled (the event is consumed). */
   virtual bool OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32 time, guint button) = 0;
   /* Overrides call it first: it cancels a pending rename when nothing is selected. */
   virtual void OnSelectionChanged();
   virtual void OnRowActivated(const Gtk::TreeModel::Path &path, Gtk::TreeViewColumn *column);

   bool on_button_press_event(GdkEventButton *event) override;
   bool on_key_press_event(GdkEventKey *event) override;
   void on_drag_begin(const Glib::RefPtr<Gdk::DragContext> &context) override;

private:
   void Init();
   void ArmRenameTimer(const Gtk::TreeIter &row, guint32 time, guint button);
   bool OnRenameTimer(const std::shared_ptr<Gtk::TreeRowReference> &row, guint32 time, guint button);
   void OnNameEdited(const Glib::ustring &path, const Glib::ustring &text);
   void OnNameEditingCanceled();

   Gtk::TreeViewColumn *nameColumn = nullptr;
   Gtk::CellRendererText *nameRenderer = nullptr;
   Glib::RefPtr<Gtk::Settings> settings;
   sigc::connection renameTimer;
   bool inPlainPress = false;   // the default handling of a single press runs
   unsigned activations = 0;    // toolkit activations delivered, to tell whether a double press made one
};

} // namespace ui

#endif
