/*
 * ui::wizard::VM: the window of the new virtual machine wizard.  It makes
 * the views of the VM's own pages (welcome to I/O adapters) and embeds the
 * disk pages; every control shows the model's, the editable's or the disk
 * model's value and writes its own changes back.  All pages exist from
 * construction on, also those the page order skips, and keep following
 * the model (the memory control follows the guest even when its page is
 * not shown).
 */
#ifndef QARSEN_ZELILINUX_WIZARD_VM_H
#define QARSEN_ZELILINUX_WIZARD_VM_H

#include <gtkmm.h>

#include <string>

#include "cui/wizard/vm.h"
#include "lui/captionBox.h"
#include "lui/memCtl.h"
#include "zeliLinux/settings/gosSelector.h"
#include "zeliLinux/wizard/disk.h"

namespace cui {
class Host;
}

namespace lui {
class FileEntry;
namespace device {
class CPU;
}
}  // namespace lui

namespace ui {
namespace wizard {

class Page;

/* cui::wizard::VM comes first: it constructs the editable before the disk model. */
class VM : public cui::wizard::VM, public Disk {
public:
   /* host is not owned and outlives the window. */
   explicit VM(cui::Host *host);
   ~VM() override;

   /* The VM pages 6 to 15; the disk pages 0 to 5 are the disk view's. */
   cui::wizard::Page *CreatePage(int index, const std::string &title, const std::string &subtitle) override;

private:
   void CreateWelcomePage(Page &page);
   void CreateConfigPage(Page &page);
   void CreateFormatPage(Page &page);
   void CreateGuestPage(Page &page);
   void CreateNamePage(Page &page);
   void CreateCPUPage(Page &page);
   void CreateAccessPage(Page &page);
   void CreateMemoryPage(Page &page);
   void CreateNetworkPage(Page &page);
   void CreateAdapterPage(Page &page);

   void OnConfigToggled();
   void OnFormatToggled();
   void OnCfgVersionChanged();
   void OnNameChanged();
   void OnLocationChanged();
   void OnNameEdited();
   void OnLocationEdited();
   void OnPrivateToggled();
   void OnMemoryValueChanged();
   void OnMemoryInfoChanged(int &all, int &minPct, int &perVM, int &vmMax, int &guestMin, int &guestMax,
                            int &guestDefault);
   void OnNetworkToggled();
   void OnAdapterToggled();
   void OnScsiAdapterChanged();
   void OnAdapterWarningChanged();

   Gtk::RadioButton typicalButton;
   Gtk::RadioButton customButton;
   Gtk::RadioButton newFormatButton;
   Gtk::RadioButton legacyButton;
   ui::GosSelector guestSelector;
   Gtk::Entry nameEntry;
   Gtk::CheckButton privateButton;
   lui::MemCtl memoryControl;
   Gtk::RadioButton bridgedButton;
   Gtk::RadioButton natButton;
   Gtk::RadioButton hostOnlyButton;
   Gtk::RadioButton noNetworkButton;
   Gtk::RadioButton busLogicButton;
   Gtk::RadioButton lsiLogicButton;
   lui::IconLabelBox adapterWarningBox;
   /* Made by their page builders, owned by their containers. */
   lui::FileEntry *locationEntry = nullptr;
   lui::device::CPU *cpuControl = nullptr;
};

}  // namespace wizard
}  // namespace ui

#endif
