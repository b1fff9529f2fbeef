#include "lui/dlgMgr.h"

#include <utility>

#include "lui/dlgMessages.h"
#include "lui/dlgPassword.h"
#include "lui/dlgProgress.h"
#include "misc/panic.h"

namespace lui {

namespace {

DlgMgr::FileBrowserFactory &FileBrowserFactoryHook()
{
   static DlgMgr::FileBrowserFactory factory;
   return factory;
}

std::vector<Glib::ustring> ToLabels(const cui::ChoiceList &labels)
{
   return std::vector<Glib::ustring>(labels.begin(), labels.end());
}

} // namespace

DlgMgr::DlgMgr() = default;

DlgMgr::~DlgMgr()
{
   DeleteDlgs();
   StopFollowingParent();
}

void DlgMgr::StopFollowingParent()
{
   parentShow.disconnect();
   parentHide.disconnect();
}

void DlgMgr::DeleteDlgs()
{
   // Each deletion takes its entry out through the destroyed signal.
   while (!dlgs.empty()) {
      delete dlgs.front().dlg;
   }
}

cui::DlgInfo *DlgMgr::NewInfo(const std::string &text, const std::string &)
{
   auto *dlg = new DlgInfo(text);
   Add(dlg);
   return dlg;
}

cui::DlgWarning *DlgMgr::NewWarning(const std::string &text, const std::string &)
{
   auto *dlg = new DlgWarning(text);
   Add(dlg);
   return dlg;
}

cui::DlgError *DlgMgr::NewError(const std::string &text, const std::string &)
{
   auto *dlg = new DlgError(text);
   Add(dlg);
   return dlg;
}

cui::DlgHint *DlgMgr::NewHint(const std::string &text, const std::string &)
{
   auto *dlg = new DlgHint(text);
   Add(dlg);
   return dlg;
}

cui::DlgQuestion *DlgMgr::NewQuestion(const std::string &text, const cui::ChoiceList &labels,
                                      int cancel, int dflt, const std::string &)
{
   auto *dlg = new DlgQuestion(text, ToLabels(labels), cancel, dflt);
   Add(dlg);
   return dlg;
}

cui::DlgSQuestion *DlgMgr::NewSQuestion(const std::string &text, const cui::ChoiceList &labels,
                                        int cancel, int dflt, const std::string &)
{
   auto *dlg = new DlgSQuestion(text, ToLabels(labels), cancel, dflt);
   Add(dlg);
   return dlg;
}

cui::DlgPassword *DlgMgr::NewPassword(const std::string &text)
{
   auto *dlg = new DlgPassword(text);
   Add(dlg);
   return dlg;
}

cui::DlgProgress *DlgMgr::NewProgress(const std::string &text)
{
   auto *dlg = new DlgProgress(text);
   Add(dlg);
   return dlg;
}

cui::DlgTip *DlgMgr::NewTip(const std::string &text, const cui::ChoiceList &labels, int cancel,
                            int dflt)
{
   auto *dlg = new DlgTip(text, ToLabels(labels), cancel, dflt);
   Add(dlg);
   return dlg;
}

cui::DlgFileBrowser *DlgMgr::NewFileBrowser(cui::Host *host, const std::string &title,
                                            const std::string &folder,
                                            const std::string &fileName,
                                            const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                            int selected)
{
   const FileBrowserFactory &factory = FileBrowserFactoryHook();
   if (!factory) {
      NOT_IMPLEMENTED();
   }
   return factory(*this, host, title, folder, fileName, filters, selected);
}

void DlgMgr::SetFileBrowserFactory(const FileBrowserFactory &factory)
{
   FileBrowserFactoryHook() = factory;
}

void DlgMgr::FollowParentVisibility()
{
   Gtk::Widget *parent = GetParentWindow();
   ASSERT(parent != nullptr);
   ChangeVisibility(parent->is_visible() ? 1 : 0);
   // Show and hide, not map and unmap: an iconified parent keeps its dialogs.
   parentShow.disconnect();
   parentHide.disconnect();
   parentShow = parent->signal_show().connect([this] { ChangeVisibility(1); });
   parentHide = parent->signal_hide().connect([this] { ChangeVisibility(-1); });
}

void DlgMgr::ChangeVisibility(int delta)
{
   visibleCount += delta;
   for (auto it = dlgs.begin(); it != dlgs.end();) {
      // A first show may run code that deletes this very dialog.
      auto next = std::next(it);
      ApplyVisibility(*it);
      it = next;
   }
}

void DlgMgr::ApplyVisibility(Entry &entry)
{
   Gtk::Window *window = entry.dlg->GetWindow();
   if (visibleCount < 1) {
      window->hide();
   } else if (entry.shown) {
      window->show();
   } else {
      entry.shown = true;
      entry.dlg->OnFirstShow();
      PresentTransient(*window, GetParentWindow(), true);
   }
}

void DlgMgr::Add(ManageableDlg *dlg)
{
   ASSERT(dlg != nullptr);
   Entry entry{false, dlg};
   ApplyVisibility(entry);
   auto it = dlgs.insert(dlgs.end(), entry);
   dlg->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &DlgMgr::OnDlgDestroyed), it));
   OnDlgsChanged(1);
}

void DlgMgr::OnDlgDestroyed(std::list<Entry>::iterator entry)
{
   dlgs.erase(entry);
   OnDlgsChanged(-1);
}

void DlgMgr::Present(ManageableDlg *dlg)
{
   ASSERT(Contains(dlg));
   if (visibleCount < 1) {
      return;
   }
   dlg->GetWindow()->present();
}

bool DlgMgr::Contains(const ManageableDlg *dlg) const
{
   for (const Entry &e : dlgs) {
      if (e.dlg == dlg) {
         return true;
      }
   }
   return false;
}

int DlgMgr::GetDlgCount() const
{
   int n = 0;
   for (auto it = dlgs.begin(); it != dlgs.end(); ++it) {
      n++;
   }
   return n;
}

cui::ErrorSlot DlgMgr::MakeErrorSlot(const std::string &format)
{
   return sigc::bind<0>(sigc::mem_fun(*this, &DlgMgr::ShowAsyncError), format);
}

void DlgMgr::ShowAsyncError(const std::string &format, bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   NewError(FormatOneString(format, cui::UserErrorText(error)), "");
}

void DlgMgr::OnDlgsChanged(int) {}

ManageableDlg::~ManageableDlg()
{
   // Leave the owner's list before the sub-dialogs go with the DlgMgr part.
   destroyed.emit();
   destroyed.clear();
}

Gtk::Widget *ManageableDlg::GetParentWindow()
{
   return GetWindow();
}

void ManageableDlg::OnFirstShow() {}

void ManageableDlg::Finish(int)
{
   Gtk::Window *window = GetWindow();
   // A handler may delete the dialog, or destroy its window and leave the
   // object: either ends the protocol here.
   GObject *weak = G_OBJECT(window->gobj());
   g_object_add_weak_pointer(weak, reinterpret_cast<gpointer *>(&weak));
   bool deleted = false;
   sigc::connection gone = destroyed.connect([&deleted] { deleted = true; });

   window->set_sensitive(false);
   int result = EmitAnswered();
   if (weak != nullptr) {
      g_object_remove_weak_pointer(weak, reinterpret_cast<gpointer *>(&weak));
   }
   if (deleted) {
      return;
   }
   gone.disconnect();
   if (weak == nullptr) {
      return;
   }
   switch (result) {
   case cui::Dlg::STAY_OPEN:
      window->set_sensitive(true);
      break;
   case cui::Dlg::BUSY:
      break;
   case cui::Dlg::CLOSE:
      delete this;
      break;
   default:
      NOT_IMPLEMENTED();
   }
}

void PresentTransient(Gtk::Window &window, Gtk::Widget *parent, bool copyModal)
{
   if (parent != nullptr) {
      Gtk::Window *top = dynamic_cast<Gtk::Window *>(parent->get_toplevel());
      if (top != nullptr && top->is_toplevel()) {
         if (copyModal) {
            window.set_modal(top->get_modal());
         }
         window.set_transient_for(*top);
         window.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
      }
   }
   window.present();
}

std::string FormatOneString(const std::string &format, const std::string &text)
{
   std::string out;
   bool done = false;
   for (size_t i = 0; i < format.size(); i++) {
      if (format[i] == '%' && i + 1 < format.size()) {
         if (format[i + 1] == '%') {
            out += '%';
            i++;
            continue;
         }
         if (format[i + 1] == 's' && !done) {
            out += text;
            done = true;
            i++;
            continue;
         }
      }
      out += format[i];
   }
   return out;
}

} // namespace lui
