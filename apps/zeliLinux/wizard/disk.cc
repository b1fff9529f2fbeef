/*
 * Shows the pages of the disk wizard and keeps their controls in step with the model,
 * cui::wizard::Disk. Bus, capacity, allocation, split and file name go both ways: the control's
 * handler calls the model's setter, and the model's signal leads to a handler that sets the
 * control. The partition rows point straight into the model's list, so they are cleared when the
 * device changes or a load ends. OnBrowse and OnBrowserAnswered share fileBrowser, which is set
 * while a browser is open.
 */
#include "zeliLinux/wizard/disk.h"

#include <inttypes.h>
#include <string.h>

#include "cui/cui.h"
#include "cui/deviceType.h"
#include "cui/vmEditable.h"
#include "lui/dlgFileBrowser.h"
#include "lui/fileFilter.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "zeliLinux/wizard/page.h"

namespace ui {
namespace wizard {

namespace {

// Takes the device and then the error; both are escaped first, as the result is set as markup, and
// a translation has to keep the two %s in this order.
const char *const kDiskPartitionsFailed =
   "@&!*@*@(msg.ui.wizard.disk.partitionsFailed)Failed to load partitions for device %s: %s";

/* A titled frame whose content is a vertical box with 10 pixels between children. */
Gtk::VBox *DiskPagesFramedBox(Page &page, const Glib::ustring &title, lui::Frame **frameOut = nullptr)
{
   // Frame and box are shown here; what is packed into the box later needs showing on its own.
   lui::Frame *frame = Gtk::manage(new lui::Frame(title));
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   box->show();
   frame->SetContent(*box);
   frame->show();
   page.Add(*frame);
   if (frameOut != nullptr) {
      *frameOut = frame;
   }
   return box;
}

/* "Partition 2" before "Partition 10". */
int DiskPagesCompareNames(const Gtk::TreeModel::iterator &a, const Gtk::TreeModel::iterator &b,
                          const Gtk::TreeModelColumn<Glib::ustring> &column)
{
   Glib::ustring na = (*a)[column], nb = (*b)[column];
   // Such keys order a run of digits by its value, where a plain comparison would put the 1 of 10
   // before the 2. They are made to be compared byte by byte, and each is allocated and has to be
   // freed.
   gchar *ka = g_utf8_collate_key_for_filename(na.c_str(), -1);
   gchar *kb = g_utf8_collate_key_for_filename(nb.c_str(), -1);
   int order = strcmp(ka, kb);
   g_free(ka);
   g_free(kb);
   return order;
}

} // namespace

Disk::Disk(cui::VMEditable *editable, const std::string &title)
   : cui::wizard::Disk(editable),
     Wizard(title),
     capacitySpin(1.0, 1),
     partitionStore(Gtk::ListStore::create(partitionColumns)),
     browseButton(lui::Button::BROWSE)
{
   newDiskButton.set_name("diskNewButton");
   existingDiskButton.set_name("diskExistingButton");
   physicalDiskButton.set_name("diskPhysicalButton");
   ideButton.set_name("diskIdeButton");
   scsiButton.set_name("diskScsiButton");
   capacitySpin.set_name("diskCapacitySpin");
   allocateCheck.set_name("diskAllocateCheck");
   splitCheck.set_name("diskSplitCheck");
   deviceWarning.set_name("diskDeviceWarning");
   entireDiskButton.set_name("diskEntireButton");
   partitionsButton.set_name("diskPartitionsButton");
   deviceLabel.set_name("diskDeviceLabel");
   partitionError.set_name("diskPartitionError");
   partitionScroller.set_name("diskPartitionScroller");
   partitionView.set_name("diskPartitionView");
   descriptionLabel.set_name("diskDescriptionLabel");
   descriptionLabel.SetText("XXX");
   fileEntry.set_name("diskFileEntry");
   browseButton.set_name("diskBrowseButton");
   // Shown here and not when their page is made: a partition query that failed before then has
   // already hidden the scroller, and a show at that point would bring it back.
   partitionView.show();
   partitionScroller.show();
   // Before the pages: a query that fails at once fails inside the device page's making.
   partitionsLoadedSignal.connect(sigc::mem_fun(*this, &Disk::OnPartitionsLoaded));
}

Disk::~Disk()
{
   // The members go before the model base does, so a description change sent out during the
   // teardown would reach a label that is gone.
   descriptionConnection.disconnect();
}

cui::wizard::Page *Disk::CreatePage(int index, const std::string &title, const std::string &subtitle)
{
   Page *page = new Page(title, subtitle);
   switch (index) {
   case PAGE_SOURCE:
      CreateSourcePage(*page);
      break;
   case PAGE_BUS:
      CreateBusPage(*page);
      break;
   case PAGE_CAPACITY:
      CreateCapacityPage(*page);
      break;
   case PAGE_DEVICE:
      CreateDevicePage(*page);
      break;
   case PAGE_PARTITIONS:
      CreatePartitionsPage(*page);
      break;
   case PAGE_FILE:
      CreateFilePage(*page);
      break;
   default:
      NOT_REACHED();
   }
   return page;
}

// KB and MB are cut to whole numbers, GB are rounded to one decimal: 1023 gives "1023 bytes", 1536
// gives "1KB", one byte short of 1 GB gives "1023MB", and 1610612736 gives "1.5GB".
std::string Disk::FormatSize(uint64_t bytes)
{
   const uint64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
   if (bytes < kb) {
      return cui::Format("%" PRIu64 " bytes", bytes);
   }
   if (bytes < mb) {
      return cui::Format("%" PRIu64 "KB", bytes / kb);
   }
   if (bytes < gb) {
      return cui::Format("%" PRIu64 "MB", bytes / mb);
   }
   return cui::Format("%.1LfGB", static_cast<long double>(bytes) / gb);
}

void Disk::CreateSourcePage(Page &page)
{
   Gtk::VBox *box = DiskPagesFramedBox(page, "Disk");
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(newDiskButton, group, *box, "Create a new _virtual disk",
                             "A virtual machine is composed of one or more files on the host file "
                             "system, which will appear as a single hard disk to the guest operating "
                             "system. Virtual disks can easily be copied or moved on the same host or "
                             "between hosts.");
   lui::PackRadioBoxWithText(existingDiskButton, group, *box, "Use an _existing virtual disk",
                             "Choose this option to reuse a previously configured disk.");
   lui::PackRadioBoxWithText(physicalDiskButton, group, *box,
                             "Use a _physical disk (for advanced users)",
                             "Choose this option to give the virtual machine direct access to a local "
                             "hard disk.");
   // Set before the handlers are connected, so the model's own choice is not written back to it.
   switch (GetSource()) {
   case SOURCE_NEW:
      newDiskButton.set_active(true);
      break;
   case SOURCE_EXISTING:
      existingDiskButton.set_active(true);
      break;
   case SOURCE_PHYSICAL:
      physicalDiskButton.set_active(true);
      break;
   default:
      NOT_REACHED();
   }
   for (Gtk::RadioButton *b : {&newDiskButton, &existingDiskButton, &physicalDiskButton}) {
      b->signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnSourceToggled));
   }
}

void Disk::OnSourceToggled()
{
   // A switch toggles two of the radios and so runs this twice; both runs read the same final
   // state. A group keeps one radio active, so the last branch is not expected.
   if (newDiskButton.get_active()) {
      SetSource(SOURCE_NEW);
   } else if (existingDiskButton.get_active()) {
      SetSource(SOURCE_EXISTING);
   } else if (physicalDiskButton.get_active()) {
      SetSource(SOURCE_PHYSICAL);
   } else {
      NOT_REACHED();
   }
}

void Disk::CreateBusPage(Page &page)
{
   Gtk::VBox *box = DiskPagesFramedBox(page, "Virtual Disk Type");
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(ideButton, group, *box, "_IDE", "");
   lui::PackRadioBoxWithText(scsiButton, group, *box, "_SCSI (Recommended)", "");
   OnBusChanged();
   // With two radios each switch toggles ideButton too, so one connection sees them all.
   ideButton.signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnBusToggled));
   busChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnBusChanged));
   recommendedBusChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnRecommendedBusChanged));
   OnRecommendedBusChanged();
}

void Disk::OnBusToggled()
{
   if (ideButton.get_active()) {
      SetBus(BUS_IDE);
   } else if (scsiButton.get_active()) {
      SetBus(BUS_SCSI);
   }
}

void Disk::OnBusChanged()
{
   switch (GetBus()) {
   case BUS_IDE:
      ideButton.set_active(true);
      break;
   case BUS_SCSI:
      scsiButton.set_active(true);
      break;
   default:
      NOT_REACHED();
   }
}

void Disk::OnRecommendedBusChanged()
{
   // Anything other than SCSI gives the mark to IDE, so exactly one label carries it. The
   // underscores have to stay in the texts, as they mark the mnemonics.
   bool scsi = GetRecommendedBus() == BUS_SCSI;
   ideButton.set_label(scsi ? "_IDE" : "_IDE (Recommended)");
   scsiButton.set_label(scsi ? "_SCSI (Recommended)" : "_SCSI");
}

void Disk::CreateCapacityPage(Page &page)
{
   Gtk::VBox *box = DiskPagesFramedBox(page, "Disk Size");

   view::WrapLabel *intro = Gtk::manage(new view::WrapLabel(
      "Virtual disk files are quite small at first, then grow as you add files to them. This "
      "virtual disk can never be larger than the maximum size that you set here."));
   intro->set_alignment(0.0, 0.5);
   intro->show();
   box->pack_start(*intro, false, false, 0);

   Gtk::HBox *sizeRow = Gtk::manage(new Gtk::HBox(false, 10));
   Gtk::Label *sizeLabel = Gtk::manage(new Gtk::Label("Disk _size (GB):", true));
   sizeLabel->set_alignment(0.0, 0.5);
   sizeLabel->set_mnemonic_widget(capacitySpin);
   sizeRow->pack_start(*sizeLabel, false, false, 0);
   capacitySpin.set_digits(1);
   capacitySpin.set_increments(1, 16);
   sizeRow->pack_start(capacitySpin, false, false, 0);
   sizeRow->show_all();
   box->pack_start(*sizeRow, false, false, 0);

   lui::PackCheckBoxWithText(allocateCheck, *box, "_Allocate all disk space now",
                             "By allocating the full capacity of the virtual disk, you enhance "
                             "performance of your virtual machine. However, the disk will take longer "
                             "to create and there must be enough space on the host's physical disk. "
                             "If you do not allocate disk space now, your virtual disk files will "
                             "start small, then become larger as you add applications, files, and "
                             "data to your virtual machine.");
   lui::PackCheckBoxWithText(splitCheck, *box, "S_plit disk into 2GB files", "");
   splitCheck.set_active(GetSplit());

   // The order is the range, then the value, then the spin's own handler. set_range moves a value
   // outside the range to the nearest limit; with the handler already connected, a fresh spin
   // forced up to a minimum of 2 would write 2 over a model capacity of 8.
   capacityLimitsChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnCapacityLimitsChanged));
   OnCapacityLimitsChanged();
   capacityChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnCapacityChanged));
   OnCapacityChanged();
   capacitySpin.signal_value_changed().connect(sigc::mem_fun(*this, &Disk::OnCapacitySpinChanged));
   allocateCheck.signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnAllocateToggled));
   allocateNowChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnAllocateNowChanged));
   OnAllocateNowChanged();
   splitCheck.signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnSplitToggled));
   splitChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnSplitChanged));
}

void Disk::OnCapacityLimitsChanged()
{
   double low = static_cast<double>(GetMinCapacity());
   double high = static_cast<double>(GetMaxCapacity());
   capacitySpin.set_range(low, high);
   // set_range corrects the spin, and this corrects the model, which the spin does not yet report
   // to on the first run: with limits 1 to 100 a capacity of 300 becomes 100 and one of 0.5
   // becomes 1. A capacity inside the limits is left as it is.
   if (GetCapacity() < low) {
      SetCapacity(low);
   } else if (GetCapacity() > high) {
      SetCapacity(high);
   }
}

void Disk::OnCapacityChanged()
{
   // Setting the value the spin already has emits nothing, so a change made by the user goes to
   // the model and back once and stops here.
   capacitySpin.set_value(GetCapacity());
}

void Disk::OnCapacitySpinChanged()
{
   SetCapacity(capacitySpin.get_value());
}

void Disk::OnAllocateToggled()
{
   SetAllocateNow(allocateCheck.get_active());
}

void Disk::OnAllocateNowChanged()
{
   allocateCheck.set_active(GetAllocateNow());
}

void Disk::OnSplitToggled()
{
   SetSplit(splitCheck.get_active());
}

void Disk::OnSplitChanged()
{
   // A check button set to the state it has emits no toggled, which ends the round trip from
   // OnSplitToggled.
   splitCheck.set_active(GetSplit());
}

void Disk::CreateDevicePage(Page &page)
{
   deviceWarning.SetIcon(Gtk::Stock::DIALOG_WARNING);
   deviceWarning.SetMarkup(
      "Use of this feature is for advanced users only and may cause loss of data or inability to "
      "boot, particularly when this raw disk partition is used as the boot device. Only limited "
      "support is available for this feature.\n\n"
      "Before you go on, read the current documentation on installing an operating system onto a "
      "physical partition from a virtual machine.");
   deviceWarning.show();
   page.Add(deviceWarning);

   Gtk::VBox *deviceBox = DiskPagesFramedBox(page, "Device");
   deviceSelector.reset(new ui::DeviceNodeSelector(cui::vmdevice::DEVICE_HARD_DISK, GetEditable()->GetHost()));
   deviceSelector->set_name("diskDeviceSelector");
   deviceSelector->show();
   deviceBox->pack_start(*deviceSelector, false, false, 0);
   deviceSelector->signal_changed().connect(sigc::mem_fun(*this, &Disk::OnDeviceChanged));
   // Passes the text the selector starts with to the model and fills deviceLabel, which the
   // partitions page shows.
   OnDeviceChanged();

   Gtk::VBox *usageBox = DiskPagesFramedBox(page, "Usage");
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(entireDiskButton, group, *usageBox, "Use entire _disk", "");
   lui::PackRadioBoxWithText(partitionsButton, group, *usageBox, "Use individual _partitions", "");
   (GetUsePartitions() ? partitionsButton : entireDiskButton).set_active(true);
   // Connected after the first choice is made above. Picking partitions turns this radio off,
   // which also counts as a toggle, and OnUsageToggled then finds partitionsButton active.
   entireDiskButton.signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnUsageToggled));
}

void Disk::OnDeviceChanged()
{
   std::string before = GetDevice();
   SetDevice(deviceSelector->GetText());
   // The model's value is compared, not the selector's text, so the rows stay if SetDevice left
   // the device as it was.
   if (GetDevice() != before) {
      // The rows point into the model's list, which a new device empties.
      partitionStore->clear();
   }
   deviceLabel.SetText(cui::Format("Device: %s", GetDevice().c_str()));
}

void Disk::OnUsageToggled()
{
   if (entireDiskButton.get_active()) {
      SetUsePartitions(false);
   } else if (partitionsButton.get_active()) {
      SetUsePartitions(true);
   } else {
      NOT_REACHED();
   }
}

void Disk::CreatePartitionsPage(Page &page)
{
   Gtk::VBox *box = DiskPagesFramedBox(page, "Partitions");
   deviceLabel.set_alignment(0.0, 0.0);
   deviceLabel.show();
   box->pack_start(deviceLabel, false, false, 0);
   partitionScroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   partitionScroller.set_shadow_type(Gtk::SHADOW_IN);
   partitionScroller.set_size_request(-1, 250);
   partitionScroller.add(partitionView);
   box->pack_start(partitionScroller, false, false, 0);

   // The store compares two rows at a time; the bound column is the third argument. The store
   // itself is sorted, with no sorting model around it, so a path from the view fits
   // partitionStore directly, as OnPartitionToggled needs.
   partitionStore->set_sort_func(partitionColumns.name,
                                 sigc::bind(sigc::ptr_fun(&DiskPagesCompareNames), partitionColumns.name));
   partitionStore->set_sort_column(partitionColumns.name, Gtk::SORT_ASCENDING);
   partitionView.set_model(partitionStore);
   partitionView.set_rules_hint(true);

   Gtk::TreeViewColumn *partitionColumn = Gtk::manage(new Gtk::TreeViewColumn("Partition"));
   Gtk::CellRendererToggle *toggle = Gtk::manage(new Gtk::CellRendererToggle);
   partitionColumn->pack_start(*toggle, false);
   partitionColumn->add_attribute(toggle->property_active(), partitionColumns.use);
   Gtk::CellRendererText *nameCell = Gtk::manage(new Gtk::CellRendererText);
   partitionColumn->pack_start(*nameCell, true);
   partitionColumn->add_attribute(nameCell->property_text(), partitionColumns.name);
   partitionColumn->set_expand(true);
   partitionView.append_column(*partitionColumn);
   partitionView.append_column("File System", partitionColumns.fileSystem);
   partitionView.append_column("Capacity", partitionColumns.capacity);
   // The renderer draws the mark and reports clicks but changes no data; the handler has to.
   toggle->signal_toggled().connect(sigc::mem_fun(*this, &Disk::OnPartitionToggled));

   partitionError.SetIcon(Gtk::Stock::DIALOG_ERROR);
   page.Add(partitionError);
}

void Disk::OnPartitionToggled(const Glib::ustring &path)
{
   Gtk::TreeModel::iterator it = partitionStore->get_iter(path);
   if (!it) {
      return;
   }
   // The mark is flipped in the model's own entry; the row's use column follows so that the view
   // shows it.
   cui::Host::Partition *entry = (*it)[partitionColumns.partition];
   entry->accessible = !entry->accessible;
   (*it)[partitionColumns.use] = entry->accessible;
}

void Disk::OnPartitionsLoaded(bool ok, const std::string &error)
{
   // Comes first in both cases, as the old rows may point to entries the model has replaced.
   partitionStore->clear();
   if (!ok) {
      partitionScroller.hide();
      partitionError.SetMarkup(cui::Format(cui::Localize(kDiskPartitionsFailed).c_str(),
                                           Glib::Markup::escape_text(GetDevice()).c_str(),
                                           Glib::Markup::escape_text(error).c_str()));
      partitionError.show();
      return;
   }
   partitionError.hide();
   partitionScroller.show();
   for (cui::Host::Partition &entry : GetPartitions()) {
      Gtk::TreeModel::Row row = *partitionStore->append();
      // The loop runs by reference and the row keeps the entry's address, so the model's list must
      // not be moved or emptied while the rows are in use.
      row[partitionColumns.partition] = &entry;
      row[partitionColumns.use] = entry.accessible;
      // Giving the name moves the row to its sorted place. List store iterators outlive such a
      // move, so row still writes to the same entry below.
      row[partitionColumns.name] = entry.label;
      row[partitionColumns.fileSystem] = entry.type;
      row[partitionColumns.capacity] = FormatSize(static_cast<uint64_t>(entry.size));
   }
}

void Disk::CreateFilePage(Page &page)
{
   // fileFrame has to be set before OnFileDescriptionChanged runs below, which changes the frame's
   // title.
   Gtk::VBox *box = DiskPagesFramedBox(page, "Disk File", &fileFrame);
   fileFrame->set_name("diskFileFrame");
   descriptionLabel.set_alignment(0.0, 0.0);
   box->pack_start(descriptionLabel, true, true, 0);
   Gtk::HBox *row = Gtk::manage(new Gtk::HBox(false, 10));
   row->pack_start(fileEntry, true, true, 0);
   row->pack_start(browseButton, false, false, 0);
   row->show_all();
   box->pack_start(*row, true, true, 0);

   descriptionConnection =
      fileDescriptionChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnFileDescriptionChanged));
   OnFileDescriptionChanged();
   fileEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Disk::OnFileEntryFocusOut));
   fileEntry.signal_changed().connect(sigc::mem_fun(*this, &Disk::OnFileEntryChanged));
   fileNameChangedSignal.connect(sigc::mem_fun(*this, &Disk::OnFileNameChanged));
   OnFileNameChanged();
   browseButton.signal_clicked().connect(sigc::mem_fun(*this, &Disk::OnBrowse));
}

void Disk::OnFileDescriptionChanged()
{
   std::string text = GetFileDescription();
   descriptionLabel.SetText(text);
   if (text.empty()) {
      descriptionLabel.hide();
   } else {
      descriptionLabel.show();
   }
   fileFrame->SetTitle(GetSource() == SOURCE_EXISTING ? "Existing Disk File" : "Disk File");
}

bool Disk::OnFileEntryFocusOut(GdkEventFocus *)
{
   SetFileName(fileEntry.get_text());
   // False lets the entry's own focus-out handling go on.
   return false;
}

void Disk::OnFileEntryChanged()
{
   std::string text = fileEntry.get_text();
   // The pages reach the wizard's list only when the embedding wizard starts it.
   if (GetPageCount() > PAGE_FILE) {
      GetPage(PAGE_FILE)->SetCanGoForward(!text.empty());
   }
   // Next by mnemonic or Enter leaves the entry without a focus-out first.
   SetFileName(text);
}

void Disk::OnFileNameChanged()
{
   // This is the way by which a name picked in the browser gets into the entry, whose change then
   // allows Next.
   fileEntry.set_text(GetFileName());
}

void Disk::OnBrowse()
{
   if (fileBrowser != nullptr) {
      fileBrowser->present();
      return;
   }
   Glib::ustring title;
   // SAVE accepts a name that does not exist yet; only an existing disk is asked for with OPEN,
   // which wants a file that is there.
   Gtk::FileChooserAction action = Gtk::FILE_CHOOSER_ACTION_SAVE;
   switch (GetSource()) {
   case SOURCE_NEW:
      title = "Browse for Virtual Disk File";
      break;
   case SOURCE_EXISTING:
      title = "Browse for Existing Virtual Disk";
      action = Gtk::FILE_CHOOSER_ACTION_OPEN;
      break;
   case SOURCE_PHYSICAL:
      title = "Browse for Raw Disk File";
      break;
   default:
      NOT_IMPLEMENTED();
   }
   fileBrowser = new lui::DlgFileBrowser(title, action);
   fileBrowser->set_name("diskFileBrowser");
   fileBrowser->answered.connect(sigc::mem_fun(*this, &Disk::OnBrowserAnswered));
   if (!GetFileName().empty()) {
      std::string folder = cui::GetDirName(GetFileName());
      // A relative name lives beside the VM's configuration, not in the console's directory.
      if (folder.empty() || folder[0] != '/') {
         // With the configuration in /vms/a, an empty folder becomes /vms/a and "sub" becomes
         // /vms/a/sub. With no configuration folder either, folder ends up empty and the chooser
         // keeps its own start.
         std::string cfgDir = cui::GetDirName(GetEditable()->GetConfigPath());
         folder = cfgDir.empty() ? std::string() : folder.empty() ? cfgDir : cfgDir + "/" + folder;
      }
      if (!folder.empty() && folder[0] == '/') {
         fileBrowser->set_current_folder(folder);
      }
   }
   // Qualified, since the dialog base has a gobj of its own; the C calls below want the chooser's.
   GtkFileChooser *chooser = fileBrowser->Gtk::FileChooser::gobj();
   GtkFileFilter *disks = Lui_NewFileFilter(LUI_FILE_DISK);
   gtk_file_chooser_add_filter(chooser, disks);
   // The first filter is in force when the browser opens; the second can be picked by hand.
   gtk_file_chooser_set_filter(chooser, disks);
   gtk_file_chooser_add_filter(chooser, Lui_NewFileFilter(LUI_FILE_DSK));
   fileBrowser->add_button(Gtk::Stock::SAVE, Gtk::RESPONSE_ACCEPT);
   lui::DlgMgr::Add(fileBrowser);
}

int Disk::OnBrowserAnswered()
{
   lui::DlgFileBrowser *browser = fileBrowser;
   // Cleared before the return value closes the browser, so that the next OnBrowse makes a new one
   // instead of raising one that is gone.
   fileBrowser = nullptr;
   // A cancel or an empty name leaves the model's file name as it was.
   if (!browser->IsCancelled()) {
      // The chooser's name is in the file-name encoding already.
      std::string name = browser->GetFileName();
      if (!name.empty()) {
         SetFileName(name);
      }
   }
   return cui::Dlg::CLOSE;
}

} // namespace wizard
} // namespace ui
