/*
 * Builds the pages of the new virtual machine wizard and ties their controls to the model.
 * CreatePage picks a builder by page index; the builder fills the page from member widgets and
 * connects the handlers. Toggled, Edited and Value handlers write a control's state into the
 * model, while the handlers of model signals copy the model's state into a control. Configuration
 * type, format, privacy and network are read from the model once, while their page is built, and
 * afterwards only written; name, location, memory, guest list, SCSI adapter and warning keep
 * following signals.
 */
#include "zeliLinux/wizard/vm.h"

#include "cui/dlg.h"
#include "tarnxx/cuiError.h"
#include "cui/host.h"
#include "cui/hostSettings.h"
#include "lui/deviceCpu.h"
#include "lui/fileEntry.h"
#include "lui/frame.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "view/wrapLabel.h"
#include "zeliLinux/wizard/page.h"

namespace ui {
namespace wizard {

namespace {

/* A titled frame with a vertical box of spacing 10 as its content, added to the page. */
Gtk::VBox &
VMWizardFramedBox(Page &page, const char *title)
{
   // Gtk::manage leaves the deletion of frame and box to the container that takes them, so the
   // returned reference is good only as long as the page holds the frame.
   lui::Frame *frame = Gtk::manage(new lui::Frame(title));
   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   box->show();
   frame->SetContent(*box);
   frame->show();
   page.Add(*frame);
   return *box;
}

// The label comes back shown and managed but without a parent; the caller has to put it into a
// container, which then owns it.
view::WrapLabel &
VMWizardWrapLabel(const char *text)
{
   view::WrapLabel *label = Gtk::manage(new view::WrapLabel(text));
   label->show();
   return *label;
}

}  // namespace

// cui::VMEditableCreate and cui::wizard::Disk are virtual bases, so this most derived class must
// construct them itself, and the language builds them before the non-virtual bases whatever the
// order of this list. The disk model and the disk view are handed a pointer to the same editable.
VM::VM(cui::Host *host)
   : cui::VMEditableCreate(host),
     cui::wizard::Disk(static_cast<cui::VMEditableCreate *>(this)),
     cui::wizard::VM(host),
     Disk(static_cast<cui::VMEditableCreate *>(this),
          "@&!*@*@(msg.ui.wizard.vm.title)New Virtual Machine Wizard"),
     guestSelector(host, 0)
{
   typicalButton.set_name("vmTypicalButton");
   customButton.set_name("vmCustomButton");
   newFormatButton.set_name("vmNewFormatButton");
   legacyButton.set_name("vmLegacyButton");
   guestSelector.set_name("vmGuestSelector");
   nameEntry.set_name("vmNameEntry");
   privateButton.set_name("vmPrivateButton");
   memoryControl.set_name("vmMemoryControl");
   bridgedButton.set_name("vmBridgedButton");
   natButton.set_name("vmNatButton");
   hostOnlyButton.set_name("vmHostOnlyButton");
   noNetworkButton.set_name("vmNoNetworkButton");
   busLogicButton.set_name("vmBusLogicButton");
   lsiLogicButton.set_name("vmLsiLogicButton");
   adapterWarningBox.set_name("vmAdapterWarning");
   Init();
   // Connected after Init because OnLocationChanged dereferences locationEntry, which is null
   // until CreateNamePage has made it.
   nameChangedSignal.connect(sigc::mem_fun(*this, &VM::OnNameChanged));
   locationChangedSignal.connect(sigc::mem_fun(*this, &VM::OnLocationChanged));
}

VM::~VM() = default;

// Index 5 is still passed on to the disk view, while index 6, PAGE_VM_WELCOME, is the first one
// built here. The page is returned unmanaged; Wizard::AddPageView later gives it to the notebook,
// which then owns it. An index past the I/O adapter page ends in NOT_REACHED.
cui::wizard::Page *
VM::CreatePage(int index, const std::string &title, const std::string &subtitle)
{
   if (index < PAGE_VM_WELCOME) {
      return Disk::CreatePage(index, title, subtitle);
   }
   Page *page = new Page(title, subtitle);
   switch (index) {
   case PAGE_VM_WELCOME: CreateWelcomePage(*page); break;
   case PAGE_VM_CONFIG: CreateConfigPage(*page); break;
   case PAGE_VM_FORMAT: CreateFormatPage(*page); break;
   case PAGE_VM_GUEST_OS: CreateGuestPage(*page); break;
   case PAGE_VM_NAME: CreateNamePage(*page); break;
   case PAGE_VM_CPU: CreateCPUPage(*page); break;
   case PAGE_VM_ACCESS: CreateAccessPage(*page); break;
   case PAGE_VM_MEMORY: CreateMemoryPage(*page); break;
   case PAGE_VM_NETWORK: CreateNetworkPage(*page); break;
   case PAGE_VM_IO_ADAPTER: CreateAdapterPage(*page); break;
   default: NOT_REACHED();
   }
   return page;
}

void
VM::CreateWelcomePage(Page &page)
{
   view::WrapLabel &label =
      VMWizardWrapLabel("This wizard will guide you through the steps of creating a new virtual machine.");
   page.Add(label);
   label.set_alignment(0, 0);
}

void
VM::CreateConfigPage(Page &page)
{
   Gtk::VBox &box = VMWizardFramedBox(page, "Virtual Machine Configuration");
   // One group object goes through both calls, which is what makes the two buttons exclude each
   // other. OnConfigToggled relies on one of them being active.
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(typicalButton, group, box, "_Typical",
                             "Create a new virtual machine with the most common devices and configuration "
                             "options.\n\nThis virtual machine will not be compatible with Qarsen HBZ Server 2.x, "
                             "KTV Server 3.x, OLM 1.x or Dravel 4.x.");
   lui::PackRadioBoxWithText(customButton, group, box, "C_ustom",
                             "Choose this option if you need to create a virtual machine with additional devices "
                             "or specific configuration options, or if you need to create a legacy virtual "
                             "machine.");
   switch (GetConfigMode()) {
   case CONFIG_TYPICAL: typicalButton.set_active(true); break;
   case CONFIG_CUSTOM: customButton.set_active(true); break;
   default: NOT_REACHED();
   }
   // One connection is enough for a group of two: choosing either button also toggles the other.
   // It is made after set_active, so showing the initial mode does not write it back to the model.
   customButton.signal_toggled().connect(sigc::mem_fun(*this, &VM::OnConfigToggled));
}

void
VM::CreateFormatPage(Page &page)
{
   Gtk::VBox &box = VMWizardFramedBox(page, "Virtual Machine Format");
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(newFormatButton, group, box, "New - _Dravel 5",
                             "Create a new virtual machine using the latest format to leverage new features "
                             "available in Dravel 5.\n\nThis virtual machine will not be compatible with Qarsen "
                             "HBZ Server 2.x, KTV Server 3.x, OLM 1.x or Dravel 4.x.");
   lui::PackRadioBoxWithText(legacyButton, group, box, "_Legacy",
                             "Create a new virtual machine using the legacy format. This virtual machine can be "
                             "used with Dravel 5 but will operate in legacy mode.\n\nThis virtual machine will be "
                             "compatible with Qarsen HBZ Server 2.x, KTV Server 3.x, OLM 1.x and Dravel 4.x.");
   (IsLegacy() ? legacyButton : newFormatButton).set_active(true);
   // As on the configuration page, listening to one of two buttons catches both directions.
   // Choosing the new format switches legacyButton off, and its toggled signal then leads to
   // SetLegacy(false).
   legacyButton.signal_toggled().connect(sigc::mem_fun(*this, &VM::OnFormatToggled));
}

void
VM::CreateGuestPage(Page &page)
{
   guestSelector.show();
   page.PackStart(guestSelector, false, false);
   // The first version is set before guestChanged is connected, so a change of guest raised by
   // this call does not reach the editable. Later versions arrive through OnCfgVersionChanged,
   // when the handler is in place.
   guestSelector.SetHwVersion(GetCfgVersion());
   guestSelector.guestChanged.connect(
      [this](const cui::Host::GuestOSInfo &row) { EditablePart()->SetGuestOSInfo(row); });
   cfgVersionChanged.connect(sigc::mem_fun(*this, &VM::OnCfgVersionChanged));
}

void
VM::CreateNamePage(Page &page)
{
   lui::Frame *nameFrame = Gtk::manage(new lui::Frame("Name"));
   nameEntry.show();
   nameFrame->SetContent(nameEntry);
   nameFrame->show();
   page.Add(*nameFrame);
   /* Until the host answers the name search; set before the handler, so it never reaches the model. */
   nameEntry.set_text("XXX");
   // The entry takes at most 250 characters; GTK cuts off longer text, whether typed or set by
   // OnNameChanged.
   nameEntry.set_max_length(250);
   nameEntry.signal_changed().connect(sigc::mem_fun(*this, &VM::OnNameEdited));

   lui::Frame *locationFrame = Gtk::manage(new lui::Frame("Location"));
   locationEntry = Gtk::manage(new lui::FileEntry(GetHost(), static_cast<cui::DlgMgr *>(this),
                                                  "Browse for Virtual Machine Location",
                                                  Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER));
   locationEntry->set_name("vmLocationEntry");
   locationEntry->show();
   locationFrame->SetContent(*locationEntry);
   locationFrame->show();
   page.Add(*locationFrame);
   // The default folder is set before signal_changed is connected, so this step by itself does not
   // run OnLocationEdited.
   locationEntry->SetDefaultFolder(GetHost()->GetSettings()->GetDefaultVMPath());
   locationEntry->signal_changed().connect(sigc::mem_fun(*this, &VM::OnLocationEdited));
}

void
VM::CreateCPUPage(Page &page)
{
   // The control is given the editable and the CPU device to work on directly, so this class
   // connects no handler for it.
   cpuControl = Gtk::manage(new lui::device::CPU(EditablePart(), GetCPU()));
   cpuControl->set_name("vmCPUControl");
   cpuControl->show();
   page.Add(*cpuControl);
}

void
VM::CreateAccessPage(Page &page)
{
   Gtk::VBox &box = VMWizardFramedBox(page, "Access Rights");
   view::WrapLabel &question = VMWizardWrapLabel("Would you like to have private access to this virtual machine?");
   box.pack_start(question, false, false, 0);
   question.set_alignment(0, 0.5);
   privateButton.set_label("Make this virtual machine _private");
   privateButton.set_use_underline(true);
   privateButton.show();
   box.pack_start(privateButton, false, false, 0);
   // The state is shown before the handler is connected; in the other order a private default
   // would be written straight back through OnPrivateToggled.
   privateButton.set_active(IsPrivate());
   privateButton.signal_toggled().connect(sigc::mem_fun(*this, &VM::OnPrivateToggled));
   view::WrapLabel &note = VMWizardWrapLabel(
      "If you choose to make this virtual machine private, only your user account will have access to it.\n\n"
      "To allow access to other users, uncheck the item above. Access to the virtual machine will be "
      "determined by its file system permissions.");
   box.pack_start(note, false, false, 0);
   note.set_alignment(0, 0.5);
}

void
VM::CreateMemoryPage(Page &page)
{
   memoryControl.show();
   page.PackStart(memoryControl, false, false);
   // No range or value is set while the page is built. Both come with memoryLimitsChanged, and the
   // value then passes through this adjustment like one chosen by the user.
   memoryControl.GetAdjustment().signal_value_changed().connect(sigc::mem_fun(*this, &VM::OnMemoryValueChanged));
   memoryLimitsChanged.connect(sigc::mem_fun(*this, &VM::OnMemoryInfoChanged));
}

void
VM::CreateNetworkPage(Page &page)
{
   Gtk::VBox &box = VMWizardFramedBox(page, "Network Connection");
   Gtk::RadioButton::Group group;
   lui::PackRadioBoxWithText(bridgedButton, group, box, "Use b_ridged networking",
                             "Give the guest operating system direct access to an external Ethernet network. The "
                             "guest must have its own IP address on the external network.");
   lui::PackRadioBoxWithText(natButton, group, box, "Use network _address translation (NAT)",
                             "Give the guest operating system access to the host computer's dial-up or external "
                             "Ethernet network connection using the host's IP address.");
   lui::PackRadioBoxWithText(hostOnlyButton, group, box, "Use _host-only networking",
                             "Connect the guest operating system to a private virtual network on the host "
                             "computer.");
   lui::PackRadioBoxWithText(noNetworkButton, group, box, "_Do not use a network connection", "");
   switch (GetNetworkType()) {
   case NETWORK_BRIDGED: bridgedButton.set_active(true); break;
   case NETWORK_NAT: natButton.set_active(true); break;
   case NETWORK_HOSTONLY: hostOnlyButton.set_active(true); break;
   case NETWORK_NONE: noNetworkButton.set_active(true); break;
   default: NOT_REACHED();
   }
   // With four buttons each needs the connection: going from bridged to NAT toggles only those
   // two, so a handler on host-only alone would miss it. The loop comes after the switch above,
   // which therefore does not write to the model.
   for (Gtk::RadioButton *b : {&bridgedButton, &natButton, &hostOnlyButton, &noNetworkButton}) {
      b->signal_toggled().connect(sigc::mem_fun(*this, &VM::OnNetworkToggled));
   }
}

void
VM::CreateAdapterPage(Page &page)
{
   lui::Frame *frame = Gtk::manage(new lui::Frame("I/O Adapter Types"));
   // The table starts as one cell and grows as children are attached beyond it, ending with two
   // columns and three rows: IDE beside ATAPI, SCSI beside BusLogic, and LSI Logic below BusLogic.
   Gtk::Table *table = Gtk::manage(new Gtk::Table(1, 1, false));
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   struct Cell {
      const char *text;
      int column, row;
      float xalign;
   };
   // Each entry gives text, column, row and horizontal alignment. {"ATAPI", 1, 0, 0} fills columns
   // 1 to 2 and rows 0 to 1, aligned left; the two captions use 1 and are aligned right, against
   // their values.
   const Cell labels[] = {{"IDE adapter:", 0, 0, 1}, {"SCSI adapter:", 0, 1, 1}, {"ATAPI", 1, 0, 0}};
   for (const Cell &c : labels) {
      Gtk::Label *l = Gtk::manage(new Gtk::Label(c.text));
      l->set_alignment(c.xalign, 0.5);
      l->show();
      table->attach(*l, c.column, c.column + 1, c.row, c.row + 1, Gtk::FILL, Gtk::FILL, 0, 0);
   }
   Gtk::RadioButton::Group group = busLogicButton.get_group();
   lsiLogicButton.set_group(group);
   busLogicButton.set_label("B_usLogic");
   lsiLogicButton.set_label("_LSI Logic");
   for (Gtk::RadioButton *b : {&busLogicButton, &lsiLogicButton}) {
      b->set_use_underline(true);
      b->show();
   }
   table->attach(busLogicButton, 1, 2, 1, 2, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);
   table->attach(lsiLogicButton, 1, 2, 2, 3, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);
   table->show();
   frame->SetContent(*table);
   frame->show();
   page.Add(*frame);
   busLogicButton.signal_toggled().connect(sigc::mem_fun(*this, &VM::OnAdapterToggled));
   lsiLogicButton.signal_toggled().connect(sigc::mem_fun(*this, &VM::OnAdapterToggled));
   scsiAdapterChangedSignal.connect(sigc::mem_fun(*this, &VM::OnScsiAdapterChanged));
   // Called by hand to show the adapter the model already has. The toggled handlers are connected
   // by now, but they only write that same adapter back: if the model holds LSI Logic, that button
   // is already active when either signal arrives.
   OnScsiAdapterChanged();
   page.PackStart(adapterWarningBox, false, false);
   adapterWarningBox.SetIcon(Gtk::Stock::DIALOG_WARNING);
   adapterWarningChangedSignal.connect(sigc::mem_fun(*this, &VM::OnAdapterWarningChanged));
   // The box is not shown by the builder; this first call decides whether it is visible, and later
   // calls follow the signal.
   OnAdapterWarningChanged();
}

void
VM::OnConfigToggled()
{
   // GTK activates the new radio button before it emits toggled for the old one, so even the
   // signal of the button being switched off finds the new choice here. The last branch would need
   // a group with no active button.
   if (typicalButton.get_active()) {
      SetConfigMode(CONFIG_TYPICAL);
   } else if (customButton.get_active()) {
      SetConfigMode(CONFIG_CUSTOM);
   } else {
      NOT_REACHED();
   }
}

void
VM::OnFormatToggled()
{
   if (legacyButton.get_active()) {
      SetLegacy(true);
   } else if (newFormatButton.get_active()) {
      SetLegacy(false);
   } else {
      NOT_REACHED();
   }
}

void
VM::OnCfgVersionChanged()
{
   guestSelector.SetHwVersion(GetCfgVersion());
}

void
VM::OnNameChanged()
{
   // If the model's name is the text just typed, set_text finds nothing to change and emits no
   // signal, which keeps the cursor in place and ends the echo between entry and model. A
   // different name does come back through OnNameEdited.
   nameEntry.set_text(GetName());
}

void
VM::OnLocationChanged()
{
   locationEntry->SetText(GetLocation());
}

void
VM::OnNameEdited()
{
   // Naming the class calls exactly that function, without virtual dispatch; the same holds for
   // SetLocation below.
   cui::wizard::VM::SetName(nameEntry.get_text());
}

void
VM::OnLocationEdited()
{
   cui::wizard::New::SetLocation(locationEntry->GetText());
}

void
VM::OnPrivateToggled()
{
   SetPrivate(privateButton.get_active());
}

void
VM::OnMemoryValueChanged()
{
   // This runs inside a GTK signal, so a size the model refuses is reported as an error message
   // here and the exception does not leave the handler.
   try {
      SetMemorySize(memoryControl.GetValue());
   } catch (const cui::Error &e) {
      NewError(e.what(), "");
   }
}

void
VM::OnMemoryInfoChanged(int &all, int &minPct, int &perVM, int &vmMax, int &guestMin, int &guestMax,
                        int &guestDefault)
{
   // The signal and SetRange order their values differently, and as all are ints the compiler
   // would not notice a swap. A signal of (4096, 25, 3600, 3000, 32, 2048, 512) becomes
   // SetRange(32, 2048, 4096, 3000, 3600, 512, 25).
   memoryControl.SetRange(guestMin, guestMax, all, vmMax, perVM, guestDefault, minPct);
   // The range goes first, so that the default is set against the new guest's limits and not the
   // previous ones. Each signal replaces a size the user had chosen.
   memoryControl.SetValue(guestDefault);
}

void
VM::OnNetworkToggled()
{
   // Runs twice for one choice, once for the button switched off and once for the one switched on.
   // Going from bridged to NAT sets NETWORK_NAT both times.
   if (bridgedButton.get_active()) {
      SetNetworkType(NETWORK_BRIDGED);
   } else if (natButton.get_active()) {
      SetNetworkType(NETWORK_NAT);
   } else if (hostOnlyButton.get_active()) {
      SetNetworkType(NETWORK_HOSTONLY);
   } else if (noNetworkButton.get_active()) {
      SetNetworkType(NETWORK_NONE);
   } else {
      NOT_REACHED();
   }
}

void
VM::OnAdapterToggled()
{
   if (busLogicButton.get_active()) {
      SetScsiAdapter(SCSI_ADAPTER_BUSLOGIC);
   } else if (lsiLogicButton.get_active()) {
      SetScsiAdapter(SCSI_ADAPTER_LSILOGIC);
   } else {
      NOT_REACHED();
   }
}

void
VM::OnScsiAdapterChanged()
{
   switch (GetScsiAdapter()) {
   case SCSI_ADAPTER_BUSLOGIC: busLogicButton.set_active(true); break;
   case SCSI_ADAPTER_LSILOGIC: lsiLogicButton.set_active(true); break;
   default: NOT_REACHED();
   }
}

void
VM::OnAdapterWarningChanged()
{
   const std::string &text = GetAdapterWarning();
   if (text.empty()) {
      adapterWarningBox.hide();
      // The old text is cleared as well, so a hidden box holds no outdated warning.
      adapterWarningBox.SetMarkup("");
      return;
   }
   adapterWarningBox.show();
   /* Localized plain text: the guest's name and the link must not be read as markup. */
   adapterWarningBox.SetMarkup(Glib::Markup::escape_text(text));
}

}  // namespace wizard
}  // namespace ui
