#include "zeliLinux/netConfig/netConfig.h"

#include <algorithm>

#include "cui/cui.h"
#include "lui/frame.h"
#include "misc/panic.h"
#include "view/wrapLabel.h"
#include "zeliLinux/netConfig/netConfigAdapter.h"
#include "zeliLinux/netConfig/netConfigBridge.h"
#include "zeliLinux/netConfig/netConfigDHCP.h"
#include "zeliLinux/netConfig/netConfigNAT.h"
#include "zeliLinux/netConfig/netConfigSwitch.h"
#include "zeliLinux/netConfig/netConfigViewer.h"

namespace ui {
namespace NetConfig {

NetConfig::NetConfig()
{
   set_title("Network Configuration Editor");
   SetButtons({"OK", "Cancel", "Help"}, 1, 0);

   Gtk::VBox *content = Gtk::manage(new Gtk::VBox(false, 10));
   content->show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content->gobj()), 10);

   Gtk::HBox *top = Gtk::manage(new Gtk::HBox(false, 10));
   top->show();
   content->pack_start(*top, true, true, 0);
   Gtk::ScrolledWindow *scrolled = Gtk::manage(new Gtk::ScrolledWindow());
   scrolled->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scrolled->set_shadow_type(Gtk::SHADOW_IN);
   scrolled->get_hadjustment()->set_step_increment(10.0);
   scrolled->get_vadjustment()->set_step_increment(10.0);
   scrolled->show();
   top->pack_start(*scrolled, true, true);

   editable.LoadSampleData();

   canvas = Gtk::manage(new Viewer(&editable));
   canvas->set_name("netConfigCanvas");
   canvas->show();
   scrolled->add(*canvas);
   canvasScroller = scrolled;
   // The window opens showing the drawing, as far as the window it is shown over allows (OnSizeRequest).
   canvasScroller->set_size_request(CanvasNaturalSize().width, CanvasNaturalSize().height);

   Gtk::VBox *side = Gtk::manage(new Gtk::VBox(false, 10));
   side->show();
   top->pack_start(*side, false, false);
   sideBox = side;
   notebook.set_name("netConfigNotebook");
   notebook.set_show_tabs(false);
   notebook.set_show_border(false);
   notebook.show();
   // The frames scroll where the window is kept small; else the page area is as tall as its largest frame.
   notebook.signal_size_request().connect(sigc::mem_fun(*this, &NetConfig::OnNotebookSizeRequest), true);
   pageScroller = Gtk::manage(new Gtk::ScrolledWindow());
   pageScroller->set_name("netConfigPages");
   pageScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
   pageScroller->add(notebook);
   static_cast<Gtk::Viewport *>(pageScroller->get_child())->set_shadow_type(Gtk::SHADOW_NONE);
   pageScroller->show();
   side->pack_start(*pageScroller, false, false);

   bridgeFrame = Gtk::manage(new Bridge(this, &editable));
   natFrame = Gtk::manage(new NAT(this, &editable));
   adapterFrame = Gtk::manage(new Adapter(this, &editable));
   switchFrame = Gtk::manage(new Switch(this, &editable));
   dhcpFrame = Gtk::manage(new DHCP(this, &editable));
   const char *pageNames[] = {"bridge", "nat", "adapter", "switch", "dhcp", "empty"};
   std::vector<DevFrame *> frames = Frames();
   for (int i = 0; i < 6; i++) {
      Gtk::VBox *page = Gtk::manage(new Gtk::VBox(false, 0));
      page->show();
      if (i < (int)frames.size()) {
         frames[i]->set_name(std::string(pageNames[i]) + "Frame");
         frames[i]->show();
         page->pack_start(*frames[i], false, false, 0);
      }
      notebook.append_page(*page, pageNames[i]);
   }

   // From the first request on as wide as its frames: given less, their texts would wrap to slivers.
   Gtk::Requisition pages = LargestPage();
   pageScroller->set_size_request(pages.width, pages.height);

   Gtk::HSeparator *separator = Gtk::manage(new Gtk::HSeparator());
   separator->show();
   side->pack_end(*separator, false, false);

   propertiesFrame = CreatePropertiesFrame();
   content->pack_end(*propertiesFrame, false, false);

   sigc::slot<void, int, int> select = sigc::bind(sigc::mem_fun(*this, &NetConfig::Select), true);
   canvas->selectionSignal.connect(select);
   select(-1, kindNone);

   answered.connect(sigc::mem_fun(*this, &NetConfig::OnAnswered));
   signal_size_request().connect(sigc::mem_fun(*this, &NetConfig::OnSizeRequest), true);
}

/* The whole drawing, up to a size that leaves room for the rest on a common screen. */
Gtk::Requisition NetConfig::CanvasNaturalSize() const
{
   double x1, y1, x2, y2;
   canvas->get_scroll_region(x1, y1, x2, y2);
   return {std::min(int(x2 - x1) + 24, 900), std::min(int(y2 - y1) + 24, 560)};
}

int NetConfig::ReachNaturalWidth() const
{
   // Its own layout is wrapped at the width it was given: the text is measured on one line.
   int w = 0, h = 0;
   reachHeading->create_pango_layout(reachHeading->get_text())->get_pixel_size(w, h);
   return w;
}

/*
 * The editor never grows past the window it is shown over: its parts may
 * ask for that window's size less what stands around them.  The canvas
 * gives up width and height (it scrolls), the capability heading width (it
 * wraps, as the rows below it do) and the device frames height (they
 * scroll, a bar beside them); without such a window every part asks for
 * its natural size.  Each request starts from the natural sizes, so that
 * the bounds never feed on themselves.
 */
void NetConfig::OnSizeRequest(Gtk::Requisition *req)
{
   // What each asked for in this request, its size request (set below) applied.
   auto requested = [](Gtk::Widget *w) {
      GtkRequisition r;
      gtk_widget_get_child_requisition(GTK_WIDGET(w->gobj()), &r);
      return r;
   };
   const Gtk::Requisition canvasNow = requested(canvasScroller), sideNow = requested(sideBox);
   const Gtk::Requisition pagesNow = requested(pageScroller), topNow = requested(canvasScroller->get_parent());
   const Gtk::Requisition propsNow = requested(propertiesFrame), reachNow = requested(reachBox);
   const Gtk::Requisition pages = LargestPage(), canvasWants = CanvasNaturalSize();
   const int reachWants = ReachNaturalWidth();
   // What stands beside the parts in their rows, and around the rows.
   const int topAround = topNow.width - canvasNow.width - sideNow.width;
   const int propsAround = propsNow.width - reachNow.width;
   const int sideAround = sideNow.height - pagesNow.height;
   const int aroundWidth = req->width - std::max(topNow.width, propsNow.width);
   const int aroundHeight = req->height - topNow.height;

   Gtk::Requisition canvasSize = canvasWants;
   int pagesWidth = pages.width, pagesHeight = pages.height, reachWidth = reachWants;
   Gtk::Window *parent = get_transient_for();
   if (parent != nullptr && parent->is_mapped()) {
      // A parent too small to hold a usable editor bounds it no further.
      const int kLeast = 120;
      Gtk::Allocation area = parent->get_allocation();
      int maxWidth = area.get_width() - aroundWidth, maxHeight = area.get_height() - aroundHeight;
      pagesHeight = std::max(kLeast, std::min(pages.height, maxHeight - sideAround));
      if (pagesHeight < pages.height) {
         int spacing = 0;
         gtk_widget_style_get(GTK_WIDGET(pageScroller->gobj()), "scrollbar-spacing", &spacing, nullptr);
         pagesWidth += pageScroller->get_vscrollbar()->size_request().width + spacing;
      }
      canvasSize.width = std::max(kLeast, std::min(canvasWants.width, maxWidth - topAround - pagesWidth));
      canvasSize.height = std::max(kLeast, std::min(canvasWants.height, maxHeight));
      reachWidth = std::max(kLeast, std::min(reachWants, maxWidth - propsAround));
   }
   Resize(*canvasScroller, canvasSize.width, canvasSize.height);
   Resize(*pageScroller, pagesWidth, pagesHeight);
   Resize(*reachBox, reachWidth, -1);
   req->width = aroundWidth + std::max(topAround + canvasSize.width + pagesWidth, propsAround + reachWidth);
   req->height = aroundHeight + std::max(canvasSize.height, pagesHeight + sideAround);
}

/* The page area asks for room for the largest frame, so that it keeps its size from device to device. */
Gtk::Requisition NetConfig::LargestPage()
{
   Gtk::Requisition largest = {0, 0};
   for (int i = 0; i < notebook.get_n_pages(); i++) {
      GtkRequisition page;
      gtk_widget_size_request(GTK_WIDGET(notebook.get_nth_page(i)->gobj()), &page);
      largest.width = std::max(largest.width, page.width);
      largest.height = std::max(largest.height, page.height);
   }
   return largest;
}

/* Given less, it scrolls over the page shown, which is all that the notebook asks for. */
void NetConfig::OnNotebookSizeRequest(Gtk::Requisition *req)
{
   Gtk::Widget *page = notebook.get_nth_page(notebook.get_current_page());
   if (page != nullptr) {
      gtk_widget_get_child_requisition(GTK_WIDGET(page->gobj()), req);
   }
}

void NetConfig::Resize(Gtk::Widget &w, int width, int height)
{
   int oldWidth = -1, oldHeight = -1;
   w.get_size_request(oldWidth, oldHeight);
   if (oldWidth != width || oldHeight != height) {
      w.set_size_request(width, height);
   }
}

NetConfig::~NetConfig()
{
   // An entry's pending edit commits now, while the frames it reloads are whole.
   unset_focus();
}

std::vector<DevFrame *> NetConfig::Frames() const
{
   return {bridgeFrame, natFrame, adapterFrame, switchFrame, dhcpFrame};
}

Gtk::Widget *NetConfig::CreatePropertiesFrame()
{
   lui::Frame *frame = Gtk::manage(new lui::Frame("Network Properties"));
   Gtk::HBox *box = Gtk::manage(new Gtk::HBox(false, 10));
   frame->SetContent(*box);

   Gtk::Table *table = Gtk::manage(new Gtk::Table(3, 6, false));
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   box->pack_start(*table, true, true);

   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   auto attach = [table, both](Gtk::Widget &w, int left, int right, int top, int bottom,
                               Gtk::AttachOptions x = Gtk::FILL) {
      table->attach(w, left, right, top, bottom, x, both);
   };
   auto named = [](Gtk::Widget *w, const char *name) {
      w->set_name(name);
      return w;
   };

   Gtk::Label *nameLabel = Gtk::manage(new Gtk::Label("Name:"));
   attach(*nameLabel, 0, 1, 0, 1);
   nameEntry = Gtk::manage(new Gtk::Entry());
   nameEntry->set_name("netConfigName");
   nameEntry->signal_activate().connect(sigc::mem_fun(*this, &NetConfig::OnNameEdited));
   nameEntry->signal_focus_out_event().connect(sigc::mem_fun(*this, &NetConfig::OnNameFocusOut));
   attach(*nameEntry, 1, 3, 0, 1);

   Gtk::HBox *enabledRow = Gtk::manage(new Gtk::HBox(false, 0));
   networkEnabledBox = Gtk::manage(new Gtk::CheckButton("Enabled"));
   networkEnabledBox->set_name("netConfigEnabled");
   enabledRow->pack_start(*networkEnabledBox, false, false);
   attach(*enabledRow, 1, 2, 1, 2, both);
   Gtk::Button *deleteButton = Gtk::manage(new Gtk::Button("Delete Network"));
   attach(*named(deleteButton, "netConfigDelete"), 2, 3, 1, 2);
   Gtk::Button *addButton = Gtk::manage(new Gtk::Button("Add Network"));
   attach(*named(addButton, "netConfigAdd"), 2, 3, 2, 3);

   Gtk::Label *devicesLabel = Gtk::manage(new Gtk::Label("Devices:"));
   attach(*devicesLabel, 3, 4, 0, 1);
   Gtk::Frame *listFrame = Gtk::manage(new Gtk::Frame());
   listFrame->set_shadow_type(Gtk::SHADOW_IN);
   store = Gtk::ListStore::create(columns);
   devicesList = Gtk::manage(new Gtk::TreeView(store));
   devicesList->set_name("netConfigDevices");
   devicesList->set_headers_visible(false);
   devicesList->set_reorderable(false);
   devicesList->set_rules_hint(false);
   Gtk::TreeViewColumn *column = Gtk::manage(new Gtk::TreeViewColumn());
   Gtk::CellRendererText *cell = Gtk::manage(new Gtk::CellRendererText());
   column->pack_start(*cell, true);
   column->add_attribute(cell->property_markup(), columns.text);
   devicesList->append_column(*column);
   for (int kind = kindBridge; kind <= kindDHCP; kind++) {
      (*store->append())[columns.text] = Network::GetKindName(kind);
   }
   Glib::RefPtr<Gtk::TreeSelection> selection = devicesList->get_selection();
   selection->set_mode(Gtk::SELECTION_BROWSE);
   listSelectionConnection = selection->signal_changed().connect(sigc::mem_fun(*this, &NetConfig::OnDeviceRowChanged));
   listFrame->add(*devicesList);
   attach(*listFrame, 4, 5, 0, 3);

   installButton = Gtk::manage(new Gtk::Button("Install"));
   attach(*named(installButton, "netConfigInstall"), 5, 6, 0, 1);
   removeButton = Gtk::manage(new Gtk::Button("Remove"));
   attach(*named(removeButton, "netConfigRemove"), 5, 6, 1, 2);
   restartButton = Gtk::manage(new Gtk::Button("Restart"));
   attach(*named(restartButton, "netConfigRestart"), 5, 6, 2, 3);

   Gtk::VBox *reach = Gtk::manage(new Gtk::VBox(false, 10));
   reachBox = reach;
   // It wraps where the window is kept narrow (OnSizeRequest), as the rows below it do.
   reachHeading = Gtk::manage(new view::WrapLabel("Virtual Machines on this network can:"));
   reachHeading->set_alignment(0, 0.5);
   reach->pack_start(*reachHeading, false, false);
   reachHostRow = Gtk::manage(new lui::IconLabelBox());
   reachWANRow = Gtk::manage(new lui::IconLabelBox());
   fromWANRow = Gtk::manage(new lui::IconLabelBox());
   const struct {
      lui::IconLabelBox *row;
      const char *name;
      const char *markup;
   } rows[] = {
      {reachHostRow, "netConfigReachHost", "Communicate with Host Machine"},
      {reachWANRow, "netConfigReachWAN", "Access the Internet (WAN)"},
      {fromWANRow, "netConfigFromWAN", "Be accessed by external machines on the Internet (WAN)"},
   };
   for (const auto &r : rows) {
      r.row->set_name(r.name);
      r.row->SetMarkup(r.markup);
      r.row->SetIcon(Gtk::Stock::CANCEL);
      reach->pack_start(*r.row, true, true, 0);
   }
   box->pack_start(*reach, true, true);

   propertyWidgets = {nameLabel, nameEntry, enabledRow, deleteButton, devicesLabel,
                      listFrame, installButton, removeButton, restartButton, reach};
   frame->show_all();
   return frame;
}

bool NetConfig::HasDevice(int network, int kind)
{
   if (network < 0 || network >= editable.networkCount) {
      return false;
   }
   const cui::KoblaNetwork *n = editable.networks[network];
   switch (kind) {
   case kindBridge:
      return n->bridge != nullptr;
   case kindNAT:
      return n->nat != nullptr;
   case kindAdapter:
      return n->va != nullptr;
   case kindSwitch:
      return true;
   case kindDHCP:
      return n->dhcp != nullptr;
   default:
      NOT_IMPLEMENTED();
   }
}

bool NetConfig::IsDeviceEnabled(int network, int kind)
{
   if (!HasDevice(network, kind)) {
      return false;
   }
   const cui::KoblaNetwork *n = editable.networks[network];
   switch (kind) {
   case kindBridge:
      return n->bridge->enabled;
   case kindNAT:
      return n->nat->enabled;
   case kindAdapter:
      return n->va->enabled;
   case kindDHCP:
      return n->dhcp->enabled;
   default:
      return true;   // the switch
   }
}

bool NetConfig::SetDeviceEnabled(int network, int kind, bool enabled)
{
   if (!HasDevice(network, kind)) {
      return false;
   }
   cui::KoblaNetwork *n = editable.networks[network];
   bool ok = true;
   switch (kind) {
   case kindBridge:
      ok = n->bridge->SetEnabled(enabled);
      break;
   case kindNAT:
      ok = n->nat->SetEnabled(enabled);
      break;
   case kindAdapter:
      ok = n->va->SetEnabled(enabled);
      break;
   case kindDHCP:
      ok = n->dhcp->SetEnabled(enabled);
      break;
   default:
      return true;   // the switch is always on and stores nothing
   }
   if (ok) {
      canvas->SetDeviceEnabled(selectedNetwork, kind, enabled);
      UpdateCapabilities();
   }
   return ok;
}

void NetConfig::LoadSubnetFrames()
{
   natFrame->Load();
   adapterFrame->Load();
   switchFrame->Load();
   dhcpFrame->Load();
}

void NetConfig::Select(int network, int kind, bool fromCanvas)
{
   // Hiding a page moves the focus out of its entry, whose handler writes
   // into the selected network: an edit in progress commits now, to the
   // network it was typed for, before the selection changes under it.
   if (dynamic_cast<Gtk::Entry *>(get_focus()) != nullptr) {
      unset_focus();
   }

   bool valid = network >= 0;
   bool reload = false;
   if (network == selectedNetwork) {
      if (kind == selectedKind) {
         return;
      }
   } else {
      if ((network < 0) != (selectedNetwork < 0)) {
         for (Gtk::Widget *w : propertyWidgets) {
            w->set_sensitive(valid);
         }
      }
      reload = valid;
   }
   if (!valid) {
      kind = kindNone;
   }

   Glib::RefPtr<Gtk::TreeSelection> rows = devicesList->get_selection();
   if (fromCanvas && rows->count_selected_rows() > 0) {
      // What the list's handler would select, the steps below set anyway.
      listSelectionConnection.block();
      rows->unselect_all();
      listSelectionConnection.unblock();
   }

   if (valid) {
      if (fromCanvas && kind != kindNone) {
         listSelectionConnection.block();
         rows->select(Gtk::TreePath(cui::Format("%d", kind)));
         listSelectionConnection.unblock();
      }
      if (kind == kindNone || kind == kindSwitch) {
         installButton->set_sensitive(false);
         removeButton->set_sensitive(false);
         restartButton->set_sensitive(false);
      } else {
         bool has = HasDevice(network, kind);
         installButton->set_sensitive(!has);
         removeButton->set_sensitive(has);
         restartButton->set_sensitive(has && kind != kindAdapter && IsDeviceEnabled(network, kind));
      }
   }

   selectedNetwork = network;
   selectedKind = kind;
   if (reload) {
      LoadNetwork();
   }

   if (selectedKind != kindNone && HasDevice(selectedNetwork, selectedKind)) {
      canvas->Select(selectedNetwork, selectedKind);
      notebook.set_current_page(selectedKind);
   } else {
      canvas->Select(selectedNetwork, kindNone);
      notebook.set_current_page(kindNone);
   }
   // The page area scrolls over the page now shown.
   notebook.queue_resize();
}

void NetConfig::OnDeviceRowChanged()
{
   int kind = kindNone;
   Gtk::TreeModel::iterator row = devicesList->get_selection()->get_selected();
   if (row) {
      kind = Network::GetKindFromName((*row)[columns.text]);
   }
   Select(selectedNetwork, kind, false);
}

bool NetConfig::OnNameFocusOut(GdkEventFocus *)
{
   OnNameEdited();
   return false;
}

void NetConfig::OnNameEdited()
{
   if (selectedNetwork < 0 || selectedNetwork >= editable.networkCount) {
      return;
   }
   cui::KoblaNetwork *network = editable.networks[selectedNetwork];
   Glib::ustring text = nameEntry->get_text();
   if (text == network->name) {
      return;
   }
   if (network->SetName(text)) {
      ShowNetworkName();
      canvas->SetNetworkName(selectedNetwork, text);
   } else {
      nameEntry->set_text(network->name);
   }
}

void NetConfig::LoadNetwork()
{
   ShowNetworkName();
   networkEnabledBox->set_active(editable.networks[selectedNetwork]->enabled);
   UpdateCapabilities();
   LoadSubnetFrames();
   bridgeFrame->Load();
}

void NetConfig::ShowNetworkName()
{
   const Glib::ustring name = editable.networks[selectedNetwork]->name;
   nameEntry->set_text(name);
   for (DevFrame *frame : Frames()) {
      frame->SetNetworkName(name);
   }
}

void NetConfig::UpdateCapabilities()
{
   if (selectedNetwork < 0) {
      return;
   }
   const cui::KoblaNetwork *n = editable.networks[selectedNetwork];
   reachHostRow->SetIcon(n->CanReachHost() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
   reachWANRow->SetIcon(n->CanReachInternet() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
   fromWANRow->SetIcon(n->IsReachableFromInternet() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
}

int NetConfig::OnAnswered()
{
   return cui::Dlg::CLOSE;
}

} // namespace NetConfig
} // namespace ui
