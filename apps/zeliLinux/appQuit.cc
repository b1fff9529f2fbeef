/*
 * Quitting, the view commands and what follows the view preferences.
 */
#include "zeliLinux/app.h"

#include "view/contentBox.h"
#include "zeliLinux/prefs.h"
#include "zeliLinux/sidePanel.h"
#include "zeliLinux/tabManager.h"

namespace ui {

void App::OnQuit()
{
   Quit();
}

void App::OnNewWindow() {}

void App::OnNetConfig() {}

void App::OnToggleQuickSwitch() {}

void App::OnFitWindow() {}

void App::OnGoHome() {}

void App::OnToggleSidePanel()
{
   bool shown = favouritesAction->get_active();
   shown ? sidePanel->show() : sidePanel->hide();
   UpdatePaneBorder();
   if (!applyingPrefs) {
      prefs->SetNavBar(shown);
   }
}

void App::OnToolbarStyle(const Glib::RefPtr<Gtk::RadioAction> &action)
{
   // Both radios of a change are activated; only the one now on writes.
   if (action->get_active()) {
      prefs->SetToolbarStyle(action->property_value());
   }
}

void App::OnToolbarStylePrefChanged()
{
   Gtk::Toolbar *toolbar = dynamic_cast<Gtk::Toolbar *>(mainToolbar);
   if (toolbar == nullptr) {
      return;
   }
   int style = prefs->GetToolbarStyle();
   if (style == Prefs::TOOLBAR_DEFAULT) {
      toolbar->unset_toolbar_style();
   } else {
      toolbar->set_toolbar_style((Gtk::ToolbarStyle)style);
   }
}

void App::SetFromPrefs(const Glib::RefPtr<Gtk::ToggleAction> &toggle, bool active)
{
   bool outer = applyingPrefs;
   applyingPrefs = true;
   toggle->set_active(active);
   applyingPrefs = outer;
}

void App::OnStatusBarPrefChanged()
{
   bool shown = prefs->GetStatusBar();
   SetFromPrefs(statusbarAction, shown);
   statusBox->SetMode(shown ? view::ContentBox::MODE_SHOWN : view::ContentBox::MODE_HIDDEN);
}

void App::OnAutoFitPrefChanged()
{
   SetFromPrefs(autoFitWindowAction, prefs->GetAutoFitWindowToGuest());
}

void App::UpdateFitWindowAction(bool) {}

void App::OnTabRemoved(Gtk::Widget *) {}

void App::OnPanePositionChanged() {}

void App::OnCheckForUpdates() {}

void App::OnScheduledUpdateCheck() {}

void App::OpenWebPage(const std::string &) {}

void App::OpenInstalledFile(const std::string &) {}

} // namespace ui
