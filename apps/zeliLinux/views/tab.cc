/*
 * Provides what tabs have in common: a notebook with its own strip hidden, three pairs of action
 * and UI groups, and flags for being active and pinned. The label's close button and the Ctrl+W
 * action both lead to CloseByUser, which hands over to the derived class's Close.
 */
#include "zeliLinux/views/tab.h"

#include "misc/panic.h"
#include "view/actionGroup.h"
#include "zeliLinux/views/tabLabel.h"

namespace ui {

// Both vectors start with three null entries, which CreateActions fills by index; groups a derived
// tab appends therefore start at index 3.
Tab::Tab(TabLabel *tabLabel, const Glib::ustring &popup, bool isObjectTab)
   : actionGroups(3),
     uiGroups(3),
     popupPath(popup),
     objectTab(isObjectTab),
     label(tabLabel)
{
   // The object's views are switched by actions, never by visible tabs.
   popup_disable();
   set_show_border(false);
   set_show_tabs(false);
   CreateActions();
   // A tab may be built without a label, but GetLabel then asserts.
   if (label != nullptr) {
      label->GetCloseButton().signal_clicked().connect(sigc::mem_fun(*this, &Tab::CloseByUser));
   }
}

Tab::~Tab()
{
   delete label;
}

TabLabel *Tab::GetLabel()
{
   ASSERT(label != nullptr);
   return label;
}

const Tab::ActionGroups &Tab::GetActionGroups()
{
   return actionGroups;
}

const Tab::UIGroups &Tab::GetUIGroups()
{
   return uiGroups;
}

Gtk::Widget *Tab::GetStatusWidget()
{
   return nullptr;
}

void Tab::Activate()
{
   active = true;
}

void Tab::Deactivate()
{
   active = false;
}

void Tab::Pin()
{
   pinned = true;
}

bool Tab::CanFitWindow()
{
   ASSERT(active);
   return false;
}

void Tab::FitWindow(bool)
{
   // CanFitWindow returns false in this class, so a tab that overrides it to return true must
   // override FitWindow as well.
   ASSERT(CanFitWindow());
}

void Tab::Destroy()
{
   // Destroying the GTK widget makes its container drop it, so no separate removal from the
   // notebook is needed.
   gtk_widget_destroy(GTK_WIDGET(gobj()));
}

void Tab::CreateActions()
{
   Glib::RefPtr<view::ActionGroup> tabActions = view::ActionGroup::create("Tab Actions");
   actionGroups[TAB_GROUP] = tabActions;
   uiGroups[TAB_GROUP] = view::UIGroup::create();
   tabActions->add(Gtk::Action::create("FileCloseTabAction", Gtk::Stock::CLOSE, "_Close",
                                       "Close the currently focused tab"),
                   Gtk::AccelKey("<control>w"), sigc::mem_fun(*this, &Tab::CloseByUser));

   actionGroups[POWER_GROUP] = view::ActionGroup::create("Power Actions");
   uiGroups[POWER_GROUP] = view::UIGroup::create();
   actionGroups[VIEW_GROUP] = view::ActionGroup::create("View Actions");
   uiGroups[VIEW_GROUP] = view::UIGroup::create();
}

// The label's close button and the close action: the tab gives its object back.
void Tab::CloseByUser()
{
   Close(true, cui::ErrorSlot());
}

} // namespace ui
