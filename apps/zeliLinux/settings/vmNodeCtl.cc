/*
 * The node, status and mode controls of the device pages.
 */
#include "zeliLinux/settings/vmNodeCtl.h"

#include <string.h>

#include "lui/vmCheckBox.h"
#include "user/log.h"

namespace {

const gint NckSpacing = 10;
/* The nodes listed at creation: SCSI 1 x 7, IDE 2 x 2. */
const int NckScsiCtlrs = 1, NckScsiUnits = 7;
const int NckIdeCtlrs = 2, NckIdeUnits = 2;

GtkVBoxClass *NcnodeParent = nullptr;

GtkType NcRegisterType(GtkType parent, const char *name, guint objectSize, guint classSize,
                     GtkClassInitFunc classInit, GtkObjectInitFunc objectInit)
{
   GtkTypeInfo info = {const_cast<gchar *>(name), objectSize, classSize, classInit, objectInit,
                       nullptr, nullptr, nullptr};
   return gtk_type_unique(parent, &info);
}

/* Hidden (also from gtk_widget_show_all), or shown again. */
void NcConceal(GtkWidget *w, gboolean hidden)
{
   gtk_widget_set_no_show_all(w, hidden);
   if (hidden) {
      gtk_widget_hide(w);
   } else {
      gtk_widget_show(w);
   }
}

GtkWidget *NcCombo(VMNodeCtl *ctl, int bus)
{
   return bus == ZELITARN_BUS_SCSI ? ctl->scsiCombo : ctl->ideCombo;
}

/* The node's name, entered in the table; the table's own copy. */
const char *NcEnter(VMNodeCtl *ctl, const ZELIDevNode *node)
{
   char *name = VMNodeCtl_NodeName(node);
   gpointer key = nullptr, value = nullptr;
   if (g_hash_table_lookup_extended(ctl->nodes, name, &key, &value)) {
      g_free(name);
      *(ZELIDevNode *)value = *node;
      return (const char *)key;
   }
   g_hash_table_insert(ctl->nodes, name, g_memdup2(node, sizeof *node));
   return name;
}

/* The combo lists names, and its entry shows the first when it showed none of them. */
void NcList(VMNodeCtl *ctl, int bus, GList *names)
{
   GtkCombo *combo = GTK_COMBO(NcCombo(ctl, bus));
   gboolean was = ctl->quiet;
   ctl->quiet = TRUE;
   gtk_combo_set_popdown_strings(combo, names);
   ctl->quiet = was;
}

void NcListAll(VMNodeCtl *ctl, int bus, int ctlrs, int units)
{
   GList *names = nullptr;
   for (int c = 0; c < ctlrs; c++) {
      for (int u = 0; u < units; u++) {
         ZELIDevNode n = {c, u, bus, 0};
         names = g_list_append(names, (gpointer)NcEnter(ctl, &n));
      }
   }
   if (names == nullptr) {
      Log("VMNodeCtlConstruct: no %s devices to list\n", bus == ZELITARN_BUS_SCSI ? "scsi" : "ide");
   }
   NcList(ctl, bus, names);
   g_list_free(names);
}

void NcCheck(VMNodeCtl *ctl)
{
   if (ctl->quiet) {
      return;
   }
   const char *text = gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(NcCombo(ctl, VMNodeCtl_GetBus(ctl)))->entry));
   if (text == nullptr || text[0] == '\0' || g_ascii_strcasecmp(text, ctl->current) == 0) {
      return;
   }
   auto *node = (const ZELIDevNode *)g_hash_table_lookup(ctl->nodes, text);
   if (node != nullptr) {
      VSignal_Emit1(ctl->changed, (intptr_t)node);
   }
}

void NcOnRadio(GtkToggleButton *button, VMNodeCtl *ctl)
{
   if (gtk_toggle_button_get_active(button)) {
      NcCheck(ctl);
   }
}

void NcOnEntry(GtkEditable *, VMNodeCtl *ctl)
{
   NcCheck(ctl);
}

GtkWidget *NcNewNodeRow(VMNodeCtl *ctl, GtkWidget *radio, GtkWidget **combo)
{
   GtkWidget *row = VmCheckBox_New();
   *combo = gtk_combo_new();
   GtkWidget *entry = GTK_COMBO(*combo)->entry;
   gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
   g_signal_connect(entry, "changed", G_CALLBACK(NcOnEntry), ctl);
   g_signal_connect(radio, "toggled", G_CALLBACK(NcOnRadio), ctl);
   gtk_widget_show(radio);
   gtk_widget_show(*combo);
   VmCheckBox_SetButton(row, radio, nullptr);
   VmCheckBox_AddWidget(row, *combo, nullptr);
   gtk_widget_show(row);
   return row;
}

void NcNodeInit(GTypeInstance *object, gpointer)
{
   VMNodeCtl *ctl = reinterpret_cast<VMNodeCtl *>(object);
   VmFrame_SetTitle(&ctl->frame, "Virtual Device Node");
   ctl->nodes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
   ctl->current = g_strdup("");
   ctl->changed = VSignal_New();
   ctl->quiet = TRUE;
   ctl->scsiRadio = gtk_radio_button_new_with_label(nullptr, "SCSI:");
   ctl->ideRadio = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->scsiRadio), "IDE:");
   GtkWidget *box = gtk_vbox_new(FALSE, NckSpacing);
   ctl->scsiRow = NcNewNodeRow(ctl, ctl->scsiRadio, &ctl->scsiCombo);
   ctl->ideRow = NcNewNodeRow(ctl, ctl->ideRadio, &ctl->ideCombo);
   gtk_box_pack_start(GTK_BOX(box), ctl->scsiRow, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), ctl->ideRow, FALSE, FALSE, 0);
   gtk_widget_show(box);
   VmFrame_SetChild(&ctl->frame, box);
   NcListAll(ctl, ZELITARN_BUS_SCSI, NckScsiCtlrs, NckScsiUnits);
   NcListAll(ctl, ZELITARN_BUS_IDE, NckIdeCtlrs, NckIdeUnits);
   // No node is shown before the page sets one.
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(ctl->scsiCombo)->entry), "");
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(ctl->ideCombo)->entry), "");
   ctl->bus = ZELITARN_BUS_SCSI;
   ctl->quiet = FALSE;
}

void NcNodeFinalize(GObject *object)
{
   VMNodeCtl *ctl = reinterpret_cast<VMNodeCtl *>(object);
   g_hash_table_destroy(ctl->nodes);
   g_free(ctl->current);
   VSignal_Free(ctl->changed);
   G_OBJECT_CLASS(NcnodeParent)->finalize(object);
}

void NcNodeClassInit(gpointer klass)
{
   NcnodeParent = static_cast<GtkVBoxClass *>(gtk_type_class(VmFrame_GetType()));
   G_OBJECT_CLASS(klass)->finalize = NcNodeFinalize;
}

void NcStatusInit(GTypeInstance *object, gpointer)
{
   VMStatusCtl *ctl = reinterpret_cast<VMStatusCtl *>(object);
   ctl->connected = nullptr;
   ctl->style = 0;
   ctl->connectAtPowerOn = nullptr;
}

GtkWidget *NcLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_widget_show(label);
   return label;
}

/* A VmCheckBox controlled by button with label below it. */
GtkWidget *NcExplained(GtkWidget *button, const char *text)
{
   GtkWidget *row = VmCheckBox_New();
   gtk_widget_show(button);
   VmCheckBox_SetButton(row, button, nullptr);
   VmCheckBox_AddWidget(row, NcLabel(text), nullptr);
   gtk_widget_show(row);
   return row;
}

void NcModeInit(GTypeInstance *object, gpointer)
{
   VMModeCtl *ctl = reinterpret_cast<VMModeCtl *>(object);
   ctl->independent = ctl->persistent = ctl->nonpersistent = ctl->undoable = nullptr;
   ctl->legacy = ctl->independentLocked = ctl->loaded = FALSE;
   ctl->loadedMode = VM_MODE_PERSISTENT;
}

void NcActivate(GtkWidget *button)
{
   if (button != nullptr) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
   }
}

gboolean NcActive(GtkWidget *button)
{
   return button != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
}

int NcNormalMode(VMModeCtl *ctl)
{
   return ctl->independentLocked ? VM_MODE_UNDOABLE : VM_MODE_PERSISTENT;
}

} // namespace

GtkType VMNodeCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = NcRegisterType(VmFrame_GetType(), "VMNodeCtl", sizeof(VMNodeCtl), sizeof(VMNodeCtlClass),
                          (GtkClassInitFunc)NcNodeClassInit, (GtkObjectInitFunc)NcNodeInit);
   }
   return type;
}

GtkWidget *VMNodeCtl_New(void)
{
   return GTK_WIDGET(gtk_type_new(VMNodeCtl_GetType()));
}

GtkWidget *VMNodeCtl_NewForBus(int bus)
{
   GtkWidget *w = VMNodeCtl_New();
   VMNodeCtl_SetBus(VM_NODE_CTL(w), bus);
   return w;
}

char *VMNodeCtl_NodeName(const ZELIDevNode *node)
{
   switch (node->bus) {
   case ZELITARN_BUS_IDE: return g_strdup_printf("IDE %d:%d", node->ctlr, node->unit);
   case ZELITARN_BUS_SCSI: return g_strdup_printf("SCSI %d:%d", node->ctlr, node->unit);
   default: return nullptr;
   }
}

int VMNodeCtl_GetBus(VMNodeCtl *ctl)
{
   if (ctl->fixedBus) {
      return ctl->bus;
   }
   return NcActive(ctl->scsiRadio) ? ZELITARN_BUS_SCSI : ZELITARN_BUS_IDE;
}

const ZELIDevNode *VMNodeCtl_GetNode(VMNodeCtl *ctl)
{
   const char *text = gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(NcCombo(ctl, VMNodeCtl_GetBus(ctl)))->entry));
   return (const ZELIDevNode *)g_hash_table_lookup(ctl->nodes, text);
}

void VMNodeCtl_SetNode(VMNodeCtl *ctl, const ZELIDevNode *node)
{
   if (node->bus != ZELITARN_BUS_IDE && node->bus != ZELITARN_BUS_SCSI) {
      return;
   }
   const char *name = NcEnter(ctl, node);
   g_free(ctl->current);
   ctl->current = g_strdup(name);
   gboolean was = ctl->quiet;
   ctl->quiet = TRUE;
   if (!ctl->fixedBus) {
      NcActivate(node->bus == ZELITARN_BUS_SCSI ? ctl->scsiRadio : ctl->ideRadio);
   }
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(NcCombo(ctl, node->bus))->entry), name);
   ctl->quiet = was;
}

void VMNodeCtl_SetBus(VMNodeCtl *ctl, int bus)
{
   if (bus != ZELITARN_BUS_IDE && bus != ZELITARN_BUS_SCSI) {
      return;
   }
   ctl->fixedBus = TRUE;
   ctl->bus = bus;
   gboolean scsi = bus == ZELITARN_BUS_SCSI;
   gboolean was = ctl->quiet;
   ctl->quiet = TRUE;
   NcActivate(scsi ? ctl->scsiRadio : ctl->ideRadio);
   ctl->quiet = was;
   // Kept hidden when the page around is shown with all its children.
   NcConceal(scsi ? ctl->scsiRadio : ctl->ideRadio, TRUE);
   NcConceal(scsi ? ctl->ideRow : ctl->scsiRow, TRUE);
   NcConceal(scsi ? ctl->scsiRow : ctl->ideRow, FALSE);
}

void VMNodeCtl_SetNodes(VMNodeCtl *ctl, int bus, GList *nodes)
{
   if (nodes == nullptr) {
      VMNodeCtl_SetBus(ctl, bus == ZELITARN_BUS_SCSI ? ZELITARN_BUS_IDE : ZELITARN_BUS_SCSI);
      return;
   }
   GList *names = nullptr;
   for (GList *l = nodes; l != nullptr; l = l->next) {
      ZELIDevNode n = *(const ZELIDevNode *)l->data;
      n.bus = bus;
      names = g_list_append(names, (gpointer)NcEnter(ctl, &n));
   }
   // The list replaces the entry's text with its first name: keep what was shown.
   GtkEntry *entry = GTK_ENTRY(GTK_COMBO(NcCombo(ctl, bus))->entry);
   char *shown = g_strdup(gtk_entry_get_text(entry));
   NcList(ctl, bus, names);
   gboolean was = ctl->quiet;
   ctl->quiet = TRUE;
   gtk_entry_set_text(entry, shown);
   ctl->quiet = was;
   g_free(shown);
   g_list_free(names);
}

VSignal *VMNodeCtl_GetChangedSignal(VMNodeCtl *ctl)
{
   return ctl->changed;
}

GtkType VMStatusCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = NcRegisterType(VMConfigFrame_GetType(), "VMStatusCtl", sizeof(VMStatusCtl), sizeof(VMStatusCtlClass),
                          nullptr, (GtkObjectInitFunc)NcStatusInit);
   }
   return type;
}

GtkWidget *VMStatusCtl_New(int style)
{
   GtkWidget *w = gtk_widget_new(VMStatusCtl_GetType(), "VMConfigFrame::space", NckSpacing, nullptr);
   VMStatusCtl *ctl = VM_STATUS_CTL(w);
   VmFrame_SetTitle(VM_FRAME(w), "Device Status");
   ctl->style = style;
   if (style == 1) {
      ctl->connected = gtk_check_button_new_with_label("Connected");
      gtk_widget_set_sensitive(ctl->connected, FALSE);
      gtk_widget_show(ctl->connected);
      VMConfigFrame_AddRowEx(VM_CONFIG_FRAME(w), ctl->connected, FALSE);
   }
   ctl->connectAtPowerOn = gtk_check_button_new_with_label("Connect at power on");
   gtk_widget_show(ctl->connectAtPowerOn);
   VMConfigFrame_AddRowEx(VM_CONFIG_FRAME(w), ctl->connectAtPowerOn, FALSE);
   return w;
}

gboolean VMStatusCtl_GetConnected(VMStatusCtl *ctl)
{
   return NcActive(ctl->connected);
}

void VMStatusCtl_SetConnected(VMStatusCtl *ctl, gboolean state)
{
   if (ctl->connected != nullptr) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->connected), state);
   }
}

void VMStatusCtl_EnableConnected(VMStatusCtl *ctl)
{
   if (ctl->connected != nullptr) {
      gtk_widget_set_sensitive(ctl->connected, TRUE);
   }
}

gboolean VMStatusCtl_GetConnectAtPowerOn(VMStatusCtl *ctl)
{
   return NcActive(ctl->connectAtPowerOn);
}

void VMStatusCtl_SetConnectAtPowerOn(VMStatusCtl *ctl, gboolean state)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->connectAtPowerOn), state);
}

void VMStatusCtl_SetConnectAtPowerOnSensitive(VMStatusCtl *ctl, gboolean sensitive)
{
   gtk_widget_set_sensitive(ctl->connectAtPowerOn, sensitive);
}

GtkType VMModeCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = NcRegisterType(VmFrame_GetType(), "VMModeCtl", sizeof(VMModeCtl), sizeof(VMModeCtlClass),
                          nullptr, (GtkObjectInitFunc)NcModeInit);
   }
   return type;
}

GtkWidget *VMModeCtl_New(gboolean legacy, gboolean independentLocked)
{
   GtkWidget *w = GTK_WIDGET(gtk_type_new(VMModeCtl_GetType()));
   VMModeCtl *ctl = VM_MODE_CTL(w);
   VmFrame_SetTitle(VM_FRAME(w), "Mode");
   ctl->legacy = legacy;
   ctl->independentLocked = independentLocked;
   GtkWidget *box = gtk_vbox_new(FALSE, NckSpacing);
   if (legacy) {
      ctl->persistent = gtk_radio_button_new_with_label(nullptr, "Persistent");
      ctl->undoable = gtk_radio_button_new_with_label_from_widget(
         GTK_RADIO_BUTTON(ctl->persistent), "Undoable: Ask to save changes after powering off");
      ctl->nonpersistent = gtk_radio_button_new_with_label_from_widget(
         GTK_RADIO_BUTTON(ctl->persistent), "Nonpersistent: Discard changes after powering off");
      for (GtkWidget *b : {ctl->persistent, ctl->undoable, ctl->nonpersistent}) {
         gtk_widget_show(b);
         gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
      }
   } else {
      ctl->independent = gtk_check_button_new_with_label("Independent");
      gtk_widget_set_sensitive(ctl->independent, !independentLocked);
      ctl->persistent = gtk_radio_button_new_with_label(nullptr, "Persistent");
      ctl->nonpersistent =
         gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->persistent), "Nonpersistent");
      GtkWidget *inner = gtk_vbox_new(FALSE, NckSpacing);
      gtk_box_pack_start(GTK_BOX(inner), NcLabel("Independent disks are not affected by snapshots."), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(inner),
                         NcExplained(ctl->persistent, "Changes are immediately and permanently written to the disk."),
                         FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(inner),
                         NcExplained(ctl->nonpersistent,
                                   "Changes to this disk are discarded when you power off or\nrestore a snapshot."),
                         FALSE, FALSE, 0);
      gtk_widget_show(inner);
      GtkWidget *row = VmCheckBox_New();
      gtk_widget_show(ctl->independent);
      VmCheckBox_SetButton(row, ctl->independent, nullptr);
      VmCheckBox_AddWidget(row, inner, nullptr);
      gtk_widget_show(row);
      gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
   }
   gtk_widget_show(box);
   VmFrame_SetChild(VM_FRAME(w), box);
   return w;
}

void VMModeCtl_SetMode(VMModeCtl *ctl, int mode)
{
   ctl->loaded = TRUE;
   ctl->loadedMode = mode;
   if (ctl->legacy) {
      switch (mode) {
      case VM_MODE_PERSISTENT: NcActivate(ctl->persistent); break;
      case VM_MODE_NONPERSISTENT: NcActivate(ctl->nonpersistent); break;
      case VM_MODE_UNDOABLE: NcActivate(ctl->undoable); break;
      default: break;
      }
      return;
   }
   if (mode >= VM_MODE_PERSISTENT && mode <= VM_MODE_UNDOABLE) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->independent), FALSE);
   } else if (mode == VM_MODE_INDEPENDENT_NONPERSISTENT || mode == VM_MODE_INDEPENDENT_PERSISTENT) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->independent), TRUE);
      NcActivate(mode == VM_MODE_INDEPENDENT_PERSISTENT ? ctl->persistent : ctl->nonpersistent);
   }
}

int VMModeCtl_GetMode(VMModeCtl *ctl)
{
   if (ctl->legacy) {
      return NcActive(ctl->undoable) ? VM_MODE_UNDOABLE
             : NcActive(ctl->nonpersistent) ? VM_MODE_NONPERSISTENT
                                          : VM_MODE_PERSISTENT;
   }
   if (!NcActive(ctl->independent)) {
      bool independentLoaded =
         ctl->loadedMode == VM_MODE_INDEPENDENT_NONPERSISTENT || ctl->loadedMode == VM_MODE_INDEPENDENT_PERSISTENT;
      return ctl->loaded && !independentLoaded ? ctl->loadedMode : NcNormalMode(ctl);
   }
   return NcActive(ctl->persistent) ? VM_MODE_INDEPENDENT_PERSISTENT : VM_MODE_INDEPENDENT_NONPERSISTENT;
}

const char *VMModeCtl_ModeName(int mode)
{
   switch (mode) {
   case VM_MODE_NONPERSISTENT: return "nonpersistent";
   case VM_MODE_UNDOABLE: return "undoable";
   case VM_MODE_INDEPENDENT_NONPERSISTENT: return "independent-nonpersistent";
   case VM_MODE_INDEPENDENT_PERSISTENT: return "independent-persistent";
   default: return "persistent";
   }
}

int VMModeCtl_ModeFromName(VMModeCtl *ctl, const char *name)
{
   static const struct {
      const char *name;
      int mode;
   } kNames[] = {
      {"persistent", VM_MODE_PERSISTENT},
      {"nonpersistent", VM_MODE_NONPERSISTENT},
      {"undoable", VM_MODE_UNDOABLE},
      {"independent-nonpersistent", VM_MODE_INDEPENDENT_NONPERSISTENT},
      {"independent-persistent", VM_MODE_INDEPENDENT_PERSISTENT},
      {"nonpersistent (independent)", VM_MODE_INDEPENDENT_NONPERSISTENT},
      {"persistent (independent)", VM_MODE_INDEPENDENT_PERSISTENT},
   };
   if (name == nullptr) {
      return -1;
   }
   if (strcmp(name, "normal") == 0) {
      return NcNormalMode(ctl);
   }
   for (const auto &n : kNames) {
      if (strcmp(name, n.name) == 0) {
         return n.mode;
      }
   }
   return -1;
}
