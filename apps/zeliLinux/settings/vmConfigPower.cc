/*
 * Moves three check boxes and four soft/hard choices between the page's widgets and the
 * configuration keys below the page's req prefix. Construction, load and save all walk the same
 * two tables, kPowerOptionKeys (through PowerCheck) and kPowerOps, so an index or a row means the
 * same setting in each of them. VMConfigPower_New sets the widget's properties first and builds
 * the children afterwards, because PowerConstruct already reads through ctx and req. Load and save
 * are reached through the VMListOpt class hooks, stop at the first key that fails and emit loaded
 * or saved only when every key went through.
 */
#include "zeliLinux/settings/vmConfigPower.h"

#include <string.h>

#include "lui/pixbuf.h"
#include "lui/utils.h"
#include "user/log.h"
#include "zeliLinux/settings/vmFixedCombo.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// The order must match the array in PowerCheck: index 1 is fullScreenAtPowerOn in both. The loops
// over these keys count to a literal 3.
const char *const kPowerOptionKeys[] = {"powerOnAtStartup", "fullScreenAtPowerOn", "exitAtPowerOff"};

/* The power operations in the page's order, each with its soft and hard label. */
struct PowerOp {
   const char *key;
   const char *soft;
   const char *hard;
   const char *stockId;
   // A pointer to member, so that one constant table can name the combo box of whichever page is
   // being worked on.
   GtkWidget *VMConfigPower::*combo;
};
// The row index is also the row in the page's table. PowerSave tells the two choices apart by
// label text, so the soft and hard labels of a row must differ by more than case.
const PowerOp kPowerOps[] = {
   {"powerOn", "Start Up Guest", "Power On", "zeli_power-on_enabled", &VMConfigPower::powerOnCombo},
   {"powerOff", "Shut Down Guest", "Power Off", "zeli_power-off_enabled", &VMConfigPower::powerOffCombo},
   {"suspend", "Suspend Guest", "Suspend", "zeli_power-suspend_enabled", &VMConfigPower::suspendCombo},
   {"reset", "Restart Guest", "Reset", "zeli_power-reset_enabled", &VMConfigPower::resetCombo},
};

// Needs i from 0 to 2 and the check boxes already created, as the array is filled from the page's
// fields at each call.
GtkWidget *PowerCheck(VMConfigPower *page, int i)
{
   GtkWidget *checks[] = {page->powerOnAtStartup, page->fullScreenAtPowerOn, page->exitAtPowerOff};
   return checks[i];
}

/* The picture of a power button's stock icon; an empty image when the table has none. */
GtkWidget *PowerImage(const char *stockId)
{
   for (const lui::StockIconStates &s : lui::GetStockIconStates()) {
      if (strcmp(s.stockId, stockId) == 0 && s.normal != nullptr) {
         GdkPixbuf *pb = s.normal->GetGdkPixbuf();
         GtkWidget *image = gtk_image_new_from_pixbuf(pb);
         // The image holds its own reference to the pixbuf, so this one is given up.
         g_object_unref(pb);
         return image;
      }
   }
   return gtk_image_new();
}

// Widgets are set as their keys are read. If "suspend" fails, the check boxes and the first two
// combo boxes already show stored values and the last two keep what they had.
int PowerLoad(VMListOpt *opt)
{
   VMConfigPower *page = VM_CONFIG_POWER(opt);
   VMConfigOpt *o = &page->base;
   TarnRet ret = TARN_S_OK;
   for (int i = 0; i < 3 && ret >= 0; i++) {
      Bool on = FALSE;
      ret = ZELITarn_GetBoolF(o->ctx, &on, "%sval/opt/%s/", o->req, kPowerOptionKeys[i]);
      if (ret >= 0) {
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(PowerCheck(page, i)), on);
      }
   }
   for (const PowerOp &op : kPowerOps) {
      if (ret < 0) {
         break;
      }
      char type[254] = "";
      ret = ZELITarn_GetF(o->ctx, type, sizeof type, "%sval/powerType/%s", o->req, op.key);
      if (ret >= 0) {
         // Whatever is not "hard" in any case, an empty value included, is shown as the soft
         // label.
         VmFixedCombo_SetText(page->*op.combo, g_ascii_strcasecmp(type, "hard") == 0 ? op.hard : op.soft);
      }
   }
   if (ret < 0) {
      Warning("VMConfigPowerLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->loaded);
   return ret;
}

int PowerSave(VMListOpt *opt)
{
   VMConfigPower *page = VM_CONFIG_POWER(opt);
   VMConfigOpt *o = &page->base;
   TarnRet ret = TARN_S_OK;
   for (int i = 0; i < 3 && ret >= 0; i++) {
      ret = ZELITarn_SetBoolF(o->ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(PowerCheck(page, i))),
                              "%sval/opt/%s/", o->req, kPowerOptionKeys[i]);
   }
   for (const PowerOp &op : kPowerOps) {
      if (ret < 0) {
         break;
      }
      // The combo box's text decides: "Power Off" in the powerOff row gives "hard", any other text
      // gives "soft".
      bool hard = g_ascii_strcasecmp(VmFixedCombo_GetText(page->*op.combo), op.hard) == 0;
      ret = ZELITarn_SetF(o->ctx, hard ? "hard" : "soft", "%sval/powerType/%s", o->req, op.key);
   }
   if (ret < 0) {
      Warning("VMConfigPowerSave: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

// One size bounds both name and summary, so each buffer must hold at least that many bytes.
int PowerListData(VMListOpt *, char *name, char *summary, int size, const char **stockId)
{
   g_snprintf(name, size, "Power");
   g_snprintf(summary, size, " ");
   *stockId = "zeli_option_power";
   return 0;
}

void PowerClassInit(gpointer klass)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = PowerSave;
   l->load = PowerLoad;
   l->get_list_data = PowerListData;
}

void PowerConstruct(VMConfigPower *page)
{
   page->optionsFrame = VmFrame_New("Power Options");
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   page->powerOnAtStartup = gtk_check_button_new_with_label("Power on after opening this virtual machine");
   page->fullScreenAtPowerOn = gtk_check_button_new_with_label("Enter full screen mode after powering on");
   page->exitAtPowerOff = gtk_check_button_new_with_label("Close after powering off or suspending");
   for (int i = 0; i < 3; i++) {
      gtk_box_pack_start(GTK_BOX(box), PowerCheck(page, i), FALSE, FALSE, 0);
   }
   VmFrame_SetChild(VM_FRAME(page->optionsFrame), box);
   gtk_widget_show_all(page->optionsFrame);
   gtk_box_pack_start(GTK_BOX(page), page->optionsFrame, FALSE, FALSE, 0);

   GtkWidget *controls = VmFrame_New("Power Controls");
   GtkWidget *table = gtk_table_new(4, 2, FALSE);
   gtk_table_set_row_spacings(GTK_TABLE(table), 10);
   gtk_table_set_col_spacings(GTK_TABLE(table), 10);
   for (guint row = 0; row < G_N_ELEMENTS(kPowerOps); row++) {
      const PowerOp &op = kPowerOps[row];
      const char *labels[] = {op.soft, op.hard};
      page->*op.combo = VmFixedCombo_New(labels, 2);
      // The picture's column only fills its cell; the combo box's column expands and takes the
      // spare width.
      gtk_table_attach(GTK_TABLE(table), PowerImage(op.stockId), 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      gtk_table_attach(GTK_TABLE(table), page->*op.combo, 1, 2, row, row + 1,
                       GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
   }
   VmFrame_SetChild(VM_FRAME(controls), table);
   gtk_widget_show_all(controls);
   gtk_box_pack_start(GTK_BOX(page), controls, FALSE, FALSE, 0);

   Bool inTeam = FALSE;
   if (ZELITarn_GetBoolF(page->base.ctx, &inTeam, "%sval/inVMTeam/", page->base.req) < 0) {
      Warning("VMConfigPowerConstruct: Failed to read inTeam flag.\n");
      // An unreadable flag counts as being in a team, which locks the options. The lock covers the
      // options frame alone; the power controls stay usable.
      inTeam = TRUE;
   }
   gtk_widget_set_sensitive(page->optionsFrame, !inTeam);
}

} // namespace

// The type is registered at the first call and its id kept in the static for later ones.
GtkType VMConfigPower_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigPower"), sizeof(VMConfigPower), sizeof(VMConfigPowerClass),
                          PowerClassInit, nullptr, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigPower_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   GtkWidget *w = gtk_widget_new(VMConfigPower_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   PowerConstruct(VM_CONFIG_POWER(w));
   return w;
}
