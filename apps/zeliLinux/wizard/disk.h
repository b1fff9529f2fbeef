/*
 * ui::wizard::Disk: the six disk pages of a wizard that creates a VM's
 * hard disk (source, bus, capacity, physical device, partitions, file),
 * made when the disk model asks for them and bound to it: each control
 * shows the model's value and writes its own changes back.  The class
 * leaves LoadDefaults to the wizard that embeds the pages among its own,
 * so it is abstract on its own.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_DISK_H
#define QARSEN_ZELILINUX_WIZARD_DISK_H

#include <gtkmm.h>

#include <stdint.h>

#include <memory>
#include <string>

#include "cui/host.h"
#include "cui/wizard/disk.h"
#include "lui/button.h"
#include "lui/captionBox.h"
#include "lui/frame.h"
#include "view/wrapLabel.h"
#include "zeliLinux/settings/deviceNodeSelector.h"
#include "zeliLinux/wizard/wizard.h"

namespace cui {
class VMEditable;
}

namespace lui {
class DlgFileBrowser;
}

namespace ui {
namespace wizard {

class Disk : public virtual cui::wizard::Disk, public Wizard {
public:
   struct PartitionColumns : public Gtk::TreeModelColumnRecord {
      PartitionColumns()
      {
         add(partition);
         add(use);
         add(name);
         add(fileSystem);
         add(capacity);
      }
      /* The row's entry in the model's partition list. */
      Gtk::TreeModelColumn<cui::Host::Partition *> partition;
      Gtk::TreeModelColumn<bool> use;
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<Glib::ustring> fileSystem;
      Gtk::TreeModelColumn<Glib::ustring> capacity;
   };

   ~Disk() override;

   /* Page index 0 to 5 with the title and subtitle message strings. */
   cui::wizard::Page *CreatePage(int index, const std::string &title,
                                 const std::string &subtitle) override;

   /* "512 bytes", "1KB", "3MB", "3.0GB". */
   static std::string FormatSize(uint64_t bytes);

protected:
   /* title is a message string; editable is not owned. */
   Disk(cui::VMEditable *editable, const std::string &title);

private:
   void CreateSourcePage(Page &page);
   void CreateBusPage(Page &page);
   void CreateCapacityPage(Page &page);
   void CreateDevicePage(Page &page);
   void CreatePartitionsPage(Page &page);
   void CreateFilePage(Page &page);

   void OnSourceToggled();
   void OnBusToggled();
   void OnBusChanged();
   void OnRecommendedBusChanged();
   void OnCapacityLimitsChanged();
   void OnCapacityChanged();
   void OnCapacitySpinChanged();
   void OnAllocateToggled();
   void OnAllocateNowChanged();
   void OnSplitToggled();
   void OnSplitChanged();
   void OnDeviceChanged();
   void OnUsageToggled();
   void OnPartitionToggled(const Glib::ustring &path);
   void OnPartitionsLoaded(bool ok, const std::string &error);
   void OnFileDescriptionChanged();
   bool OnFileEntryFocusOut(GdkEventFocus *event);
   void OnFileEntryChanged();
   void OnFileNameChanged();
   void OnBrowse();
   int OnBrowserAnswered();

   Gtk::RadioButton newDiskButton;
   Gtk::RadioButton existingDiskButton;
   Gtk::RadioButton physicalDiskButton;
   Gtk::RadioButton ideButton;
   Gtk::RadioButton scsiButton;
   Gtk::SpinButton capacitySpin;
   Gtk::CheckButton allocateCheck;
   Gtk::CheckButton splitCheck;
   lui::IconLabelBox deviceWarning;
   /*
    * Made with the device page: the host comes from the editable, which an
    * embedding wizard may give the model only after this constructor.
    */
   std::unique_ptr<ui::DeviceNodeSelector> deviceSelector;
   Gtk::RadioButton entireDiskButton;
   Gtk::RadioButton partitionsButton;
   view::WrapLabel deviceLabel;
   lui::IconLabelBox partitionError;
   Gtk::ScrolledWindow partitionScroller;
   Gtk::TreeView partitionView;
   PartitionColumns partitionColumns;
   Glib::RefPtr<Gtk::ListStore> partitionStore;
   lui::DlgFileBrowser *fileBrowser = nullptr;
   lui::Frame *fileFrame = nullptr;
   view::WrapLabel descriptionLabel;
   Gtk::Entry fileEntry;
   lui::Button browseButton;
   sigc::connection descriptionConnection;
};

} // namespace wizard
} // namespace ui

#endif
