#include "zeliLinux/settings/deviceNodeSelector.h"

namespace ui {

DeviceNodeSelector::DeviceNodeSelector(int kind, cui::Host *host)
   : mStore(Gtk::ListStore::create(mColumns)), mHost(host)
{
   set_model(mStore);
   set_text_column(mColumns.text);
   SetKind(kind);
}

DeviceNodeSelector::~DeviceNodeSelector() = default;

void DeviceNodeSelector::SetKind(int kind)
{
   if (kind == mKind) {
      return;
   }
   mKind = kind;
   Glib::ustring typed = GetText();
   mStore->clear();
   if (mHost != nullptr) {
      for (const auto &dev : mHost->GetHostDevices(kind)) {
         (*mStore->prepend())[mColumns.text] = dev.second;
      }
   }
   if (!typed.empty()) {
      get_entry()->set_text(typed);
   } else if (!mStore->children().empty()) {
      set_active(0);
   }
}

Glib::ustring DeviceNodeSelector::GetText() const
{
   return get_entry()->get_text();
}

} // namespace ui
