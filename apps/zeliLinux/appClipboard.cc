/*
 * The Edit menu, dropped files and the auxiliary windows.
 */
#include "zeliLinux/app.h"

namespace ui {

void App::OnCut() {}

void App::OnCopy() {}

void App::OnPaste() {}

void App::UpdateEditActions() {}

void App::OnPreferences() {}

void App::OnTarnViewer() {}

void App::OnAbout() {}

void App::OnDragDataReceived(const Glib::RefPtr<Gdk::DragContext> &, int, int,
                             const Gtk::SelectionData &, guint, guint)
{
}

void App::ShowStockIdList() {}

} // namespace ui
