/*
 * Shows the two host-mouse settings of a VM in widgets, checks what the user chose and writes it
 * back. Two tables link the stored keyword, a small integer code and the display name, so both
 * load and save translate by way of the code. The toolkit reaches the page through the function
 * pointers that MouClassInit installs. VMConfigMouse_New creates the object and then builds its
 * widgets, which must exist before a load or save runs. The list row is computed from the stored
 * keyword, not from the widgets.
 */
#include "zeliLinux/settings/vmConfigMouse.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/settings/vmDevCombo.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// The index of a keyword is its code, so the order must agree with the codes in MouNames: "imps2"
// sits at index 4, and the names carrying code 4 start with "Intellimouse PS/2".
const char *const MouKeywords[] = {"autodetect", "ps2",         "mouseman",   "mss",
                                   "imps2",      "msc",         "mmanplusps2", "explorerps2"};
const int MouTypes = G_N_ELEMENTS(MouKeywords);

/* Every name of each code, the shown one first. */
const struct {
   int code;
   const char *name;
} MouNames[] = {
   {0, "autodetect"},
   {1, "PS/2"},
   {1, "ps2"},
   {2, "MouseMan serial"},
   {2, "mouseman"},
   {3, "Microsoft serial"},
   {3, "microsoft"},
   {3, "mss"},
   {4, "Intellimouse PS/2"},
   {4, "imps2"},
   {4, "imps/2"},
   {4, "intellimouseps2"},
   {4, "intellimouseps/2"},
   {5, "Mouse Systems"},
   {5, "mousesystems"},
   {6, "Logitech MouseMan+ PS/2"},
   {6, "mousemanplusps/2"},
   {7, "Intellimouse Explorer PS/2"},
   {7, "explorerps/2"},
};

const char MouSaveError[] = "Unable to save mouse device: %s.";

GtkEntry *MouEntry(GtkWidget *combo)
{
   return GTK_ENTRY(GTK_COMBO(combo)->entry);
}

// Reads both values before touching a widget, so a failed read leaves the page showing what it
// showed before. A failure is only logged and returned, and the loaded signal is not emitted.
int MouLoad(VMListOpt *opt)
{
   VMConfigMouse *page = VM_CONFIG_MOUSE(opt);
   VMConfigApplet *a = &page->base;
   char *type = nullptr;
   char hostdev[2048] = "";
   TarnRet ret = ZELITarn_AllocGetF(a->ctx, nullptr, &type, "%sclass/mouse/hostType", a->dev);
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, hostdev, sizeof hostdev, "%sclass/mouse/hostdev", a->dev);
   }
   if (ret < 0) {
      Log("VMConfigMouseLoad: %s\n", Tarn_GetErrorText(ret));
      // The type may already be allocated when the second read fails, so it is freed here too;
      // g_free accepts NULL.
      g_free(type);
      return ret;
   }
   // A missing type becomes "", which matches no keyword and gives -1; the next line turns that
   // into code 0, "autodetect".
   int code = VMConfigMouse_CodeOfKeyword(type != nullptr ? type : "");
   const char *shown = VMConfigMouse_ShownName(code >= 0 ? code : 0);
   gtk_entry_set_text(MouEntry(page->hostTypeCombo), shown);
   g_free(type);
   if (hostdev[0] != '\0') {
      VMDevCombo_SetText(page->deviceCombo, hostdev);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->deviceRadio), TRUE);
   } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->autodetectRadio), TRUE);
   }
   VSignal_Emit0(opt->loaded);
   return 0;
}

// Checks both choices before the first write, so a refused page changes nothing in the context.
// Refused input returns -2 after a message, and a failed write returns its own error code.
int MouSave(VMListOpt *opt)
{
   VMConfigMouse *page = VM_CONFIG_MOUSE(opt);
   VMConfigApplet *a = &page->base;
   const char *shown = gtk_entry_get_text(MouEntry(page->hostTypeCombo));
   // Goes from display name to code to keyword: "Microsoft serial" gives 3, which gives "mss". A
   // name not in the table gives -1, then NULL, which is reported as a missing mouse type.
   const char *keyword = VMConfigMouse_Keyword(VMConfigMouse_CodeOfName(shown));
   gboolean autodetect = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->autodetectRadio));
   // Automatic detection is stored as an empty device even if the combo still holds text; MouLoad
   // reads the empty value back as the autodetect radio.
   const char *device = autodetect ? "" : VMDevCombo_GetText(page->deviceCombo);
   const char *reason = keyword == nullptr                ? "Please specify the host mouse type"
                        : !autodetect && device[0] == '\0' ? "Please specify the mouse device"
                                                           : nullptr;
   if (reason != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(page), MouSaveError, reason);
      return -2;
   }
   TarnRet ret = ZELITarn_SetF(a->ctx, keyword, "%sclass/mouse/hostType", a->dev);
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, device, "%sclass/mouse/hostdev", a->dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, MouSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

// Name and icon are set before the read, so they are filled in even when it fails; the summary is
// then left untouched.
int MouListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigApplet *a = VM_CONFIG_APPLET(opt);
   g_snprintf(name, size, "Mouse");
   *stockId = "zeli_dev_mouse";
   char *type = nullptr;
   TarnRet ret = ZELITarn_AllocGetF(a->ctx, nullptr, &type, "%sclass/mouse/hostType", a->dev);
   if (ret < 0) {
      Log("VMConfigMouseGetListData: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   int code = VMConfigMouse_CodeOfKeyword(type != nullptr ? type : "");
   g_free(type);
   // Code 0 and the unknown -1 both end up as "Auto detect".
   g_snprintf(summary, size, "%s", code > 0 ? VMConfigMouse_ShownName(code) : "Auto detect");
   return 0;
}

gboolean MouCanRemove(VMConfigApplet *)
{
   return FALSE;
}

void MouConstruct(VMConfigMouse *page)
{
   // The list below points into these strings, so the vector must stay alive and unchanged until
   // the combo has made its items from them. Sorting therefore comes before the pointers are
   // taken.
   std::vector<std::string> names;
   // Starts at 1 because "autodetect" is put first by hand, outside the sort. Each code from 1 up
   // needs a row in MouNames, since a std::string cannot be built from the NULL that a missing
   // name would give.
   for (int code = 1; code < MouTypes; code++) {
      names.push_back(VMConfigMouse_ShownName(code));
   }
   std::sort(names.begin(), names.end());
   GList *list = g_list_append(nullptr, const_cast<char *>("autodetect"));
   for (const std::string &n : names) {
      list = g_list_append(list, const_cast<char *>(n.c_str()));
   }
   GtkWidget *mouse = VMConfigFrame_New("Mouse", 10);
   GtkWidget *typeBox = VmLabelBox_New("Host mouse type:", FALSE);
   page->hostTypeCombo = gtk_combo_new();
   gtk_combo_set_popdown_strings(GTK_COMBO(page->hostTypeCombo), list);
   // Frees only the list nodes; the text belongs to the vector and to a literal.
   g_list_free(list);
   gtk_editable_set_editable(GTK_EDITABLE(MouEntry(page->hostTypeCombo)), FALSE);
   gtk_widget_show(page->hostTypeCombo);
   VmLabelBox_SetWidget(VM_LABEL_BOX(typeBox), page->hostTypeCombo);
   gtk_widget_show(typeBox);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(mouse), typeBox);
   gtk_widget_show(mouse);
   gtk_box_pack_start(GTK_BOX(page), mouse, FALSE, FALSE, 0);

   GtkWidget *connection = VMConfigFrame_New("Connection", 10);
   GtkWidget *column = gtk_vbox_new(FALSE, 10);
   page->autodetectRadio = gtk_radio_button_new_with_label(nullptr, "Autodetect");
   gtk_widget_show(page->autodetectRadio);
   gtk_box_pack_start(GTK_BOX(column), page->autodetectRadio, FALSE, FALSE, 0);
   // Joining the first radio's group makes the two exclusive, which is why MouSave needs to look
   // at only one of them.
   page->deviceRadio =
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(page->autodetectRadio), "Specify the host device");
   gtk_widget_show(page->deviceRadio);
   page->deviceCombo =
      VMDevCombo_New(page->base.ctx, "mouse", TRUE, "VMConfigMouseConstruct", "mouse");
   GtkWidget *check = VmCheckBox_New();
   VmCheckBox_SetButton(check, page->deviceRadio, nullptr);
   VmCheckBox_AddWidget(check, page->deviceCombo, nullptr);
   gtk_widget_show(check);
   gtk_box_pack_start(GTK_BOX(column), check, FALSE, FALSE, 0);
   gtk_widget_show(column);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(connection), column);
   gtk_widget_show(connection);
   gtk_box_pack_start(GTK_BOX(page), connection, FALSE, FALSE, 0);
}

void MouClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = MouSave;
   l->load = MouLoad;
   l->get_list_data = MouListData;
   reinterpret_cast<VMConfigAppletClass *>(klass)->can_remove = MouCanRemove;
}

void MouInit(GTypeInstance *object, gpointer)
{
   VMConfigMouse *page = reinterpret_cast<VMConfigMouse *>(object);
   page->hostTypeCombo = page->autodetectRadio = page->deviceRadio = page->deviceCombo = nullptr;
}

} // namespace

// Compares exactly, including case, and needs a non-NULL keyword; callers replace NULL with "".
int VMConfigMouse_CodeOfKeyword(const char *keyword)
{
   for (int code = 0; code < MouTypes; code++) {
      if (strcmp(MouKeywords[code], keyword) == 0) {
         return code;
      }
   }
   return -1;
}

int VMConfigMouse_CodeOfName(const char *name)
{
   for (const auto &n : MouNames) {
      if (strcmp(n.name, name) == 0) {
         return n.code;
      }
   }
   return -1;
}

// Returns the first row with the code, so the row order in MouNames decides what the user sees:
// code 3 gives "Microsoft serial", not "mss".
const char *VMConfigMouse_ShownName(int code)
{
   for (const auto &n : MouNames) {
      if (n.code == code) {
         return n.name;
      }
   }
   return nullptr;
}

const char *VMConfigMouse_Keyword(int code)
{
   // The range check lets callers pass on a -1 from a failed lookup and get NULL back.
   return code >= 0 && code < MouTypes ? MouKeywords[code] : nullptr;
}

GtkType VMConfigMouse_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigMouse"), sizeof(VMConfigMouse), sizeof(VMConfigMouseClass),
                          MouClassInit, MouInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigMouse_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigMouse_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   // Runs after gtk_widget_new because it reads the context from the base part of the page.
   MouConstruct(VM_CONFIG_MOUSE(w));
   return w;
}
