/*
 * Small GTK widgets and helpers, mostly independent of one another, each keeping derived state in
 * step with GTK events or its callers. The content box recomputes its own visibility whenever its
 * content is shown or hidden. The UI group keeps its entries apart from the UI manager, so they
 * can be merged and unmerged repeatedly. The text view records buffer edits in two stacks; undo
 * and redo move one edit between them, and a flag stops replayed edits from being recorded again.
 */
#include "view/widgets.h"

namespace view {

Header::Header(const Glib::ustring &markup)
{
   label.set_alignment(0, 0.5);
   label.set_padding(6, 4);
   label.show();
   add(label);
   SetMarkup(markup);
}

void Header::SetMarkup(const Glib::ustring &markup)
{
   label.set_markup(markup);
}

BaseBGBox::BaseBGBox(int p) : palette(p)
{
   // Without this flag the base class would paint its own background over the fill made in
   // on_expose_event.
   set_app_paintable(true);
}

void BaseBGBox::SetPalette(int p)
{
   palette = p;
   queue_draw();
}

bool BaseBGBox::on_expose_event(GdkEventExpose *ev)
{
   GtkWidget *w = GTK_WIDGET(gobj());
   GdkGC *gc = palette == 0 ? w->style->base_gc[GTK_STATE_NORMAL]
                            : w->style->bg_gc[GTK_WIDGET_STATE(w)];
   gdk_draw_rectangle(ev->window, gc, TRUE, ev->area.x, ev->area.y, ev->area.width,
                      ev->area.height);
   // The base handler passes the expose on to the child, so it must run after the fill or the
   // child would be covered.
   return Gtk::EventBox::on_expose_event(ev);
}

ContentBox::ContentBox()
{
   set_shadow_type(Gtk::SHADOW_NONE);
}

void ContentBox::SetContent(Gtk::Widget &c)
{
   // The old content must stop driving Update, since it may live on outside this box.
   showConn.disconnect();
   hideConn.disconnect();
   if (content != nullptr) {
      remove();
   }
   content = &c;
   add(c);
   showConn = c.signal_show().connect(sigc::mem_fun(*this, &ContentBox::Update));
   hideConn = c.signal_hide().connect(sigc::mem_fun(*this, &ContentBox::Update));
   Update();
}

void ContentBox::SetMode(int m)
{
   mode = m;
   Update();
}

void ContentBox::Update()
{
   bool visible = mode == 1 || (mode == 0 && content != nullptr && content->is_visible());
   if (visible) {
      show();
   } else {
      hide();
   }
}

ActionGroup::ActionGroup(const Glib::ustring &name, int pos) : Gtk::ActionGroup(name), position(pos)
{
}

Glib::RefPtr<ActionGroup> ActionGroup::create(const Glib::ustring &name, int position)
{
   return Glib::RefPtr<ActionGroup>(new ActionGroup(name, position));
}

void ActionGroup::InsertInto(const Glib::RefPtr<Gtk::UIManager> &uiManager)
{
   reference();   // for the RefPtr below, which drops it again
   uiManager->insert_action_group(Glib::RefPtr<Gtk::ActionGroup>(this), position);
}

UIGroup::UIGroup(const Glib::RefPtr<Gtk::UIManager> &m) : uiManager(m)
{
}

UIGroup::~UIGroup()
{
   Unmerge();
}

void UIGroup::AddUI(const Glib::ustring &path, const Glib::ustring &name,
                    const Glib::ustring &action, Gtk::UIManagerItemType type, bool top)
{
   entries.push_back({path, name, action, type, top});
   // An entry added while unmerged just waits in the list for the next Merge.
   if (IsMerged()) {
      Add(entries.back());
      uiManager->ensure_update();
   }
}

void UIGroup::Add(const Entry &e)
{
   uiManager->add_ui(mergeId, e.path, e.name, e.action, e.type, e.top);
}

void UIGroup::Merge()
{
   if (IsMerged()) {
      return;
   }
   mergeId = uiManager->new_merge_id();
   for (const Entry &e : entries) {
      Add(e);
   }
   uiManager->ensure_update();
}

void UIGroup::Unmerge()
{
   if (!IsMerged()) {
      return;
   }
   uiManager->remove_ui(mergeId);
   // Zero marks the group as unmerged, so a second Unmerge does nothing and a later Merge takes a
   // fresh id.
   mergeId = 0;
   uiManager->ensure_update();
}

void UIGroup::Clear()
{
   Unmerge();
   entries.clear();
}

UndoableTextView::UndoableTextView()
{
   Glib::RefPtr<Gtk::TextBuffer> buf = get_buffer();
   // Passing false runs the handlers before the buffer's own: the insert position is still the
   // start of the new text, and erased text can still be read.
   buf->signal_insert().connect(sigc::mem_fun(*this, &UndoableTextView::OnInsert), false);
   buf->signal_erase().connect(sigc::mem_fun(*this, &UndoableTextView::OnErase), false);
}

void UndoableTextView::OnInsert(const Gtk::TextBuffer::iterator &pos, const Glib::ustring &text,
                                int)
{
   if (!applying) {
      undoStack.push_back({true, pos.get_offset(), text});
      redoStack.clear();
   }
}

void UndoableTextView::OnErase(const Gtk::TextBuffer::iterator &start,
                               const Gtk::TextBuffer::iterator &end)
{
   if (!applying) {
      undoStack.push_back({false, start.get_offset(), get_buffer()->get_text(start, end)});
      redoStack.clear();
   }
}

void UndoableTextView::Apply(const Edit &e, bool reverse)
{
   Glib::RefPtr<Gtk::TextBuffer> buf = get_buffer();
   // The buffer calls below trigger OnInsert and OnErase, which would otherwise record the replay
   // and clear the redo stack.
   applying = true;
   // Undoing a deletion inserts, just as redoing an insertion does. Undoing the insertion of "ab"
   // at offset 3 erases characters 3 to 5 and leaves the cursor at 3; redoing it leaves the cursor
   // at 5.
   if (e.insert != reverse) {
      buf->insert(buf->get_iter_at_offset(e.offset), e.text);
   } else {
      buf->erase(buf->get_iter_at_offset(e.offset),
                 buf->get_iter_at_offset(e.offset + (int)e.text.size()));
   }
   applying = false;
   buf->place_cursor(buf->get_iter_at_offset(e.offset + (e.insert != reverse ? (int)e.text.size() : 0)));
}

void UndoableTextView::Undo()
{
   if (undoStack.empty()) {
      return;
   }
   Edit e = undoStack.back();
   undoStack.pop_back();
   Apply(e, true);
   redoStack.push_back(e);
}

void UndoableTextView::Redo()
{
   if (redoStack.empty()) {
      return;
   }
   Edit e = redoStack.back();
   redoStack.pop_back();
   Apply(e, false);
   undoStack.push_back(e);
}

void UndoableTextView::ClearUndo()
{
   undoStack.clear();
   redoStack.clear();
}

bool UndoableTextView::on_key_press_event(GdkEventKey *ev)
{
   // Other state bits, such as Caps Lock, are masked out so they cannot block the shortcuts; Alt
   // is kept, so Ctrl+Alt+Z is not an undo.
   guint mods = ev->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
   guint key = gdk_keyval_to_lower(ev->keyval);
   if (key == GDK_z && mods == GDK_CONTROL_MASK) {
      Undo();
      return true;
   }
   if (key == GDK_z && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
      Redo();
      return true;
   }
   return Gtk::TextView::on_key_press_event(ev);
}

} // namespace view
