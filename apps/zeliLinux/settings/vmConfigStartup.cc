#include "zeliLinux/settings/vmConfigStartup.h"

#include <string.h>

#include "gtkext-1.2/gtkext-1.2.h"
#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

enum { CTL_ARG_0, CTL_ARG_CTX };

struct StartupChoice {
   const char *value;
   const char *label;
   bool offered;
};

const StartupChoice kStartup[] = {
   {"none", "Don't power on virtual machine", true},
   {"poweron", "Power on virtual machine", true},
   {"softpoweron", "Power on virtual machine and run scripts", false},
};
const StartupChoice kShutdown[] = {
   {"poweroff", "Power off virtual machine", true},
   {"softpoweroff", "Shut down guest operating system", true},
   {"suspend", "Suspend virtual machine", false},
   {"softsuspend", "Suspend virtual machine and run scripts", false},
};

const char kHintEnabled[] = "Select the startup/shutdown power options for this\nvirtual machine.";
const char kHintDisabled[] = "Auto start/stop is disabled for this host.";
const char kSaveError[] = "Error saving startup options: %s.";

GtkVBoxClass *ctlParent = nullptr;
VMConfigOptClass *pageParent = nullptr;

template <size_t N>
const StartupChoice *FindValue(const StartupChoice (&table)[N], const char *value)
{
   for (const StartupChoice &c : table) {
      if (strcmp(c.value, value) == 0) {
         return &c;
      }
   }
   return nullptr;
}

/*
 * Lists the offered choices plus the current one and shows the current
 * one's label.  A value outside the table is listed (and shown) as it
 * stands, so reading the choice gives it back.
 */
template <size_t N>
void SelectChoice(GtkWidget *combo, char **current, const StartupChoice (&table)[N], const char *value)
{
   if (value == nullptr) {
      value = table[0].value;
   }
   char *copy = g_strdup(value);
   g_free(*current);
   *current = copy;
   const StartupChoice *found = FindValue(table, copy);
   GList *labels = nullptr;
   for (const StartupChoice &c : table) {
      if (c.offered || &c == found) {
         labels = g_list_append(labels, const_cast<char *>(c.label));
      }
   }
   if (found == nullptr) {
      labels = g_list_append(labels, copy);
   }
   GtkExt_ComboSetStrings(GTK_COMBO(combo), labels);
   g_list_free(labels);
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), found != nullptr ? found->label : copy);
}

/* The value of the shown label: the table's, else the current value shown as it stands. */
template <size_t N>
const char *ShownChoice(GtkWidget *combo, char **current, const StartupChoice (&table)[N])
{
   const char *text = gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(combo)->entry));
   for (const StartupChoice &c : table) {
      if (strcmp(c.label, text) == 0) {
         return c.value;
      }
   }
   return *current != nullptr ? *current : table[0].value;
}

gboolean RadioActive(GtkWidget *radio)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio));
}

void CtlRefresh(VmStartupCtl *ctl)
{
   gboolean interactive = RadioActive(ctl->interactive);
   gboolean sensitive = ctl->autoStartEnabled && !interactive;
   gtk_widget_set_sensitive(ctl->startup, sensitive);
   gtk_widget_set_sensitive(ctl->shutdown, sensitive);
   gtk_label_set_text(GTK_LABEL(ctl->hint), ctl->autoStartEnabled ? kHintEnabled : kHintDisabled);
   if (interactive) {
      VmStartupCtl_SetStartup(ctl, "none");
      VmStartupCtl_SetShutdown(ctl, "poweroff");
   }
   ctl->accountType = RadioActive(ctl->user) ? 2 : RadioActive(ctl->system) ? 1 : 0;
}

void OnToggled(GtkToggleButton *, gpointer data)
{
   CtlRefresh(VM_STARTUP_CTL(data));
}

void OnPasswordChanged(GtkEditable *, gpointer data)
{
   VM_STARTUP_CTL(data)->passwordEdited = TRUE;
}

GtkWidget *StartupLabel(const char *text)
{
   GtkWidget *l = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(l), 0.0, 0.5);
   gtk_widget_show(l);
   return l;
}

GtkWidget *StartupSecretEntry()
{
   GtkWidget *e = gtk_entry_new();
   gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
   gtk_widget_show(e);
   return e;
}

GtkWidget *StartupCombo(const char *caption, GtkWidget **combo)
{
   *combo = gtk_combo_new();
   gtk_editable_set_editable(GTK_EDITABLE(GTK_COMBO(*combo)->entry), FALSE);
   gtk_combo_set_value_in_list(GTK_COMBO(*combo), TRUE, FALSE);
   gtk_widget_show(*combo);
   GtkWidget *box = VmLabelBox_New(caption, TRUE);
   VmLabelBox_SetWidget(VM_LABEL_BOX(box), *combo);
   gtk_widget_show(box);
   return box;
}

/* Builds the two frames; the context comes with its argument. */
void CtlInit(GTypeInstance *object, gpointer)
{
   VmStartupCtl *ctl = VM_STARTUP_CTL(object);
   ctl->ctx = nullptr;
   ctl->startupValue = nullptr;
   ctl->shutdownValue = nullptr;
   ctl->accountType = 0;

   GtkWidget *account = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(account), StartupLabel("Run this virtual machine as:"), FALSE, FALSE, 0);
   ctl->interactive = gtk_radio_button_new_with_label(nullptr, "User that powers on the virtual machine");
   ctl->system = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->interactive),
                                                             "Local System account");
   ctl->user = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->interactive), "This user:");
   for (GtkWidget *r : {ctl->interactive, ctl->system}) {
      gtk_widget_show(r);
      gtk_box_pack_start(GTK_BOX(account), r, FALSE, FALSE, 0);
   }
   ctl->userName = gtk_entry_new();
   gtk_widget_show(ctl->userName);
   ctl->password = StartupSecretEntry();
   ctl->confirm = StartupSecretEntry();
   GtkWidget *user = VmCheckBox_New();
   gtk_widget_show(user);
   gtk_widget_show(ctl->user);
   VmCheckBox_SetButton(user, ctl->user, ctl->userName);
   VmCheckBox_AddWidget(user, StartupLabel("Password:"), ctl->password);
   VmCheckBox_AddWidget(user, StartupLabel("Confirm:"), ctl->confirm);
   gtk_box_pack_start(GTK_BOX(account), user, FALSE, FALSE, 0);
   gtk_widget_show(account);
   ctl->accountFrame = VmFrame_New("Virtual Machine Account");
   VmFrame_SetChild(VM_FRAME(ctl->accountFrame), account);
   gtk_widget_show(ctl->accountFrame);
   gtk_box_pack_start(GTK_BOX(ctl), ctl->accountFrame, FALSE, FALSE, 0);

   GtkWidget *options = gtk_vbox_new(FALSE, 10);
   ctl->hint = StartupLabel("");
   gtk_label_set_justify(GTK_LABEL(ctl->hint), GTK_JUSTIFY_LEFT);
   gtk_box_pack_start(GTK_BOX(options), ctl->hint, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(options), StartupCombo("On host startup:", &ctl->startup), FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(options), StartupCombo("On host shutdown:", &ctl->shutdown), FALSE, FALSE, 0);
   gtk_widget_show(options);
   GtkWidget *frame = VmFrame_New("Startup / Shutdown Options");
   VmFrame_SetChild(VM_FRAME(frame), options);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(ctl), frame, FALSE, FALSE, 0);

   for (GtkWidget *r : {ctl->interactive, ctl->system, ctl->user}) {
      g_signal_connect(r, "toggled", G_CALLBACK(OnToggled), ctl);
   }
   g_signal_connect(ctl->password, "changed", G_CALLBACK(OnPasswordChanged), ctl);
   VmStartupCtl_SetStartup(ctl, nullptr);
   VmStartupCtl_SetShutdown(ctl, nullptr);
   ctl->passwordEdited = FALSE;
   VmStartupCtl_SetAutoStartEnabled(ctl, FALSE);
}

void CtlInitTarn(VmStartupCtl *ctl, TarnCtx *ctx)
{
   ZELITarn_FreeCtx(ctl->ctx);
   ctl->ctx = nullptr;
   TarnRet ret = Tarn_CloneCtx(ctx, 15, &ctl->ctx);
   Bool cap = FALSE;
   if (ret >= 0) {
      ret = ZELITarn_AppCapEditVmRunAsUser(ctl->ctx, &cap);
   }
   if (ret < 0) {
      Warning("VmStartupCtlInitTarn: %s\n", Tarn_GetErrorText(ret));
   }
   if (!cap) {
      gtk_widget_hide(ctl->accountFrame);
      VmStartupCtl_SetAccountType(ctl, 1);
   }
}

void CtlSetArg(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   if (id != CTL_ARG_CTX) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   TarnCtx *ctx = static_cast<TarnCtx *>(g_value_get_pointer(value));
   if (ctx != nullptr) {
      CtlInitTarn(VM_STARTUP_CTL(object), ctx);
   }
}

void CtlGetArg(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   if (id != CTL_ARG_CTX) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   g_value_set_pointer(value, VM_STARTUP_CTL(object)->ctx);
}

void CtlFinalize(GObject *object)
{
   VmStartupCtl *ctl = VM_STARTUP_CTL(object);
   ZELITarn_FreeCtx(ctl->ctx);
   ctl->ctx = nullptr;
   ZELITarn_FreeStrs(2, &ctl->startupValue, &ctl->shutdownValue);
   G_OBJECT_CLASS(ctlParent)->finalize(object);
}

void CtlClassInit(gpointer k)
{
   ctlParent = static_cast<GtkVBoxClass *>(gtk_type_class(GTK_TYPE_VBOX));
   GObjectClass *o = G_OBJECT_CLASS(k);
   o->set_property = CtlSetArg;
   o->get_property = CtlGetArg;
   o->finalize = CtlFinalize;
   g_object_class_install_property(o, CTL_ARG_CTX,
                                   g_param_spec_pointer("ctx", "ctx", "the Tarn context the control clones",
                                                        GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));
}

/*
 * The pending account command's slots.  The host's handler calls them
 * after the page may be gone, so they target no object: the record
 * watches the page and frees itself, and both slots, at the command's end.
 */
struct AccountSave {
   GtkWidget *page;   /* NULL once destroyed */
   VSlot *done;
   VSlot *fail;
};

void AccountSaveFree(AccountSave *s)
{
   if (s->page != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(s->page), reinterpret_cast<gpointer *>(&s->page));
   }
   VSlot_Free(s->done);
   VSlot_Free(s->fail);
   g_free(s);
}

intptr_t AccountSaveDone(AccountSave *s)
{
   // saved went out when the command was issued.
   AccountSaveFree(s);
   return 0;
}

intptr_t AccountSaveFailed(const char *text, AccountSave *s)
{
   Warning("VMConfigStartupOnSaveError: %s\n", text);
   if (s->page != nullptr) {
      VSignal_Emit1(VM_LIST_OPT(s->page)->saveError, (intptr_t)text);
   }
   AccountSaveFree(s);
   return 0;
}

int StartupSaveFail(VMConfigStartup *page, TarnRet ret)
{
   ZELIMsg_TarnError(GTK_WIDGET(page), ret, kSaveError, Tarn_GetErrorText(ret));
   return ret;
}

int StartupSaveRefused(VMConfigStartup *page, const char *reason)
{
   ZELIMsg_Error(GTK_WIDGET(page), kSaveError, reason);
   return -1;
}

int StartupSave(VMListOpt *opt)
{
   VMConfigStartup *page = VM_CONFIG_STARTUP(opt);
   VMConfigOpt *o = &page->base;
   VmStartupCtl *ctl = page->ctl;
   int type = VmStartupCtl_GetAccountType(ctl);
   bool typeChanged = type != page->loadedType;

   TarnRet ret = TARN_S_OK;
   if (type != ZELI_ACCOUNT_INTERACTIVE) {
      ret = ZELITarn_SetF(o->ctx, VmStartupCtl_GetStartup(ctl), "%sval/autostart/", o->req);
      if (ret >= 0) {
         ret = ZELITarn_SetF(o->ctx, VmStartupCtl_GetShutdown(ctl), "%sval/autostop/", o->req);
      }
   }
   Bool cap = FALSE;
   if (ret >= 0) {
      ret = ZELITarn_AppCapEditVmRunAsUser(o->ctx, &cap);
   }
   if (ret < 0) {
      return StartupSaveFail(page, ret);
   }
   bool send = false;
   const char *user = VmStartupCtl_GetUserName(ctl);
   const char *password = VmStartupCtl_GetPassword(ctl);
   if (cap && type == ZELI_ACCOUNT_USER) {
      if (user[0] == '\0') {
         return StartupSaveRefused(page, "no username specified");
      }
      if (strcmp(password, VmStartupCtl_GetConfirm(ctl)) != 0) {
         return StartupSaveRefused(page, "passwords don't match");
      }
      send = typeChanged || page->loadedUser == nullptr || strcmp(user, page->loadedUser) != 0 ||
             VmStartupCtl_GetPasswordChanged(ctl);
   } else if (cap) {
      send = typeChanged;
   }
   if (send) {
      AccountSave *s = g_new0(AccountSave, 1);
      s->page = GTK_WIDGET(page);
      g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer *>(&s->page));
      s->done = VSlot_NewCallback(VSLOT_FN(AccountSaveDone));
      s->fail = VSlot_NewCallback(VSLOT_FN(AccountSaveFailed));
      VSlot_Bind(s->done, 1, (intptr_t)s);
      VSlot_Bind(s->fail, 1, (intptr_t)s);
      ret = ZELIGtkTarn_SetVmAccount(o->ctx, o->node->path, type, type == ZELI_ACCOUNT_USER ? user : nullptr,
                                     type == ZELI_ACCOUNT_USER ? password : nullptr, s->done, s->fail);
      if (ret < 0) {
         AccountSaveFree(s);
         return StartupSaveFail(page, ret);
      }
   }
   // Once, whether or not a command still runs: its failure comes as saveError.
   VSignal_Emit0(opt->saved);
   return TARN_S_OK;
}

int StartupLoad(VMListOpt *opt)
{
   VMConfigStartup *page = VM_CONFIG_STARTUP(opt);
   VMConfigOpt *o = &page->base;
   TarnCtx *clone = nullptr;
   char host[TARN_PATH_SIZE] = "";
   Bool enabled = FALSE;
   TarnRet ret = Tarn_CloneCtx(o->ctx, 1, &clone);
   if (ret >= 0) {
      ret = ZELITarn_AppGetCurrentHost(clone, host);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(clone, &enabled, "%ssettingsState/val/autoStartEnabled/", host);
   }
   ZELITarn_FreeCtx(clone);
   char startup[256] = "", shutdown[256] = "";
   if (ret >= 0) {
      ret = ZELITarn_GetF(o->ctx, startup, sizeof startup, "%sval/autostart/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(o->ctx, shutdown, sizeof shutdown, "%sval/autostop/", o->req);
   }
   int os = ZELITARN_OS_UNKNOWN;
   if (ret >= 0) {
      ret = ZELITarn_AppGetOSType(o->ctx, &os);
   }
   int type = ZELI_ACCOUNT_SYSTEM;
   char *user = nullptr;
   if (ret >= 0 && os == ZELITARN_OS_WIN32) {
      ret = ZELIGtkTarn_GetVmAccount(o->ctx, o->node->path, &type, &user);
   }
   if (ret < 0) {
      Warning("VMConfigStartupLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VmStartupCtl_SetAutoStartEnabled(page->ctl, enabled);
   VmStartupCtl_SetStartup(page->ctl, startup);
   VmStartupCtl_SetShutdown(page->ctl, shutdown);
   // Elsewhere the system account is what the page shows, and so what it loaded: OK alone sends nothing.
   page->loadedType = type;
   if (os == ZELITARN_OS_WIN32) {
      g_free(page->loadedUser);
      page->loadedUser = user;
      if (type == ZELI_ACCOUNT_USER) {
         VmStartupCtl_SetUserName(page->ctl, user);
      }
   }
   VmStartupCtl_SetAccountType(page->ctl, type);
   VSignal_Emit0(opt->loaded);
   return TARN_S_OK;
}

int StartupListData(VMListOpt *, char *name, char *summary, int size, const char **stockId)
{
   g_snprintf(name, size, "Startup/Shutdown");
   g_snprintf(summary, size, " ");
   *stockId = "zeli_option_startup";
   return 0;
}

void StartupPageFinalize(GObject *object)
{
   VMConfigStartup *page = VM_CONFIG_STARTUP(object);
   g_free(page->loadedUser);
   page->loadedUser = nullptr;
   G_OBJECT_CLASS(pageParent)->finalize(object);
}

void StartupPageClassInit(gpointer k)
{
   pageParent = static_cast<VMConfigOptClass *>(gtk_type_class(VMConfigOpt_GetType()));
   G_OBJECT_CLASS(k)->finalize = StartupPageFinalize;
   VMListOptClass *l = static_cast<VMListOptClass *>(k);
   l->save = StartupSave;
   l->load = StartupLoad;
   l->get_list_data = StartupListData;
}

void StartupPageInit(GTypeInstance *object, gpointer)
{
   VMConfigStartup *page = VM_CONFIG_STARTUP(object);
   page->ctl = nullptr;
   page->loadedType = 0;
   page->loadedUser = nullptr;
}

} // namespace

GtkType VmStartupCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmStartupCtl"), sizeof(VmStartupCtl), sizeof(VmStartupCtlClass),
                          CtlClassInit, CtlInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_VBOX, &info);
   }
   return type;
}

GtkWidget *VmStartupCtl_New(TarnCtx *ctx)
{
   return gtk_widget_new(VmStartupCtl_GetType(), "spacing", 10, "homogeneous", FALSE, "VmStartupCtl::ctx", ctx,
                         nullptr);
}

void VmStartupCtl_SetAutoStartEnabled(VmStartupCtl *ctl, gboolean enabled)
{
   ctl->autoStartEnabled = enabled;
   CtlRefresh(ctl);
}

void VmStartupCtl_SetAccountType(VmStartupCtl *ctl, int type)
{
   GtkWidget *radio = type == 1 ? ctl->system : type == 2 ? ctl->user : ctl->interactive;
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
   CtlRefresh(ctl);
}

int VmStartupCtl_GetAccountType(VmStartupCtl *ctl)
{
   return ctl->accountType;
}

void VmStartupCtl_SetStartup(VmStartupCtl *ctl, const char *value)
{
   SelectChoice(ctl->startup, &ctl->startupValue, kStartup, value);
}

void VmStartupCtl_SetShutdown(VmStartupCtl *ctl, const char *value)
{
   SelectChoice(ctl->shutdown, &ctl->shutdownValue, kShutdown, value);
}

const char *VmStartupCtl_GetStartup(VmStartupCtl *ctl)
{
   return ShownChoice(ctl->startup, &ctl->startupValue, kStartup);
}

const char *VmStartupCtl_GetShutdown(VmStartupCtl *ctl)
{
   return ShownChoice(ctl->shutdown, &ctl->shutdownValue, kShutdown);
}

void VmStartupCtl_SetUserName(VmStartupCtl *ctl, const char *name)
{
   gtk_entry_set_text(GTK_ENTRY(ctl->userName), name != nullptr ? name : "");
}

const char *VmStartupCtl_GetUserName(VmStartupCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(ctl->userName));
}

const char *VmStartupCtl_GetPassword(VmStartupCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(ctl->password));
}

const char *VmStartupCtl_GetConfirm(VmStartupCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(ctl->confirm));
}

gboolean VmStartupCtl_GetPasswordChanged(VmStartupCtl *ctl)
{
   return ctl->passwordEdited;
}

GtkType VMConfigStartup_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigStartup"), sizeof(VMConfigStartup),
                          sizeof(VMConfigStartupClass), StartupPageClassInit, StartupPageInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigStartup_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   GtkWidget *w = gtk_widget_new(VMConfigStartup_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   VMConfigStartup *page = VM_CONFIG_STARTUP(w);
   page->ctl = VM_STARTUP_CTL(VmStartupCtl_New(page->base.ctx));
   gtk_widget_show(GTK_WIDGET(page->ctl));
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->ctl), FALSE, FALSE, 0);
   return w;
}
