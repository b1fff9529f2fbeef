/*
 * The view library's small widgets: a header line, a background box, a
 * box that follows its content's visibility, an action group that knows
 * its UI-manager position, UI-manager elements merged as a unit, and a
 * text view with an undo history.
 */
#ifndef QARSEN_VIEW_WIDGETS_H
#define QARSEN_VIEW_WIDGETS_H

#include <gtkmm.h>

#include <string>
#include <vector>

namespace view {

class Header : public Gtk::EventBox {
public:
   explicit Header(const Glib::ustring &markup = "");
   void SetMarkup(const Glib::ustring &markup);
   Glib::ustring GetText() const { return label.get_text(); }

protected:
   Gtk::Label label;
};

/*
 * A box painted in one of two palettes: 0 the page background (the
 * style's base colour, as behind a text page), 1 the background of the
 * widget's current state.
 */
class BaseBGBox : public Gtk::EventBox {
public:
   explicit BaseBGBox(int palette = 0);
   void SetPalette(int palette);
   int GetPalette() const { return palette; }

protected:
   bool on_expose_event(GdkEventExpose *ev) override;
   int palette;
};

/*
 * Wraps one content widget in a one-child frame.  Mode 0: the box is shown
 * while its content is and hidden while it is not; mode 1: always shown;
 * mode 2: always hidden.
 */
class ContentBox : public Gtk::Frame {
public:
   ContentBox();
   void SetContent(Gtk::Widget &content);
   void SetMode(int mode);
   int GetMode() const { return mode; }

protected:
   void Update();
   Gtk::Widget *content = nullptr;
   int mode = 0;
   sigc::connection showConn, hideConn;
};

/* An action group that carries its position in the UI manager. */
class ActionGroup : public Gtk::ActionGroup {
public:
   static Glib::RefPtr<ActionGroup> create(const Glib::ustring &name, int position);
   int GetPosition() const { return position; }
   void InsertInto(const Glib::RefPtr<Gtk::UIManager> &uiManager);

protected:
   ActionGroup(const Glib::ustring &name, int position);
   int position;
};

/*
 * UI-manager elements added and removed together under a merge id of their
 * own.  Entries added while merged are merged at once.
 */
class UIGroup {
public:
   explicit UIGroup(const Glib::RefPtr<Gtk::UIManager> &uiManager);
   ~UIGroup();

   void AddUI(const Glib::ustring &path, const Glib::ustring &name, const Glib::ustring &action,
              Gtk::UIManagerItemType type = Gtk::UI_MANAGER_AUTO, bool top = false);
   void Merge();
   void Unmerge();
   /* Unmerges and forgets every entry. */
   void Clear();
   bool IsMerged() const { return mergeId != 0; }
   size_t Size() const { return entries.size(); }
   void EmitChanged() { changed.emit(); }
   sigc::signal<void> &SignalChanged() { return changed; }

private:
   struct Entry {
      Glib::ustring path, name, action;
      Gtk::UIManagerItemType type;
      bool top;
   };
   void Add(const Entry &e);

   Glib::RefPtr<Gtk::UIManager> uiManager;
   std::vector<Entry> entries;
   Gtk::UIManager::ui_merge_id mergeId = 0;
   sigc::signal<void> changed;
};

/* A text view whose edits can be undone (Ctrl+Z) and redone (Ctrl+Shift+Z). */
class UndoableTextView : public Gtk::TextView {
public:
   UndoableTextView();
   bool CanUndo() const { return !undoStack.empty(); }
   bool CanRedo() const { return !redoStack.empty(); }
   void Undo();
   void Redo();
   void ClearUndo();

protected:
   bool on_key_press_event(GdkEventKey *ev) override;

private:
   struct Edit {
      bool insert;   // else a deletion
      int offset;
      Glib::ustring text;
   };
   void OnInsert(const Gtk::TextBuffer::iterator &pos, const Glib::ustring &text, int bytes);
   void OnErase(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
   void Apply(const Edit &e, bool reverse);

   std::vector<Edit> undoStack, redoStack;
   bool applying = false;
};

} // namespace view

#endif
