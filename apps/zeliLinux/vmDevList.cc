#include "zeliLinux/vmDevList.h"

#include <gtkmm.h>

#include <string>

#include "cui/cui.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmMgr.h"
#include "cui/vmStorage.h"
#include "lui/utils.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

namespace {

struct Columns : Gtk::TreeModelColumnRecord {
   Gtk::TreeModelColumn<Glib::ustring> stockId;
   Gtk::TreeModelColumn<Glib::ustring> name;
   Gtk::TreeModelColumn<Glib::ustring> summary;
   Gtk::TreeModelColumn<std::string> key;
   Columns()
   {
      add(stockId);
      add(name);
      add(summary);
      add(key);
   }
};

const Columns &TheColumns()
{
   static const Columns columns;
   return columns;
}

std::string Summarize(cui::vmdevice::Device *device)
{
   using namespace cui::vmdevice;
   if (Memory *m = dynamic_cast<Memory *>(device)) {
      return cui::Format("%lld MB", static_cast<long long>(m->GetSizeMb()));
   }
   if (CPU *c = dynamic_cast<CPU *>(device)) {
      return c->GetNum() == 1 ? std::string("1 processor") : cui::Format("%d processors", c->GetNum());
   }
   if (HardDisk *d = dynamic_cast<HardDisk *>(device)) {
      return d->GetFileName();
   }
   if (NIC *n = dynamic_cast<NIC *>(device)) {
      switch (n->GetConnectionType()) {
      case NIC::BRIDGED:
         return "Bridged";
      case NIC::NAT:
         return "NAT";
      case NIC::HOST_ONLY:
         return "Host-only";
      default:
         return "Custom";
      }
   }
   if (FileBackend *f = dynamic_cast<FileBackend *>(device)) {
      if (f->IsFile()) {
         return f->GetFileName();
      }
   }
   if (device->GetBackend() == "physical") {
      return "Using physical device";
   }
   return "";
}

bool HasIcon(unsigned type)
{
   switch (type) {
   case 0: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
      return true;
   default:
      return false;
   }
}

class DevList : public Gtk::TreeView {
public:
   DevList(TarnCtx *plain, const std::string &vmPath)
      : store(Gtk::ListStore::create(TheColumns())),
        ctx(plain, true, 13),
        path(vmPath),
        activated(VSignal_New())
   {
      set_model(store);
      set_headers_visible(false);
      const Columns &c = TheColumns();
      Gtk::TreeViewColumn *device = Gtk::manage(new Gtk::TreeViewColumn("Device"));
      Gtk::CellRendererPixbuf *icon = Gtk::manage(new Gtk::CellRendererPixbuf);
      device->pack_start(*icon, false);
      device->add_attribute(icon->property_stock_id(), c.stockId);
      Gtk::CellRendererText *name = Gtk::manage(new Gtk::CellRendererText);
      device->pack_start(*name, true);
      device->add_attribute(name->property_text(), c.name);
      append_column(*device);
      Gtk::TreeViewColumn *summary = Gtk::manage(new Gtk::TreeViewColumn("Summary"));
      Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
      // Long paths are cut in the middle, where they say least.
      text->property_ellipsize() = Pango::ELLIPSIZE_MIDDLE;
      text->property_width_chars() = 20;
      summary->pack_start(*text, true);
      summary->add_attribute(text->property_text(), c.summary);
      summary->set_expand(true);
      append_column(*summary);

      ctx->SetCurrentPath(path);
      ctx["ryx/cfgState/val/dev/"].RegisterCallback(sigc::mem_fun(*this, &DevList::Load), true);
      ctx["ryx/remDev/#/connectState/val/"].RegisterCallback(sigc::mem_fun(*this, &DevList::Load), false);
      Load();
   }

   ~DevList() override { VSignal_Free(activated); }

   VSignal *GetActivated() const { return activated; }

protected:
   void on_row_activated(const Gtk::TreeModel::Path &row, Gtk::TreeViewColumn *column) override
   {
      Gtk::TreeView::on_row_activated(row, column);
      Gtk::TreeModel::iterator it = store->get_iter(row);
      if (!it) {
         return;
      }
      char key[32];
      g_strlcpy(key, std::string((*it)[TheColumns().key]).c_str(), sizeof key);
      VSignal_Emit1(activated, reinterpret_cast<intptr_t>(key));
   }

private:
   /* From Tarn's dispatch too: nothing may leave it. */
   void Load()
   {
      store->clear();
      cui::VM *vm = cui::GetVMMgr()->FindVM(path);
      if (vm == nullptr) {
         return;
      }
      try {
         cui::VMEditableVM edit(vm);
         edit.Load();
         Add(edit.memory);
         Add(edit.ideCtlr);
         Add(edit.scsiCtlr);
         Add(edit.floppy);
         Add(edit.nic);
         Add(edit.usbCtlr);
         Add(edit.audio);
         Add(edit.serial);
         Add(edit.parallel);
         Add(edit.cpu);
      } catch (const cui::Error &e) {
         store->clear();
         Log("VmDevListTarnCb: %s\n", e.what());
      }
   }

   /* A controller stands for the devices on its bus. */
   void Add(const cui::vmdevice::DeviceListBase &list)
   {
      for (cui::vmdevice::Device *device : list.GetDevices()) {
         if (cui::vmdevice::Controller *ctlr = dynamic_cast<cui::vmdevice::Controller *>(device)) {
            Add(*ctlr);
            continue;
         }
         const Columns &c = TheColumns();
         Gtk::TreeModel::Row row = *store->append();
         unsigned type = device->GetType();
         row[c.stockId] = HasIcon(type) ? Glib::ustring(lui::GetDeviceStockID(type, false).get_string()) : "";
         row[c.name] = device->GetName();
         row[c.summary] = Summarize(device);
         row[c.key] = device->GetKey();
      }
   }

   Glib::RefPtr<Gtk::ListStore> store;
   tarn::CtxRef ctx;
   std::string path;
   VSignal *activated;
};

} // namespace

GtkWidget *VmDevList_New(TarnCtx *ctx, ZELIVm *vm, int)
{
   g_return_val_if_fail(ctx != nullptr && vm != nullptr && vm->path != nullptr, nullptr);
   DevList *list = Gtk::manage(new DevList(ctx, vm->path));
   return GTK_WIDGET(list->gobj());
}

VSignal *VmDevList_GetActivatedSignal(GtkWidget *widget)
{
   DevList *list = dynamic_cast<DevList *>(Glib::wrap(GTK_TREE_VIEW(widget)));
   g_return_val_if_fail(list != nullptr, nullptr);
   return list->GetActivated();
}
