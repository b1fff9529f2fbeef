/*
 * Runs the wizard's window: it holds the page views in a notebook, lays out the five buttons and
 * looks after default button, focus and closing. CreateButtons passes the labels to the dialog,
 * and PlaceButtons stores the resulting widgets, which the sensitivity and visibility calls then
 * look up by id; those calls must come later. A focus change asked for while the window is
 * insensitive waits in pendingFocus until OnForwardStateChanged can carry it out.
 */
#include "zeliLinux/wizard/wizard.h"

#include "cui/cui.h"
#include "misc/panic.h"
#include "zeliLinux/wizard/page.h"

namespace ui {
namespace wizard {

namespace {

// PlaceButtons reads this with the index it uses for the buttons, so the order has to match the
// button ids. A missing entry would be a null pointer.
const char *const kWizardButtonNames[cui::wizard::Wizard::kButtonCount] = {
   "wizardCancel", "wizardBack", "wizardNext", "wizardFinish", "wizardClose",
};

} // namespace

Wizard::Wizard(const std::string &title)
{
   set_title(cui::Localize(title.c_str()));
   set_default_size(640, 480);
   notebook.set_name("wizardNotebook");
   notebook.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(notebook.gobj()), 0);
   notebook.set_show_border(false);
   notebook.set_show_tabs(false);
}

Wizard::~Wizard()
{
   // If the wizard is destroyed between Close and the idle call, the source must go too, or
   // DeleteFromIdle would run on a dead object.
   if (closeIdle != 0) {
      g_source_remove(closeIdle);
   }
}

void Wizard::Close()
{
   hide();
   // A nonzero id means the deletion is already queued; a second Close must not queue another.
   if (closeIdle == 0) {
      closeIdle = g_idle_add(&Wizard::DeleteFromIdle, this);
   }
}

gboolean Wizard::DeleteFromIdle(gpointer self)
{
   Wizard *w = static_cast<Wizard *>(self);
   // Cleared before the delete so that the destructor does not remove the source now running; the
   // return value removes it.
   w->closeIdle = 0;
   delete w;
   return G_SOURCE_REMOVE;
}

Page *Wizard::ViewOf(cui::wizard::Page *page)
{
   Page *view = dynamic_cast<Page *>(page);
   ASSERT(view != nullptr);
   return view;
}

void Wizard::AddPageView(cui::wizard::Page *page)
{
   ASSERT(page != nullptr);
   Page *view = ViewOf(page);
   view->PlaceImages();
   // A GTK notebook refuses to switch to a hidden child, so the view is shown here for ShowPage to
   // work.
   view->show();
   notebook.append_page(*Gtk::manage(view));
}

void Wizard::ShowPage(cui::wizard::Page *page)
{
   // The page must have been added before: for an unknown one page_num gives -1, which
   // set_current_page takes as the last page.
   notebook.set_current_page(notebook.page_num(*ViewOf(page)));
}

void Wizard::CreateButtons(const std::vector<std::string> &labels)
{
   std::vector<Glib::ustring> localized;
   for (const std::string &label : labels) {
      localized.push_back(cui::Localize(label.c_str()));
   }
   SetButtons(localized, -1, -1);
}

bool Wizard::IsForwardButton(const Gtk::Widget *w) const
{
   return w != nullptr && (w == buttons[BUTTON_NEXT] || w == buttons[BUTTON_FINISH] ||
                           w == buttons[BUTTON_CLOSE]);
}

void Wizard::PlaceButtons(const std::vector<Gtk::Button *> &list, int, int, int)
{
   ASSERT(list.size() == static_cast<size_t>(kButtonCount));
   // Stored before the loop because IsForwardButton compares against this member.
   buttons = list;
   forwardGroup = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   for (int i = 0; i < kButtonCount; i++) {
      buttons[i]->set_name(kWizardButtonNames[i]);
      if (IsForwardButton(buttons[i])) {
         buttons[i]->set_flags(Gtk::CAN_DEFAULT);
         buttons[i]->signal_state_changed().connect(
            sigc::bind(sigc::mem_fun(*this, &Wizard::OnForwardStateChanged), buttons[i]));
         forwardGroup->add_widget(*buttons[i]);
      }
      PackButton(*buttons[i], i, false);
   }
   VmDlg_SetCancelWidget(GetVmDlg(), GTK_WIDGET(buttons[BUTTON_CANCEL]->gobj()));
   buttons[BUTTON_NEXT]->grab_default();
   buttons[BUTTON_NEXT]->grab_focus();
}

void Wizard::SetButtonSensitive(int id, bool sensitive)
{
   Gtk::Button *button = buttons.at(id);
   button->set_sensitive(sensitive);
   if (!sensitive || !IsForwardButton(button)) {
      return;
   }
   button->grab_default();
   // Typing in an entry of the page keeps its focus; Enter reaches the default all the same.
   // A focus left on a page no longer shown counts as none.
   Gtk::Widget *focus = get_focus();
   if (focus == nullptr || !focus->is_drawable() || dynamic_cast<Gtk::Button *>(focus) != nullptr) {
      FocusSoon(button);
   }
}

void Wizard::FocusSoon(Gtk::Button *button)
{
   if (is_sensitive()) {
      // Drops an older request, which would otherwise take the focus away later.
      pendingFocus = nullptr;
      button->grab_focus();
   } else {
      // Inside an answer the window is insensitive and refuses the focus until it is over.
      pendingFocus = button;
   }
}

/* The window's sensitivity reaches its buttons after the window itself: the answer is over. */
void Wizard::OnForwardStateChanged(Gtk::StateType, Gtk::Button *button)
{
   if (button != pendingFocus || !is_sensitive()) {
      return;
   }
   pendingFocus = nullptr;
   // The button may have been hidden or disabled while the request waited; the request is then
   // dropped.
   if (button->is_visible() && button->is_sensitive()) {
      button->grab_focus();
   }
}

void Wizard::SetButtonVisible(int id, bool visible)
{
   Gtk::Button *button = buttons.at(id);
   if (!visible) {
      button->hide();
      return;
   }
   button->show();
   // When Finish is shown while Next has the focus, the focus moves on to Finish; a focus in an
   // entry stays.
   if (IsForwardButton(button) && IsForwardButton(get_focus())) {
      FocusSoon(button);
   }
   // The last of Cancel and Close shown is what Escape and the window's close press.
   if (id == BUTTON_CANCEL || id == BUTTON_CLOSE) {
      VmDlg_SetCancelWidget(GetVmDlg(), GTK_WIDGET(button->gobj()));
   }
}

} // namespace wizard
} // namespace ui
