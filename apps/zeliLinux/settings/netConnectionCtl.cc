#include "zeliLinux/settings/netConnectionCtl.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

const int NccMaxSpin = 31;
const int NccMaxLanWidth = 400;

GtkObjectClass *nccParent = nullptr;

gboolean NccOn(GtkWidget *radio)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio));
}

void NccTurnOn(GtkWidget *radio)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
}

/* Also kept hidden from gtk_widget_show_all. */
void NccShow(GtkWidget *w, gboolean show)
{
   gtk_widget_set_no_show_all(w, !show);
   if (show) {
      gtk_widget_show(w);
   } else {
      gtk_widget_hide(w);
   }
}

GtkWidget *NccRadio(NetConnectionCtl *ctl, const char *label)
{
   GtkWidget *radio = ctl->bridgedRadio == nullptr
                         ? gtk_radio_button_new_with_label(nullptr, label)
                         : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->bridgedRadio), label);
   gtk_widget_show(radio);
   return radio;
}

/* A radio without a label holding "<name>" and a spin button of 0 to 31. */
GtkWidget *NccSpinRadio(NetConnectionCtl *ctl, const char *name, GtkWidget **spin)
{
   GtkWidget *radio = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(ctl->bridgedRadio));
   GtkWidget *box = gtk_hbox_new(FALSE, 5);
   GtkWidget *label = gtk_label_new(name);
   gtk_widget_show(label);
   gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
   GtkObject *adj = gtk_adjustment_new(0, 0, NccMaxSpin, 1, 1, 0);
   *spin = gtk_spin_button_new(GTK_ADJUSTMENT(adj), 1, 0);
   gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(*spin), TRUE);
   gtk_widget_show(*spin);
   gtk_box_pack_start(GTK_BOX(box), *spin, FALSE, FALSE, 0);
   gtk_widget_show(box);
   gtk_container_add(GTK_CONTAINER(radio), box);
   return radio;
}

/* A VmCheckBox row: the radio, and the widget under it (sensitive only while the radio is on). */
GtkWidget *NccCheckRow(GtkWidget *radio, GtkWidget *widget)
{
   GtkWidget *box = VmCheckBox_New();
   VmCheckBox_SetButton(box, radio, nullptr);
   VmCheckBox_AddWidget(box, widget, nullptr);
   gtk_widget_show(box);
   return box;
}

void NccWarn(TarnRet ret)
{
   if (ret < 0) {
      Warning("NetConnectionCtlInitTarn: %s\n", Tarn_GetErrorText(ret));
   }
}

/* Each answer on its own: a host without the capability key still lets the team's row show. */
void NccInitTarn(NetConnectionCtl *ctl, TarnCtx *ctx)
{
   TarnRet ret = Tarn_CloneCtx(ctx, zelitarn::kCloneAll, &ctl->ctx);
   if (ret < 0) {
      NccWarn(ret);
      return;
   }
   int product = ZELITARN_PRODUCT_UNKNOWN;
   Bool namedCap = FALSE, inTeam = FALSE;
   NccWarn(ZELITarn_AppCapNetworkNames(ctl->ctx, &namedCap));
   NccWarn(ZELITarn_AppGetProduct(ctl->ctx, &product));
   ctl->namedAllowed = product == ZELITARN_PRODUCT_HBZ_SERVER || namedCap;
   ret = ZELITarn_GetBoolF(ctl->ctx, &inTeam, "%sryx/cfgState/val/inVMTeam/", ctl->vm->path);
   NccWarn(ret);
   ctl->inVMTeam = ret >= 0 && inTeam;
}

/* The team's segment model of the VM, when it is one of two text columns at least. */
GtkTreeModel *NccFindLanModel(const char *vmPath)
{
   Glib::RefPtr<Glib::Object> found = ui::VM::FindPvnModel(vmPath);
   if (!found) {
      return nullptr;
   }
   GObject *obj = found->gobj();
   if (!GTK_IS_TREE_MODEL(obj)) {
      Warning("NetConnectionCtlConstruct: the team's segment list is no list model\n");
      return nullptr;
   }
   GtkTreeModel *model = GTK_TREE_MODEL(obj);
   if (gtk_tree_model_get_n_columns(model) < 2 || gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING ||
       gtk_tree_model_get_column_type(model, 1) != G_TYPE_STRING) {
      Warning("NetConnectionCtlConstruct: the team's segment list lacks its name and id columns\n");
      return nullptr;
   }
   g_object_ref(model);
   return model;
}

void NccBuildLan(NetConnectionCtl *ctl)
{
   ctl->lanModel = ctl->inVMTeam ? NccFindLanModel(ctl->vm->path) : nullptr;
   if (ctl->lanModel == nullptr) {
      gtk_widget_set_sensitive(ctl->lanBox, FALSE);
      return;
   }
   gtk_combo_box_set_model(GTK_COMBO_BOX(ctl->lanCombo), ctl->lanModel);
   GtkCellRenderer *text = gtk_cell_renderer_text_new();
   gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(ctl->lanCombo), text, TRUE);
   gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(ctl->lanCombo), text, "text", 0);
   GtkTreeIter iter;
   if (gtk_tree_model_get_iter_first(ctl->lanModel, &iter)) {
      gtk_combo_box_set_active_iter(GTK_COMBO_BOX(ctl->lanCombo), &iter);
   } else {
      gtk_widget_set_sensitive(ctl->lanBox, FALSE);
   }
   GtkRequisition req;
   gtk_widget_size_request(ctl->lanCombo, &req);
   if (req.width > NccMaxLanWidth) {
      gtk_widget_set_size_request(ctl->lanCombo, NccMaxLanWidth, -1);
   }
}

void NccConstruct(NetConnectionCtl *ctl)
{
   GtkWidget *column = gtk_vbox_new(FALSE, 10);
   GtkBox *box = GTK_BOX(column);
   ctl->bridgedRadio = NccRadio(ctl, "Bridged: Connected directly to the physical network");
   gtk_box_pack_start(box, ctl->bridgedRadio, FALSE, FALSE, 0);
   ctl->natRadio = NccRadio(ctl, "NAT: Used to share the host's IP address");
   gtk_box_pack_start(box, ctl->natRadio, FALSE, FALSE, 0);
   ctl->hostOnlyRadio = NccRadio(ctl, "Host-only: A private network shared with the host");
   gtk_box_pack_start(box, ctl->hostOnlyRadio, FALSE, FALSE, 0);

   ctl->namedRadio = NccRadio(ctl, "Named: Network with a specific label");
   ctl->namedCombo = gtk_combo_new();
   gtk_editable_set_editable(GTK_EDITABLE(GTK_COMBO(ctl->namedCombo)->entry), FALSE);
   GList *labels = nullptr;
   TarnRet ret = ZELIGtkTarn_AppGetDevices(ctl->ctx, "networkName", &labels);
   if (ret < 0) {
      Log("NetConnectionCtlConstruct: unable to list the host's network labels: %s\n", Tarn_GetErrorText(ret));
   }
   if (labels != nullptr) {
      gtk_combo_set_popdown_strings(GTK_COMBO(ctl->namedCombo), labels);
   } else {
      Log("NetConnectionCtlConstruct: the host has no network labels\n");
   }
   g_list_free_full(labels, g_free);
   gtk_widget_show(ctl->namedCombo);
   ctl->namedBox = NccCheckRow(ctl->namedRadio, ctl->namedCombo);
   gtk_box_pack_start(box, ctl->namedBox, FALSE, FALSE, 0);

   ctl->lanRadio = NccRadio(ctl, "LAN Segment: Team private network");
   ctl->lanCombo = gtk_combo_box_new();
   gtk_widget_show(ctl->lanCombo);
   ctl->lanBox = NccCheckRow(ctl->lanRadio, ctl->lanCombo);
   gtk_box_pack_start(box, ctl->lanBox, FALSE, FALSE, 0);
   NccBuildLan(ctl);

   ctl->customRadio = NccRadio(ctl, "Custom: Specific virtual network");
   ctl->customCombo = gtk_combo_box_entry_new_text();
   GList *networks = nullptr;
   ret = ZELIGtkTarn_AppGetDevices(ctl->ctx, "kobla", &networks);
   if (ret < 0) {
      Log("NetConnectionCtlConstruct: unable to list the host's virtual networks: %s\n", Tarn_GetErrorText(ret));
   }
   for (GList *l = networks; l != nullptr; l = l->next) {
      gtk_combo_box_append_text(GTK_COMBO_BOX(ctl->customCombo), static_cast<const char *>(l->data));
   }
   if (networks != nullptr) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(ctl->customCombo), 0);
   }
   g_list_free_full(networks, g_free);
   gtk_widget_show(ctl->customCombo);
   ctl->customBox = NccCheckRow(ctl->customRadio, ctl->customCombo);
   gtk_box_pack_start(box, ctl->customBox, FALSE, FALSE, 0);

   ctl->rynicRadio = NccSpinRadio(ctl, "rynic", &ctl->rynicSpin);
   gtk_box_pack_start(box, ctl->rynicRadio, FALSE, FALSE, 0);
   ctl->koblaRadio = NccSpinRadio(ctl, "kobla", &ctl->koblaSpin);
   gtk_box_pack_start(box, ctl->koblaRadio, FALSE, FALSE, 0);

   gtk_widget_show(column);
   VmFrame_SetChild(&ctl->frame, column);
   // The presentation of a chooser not set yet: every kind but the two device radios.
   NccShow(ctl->lanBox, ctl->inVMTeam);
   NccShow(ctl->namedBox, ctl->namedAllowed);
   NccShow(ctl->rynicRadio, FALSE);
   NccShow(ctl->koblaRadio, FALSE);
}

void NccDestroy(GtkObject *object)
{
   NetConnectionCtl *ctl = NET_CONNECTION_CTL(object);
   ZELITarn_FreeCtx(ctl->ctx);
   ctl->ctx = nullptr;
   if (ctl->lanModel != nullptr) {
      g_object_unref(ctl->lanModel);
      ctl->lanModel = nullptr;
   }
   nccParent->destroy(object);
}

void NccClassInit(gpointer klass)
{
   nccParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = NccDestroy;
}

void NccInit(GTypeInstance *instance, gpointer)
{
   NetConnectionCtl *ctl = reinterpret_cast<NetConnectionCtl *>(instance);
   ctl->bridgedRadio = ctl->natRadio = ctl->hostOnlyRadio = nullptr;
   ctl->namedBox = ctl->namedRadio = ctl->namedCombo = nullptr;
   ctl->customBox = ctl->customRadio = ctl->customCombo = nullptr;
   ctl->rynicRadio = ctl->rynicSpin = ctl->koblaRadio = ctl->koblaSpin = nullptr;
   ctl->lanBox = ctl->lanRadio = ctl->lanCombo = nullptr;
   ctl->namedAllowed = ctl->inVMTeam = ctl->kindSet = FALSE;
   ctl->ctx = nullptr;
   ctl->vm = nullptr;
   ctl->lanModel = nullptr;
}

/* The number after the prefix at its place in name, or -1 (logged) when none or out of range. */
int NccDeviceNumber(const char *after)
{
   char *end = nullptr;
   long n = (*after >= '0' && *after <= '9') ? strtol(after, &end, 10) : -1;
   if (n < 0 || n > NccMaxSpin) {
      Warning("NetConnectionCtl_SetCustom: no device number in '%s'\n", after);
      return -1;
   }
   return static_cast<int>(n);
}

} // namespace

GtkType NetConnectionCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("NetConnectionCtl"), sizeof(NetConnectionCtl),
                          sizeof(NetConnectionCtlClass), NccClassInit, NccInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VmFrame_GetType(), &info);
   }
   return type;
}

GtkWidget *NetConnectionCtl_New(TarnCtx *ctx, ZELIVm *vm)
{
   GtkWidget *w = gtk_widget_new(NetConnectionCtl_GetType(), nullptr);
   NetConnectionCtl *ctl = NET_CONNECTION_CTL(w);
   VmFrame_SetTitle(&ctl->frame, "Network Connection");
   ctl->vm = vm;
   NccInitTarn(ctl, ctx);
   NccConstruct(ctl);
   return w;
}

int NetConnectionCtl_GetKind(NetConnectionCtl *ctl)
{
   const struct {
      GtkWidget *radio;
      int kind;
   } order[] = {{ctl->bridgedRadio, NETCONN_BRIDGED}, {ctl->natRadio, NETCONN_NAT},
                {ctl->hostOnlyRadio, NETCONN_HOSTONLY}, {ctl->namedRadio, NETCONN_NAMED},
                {ctl->lanRadio, NETCONN_LAN},         {ctl->customRadio, NETCONN_CUSTOM},
                {ctl->rynicRadio, NETCONN_MONITOR},   {ctl->koblaRadio, NETCONN_MONITOR}};
   for (const auto &o : order) {
      if (NccOn(o.radio)) {
         return o.kind;
      }
   }
   return -1;
}

void NetConnectionCtl_SetKind(NetConnectionCtl *ctl, int kind)
{
   gboolean monitor = kind == NETCONN_MONITOR;
   NccShow(ctl->bridgedRadio, !monitor);
   NccShow(ctl->natRadio, !monitor);
   NccShow(ctl->hostOnlyRadio, !monitor);
   NccShow(ctl->lanBox, !monitor && ctl->inVMTeam);
   NccShow(ctl->namedBox, !monitor && ctl->namedAllowed);
   NccShow(ctl->customBox, !monitor);
   NccShow(ctl->rynicRadio, monitor);
   NccShow(ctl->koblaRadio, monitor);
   GtkWidget *radios[] = {ctl->bridgedRadio, ctl->natRadio,  ctl->hostOnlyRadio, ctl->namedRadio,
                          ctl->customRadio,  ctl->rynicRadio, ctl->lanRadio};
   if (kind >= 0 && kind < static_cast<int>(G_N_ELEMENTS(radios))) {
      NccTurnOn(radios[kind]);
   }
   ctl->kindSet = TRUE;
}

gboolean NetConnectionCtl_IsSet(NetConnectionCtl *ctl)
{
   return ctl->kindSet;
}

const char *NetConnectionCtl_GetNetworkName(NetConnectionCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(ctl->namedCombo)->entry));
}

void NetConnectionCtl_SetNetworkName(NetConnectionCtl *ctl, const char *name)
{
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(ctl->namedCombo)->entry), name != nullptr ? name : "");
}

char *NetConnectionCtl_GetLanSegment(NetConnectionCtl *ctl, int column)
{
   GtkTreeIter iter;
   if (ctl->lanModel == nullptr || column < 0 || column > 1 ||
       !gtk_combo_box_get_active_iter(GTK_COMBO_BOX(ctl->lanCombo), &iter)) {
      return nullptr;
   }
   gchar *value = nullptr;
   gtk_tree_model_get(ctl->lanModel, &iter, column, &value, -1);
   return value;
}

void NetConnectionCtl_SetLanSegment(NetConnectionCtl *ctl, const char *id)
{
   if (ctl->lanModel == nullptr || id == nullptr) {
      return;
   }
   GtkTreeIter iter;
   for (gboolean more = gtk_tree_model_get_iter_first(ctl->lanModel, &iter); more;
        more = gtk_tree_model_iter_next(ctl->lanModel, &iter)) {
      gchar *rowId = nullptr;
      gtk_tree_model_get(ctl->lanModel, &iter, 1, &rowId, -1);
      bool match = rowId != nullptr && strcmp(rowId, id) == 0;
      g_free(rowId);
      if (match) {
         gtk_combo_box_set_active_iter(GTK_COMBO_BOX(ctl->lanCombo), &iter);
         return;
      }
   }
}

const char *NetConnectionCtl_GetCustom(NetConnectionCtl *ctl)
{
   static char monitorName[256];
   switch (NetConnectionCtl_GetKind(ctl)) {
   case NETCONN_CUSTOM:
      return gtk_entry_get_text(GTK_ENTRY(GTK_BIN(ctl->customCombo)->child));
   case NETCONN_MONITOR: {
      gboolean rynic = NccOn(ctl->rynicRadio);
      int n = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(rynic ? ctl->rynicSpin : ctl->koblaSpin));
      g_snprintf(monitorName, sizeof monitorName, "%s%d", rynic ? "rynic" : "kobla_", n);
      return monitorName;
   }
   default:
      return nullptr;
   }
}

void NetConnectionCtl_SetCustom(NetConnectionCtl *ctl, const char *text)
{
   if (text == nullptr) {
      text = "";
   }
   if (NetConnectionCtl_GetKind(ctl) != NETCONN_MONITOR) {
      gtk_entry_set_text(GTK_ENTRY(GTK_BIN(ctl->customCombo)->child), text);
      return;
   }
   char lower[256];
   g_strlcpy(lower, text, sizeof lower);
   for (char *c = lower; *c != '\0'; c++) {
      *c = g_ascii_tolower(*c);
   }
   const char *at = strstr(lower, "rynic");
   GtkWidget *radio = ctl->rynicRadio, *spin = ctl->rynicSpin;
   const char *after = at != nullptr ? at + 5 : nullptr;
   if (at == nullptr && (at = strstr(lower, "kobla_")) != nullptr) {
      radio = ctl->koblaRadio;
      spin = ctl->koblaSpin;
      after = at + 6;
   }
   if (after == nullptr) {
      return;
   }
   int n = NccDeviceNumber(after);
   if (n >= 0) {
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), n);
   }
   NccTurnOn(radio);
}
