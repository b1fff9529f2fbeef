/*
 * Edits a virtual machine's configuration on a copy held in an open transaction. The pages and the
 * Add Hardware wizards write through ctx, while live, a context outside the transaction, reads the
 * present state. OK saves the pages; when both lists are saved, Commit checks the copy and ends
 * the transaction, and the host's answer arrives later in OnMsg. Success deletes the dialog from
 * an idle callback, while a stale or refused copy goes to Rebase, which puts the user's changes on
 * a new one. Files that wizards made for devices that were not saved are deleted at the end.
 */
#include "zeliLinux/settings/vmSettingsDlg.h"

#include <string.h>

#include <algorithm>

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/utils.h"
#include "tarnLayout/loopWait.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/settings/vmwizard.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliUtil.h"

// OnAdd opens the wizard through this pointer, so it can be replaced at run time. With null here
// OnAdd reports that the wizard cannot be opened and takes the new device entry back.
VMAddHardwareOpenFn VMConfigApp_OpenAddHardware = VMWizard_OpenForSettings;

namespace ui {
namespace vmSettings {

const char kStateChanged[] = "the state of the virtual machine has changed. In order to ensure consistency, "
                             "the new settings will not be saved.";

namespace {

const uint32_t kAllCopies = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
const char kSaveFailed[] = "Failed to save config state for '%s': %s";

/* An option page type, its help topic and when it is offered. */
struct OptionPage {
   const char *type;
   const char *help;
   enum { ALWAYS, DESKTOP, SNAPSHOT, ACCESS, STARTSTOP } when;
};

// InitOptions adds the pages in this order. A null help topic makes ShowHelp say that there is no
// help for the page.
const OptionPage kOptionPages[] = {
   {"VMConfigGeneral", "configvm_options.htm", OptionPage::ALWAYS},
   {"VMConfigPower", "configvm_automation.htm", OptionPage::ALWAYS},
   {"VMConfigShare", "configvm_sf.htm", OptionPage::DESKTOP},
   {"VMConfigSnapshot", "configvm_snapshot.htm", OptionPage::SNAPSHOT},
   {"VMConfigGuestIsolation", nullptr, OptionPage::DESKTOP},
   {"VMConfigPerms", "configvm_access.htm", OptionPage::ACCESS},
   {"VMConfigStartup", "configvm_startup.htm", OptionPage::STARTSTOP},
   {"VMConfigAdvanced", "configvm_adv.htm", OptionPage::ALWAYS},
};

gboolean UnrefLater(gpointer object)
{
   // Returning FALSE afterwards removes the timeout, so the reference is dropped once.
   g_object_unref(object);
   return FALSE;
}

/* After a refused save's message: what the window now holds. */
const char kKept[] = "The window keeps the changes you made, over the virtual machine's settings as they are now: "
                     "press OK to save them again.";

struct ReadWalk {
   std::string root;
   Dlg::Values *values;
};

TarnRet ReadValue(TarnCtx *c, const char *absPath, void *data)
{
   ReadWalk *w = static_cast<ReadWalk *>(data);
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   TarnRet ret = Tarn_GetSchema(Tarn_GetDb(c), absPath, &si);
   if (ret < 0) {
      return ret;
   }
   TarnDataType type = si.dataType;
   // The type was copied out first, so the schema members can be released before any of the
   // returns below.
   Tarn_FreeSchemaInfoMembers(Tarn_GetDb(c), &si);
   // Nodes without a value or outside the root are passed over without ending the walk. With the
   // root "/a/val/" the path "/a/val/name/" is stored as "name/".
   if (type == TARN_TYPE_NONE || strncmp(absPath, w->root.c_str(), w->root.size()) != 0) {
      return TARN_S_OK;
   }
   char *value = nullptr;
   ret = Tarn_AllocGet(c, nullptr, absPath, &value);
   if (ret >= 0) {
      (*w->values)[absPath + w->root.size()] = value != nullptr ? value : "";
   }
   free(value);
   return ret < 0 ? ret : TARN_S_OK;
}

} // namespace

/* The values below root (absolute, ending in "/") as c reads them, by their paths below it. */
TarnRet Dlg::ReadValues(TarnCtx *c, const std::string &root, Values *values)
{
   // A walk that fails half way leaves a partial map, so callers have to look at the result before
   // they use the values.
   values->clear();
   ReadWalk walk = {root, values};
   return Tarn_Traverse(c, root.c_str(), ReadValue, &walk, 0 /* parents first */);
}

Dlg::Dlg(ZELIVm *v, TarnCtx *callerCtx)
   : vm(v)
{
   // Init has to come first: Construct reads the contexts, the command path and the read-only and
   // failure flags that it sets.
   Init(callerCtx);
   Construct();
   // Its wizards are its own windows: out of sight with it while another tab is in front.
   wizardsHide = signal_hide().connect(sigc::bind(sigc::mem_fun(*this, &Dlg::ShowWizards), false));
   wizardsShow = signal_show().connect(sigc::bind(sigc::mem_fun(*this, &Dlg::ShowWizards), true));
}

Dlg::~Dlg()
{
   // An idle callback still waiting to delete this dialog must not run on a dead object.
   closeLater.disconnect();
   // The window's hide at its destruction comes after the list is gone.
   wizardsHide.disconnect();
   wizardsShow.disconnect();
   // A wizard still open writes into this dialog's transaction and calls
   // back into its add: it goes first (a lost connection or a closed tab
   // ends the dialog whatever its wizards do).  Its destruction announces
   // nothing.
   for (AddOp &op : adds) {
      if (GtkWidget *wizard = op.wizard) {
         // The weak pointer is ended before the field is cleared, so GObject does not write to it
         // when the wizard dies. Setting over before the destruction makes a finished or cancelled
         // signal raised by it return at once.
         g_object_remove_weak_pointer(G_OBJECT(wizard), reinterpret_cast<gpointer *>(&op.wizard));
         op.wizard = nullptr;
         op.over = true;
         gtk_widget_destroy(wizard);
      }
   }
   // A message that came after this point would otherwise call OnMsg with a deleted dialog.
   if (msgSignal != nullptr && msgSlotId > 0) {
      VSignal_Disconnect(msgSignal, msgSlotId);
   }
   // The pages go before the context they borrow; an open transaction is dropped with it.
   if (notebook != nullptr) {
      gtk_widget_destroy(notebook);
   }
   ZELITarn_FreeCtx(live);
   ZELITarn_FreeCtx(ctx);
   // The reference taken in Init is given back from the main loop, so msg outlives whatever is on
   // the call stack while the dialog is destroyed.
   if (vm->msg != nullptr) {
      g_timeout_add(0, UnrefLater, vm->msg);
   }
}

const char *Dlg::Name() const
{
   return vm->name != nullptr ? vm->name : "";
}

// Each step runs only while ret is still good, so the message at the end names the first failure.
// A failed clone leaves its context null, which is why Construct and OnAnswer test live before
// reading through it.
void Dlg::Init(TarnCtx *callerCtx)
{
   if (vm->msg != nullptr) {
      g_object_ref(vm->msg);
   }
   TarnRet ret = Tarn_CloneCtx(callerCtx, kAllCopies, &ctx);
   if (ret < 0) {
      ctx = nullptr;
   }
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(ctx, vm->path);
   }
   // Reads outside the command go through a context without the transaction, which would carry them to the commit.
   if (ret >= 0) {
      ret = Tarn_CloneCtx(ctx, kAllCopies, &live);
      if (ret < 0) {
         live = nullptr;
      }
   }
   if (ret >= 0) {
      ret = ZELITarn_CreateSetCfgStateCmd(ctx, vm->path, cmdPath, req);
   }
   if (ret >= 0) {
      // These are the values the copy was made from. Rebase compares with them to tell what the
      // user changed.
      ret = ReadValues(live, std::string(vm->path) + "ryx/cfgState/val/", &read);
   }
   Bool ro = FALSE;
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(live, &ro, "%sryx/readOnlyCfg/", vm->path);
   }
   int product = ZELITARN_PRODUCT_UNKNOWN;
   // A configuration marked read-only stays so. For a writable one on the server product the
   // legacy UI answer decides. A product that cannot be read leaves the flag alone and does not
   // count as a failure.
   if (ret >= 0 && !ro && ZELITarn_AppGetProduct(live, &product) >= 0 && product == ZELITARN_PRODUCT_HBZ_SERVER) {
      ret = ZELITarn_AppIsLegacyUI(live, &ro);
   }
   readOnly = ro != FALSE;
   if (vm->msg == nullptr || ret < 0) {
      // Nothing may be committed from a copy that was not made whole.
      initFailed = true;
      ZELIMsg_Error(Window(), "Unable to initialize: %s\n",
                    vm->msg == nullptr ? "node doesn't have a msg component" : Tarn_GetErrorText(ret));
   }
}

VMListCtl *Dlg::NewList(const char *leftTitle)
{
   GtkWidget *w = gtk_widget_new(VMListCtl_GetType(), "VMListCtl::leftTitle", leftTitle, "VMListCtl::rightTitle",
                                 "Summary", "VMListCtl::showOnClick", TRUE, "VMListCtl::userResizable", TRUE,
                                 "VMListCtl::vertScroll", TRUE, "VMListCtl::horzScroll", FALSE, nullptr);
   gtk_container_set_border_width(GTK_CONTAINER(w), 10);
   gtk_widget_show(w);
   return VM_LIST_CTL(w);
}

void Dlg::Construct()
{
   set_title(readOnly ? "Virtual Machine Settings (Read-Only)" : "Virtual Machine Settings");
   notebook = gtk_notebook_new();
   gtk_notebook_popup_enable(GTK_NOTEBOOK(notebook));
   gtk_widget_show(notebook);
   VmDlg_SetContents(GetVmDlg(), notebook, 10);

   hwList = NewList("Device");
   buttonBox = Gtk::manage(new lui::ButtonBox);
   addButton = Gtk::manage(new lui::Button(lui::Button::ADD));
   removeButton = Gtk::manage(new lui::Button(lui::Button::REMOVE));
   buttonBox->AddButton(*addButton);
   buttonBox->AddButton(*removeButton);
   addButton->signal_clicked().connect(sigc::mem_fun(*this, &Dlg::OnAdd));
   removeButton->signal_clicked().connect(sigc::mem_fun(*this, &Dlg::OnRemove));
   buttonBox->show_all();
   VMListCtl_PackEnd(hwList, GTK_WIDGET(buttonBox->gobj()));
   gtk_notebook_append_page_menu(GTK_NOTEBOOK(notebook), GTK_WIDGET(hwList), gtk_label_new("Hardware"),
                                 gtk_label_new("Hardware"));
   optList = NewList("Setting");
   gtk_notebook_append_page_menu(GTK_NOTEBOOK(notebook), GTK_WIDGET(optList), gtk_label_new("Options"),
                                 gtk_label_new("Options"));
   // Connected before the devices are loaded, so that a selection made while loading already
   // reaches OnSelect.
   g_signal_connect(hwList, "vm_item_selected", G_CALLBACK(OnSelect), this);
   // Both handlers run after GTK's own: the request has to be computed before it can be cut down,
   // and the allocation made before the window is moved.
   g_signal_connect_after(Window(), "size-request", G_CALLBACK(OnWindowSizeRequest), this);
   g_signal_connect_after(Window(), "size-allocate", G_CALLBACK(OnWindowAllocate), this);

   // LoadDevices, InitOptions and the button rules go by this snapshot, so it is set before they
   // run. Without a live context the machine is taken as off.
   power = live != nullptr ? ZELITarn_VMGetPowerState(live, vm->path) : VM_POWERED_OFF;
   if (live != nullptr) {
      LoadDevices();
      InitOptions();
      int state = 0;
      if (ZELITarn_VMGetChkptState(live, vm->path, &state)) {
         // The flag is only remembered here; Commit writes it into the command just before the
         // transaction ends.
         updateChkpt = state == 3 || state == 4;
      } else {
         Log("VMConfigAppConstruct: unable to get checkpoint state\n");
      }
   }
   SetButtons({"OK", "Cancel", "Help"}, 1, 0);
   answered.connect(sigc::mem_fun(*this, &Dlg::OnAnswer));
   // A running machine blocks adding and removing but leaves OK on, since its removable devices
   // can still be edited. A suspended machine, a read-only one or a failed Init turns OK off as
   // well.
   if (power == VM_POWERED_ON || power == VM_SUSPENDED || readOnly) {
      addButton->set_sensitive(false);
      removeButton->set_sensitive(false);
   }
   if ((power == VM_SUSPENDED || readOnly || initFailed) && okButton != nullptr) {
      okButton->set_sensitive(false);
   }
}

/*
 * The dialog never grows past the window it is shown over, nor past the
 * screen that window is on (a window may be larger than a small screen):
 * what the lists may ask for is that area less what the dialog puts around
 * them (its tabs, borders and buttons), and beyond it their names narrow
 * and their pages scroll.
 */
void Dlg::OnWindowSizeRequest(GtkWidget *window, GtkRequisition *req, Dlg *dlg)
{
   GtkWindow *parent = gtk_window_get_transient_for(GTK_WINDOW(window));
   if (parent == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(parent))) {
      return;
   }
   GdkRectangle area = lui::MonitorOf(GTK_WIDGET(parent));
   area.width = MIN(area.width, GTK_WIDGET(parent)->allocation.width);
   area.height = MIN(area.height, GTK_WIDGET(parent)->allocation.height);
   GtkRequisition shown = {0, 0}, natural = {0, 0};
   // The lists are pages of one notebook, which asks for the size of its largest page, so the
   // maximum of the two is their share of the window's request.
   for (VMListCtl *list : {dlg->hwList, dlg->optList}) {
      const GtkRequisition &r = GTK_WIDGET(list)->requisition;
      GtkRequisition n = VMListCtl_GetNaturalSize(list);
      shown.width = MAX(shown.width, r.width);
      shown.height = MAX(shown.height, r.height);
      natural.width = MAX(natural.width, n.width);
      natural.height = MAX(natural.height, n.height);
   }
   // A parent too small to hold a usable dialog bounds it no further.
   const int kLeast = 200;
   // A request 700 wide with lists 600 wide leaves 100 around them. In an area 650 wide maxWidth
   // is then 550, and a natural width of 900 ends as a request of 100 + 550 = 650.
   int aroundWidth = req->width - shown.width, aroundHeight = req->height - shown.height;
   int maxWidth = MAX(kLeast, area.width - aroundWidth);
   int maxHeight = MAX(kLeast, area.height - aroundHeight);
   for (VMListCtl *list : {dlg->hwList, dlg->optList}) {
      VMListCtl_SetMaxSize(list, maxWidth, maxHeight);
   }
   // Working from the natural size, not the shown one, lets the dialog ask for more again when its
   // parent has become larger.
   req->width = aroundWidth + MIN(natural.width, maxWidth);
   req->height = aroundHeight + MIN(natural.height, maxHeight);
}

/*
 * Shown, the dialog keeps its place, which was centred on that window for
 * the size it opened at; when it grows (a device added with a longer name
 * or a larger page), it moves back within that window, its right and
 * bottom edges first, so that its buttons stay in reach.  A dialog moved
 * elsewhere by the user stays there until it grows.
 */
void Dlg::OnWindowAllocate(GtkWidget *window, GtkAllocation *alloc, Dlg *dlg)
{
   // The stored size is updated below even if nothing is moved, so growth is measured against the
   // last allocation and not the largest one.
   bool grew = alloc->width > dlg->allocatedWidth || alloc->height > dlg->allocatedHeight;
   dlg->allocatedWidth = alloc->width;
   dlg->allocatedHeight = alloc->height;
   GtkWidget *parent = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(window)));
   if (!grew || parent == nullptr || !gtk_widget_get_mapped(window) || !gtk_widget_get_mapped(parent)) {
      return;
   }
   int parentX = 0, parentY = 0, x = 0, y = 0;
   gdk_window_get_root_origin(parent->window, &parentX, &parentY);
   gdk_window_get_root_origin(window->window, &x, &y);
   // MIN pulls the right edge in and MAX then gives the left edge the last word. With a parent 800
   // wide at 100, a dialog 600 wide at 500 moves to 300. One 900 wide would come to 0, and MAX
   // puts it at 100, the parent's own edge.
   int newX = MAX(parentX, MIN(x, parentX + parent->allocation.width - alloc->width));
   int newY = MAX(parentY, MIN(y, parentY + parent->allocation.height - alloc->height));
   if (newX != x || newY != y) {
      gtk_window_move(GTK_WINDOW(window), newX, newY);
   }
}

void Dlg::OnFirstShow()
{
   set_default_size(640, 480);
}

void Dlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   // The order is that of the labels given to SetButtons. The pointers are null when there are too
   // few buttons, so code that uses them tests them first.
   okButton = buttons.size() > 0 ? buttons[0] : nullptr;
   cancelButton = buttons.size() > 1 ? buttons[1] : nullptr;
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

void Dlg::LoadDevices()
{
   char val[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_FormatPath(val, "%sval/", req);
   if (ret >= 0) {
      ret = ZELIGtkTarn_LoadDevList(ctx, vm, val, hwList);
   }
   int n = VMListCtl_GetCount(hwList);
   for (int i = 0; i < n; i++) {
      VMListOpt *page = VMListCtl_GetPage(hwList, i);
      // While the machine runs, a page stays editable only if its media reads "removable". A
      // failed read leaves media empty and so locks the page. A suspended machine or a read-only
      // configuration locks them all.
      char media[TARN_PATH_SIZE] = "";
      if (VM_IS_CONFIG_APPLET(page)) {
         (void)ZELITarn_GetF(ctx, media, sizeof media, "%smedia/", VM_CONFIG_APPLET(page)->dev);
      }
      bool editable = (power != VM_POWERED_ON || strcmp(media, "removable") == 0) && power != VM_SUSPENDED &&
                      !readOnly;
      gtk_widget_set_sensitive(GTK_WIDGET(page), editable);
   }
   if (ret >= 0) {
      ret = VMListCtl_LoadAll(hwList);
      VMListCtl_Select(hwList, 0);
   }
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(hwList), "Error loading devices: %s.", Tarn_GetErrorText(ret));
   }
}

void Dlg::InitOptions()
{
   TarnCtx *clone = nullptr;
   int mode = 0, product = 0;
   Bool access = FALSE, startStop = FALSE, snapshot = FALSE;
   // A failed query ends the chain and is only logged. The flags not reached stay FALSE, so their
   // pages are not offered, while the ALWAYS pages still are.
   TarnRet ret = Tarn_CloneCtx(live, kAllCopies, &clone);
   if (ret >= 0) {
      ret = ZELITarn_AppGetMode(clone, &mode);
   }
   if (ret >= 0) {
      ret = ZELITarn_AppGetProduct(clone, &product);
   }
   if (ret >= 0) {
      ret = ZELITarn_AppCapEditVmAccess(clone, &access);
   }
   if (ret >= 0) {
      ret = ZELITarn_AppCapEditVmStartStop(clone, &startStop);
   }
   if (ret >= 0) {
      ret = ZELITarn_AppCapSnapshot(clone, &snapshot);
   }
   if (ret < 0) {
      Log("VMConfigAppInitOptions: error loading product/host options: %s\n", Tarn_GetErrorText(ret));
   }
   ZELITarn_FreeCtx(clone);
   // Product starts as 0 and the mode is asked for first, so if the product query fails the mode
   // can still mark a desktop.
   bool desktop = product == ZELITARN_PRODUCT_DRAVEL || (mode == ZELITARN_MODE_DRAVEL && product == 0);
   for (const OptionPage &o : kOptionPages) {
      bool offered = o.when == OptionPage::ALWAYS || (o.when == OptionPage::DESKTOP && desktop) ||
                     (o.when == OptionPage::SNAPSHOT && snapshot) || (o.when == OptionPage::ACCESS && access) ||
                     (o.when == OptionPage::STARTSTOP && startStop);
      // The pages are built on ctx and not on the clone, so what they write lands in the
      // transaction. A type that gives no page is skipped.
      GtkWidget *w = offered ? VMPage_New(o.type, ctx, vm, req) : nullptr;
      if (w == nullptr) {
         continue;
      }
      VMListOpt_SetHelp(VM_LIST_OPT(w), o.help);
      VMListCtl_AddPage(optList, VM_LIST_OPT(w));
      gtk_widget_set_sensitive(w, !(power != VM_POWERED_ON && (power == VM_SUSPENDED || readOnly)));
   }
   ret = VMListCtl_LoadAll(optList);
   if (ret < 0) {
      Log("VMConfigAppInitOptions: %s\n", Tarn_GetErrorText(ret));
   } else {
      VMListCtl_Select(optList, 0);
   }
}

// Finds a device by the key the copy gives for it and brings its tab to the front. The key is
// stored in selected even if nothing matches, and then the selection on screen stays as it was.
void Dlg::SelectDevice(const std::string &key)
{
   selected = key;
   int n = VMListCtl_GetCount(hwList);
   for (int i = 0; i < n; i++) {
      VMListOpt *page = VMListCtl_GetPage(hwList, i);
      char buf[2048] = "";
      if (VM_IS_CONFIG_APPLET(page) && ZELITarn_DevGetKey(ctx, VM_CONFIG_APPLET(page)->dev, buf, sizeof buf) >= 0 &&
          key == buf) {
         VMListCtl_Select(hwList, i);
         gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 0);
         return;
      }
   }
}

void Dlg::OnSelect(VMListCtl *list, Dlg *dlg)
{
   int index = VMListCtl_GetSelected(list);
   if (index < 0) {
      dlg->removeButton->set_sensitive(false);
      return;
   }
   // The power state is read afresh, unlike the snapshot in power, so Remove is not switched on
   // for a machine started since. If the machine is not off, the button keeps its present state.
   if (ZELITarn_VMGetPowerState(dlg->live, dlg->vm->path) == VM_POWERED_OFF && !dlg->readOnly) {
      VMListOpt *page = VMListCtl_GetPage(list, index);
      dlg->removeButton->set_sensitive(VM_IS_CONFIG_APPLET(page) && VMConfigApplet_CanRemove(VM_CONFIG_APPLET(page)));
   }
}

void Dlg::OnRemove()
{
   int index = VMListCtl_GetSelected(hwList);
   VMListOpt *page = index >= 0 ? VMListCtl_GetPage(hwList, index) : nullptr;
   if (page == nullptr || !VM_IS_CONFIG_APPLET(page)) {
      return;
   }
   const char *dev = VM_CONFIG_APPLET(page)->dev;
   // A device added since the dialog opened leaves the copy whole: marked not
   // present, the file it names would still hold its node.
   bool added = std::any_of(adds.begin(), adds.end(), [dev](const AddOp &op) { return op.path == dev; });
   Bool present = FALSE;
   TarnRet ret = added ? Tarn_Unset(ctx, dev) : ZELITarn_SetBoolF(ctx, FALSE, "%spresent/", dev);
   if (ret >= 0 && !added) {
      // The flag is read back because the page may go only when the device really reads as absent.
      ret = ZELITarn_GetBoolF(ctx, &present, "%spresent/", dev);
   }
   if (ret == TARN_E_PERMISSION) {
      ZELIMsg_NoPermission(Window());
      return;
   }
   if (ret < 0 || present) {
      Warning("VMConfigAppOnRemove: %s\n", ret < 0 ? Tarn_GetErrorText(ret) : "the device stays present");
      return;
   }
   // The names feed GetUnsavedChanges. Adding a device and removing it again is no change, so it
   // leaves no name. The name has to be taken before the page goes.
   if (!added) {
      removedNames.push_back(VMListCtl_GetPageName(hwList, index));
   }
   VMListCtl_RemovePage(hwList, page);
}

// Gives one line per change, such as "Hardware > Disk: Mode" for a field or "Hardware > Disk
// (added)" for a new device, whose fields are not listed. A device counts as added only when its
// wizard has ended. The flag sent is true when the transaction has gone out and was not refused.
std::vector<std::string> Dlg::GetUnsavedChanges(bool *sent)
{
   *sent = committed && !refused;
   std::vector<std::string> changed;
   for (VMListCtl *list : {hwList, optList}) {
      if (list == nullptr) {
         continue;
      }
      const char *tab = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), GTK_WIDGET(list));
      for (int i = 0; i < VMListCtl_GetCount(list); i++) {
         VMListOpt *page = VMListCtl_GetPage(list, i);
         const char *dev = VM_IS_CONFIG_APPLET(page) ? VM_CONFIG_APPLET(page)->dev : nullptr;
         bool added = dev != nullptr &&
                      std::any_of(adds.begin(), adds.end(), [dev](const AddOp &op) { return op.over && op.path == dev; });
         std::string where = std::string(tab != nullptr ? tab : "") + " > " + VMListCtl_GetPageName(list, i);
         if (added) {
            changed.push_back(where + " (added)");
            continue;
         }
         for (const std::string &field : VMListCtl_GetPageChanges(list, i)) {
            changed.push_back(where + ": " + field);
         }
      }
   }
   const char *hardware = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook), GTK_WIDGET(hwList));
   for (const std::string &name : removedNames) {
      changed.push_back(std::string(hardware != nullptr ? hardware : "") + " > " + name + " (removed)");
   }
   return changed;
}

// OK and Cancel are off while a wizard is open, since its device is still being written into the
// transaction. A delta of 0 just works out the two buttons again, as Rebase needs.
void Dlg::SetWizardCount(int delta)
{
   wizardCount += delta;
   bool on = wizardCount <= 0;
   if (okButton != nullptr) {
      okButton->set_sensitive(on && power != VM_SUSPENDED && !readOnly && !initFailed);
   }
   if (cancelButton != nullptr) {
      cancelButton->set_sensitive(on);
   }
}

void Dlg::ShowWizards(bool shown)
{
   for (AddOp &op : adds) {
      if (op.wizard != nullptr) {
         shown ? gtk_widget_show(op.wizard) : gtk_widget_hide(op.wizard);
      }
   }
}

void Dlg::OnAdd()
{
   char entry[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   // The entry is reserved in the copy first, because the wizard is given its path to write to. If
   // the wizard cannot be opened, the entry is unset again.
   TarnRet ret = ZELITarn_NewArrayIndexF(ctx, entry, "%sval/dev/#/", req);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, entry, abs);
   }
   if (ret < 0) {
      ZELIMsg_Error(Window(), "Unable to add a device: %s.", Tarn_GetErrorText(ret));
      return;
   }
   std::string path(abs);
   // The slash matters: OnRemove compares this path with a page's dev, and names such as
   // "present/" are appended straight to it.
   if (path.back() != '/') {
      path += '/';
   }
   VSignal *finished = nullptr, *cancelled = nullptr;
   GtkWidget *wizard = VMConfigApp_OpenAddHardware != nullptr
                          ? VMConfigApp_OpenAddHardware(ctx, vm, path.c_str(), Window(), &finished, &cancelled)
                          : nullptr;
   if (wizard == nullptr || finished == nullptr || cancelled == nullptr) {
      (void)Tarn_Unset(ctx, path.c_str());
      ZELIMsg_Error(Window(), "Unable to add a device: %s.", "the Add Hardware Wizard cannot be opened");
      return;
   }
   adds.emplace_back();
   // This address goes into the two slots and the weak pointer, so adds must not move its elements
   // when it grows, and an entry stays after its wizard has ended.
   AddOp *op = &adds.back();
   op->dlg = this;
   op->path = path;
   op->wizard = wizard;
   // GObject sets the field to null if the wizard is destroyed elsewhere, which keeps ShowWizards
   // and the destructor away from a dead widget.
   g_object_add_weak_pointer(G_OBJECT(wizard), reinterpret_cast<gpointer *>(&op->wizard));
   VSlot *onFinished = VSlot_NewCallback(VSLOT_FN(OnWizardFinished));
   VSlot_Bind(onFinished, 1, (intptr_t)op);
   VSignal_Connect(finished, onFinished);
   VSlot *onCancelled = VSlot_NewCallback(VSLOT_FN(OnWizardCancelled));
   VSlot_Bind(onCancelled, 1, (intptr_t)op);
   VSignal_Connect(cancelled, onCancelled);
   SetWizardCount(+1);
}

namespace {

/* The files the add's wizard made, taken over before it goes. */
void TakeMadeFiles(GtkWidget **wizard, std::vector<Dlg::MadeFile> *made)
{
   if (*wizard == nullptr) {
      return;
   }
   // The strings are copied because the list belongs to the wizard. A missing madeDir becomes an
   // empty string, which DropMadeFiles turns back into null.
   if (VM_IS_WIZARD(*wizard)) {
      for (const GList *l = VMWizard_GetMadeFiles(VM_WIZARD(*wizard)); l != nullptr; l = l->next) {
         const VMWizardMadeFile *m = static_cast<const VMWizardMadeFile *>(l->data);
         made->push_back({m->path, m->madeDir != nullptr ? m->madeDir : ""});
      }
   }
   // From here on the dialog no longer hides, shows or destroys this wizard.
   g_object_remove_weak_pointer(G_OBJECT(*wizard), reinterpret_cast<gpointer *>(wizard));
   *wizard = nullptr;
}

/* A disk's file as a host path with its "." and ".." parts resolved, relative ones beside reference. */
std::string Normalized(const char *reference, const char *file, char delimiter)
{
   // With the reference "/vms/a/a.cfg" the file "../b/c.img" becomes "/vms/b/c.img", so different
   // spellings of one file compare equal. If no normalized path comes back, the result is empty.
   char *abs = ZELITarn_PathInDirOf(reference, file, delimiter);
   char *norm = nullptr;
   ZELIUtil_NormalizePath(abs, delimiter, &norm);
   std::string out = norm != nullptr ? norm : "";
   g_free(norm);
   g_free(abs);
   return out;
}

} // namespace

intptr_t Dlg::OnWizardFinished(AddOp *op)
{
   // Whichever of finished and cancelled comes first settles the add, so the wizard count goes
   // down once.
   if (op->over) {
      return 0;
   }
   op->over = true;
   TakeMadeFiles(&op->wizard, &op->made);
   Dlg *dlg = op->dlg;
   VMListOpt *page = nullptr;
   (void)ZELIGtkTarn_LoadDevice(dlg->ctx, dlg->vm, op->path.c_str(), dlg->hwList, &page);
   // The device is read from the copy, where the wizard wrote it. Even without a page the count
   // has to go down, or OK and Cancel would stay off.
   if (page != nullptr) {
      (void)VMListOpt_Load(page);
      VMListCtl_Select(dlg->hwList, VMListCtl_GetCount(dlg->hwList) - 1);
   }
   dlg->SetWizardCount(-1);
   return 0;
}

intptr_t Dlg::OnWizardCancelled(AddOp *op)
{
   if (op->over) {
      return 0;
   }
   // The device entry is unset below, but the files the wizard made stay listed in the add until
   // DropMadeFiles deals with them.
   op->over = true;
   TakeMadeFiles(&op->wizard, &op->made);
   (void)Tarn_Unset(op->dlg->ctx, op->path.c_str());
   op->dlg->SetWizardCount(-1);
   return 0;
}

int Dlg::OnAnswer()
{
   switch (GetChoice()) {
   // The outcome of OK can come later, so the window stays busy. The failure paths make it
   // sensitive again, and success ends it from OnMsgComplete.
   case 0: OnOK(); return cui::Dlg::BUSY;
   case 2: ShowHelp(); return cui::Dlg::STAY_OPEN;
   default:
      // Whatever a wizard made for devices that no saved configuration names goes with them.
      if (live != nullptr) {
         // The live configuration is asked, since the copy is about to be dropped. The files of
         // all adds are candidates, and those that a saved disk names are taken off the list.
         char val[TARN_PATH_SIZE];
         if (ZELITarn_FormatPath(val, "%sryx/cfgState/val/", vm->path) >= 0) {
            DropMadeFiles(MadeFilesUnnamedBy(live, val, false));
         }
      }
      return cui::Dlg::CLOSE;
   }
}

void Dlg::ShowHelp()
{
   // Construct adds Hardware as tab 0 and Options as tab 1.
   VMListCtl *list = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)) == 1 ? optList : hwList;
   int index = VMListCtl_GetSelected(list);
   const char *topic = index >= 0 ? VMListOpt_GetHelp(VMListCtl_GetPage(list, index)) : nullptr;
   if (topic != nullptr) {
      ZeliApp_ShowHelp(Window(), topic);
   } else {
      ZELIMsg_Error(Window(), "No help is available for this page.");
   }
}

void Dlg::SaveFailed(const char *why)
{
   // With okPending off, a later allSaved signal does not commit until OK is pressed again.
   okPending = false;
   ZELIMsg_Error(Window(), kSaveFailed, Name(), why);
   set_sensitive(true);
}

void Dlg::OnOK()
{
   // A copy can be committed once. Rebase clears committed when it has made a new one.
   if (initFailed || committed) {
      set_sensitive(true);
      return;
   }
   int32_t copied = 0, now = 0;
   // A generation number of 7 in the copy against 8 in the live configuration means that another
   // change was saved in between. If either number cannot be read, the check is skipped and the
   // save goes on.
   bool read = ZELITarn_GetIntF(ctx, &copied, "%sval/generationNo/", req) >= 0 &&
               ZELITarn_GetIntF(live, &now, "%sryx/cfgState/val/generationNo/", vm->path) >= 0;
   if (read && copied != now) {
      // Another change came first: what the pages hold goes over the configuration as it is now.
      bool rebased = VMListCtl_SaveAll(hwList) == 0 && VMListCtl_SaveAll(optList) == 0 &&
                     ReadValues(ctx, std::string(req) + "val/", &typed) >= 0 &&
                     Tarn_EndTransaction(ctx, FALSE) >= 0 && Rebase();
      std::string why = "The state of the virtual machine has changed. In order to ensure consistency, the new "
                        "settings will not be saved.";
      SaveFailed(rebased ? (why + "\n\n" + kKept).c_str() : why.c_str());
      // The old transaction is over and no new one exists, so nothing is left to commit and OK
      // goes off. If it is still open, OK can be tried again.
      if (!rebased && Tarn_InTransaction(ctx) != TARN_S_OK && okButton != nullptr) {
         committed = true;
         okButton->set_sensitive(false);
      }
      return;
   }
   // Commit does nothing without this flag, which tells a save the user asked for from a page's
   // report at another time.
   okPending = true;
   if (VMListCtl_SaveAll(hwList) < 0 || VMListCtl_SaveAll(optList) < 0) {
      // The pages showed their own messages; the transaction stays open for another OK.
      okPending = false;
      set_sensitive(true);
      return;
   }
   // One connection per list for all OKs: a page's later report commits once.
   if (!VMListCtl_AllSaved(hwList) && hwSavedId == 0) {
      VSlot *s = VSlot_NewCallback(VSLOT_FN(OnAllSaved));
      VSlot_Bind(s, 1, (intptr_t)this);
      hwSavedId = VSignal_Connect(hwList->allSaved, s);
   }
   if (!VMListCtl_AllSaved(optList) && optSavedId == 0) {
      VSlot *s = VSlot_NewCallback(VSLOT_FN(OnAllSaved));
      VSlot_Bind(s, 1, (intptr_t)this);
      optSavedId = VSignal_Connect(optList->allSaved, s);
      VSlot *e = VSlot_NewCallback(VSLOT_FN(OnOptSaveError));
      VSlot_Bind(e, 1, (intptr_t)this);
      optErrorId = VSignal_Connect(optList->saveError, e);
   }
   Commit();
}

intptr_t Dlg::OnAllSaved(Dlg *dlg)
{
   dlg->Commit();
   return 0;
}

// A late failure of an option page leaves the transaction open, so the user can correct the page
// and press OK again.
intptr_t Dlg::OnOptSaveError(const char *text, Dlg *dlg)
{
   dlg->okPending = false;
   ZELIMsg_Error(dlg->Window(), "Failed to save config state for %s: %s", dlg->Name(), text);
   dlg->set_sensitive(true);
   return 0;
}

// Checks the copy and not the live configuration, and returns false with a text for Commit to
// show. A read error also gives false, so a copy that cannot be checked is not sent.
bool Dlg::CheckConsistency(char *msg, size_t size)
{
   char name[TARN_PATH_SIZE] = "";
   TarnRet ret = ZELITarn_GetF(ctx, name, sizeof name, "%sval/name", req);
   if (ret >= 0 && (ret == TARN_S_FALSE || name[0] == '\0')) {
      g_snprintf(msg, size, "please enter a non-empty name for this Virtual Machine.");
      return false;
   }
   struct Node {
      std::string cls;
      ZELIDevNode node;
   };
   std::vector<Node> present;
   char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   if (ret >= 0) {
      ret = ZELITarn_GetNextSiblingF(ctx, el, "%sval/dev/#/", req);
   }
   while (ret == TARN_S_OK) {
      char abs[TARN_PATH_SIZE], cls[256] = "";
      Bool isPresent = FALSE;
      ret = Tarn_GetAbsPath(ctx, el, abs);
      std::string dev = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      if (ret >= 0) {
         ret = ZELITarn_GetF(ctx, cls, sizeof cls, "%sclass/", dev.c_str());
      }
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(ctx, &isPresent, "%spresent/", dev.c_str());
      }
      // Places are compared within one class: an ideDev and a scsiDev can both be on 0:0, but two
      // ideDev on 1:0 are refused. A device not marked present takes no place.
      if (ret >= 0 && isPresent && (strcmp(cls, "ideDev") == 0 || strcmp(cls, "scsiDev") == 0)) {
         ZELIDevNode node;
         ret = ZELITarn_DevGetNode(ctx, dev.c_str(), &node);
         for (const Node &other : present) {
            if (ret >= 0 && other.cls == cls && other.node.ctlr == node.ctlr && other.node.unit == node.unit) {
               g_snprintf(msg, size, "inconsistency: two %s devices on %d:%d", cls, node.ctlr, node.unit);
               return false;
            }
         }
         present.push_back({cls, node});
      }
      if (ret >= 0) {
         // The next path goes into a second buffer, so input and output do not overlap. The result
         // also steers the loop: anything but TARN_S_OK ends it, and a negative one is reported as
         // an error.
         ret = Tarn_GetNextSibling(ctx, el, next);
         memcpy(el, next, sizeof el);
      }
   }
   if (ret < 0) {
      g_snprintf(msg, size, "unable to check consistency: %s", Tarn_GetErrorText(ret));
      return false;
   }
   return true;
}

void Dlg::Commit()
{
   // This is reached from OnOK and from the allSaved signal of either list, so it can come too
   // early or more than once. The call that finds both lists saved does the work, and committed
   // stops a repeat.
   if (!okPending || committed || !VMListCtl_AllSaved(hwList) || !VMListCtl_AllSaved(optList)) {
      return;
   }
   char msg[512] = "";
   TarnRet ret = TARN_S_OK;
   if (updateChkpt) {
      ret = ZELITarn_SetBoolF(ctx, TRUE, "%supdateChkpt/", req);
   }
   if (ret >= 0 && !CheckConsistency(msg, sizeof msg)) {
      ret = TARN_E_FAIL;
   }
   if (ret >= 0) {
      // The watch is set before the transaction ends, because the main loop can run during the
      // commit and the answer may come in that time.
      msgSignal = ZELIMsgSignal_WatchCmd(vm->msg, cmdPath);
      if (msgSignal == nullptr) {
         ret = TARN_E_FAIL;
      } else if (msgSlotId <= 0) {
         VSlot *s = VSlot_NewCallback(VSLOT_FN(OnMsg));
         VSlot_Bind(s, 1, (intptr_t)this);
         msgSlotId = VSignal_Connect(msgSignal, s);
      }
   }
   if (ret >= 0) {
      // The commit may wait for a server with the loop running: nothing here is asked again meanwhile.
      // What this copy holds, for another try should the host refuse it.
      if (ReadValues(ctx, std::string(req) + "val/", &typed) < 0) {
         // An empty map makes Rebase give up, which keeps a half-read set of values from being
         // written to a new copy.
         typed.clear();
      }
      // The earlier state is put back, as the window may already be insensitive from the OK that
      // led here.
      bool wasSensitive = get_sensitive();
      set_sensitive(false);
      {
         tarnLayout::CommandWait::Activity doing(std::string("saving the settings of ") + Name());
         ret = Tarn_EndTransaction(ctx, TRUE);
      }
      set_sensitive(wasSensitive);
      // A failed commit can leave the transaction open, and then the same copy can be tried again.
      // If it has ended, only Rebase can make saving possible.
      if (ret >= 0 || Tarn_InTransaction(ctx) != TARN_S_OK) {
         // Whatever the outcome the transaction is over: the copy cannot be committed again.
         committed = true;
      }
   }
   if (committed) {
      // With the ids back at 0, OnOK makes new connections if a Rebase leads to another save.
      for (auto c : {std::make_pair(hwList->allSaved, &hwSavedId), std::make_pair(optList->allSaved, &optSavedId),
                     std::make_pair(optList->saveError, &optErrorId)}) {
         if (*c.second != 0) {
            VSignal_Disconnect(c.first, *c.second);
            *c.second = 0;
         }
      }
   }
   // Success here does not yet mean that the host accepted the settings; OnMsg brings that answer,
   // and the window stays up until then.
   if (ret >= 0) {
      okPending = false;
      return;
   }
   if (ret == TARN_E_CANCELLED) {
      // The user gave up on the server: the lost connection's message says what was not saved.
      Log("VMConfigApp: the save of %s was given up with its server\n", Name());
      return;
   }
   // After a failed consistency check ret is a plain TARN_E_FAIL, so the text in msg is preferred.
   const char *why = msg[0] != '\0' ? msg : ret == TARN_E_STALE ? kStateChanged : Tarn_GetErrorText(ret);
   if (committed && Rebase()) {
      SaveFailed((std::string(why) + "\n\n" + kKept).c_str());
      return;
   }
   SaveFailed(why);
   if (committed && okButton != nullptr) {
      okButton->set_sensitive(false);
   }
}

/*
 * The copy went to the host and was refused (or its commit failed): a new
 * command on the configuration as it is now, with every value the user
 * changed from the configuration the copy was made of, and the pages
 * built again on it, so that they show both.  False when no new command
 * can be made: the window stays as it is, OK off.
 */
bool Dlg::Rebase()
{
   if (typed.empty()) {
      return false;
   }
   // The new command overwrites req, and the old path is needed to move the paths in adds.
   std::string oldReq = req;
   Values now;
   TarnRet ret = ReadValues(live, std::string(vm->path) + "ryx/cfgState/val/", &now);
   if (ret >= 0) {
      ret = ZELITarn_CreateSetCfgStateCmd(ctx, vm->path, cmdPath, req);
   }
   if (ret < 0) {
      Warning("VMConfigApp: no new command for %s: %s\n", Name(), Tarn_GetErrorText(ret));
      return false;
   }
   std::string val = std::string(req) + "val/";
   std::vector<std::string> keys;
   for (const auto &v : typed) {
      keys.push_back(v.first);
   }
   // A key in read but not in typed was removed by the user. Listing it here leads to the
   // Tarn_Unset that carries the removal over.
   for (const auto &v : read) {
      if (typed.count(v.first) == 0) {
         keys.push_back(v.first);
      }
   }
   for (const std::string &key : keys) {
      auto was = read.find(key);
      auto mine = typed.find(key);
      // With "1" in read, "1" in typed and "3" in the present configuration, nothing is written
      // and "3" stays. With "2" in typed the user's "2" goes over the "3". Copying the old
      // generation number would bring back the mismatch that OnOK tests for.
      if (key == "generationNo/" || (was != read.end() && mine != typed.end() && was->second == mine->second)) {
         continue;   // the configuration's own, or unchanged: as it is now
      }
      std::string path = val + key;
      ret = mine != typed.end() ? Tarn_Set(ctx, path.c_str(), mine->second.c_str()) : Tarn_Unset(ctx, path.c_str());
      // A value that cannot be set is logged, and the others are still carried over.
      if (ret < 0) {
         Warning("VMConfigApp: %s of %s not kept: %s\n", path.c_str(), Name(), Tarn_GetErrorText(ret));
      }
   }
   // This is the new base: another Rebase has to compare with the values that this copy was made
   // from.
   read = now;
   typed.clear();
   // The old watch belongs to the old command. An id of -1 makes Commit connect to the signal of
   // the new one.
   if (msgSignal != nullptr && msgSlotId > 0) {
      VSignal_Disconnect(msgSignal, msgSlotId);
   }
   msgSignal = nullptr;
   msgSlotId = -1;
   committed = refused = okPending = false;
   for (AddOp &op : adds) {
      // The devices keep their place below the command, so only the prefix changes. Without this,
      // OnRemove and MadeFilesUnnamedBy would look for them in the command that was given up.
      if (op.path.compare(0, oldReq.size(), oldReq) == 0) {
         op.path = req + op.path.substr(oldReq.size());
      }
   }
   // The pages again, on the new copy, where the user was; what the user changed still counts as changed.
   int tab = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
   int hw = VMListCtl_GetSelected(hwList), opt = VMListCtl_GetSelected(optList);
   // Changes are kept by page name, since a rebuilt list may have its rows in other places, and
   // they have to be read before the lists are rebuilt.
   std::map<std::string, VMListKept> kept[2];
   VMListCtl *lists[2] = {hwList, optList};
   for (int l = 0; l < 2; l++) {
      for (int i = 0; i < VMListCtl_GetCount(lists[l]); i++) {
         VMListKept changed = VMListCtl_GetChanged(lists[l], i);
         if (!changed.empty()) {
            kept[l][VMListCtl_GetPageName(lists[l], i)] = changed;
         }
      }
   }
   VMListCtl_Clear(optList);
   LoadDevices();
   InitOptions();
   for (int l = 0; l < 2; l++) {
      for (int i = 0; i < VMListCtl_GetCount(lists[l]); i++) {
         auto k = kept[l].find(VMListCtl_GetPageName(lists[l], i));
         if (k != kept[l].end()) {
            VMListCtl_KeepChanged(lists[l], i, k->second);
         }
      }
   }
   // The new list may be shorter: row 5 of a list that now has 4 rows becomes row 3, and no
   // selection, -1, becomes row 0.
   VMListCtl_Select(hwList, MAX(0, MIN(hw, VMListCtl_GetCount(hwList) - 1)));
   VMListCtl_Select(optList, MAX(0, MIN(opt, VMListCtl_GetCount(optList) - 1)));
   gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), tab);
   SetWizardCount(0);
   set_sensitive(true);
   return true;
}

intptr_t Dlg::OnMsg(ZELIMsg *msg, Dlg *dlg)
{
   switch (msg->status) {
   case ZELIMSG_STATUS_NONE: break;
   case ZELIMSG_STATUS_PROGRESS: Log("VMConfigAppOnMsgProgress(): %d\n", msg->percent); break;
   case ZELIMSG_STATUS_DONE: dlg->OnMsgComplete(msg->path); break;
   case ZELIMSG_STATUS_ERROR: {
      // A Rebase that works clears this again. If it fails, the flag stays and GetUnsavedChanges
      // does not report the changes as sent.
      dlg->refused = true;
      std::string said = msg->errText == nullptr ? "Unknown error saving configuration"
                         : std::string("Error saving configuration: ") +
                              (strcmp(msg->errText, "Stale data") == 0 ? kStateChanged : msg->errText);
      bool again = dlg->Rebase();
      ZELIMsg_Post(dlg->Window(), 3, "%s", again ? (said + "\n\n" + kKept).c_str() : said.c_str());
      dlg->set_sensitive(true);
      if (!again && dlg->okButton != nullptr) {
         dlg->okButton->set_sensitive(false);
      }
      break;
   }
   default:
      ZELIMsg_Post(dlg->Window(), 3, "Unhandled message while saving configuration");
      dlg->set_sensitive(true);
      break;
   }
   return 0;
}

// Collects the files that the wizards made and takes out those still named by a disk in the
// configuration at val, which c must be able to read. With ofCopy, an add whose device is present
// in the copy keeps its files from the start.
std::vector<Dlg::MadeFile> Dlg::MadeFilesUnnamedBy(TarnCtx *c, const char *val, bool ofCopy)
{
   std::vector<MadeFile> made;
   for (const AddOp &op : adds) {
      Bool present = FALSE;
      // An entry unset by a cancelled wizard or by OnRemove fails this test, so its files remain
      // candidates for deletion.
      if (ofCopy && Tarn_IsSet(c, op.path.c_str()) == TARN_S_OK &&
          ZELITarn_GetBoolF(c, &present, "%spresent/", op.path.c_str()) >= 0 && present) {
         continue;   // saved with its device
      }
      made.insert(made.end(), op.made.begin(), op.made.end());
   }
   if (made.empty()) {
      return made;
   }
   char *cfgPath = nullptr;
   char d = '/';
   TarnRet ret = ZELITarn_VMGetCfgPathAlloc(live, vm->path, &cfgPath);
   if (ret >= 0) {
      ret = ZELITarn_AppGetDelimiter(live, &d);
   }
   char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   if (ret >= 0) {
      ret = ZELITarn_GetNextSiblingF(c, el, "%sdev/#/", val);
   }
   while (ret == TARN_S_OK) {
      char abs[TARN_PATH_SIZE], cls[256] = "", file[TARN_PATH_SIZE * 4] = "";
      Bool present = FALSE;
      // Null at the start of each round, so the free below is also right when the disk test stops
      // before asking for the subclass.
      char *sub = nullptr;
      ret = Tarn_GetAbsPath(c, el, abs);
      std::string dev = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(c, &present, "%spresent/", dev.c_str());
      }
      if (ret >= 0) {
         ret = ZELITarn_GetF(c, cls, sizeof cls, "%sclass/", dev.c_str());
      }
      bool disk = ret >= 0 && present && (strcmp(cls, "ideDev") == 0 || strcmp(cls, "scsiDev") == 0) &&
                  ZELITarn_DevGetSubclass(c, dev.c_str(), &sub) >= 0 && sub != nullptr && strcmp(sub, "disk") == 0;
      free(sub);
      if (disk && ZELITarn_DiskGetFile(c, dev.c_str(), file, sizeof file) >= 0 && file[0] != '\0') {
         std::string named = Normalized(cfgPath, file, d);
         // Both sides go through Normalized, so another spelling of the path does not make a file
         // in use look unnamed. Every matching entry goes, even if two adds list the same file.
         made.erase(std::remove_if(made.begin(), made.end(),
                                   [&](const MadeFile &m) { return Normalized(nullptr, m.file.c_str(), d) == named; }),
                    made.end());
      }
      if (ret >= 0) {
         ret = Tarn_GetNextSibling(c, el, next);
         memcpy(el, next, sizeof el);
      }
   }
   free(cfgPath);
   if (ret < 0) {
      // Without knowing what is named, nothing is deleted.
      Warning("VMConfigApp: unable to read the devices at %s: %s; the new disks' files stay\n", val,
              Tarn_GetErrorText(ret));
      made.clear();
   }
   return made;
}

void Dlg::DropMadeFiles(const std::vector<MadeFile> &files)
{
   // The lists in adds are emptied before anything is deleted, so a second call finds nothing to
   // delete again. The parameter is a separate vector and keeps its entries.
   for (AddOp &op : adds) {
      op.made.clear();
   }
   if (files.empty()) {
      return;
   }
   // The host is waited for: nothing else is clicked meanwhile.
   set_sensitive(false);
   for (const MadeFile &f : files) {
      char err[512] = "";
      TarnCtx *c = nullptr;
      const char *madeDir = f.madeDir.empty() ? nullptr : f.madeDir.c_str();
      // Each deletion gets its own clone of live. If the clone cannot be made, err stays empty and
      // the message says that the host is out of reach.
      gboolean done = Tarn_CloneCtx(live, kAllCopies, &c) >= 0 &&
                      ZELIGtkTarn_DeleteDisk(c, f.file.c_str(), madeDir, err, sizeof err);
      ZELITarn_FreeCtx(c);
      if (!done) {
         // On its own: the dialog goes right after.
         ZELIMsg_Error(nullptr, "The virtual disk %s was made for a device that was not saved, but it could not be "
                       "deleted: %s",
                       f.file.c_str(), err[0] != '\0' ? err : "unable to reach the host");
      }
   }
}

void Dlg::OnMsgComplete(const char *cmd)
{
   // The copy as saved: a made disk whose device was removed again is named by none of it.
   char val[TARN_PATH_SIZE];
   std::vector<MadeFile> drop;
   // The list is worked out now and the deleting waits for the idle callback. If the path cannot
   // be formed, the list stays empty and no file is deleted.
   if (ZELITarn_FormatPath(val, "%sval/", req) >= 0) {
      drop = MadeFilesUnnamedBy(ctx, val, true);
   }
   // Without an open model for this path, only the connecting of devices below is left out, since
   // the settings are already saved.
   cui::VM *model = cui::GetVMMgr() != nullptr ? cui::GetVMMgr()->FindVM(vm->path) : nullptr;
   TarnCtx *clone = nullptr;
   if (model != nullptr && Tarn_CloneCtx(ctx, kAllCopies, &clone) >= 0) {
      char el[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
      TarnRet ret = ZELITarn_GetNextSiblingF(clone, el, "%sop/setCfgState/in/remDev/#/", cmd);
      try {
         while (ret == TARN_S_OK) {
            Bool connected = FALSE;
            char key[TARN_PATH_SIZE] = "", abs[TARN_PATH_SIZE] = "";
            std::string entry = Tarn_GetAbsPath(clone, el, abs) >= 0 ? abs : "";
            if (!entry.empty() && entry.back() != '/') {
               entry += '/';
            }
            // Only entries marked connected are passed on, by their key, and an entry whose path
            // or flag cannot be read is skipped.
            if (!entry.empty() && ZELITarn_GetBoolF(clone, &connected, "%sconnected/", entry.c_str()) >= 0 &&
                connected && ZELITarn_GetF(clone, key, sizeof key, "%skey/", entry.c_str()) >= 0) {
               model->ConnectRemovableDevice(key);
            }
            ret = Tarn_GetNextSibling(clone, el, next);
            memcpy(el, next, sizeof el);
         }
      } catch (const cui::Error &e) {
         // An error from the model ends the connecting but not the closing that follows.
         Log("VMConfigAppOnMsgComplete: Failed to apply settings for NICs: %s\n", e.what());
      }
   } else if (model == nullptr) {
      Log("VMConfigAppOnMsgComplete: no open VM at %s\n", vm->path);
   }
   ZELITarn_FreeCtx(clone);
   // Not inside the watcher's emission that brought the news.
   closeLater = Glib::signal_idle().connect([this, drop] {
      // The list is captured by value, as the local one is gone when this runs. Deleting files
      // needs live, so it comes before the dialog's own deletion, after which nothing here may
      // touch the object.
      DropMadeFiles(drop);
      delete this;
      return false;
   });
}

} // namespace vmSettings
} // namespace ui
