#include "zeliLinux/settings/vmConnectionCtl.h"

#include <string.h>

#include <string>

#include "lui/fileFilter.h"
#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "lui/vmCheckBox.h"
#include "lui/vmDlg.h"
#include "user/log.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace connCtl {

const uint32_t kCloneAll = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
const char kAutoDetect[] = "Auto detect";
const char kPipeServer[] = "This end is the server";
const char kPipeClient[] = "This end is the client";
const char kPeerVM[] = "The other end is a virtual machine";
const char kPeerApp[] = "The other end is an application";

struct StyleTexts {
   const char *physical;
   const char *file;
   const char *check;   /* NULL: none */
   const char *cls;
   const char *chooserTitle;
   int filter;
};

const StyleTexts kStyles[] = {
   {"Use a physical drive:", "Use ISO image:", "Legacy emulation", "cdrom", "Browse for CD/DVD Image File",
    LUI_FILE_ISO},
   {"Use a physical drive:", "Use a floppy image:", "Read Only", "floppy", "Browse for Floppy Image File",
    LUI_FILE_FLOPPY},
   {"Use a physical serial port:", "Use output file:", nullptr, "serial", "Browse for Serial Port Output File",
    LUI_FILE_OUTPUT},
   {"Use a physical parallel port:", "Use output file:", "Bidirectional mode", "parallel",
    "Browse for Parallel Port Output File", LUI_FILE_OUTPUT},
};

GtkObjectClass *connParent = nullptr;

const StyleTexts &Texts(const VMConnectionCtl *ctl)
{
   return kStyles[ctl->style];
}

void Replace(char **field, const char *value)
{
   g_free(*field);
   *field = g_strdup(value);
}

/* The combo's list becomes names (no entry text is chosen). */
void FillDevices(VMConnectionCtl *ctl, GList *names)
{
   GtkComboBox *combo = GTK_COMBO_BOX(ctl->deviceCombo);
   gtk_list_store_clear(GTK_LIST_STORE(gtk_combo_box_get_model(combo)));
   for (GList *l = names; l != nullptr; l = l->next) {
      gtk_combo_box_append_text(combo, static_cast<const char *>(l->data));
   }
}

void FreeNames(GList *names)
{
   VList_FreeData(names);
   g_list_free(names);
}

/* The CD-ROM drives of the local host (client) or of the current one; the list untouched on a failure. */
void ListLocationDevices(VMConnectionCtl *ctl, bool client)
{
   if (ctl->ctx == nullptr) {
      return;
   }
   char host[TARN_PATH_SIZE] = "";
   TarnRet ret = client ? ZELITarn_AppGetLocalHost(ctl->ctx, host) : ZELITarn_AppGetCurrentHost(ctl->ctx, host);
   GList *names = nullptr;
   if (ret >= 0) {
      ret = ZELIGtkTarn_GetHostDevices(ctl->ctx, host, "cdrom", &names);
   }
   if (ret >= 0) {
      FillDevices(ctl, names);
   }
   FreeNames(names);
}

void OnLocation(GtkToggleButton *toggled, VMConnectionCtl *ctl)
{
   if (ctl->locationSignal == nullptr || ctl->clientRadio == nullptr) {
      return;   // a radio group coming apart at destroy
   }
   VSignal_Emit0(ctl->locationSignal);
   if (ctl->style != VMCONNECTION_CDROM) {
      return;
   }
   gboolean client = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->clientRadio));
   if (client && GTK_WIDGET(toggled) == ctl->clientRadio) {
      if (ctl->suppressClientWarning) {
         ctl->suppressClientWarning = FALSE;
      } else {
         ZELIMsg_Warning(GTK_WIDGET(ctl),
                         "Client devices must be connected manually after powering on the virtual machine.");
      }
      ListLocationDevices(ctl, true);
   } else if (!client && GTK_WIDGET(toggled) == ctl->hostRadio) {
      ListLocationDevices(ctl, false);
   } else {
      FillDevices(ctl, nullptr);
   }
}

/* The colour picture while the radio can be used, the grey one otherwise. */
void ApplyPictures(GtkWidget *radio, GtkWidget *mono, GtkWidget *colour)
{
   bool usable = GTK_WIDGET_IS_SENSITIVE(radio);
   if (usable) {
      gtk_widget_show(colour);
      gtk_widget_hide(mono);
   } else {
      gtk_widget_show(mono);
      gtk_widget_hide(colour);
   }
}

void OnRadioState(GtkWidget *, GtkStateType, VMConnectionCtl *ctl)
{
   if (ctl->hostRadio == nullptr || ctl->clientRadio == nullptr) {
      return;
   }
   ApplyPictures(ctl->hostRadio, ctl->hostImageMono, ctl->hostImageColour);
   ApplyPictures(ctl->clientRadio, ctl->clientImageMono, ctl->clientImageColour);
}

GtkWidget *Picture(const char *file)
{
   GdkPixbuf *pb = lui::pixbuf::registry::File(file).GetGdkPixbuf();
   GtkWidget *image = gtk_image_new_from_pixbuf(pb);
   if (pb != nullptr) {
      g_object_unref(pb);
   }
   return image;
}

GtkWidget *LocationRadio(GtkWidget *groupOf, const char *mono, const char *colour, const char *label,
                         GtkWidget **monoImage, GtkWidget **colourImage)
{
   GtkWidget *radio = groupOf != nullptr ? gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(groupOf))
                                         : gtk_radio_button_new(nullptr);
   GtkWidget *box = gtk_hbox_new(FALSE, 10);
   *monoImage = Picture(mono);
   *colourImage = Picture(colour);
   // Which of the two shows is the picture rule's, not a show_all's.
   gtk_widget_set_no_show_all(*monoImage, TRUE);
   gtk_widget_set_no_show_all(*colourImage, TRUE);
   GtkWidget *text = gtk_label_new(label);
   gtk_box_pack_start(GTK_BOX(box), *monoImage, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), *colourImage, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
   gtk_widget_show(text);
   gtk_widget_show(box);
   gtk_container_add(GTK_CONTAINER(radio), box);
   return radio;
}

void OnDeviceChanged(GtkComboBox *, VMConnectionCtl *ctl)
{
   // A copy: putting the last device back replaces lastDevice.
   std::string text = VMConnectionCtl_GetDevice(ctl);
   if (ctl->vm != nullptr && ctl->ctx != nullptr && text == kAutoDetect &&
       ZELITarn_VMGetPowerState(ctl->ctx, ctl->vm->path) == VM_POWERED_ON &&
       (ctl->loadedDevice == nullptr || text != ctl->loadedDevice)) {
      ZELIMsg_Info(GTK_WIDGET(ctl),
                   "This device cannot be set to auto detect while the virtual machine is powered on.");
      std::string last = ctl->lastDevice != nullptr ? ctl->lastDevice : "";
      VMConnectionCtl_SetDevice(ctl, ctl->lastDevice != nullptr ? last.c_str() : nullptr);
      return;
   }
   Replace(&ctl->lastDevice, text.c_str());
}

/* text when absolute on the current host, else defaultDir when set, else text. */
std::string BrowseStart(VMConnectionCtl *ctl, const char *text)
{
   Bool abs = FALSE;
   if (text[0] != '\0' && ctl->ctx != nullptr) {
      (void)ZELITarn_AppIsPathAbs(ctl->ctx, text, &abs);
   }
   if ((text[0] == '\0' || !abs) && ctl->defaultDir != nullptr) {
      return ctl->defaultDir;
   }
   return text;
}

intptr_t OnFileChosen(VMConnectionCtl *ctl, const char *path)
{
   VMConnectionCtl_SetFile(ctl, path);
   return 0;
}

intptr_t OnCreateChosen(VMConnectionCtl *ctl, const char *path)
{
   // The path may be the chooser's own buffer; the page gets a copy that outlives the entry's change.
   std::string chosen = path;
   VMConnectionCtl_SetFile(ctl, chosen.c_str());
   VSignal_Emit1(ctl->createSignal, (intptr_t)chosen.c_str());
   return 0;
}

/* Opens the host's chooser; the window, or NULL after the error box. */
GtkWidget *OpenChooser(VMConnectionCtl *ctl, const char *title, const char *start, GtkFileChooserAction action,
                       VSlotFn answer)
{
   VSlot *slot = VSlot_New(ctl, answer);
   VSlot_Ref(slot);
   GtkWidget *window = nullptr;
   TarnRet ret = ZELIGtkTarn_Browse(ctl->ctx, title, start, TRUE, action, slot, GTK_WIDGET(ctl), &window);
   VSlot_Unref(slot);
   if (ret < 0) {
      ZELIGtkTarn_BrowseFailed(ctl->ctx, GTK_WIDGET(ctl), ret);
      return nullptr;
   }
   return window;
}

void SelectFilter(GtkWidget *window, int kind)
{
   if (window == nullptr || !GTK_IS_FILE_CHOOSER(window)) {
      return;
   }
   GtkFileFilter *filter = Lui_NewFileFilter(kind);
   if (filter != nullptr) {
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(window), filter);
      gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(window), filter);
   }
}

void OnBrowse(GtkWidget *, VMConnectionCtl *ctl)
{
   std::string start = BrowseStart(ctl, gtk_entry_get_text(GTK_ENTRY(ctl->fileEntry)));
   GtkWidget *w = OpenChooser(ctl, Texts(ctl).chooserTitle, start.c_str(), GTK_FILE_CHOOSER_ACTION_OPEN,
                              VSLOT_FN(OnFileChosen));
   SelectFilter(w, Texts(ctl).filter);
}

const char *LastComponent(const char *path)
{
   const char *slash = strrchr(path, '/');
   const char *back = strrchr(path, '\\');
   const char *last = slash > back ? slash : back;
   return last != nullptr ? last + 1 : path;
}

void OnCreate(GtkWidget *, VMConnectionCtl *ctl)
{
   std::string text = gtk_entry_get_text(GTK_ENTRY(ctl->fileEntry));
   std::string start;
   Bool abs = FALSE;
   if (!text.empty() || ctl->defaultDir == nullptr) {
      TarnRet ret = ctl->ctx != nullptr ? ZELITarn_AppIsPathAbs(ctl->ctx, text.c_str(), &abs) : TARN_E_INVALID_ARG;
      if (ret < 0) {
         ZELIGtkTarn_BrowseFailed(ctl->ctx, GTK_WIDGET(ctl), ret);
         return;
      }
      start = abs || ctl->defaultDir == nullptr ? text : std::string(ctl->defaultDir) + text;
   } else {
      start = ctl->defaultDir;
   }
   GtkWidget *w = OpenChooser(ctl, "Browse for Floppy Image File to Create", start.c_str(),
                              GTK_FILE_CHOOSER_ACTION_SAVE, VSLOT_FN(OnCreateChosen));
   if (w != nullptr && GTK_IS_FILE_CHOOSER(w)) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), abs ? LastComponent(start.c_str()) : text.c_str());
      SelectFilter(w, LUI_FILE_FLOPPY);
   }
}

GtkWidget *ModeRow(GtkWidget *radio, GtkWidget *dependent)
{
   GtkWidget *box = VmCheckBox_New();
   VmCheckBox_SetButton(box, radio, nullptr);
   VmCheckBox_AddWidget(box, dependent, nullptr);
   gtk_widget_show(radio);
   gtk_widget_show(dependent);
   gtk_widget_show(box);
   return box;
}

GtkWidget *TextCombo(const char *first, const char *second)
{
   GtkWidget *combo = gtk_combo_new();
   GList *items = g_list_append(g_list_append(nullptr, const_cast<char *>(first)), const_cast<char *>(second));
   gtk_combo_set_popdown_strings(GTK_COMBO(combo), items);
   g_list_free(items);
   gtk_editable_set_editable(GTK_EDITABLE(GTK_COMBO(combo)->entry), FALSE);
   gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), first);
   gtk_widget_show(combo);
   return combo;
}

void Construct(VMConnectionCtl *ctl)
{
   const StyleTexts &t = Texts(ctl);
   VMConfigFrame *frame = VM_CONFIG_FRAME(ctl);

   ctl->physicalRadio = gtk_radio_button_new_with_label(nullptr, t.physical);
   ctl->fileRadio = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->physicalRadio), t.file);
   if (ctl->style == VMCONNECTION_SERIAL) {
      ctl->pipeRadio = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(ctl->physicalRadio),
                                                                   "Use named pipe:");
   }

   if (ctl->style == VMCONNECTION_CDROM) {
      ctl->hostRadio = LocationRadio(nullptr, "host_device_bw.xpm", "host_device.xpm", "Host", &ctl->hostImageMono,
                                     &ctl->hostImageColour);
      ctl->clientRadio = LocationRadio(ctl->hostRadio, "client_device_bw.xpm", "client_device.xpm", "Client",
                                       &ctl->clientImageMono, &ctl->clientImageColour);
      for (GtkWidget *r : {ctl->hostRadio, ctl->clientRadio}) {
         g_signal_connect(r, "toggled", G_CALLBACK(OnLocation), ctl);
         g_signal_connect(r, "state-changed", G_CALLBACK(OnRadioState), ctl);
         gtk_widget_show(r);
      }
      OnRadioState(nullptr, GTK_STATE_NORMAL, ctl);
   }

   Bool remoteCDROM = FALSE, legacyUI = FALSE;
   TarnCtx *facts = nullptr;
   if (ctl->ctx != nullptr && Tarn_CloneCtx(ctl->ctx, kCloneAll, &facts) >= 0) {
      if (ZELITarn_AppCapRemoteCDROM(facts, &remoteCDROM) < 0) {
         remoteCDROM = FALSE;
      }
      if (ZELITarn_AppIsLegacyUI(facts, &legacyUI) < 0) {
         legacyUI = FALSE;
      }
      ZELITarn_FreeCtx(facts);
   }

   ctl->deviceCombo = gtk_combo_box_entry_new_text();
   if (ctl->ctx != nullptr) {
      GList *names = nullptr;
      TarnRet ret = ZELIGtkTarn_AppGetDevices(ctl->ctx, t.cls, &names);
      if (ret < 0) {
         Log("VMConnectionCtlConstruct: error listing host devices: %s\n", Tarn_GetErrorText(ret));
      } else if (names == nullptr) {
         Log("VMConnectionCtlConstruct: no host devices to list\n");
      }
      FillDevices(ctl, names);
      FreeNames(names);
   }
   ctl->deviceHandler = g_signal_connect(ctl->deviceCombo, "changed", G_CALLBACK(OnDeviceChanged), ctl);
   gtk_widget_show(ctl->deviceCombo);

   GtkWidget *physical = gtk_vbox_new(FALSE, 10);
   if (ctl->style == VMCONNECTION_CDROM && remoteCDROM) {
      GtkWidget *where = gtk_hbox_new(FALSE, 10);
      GtkWidget *label = gtk_label_new("Location:");
      gtk_widget_show(label);
      gtk_box_pack_start(GTK_BOX(where), label, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(where), ctl->hostRadio, TRUE, TRUE, 0);
      gtk_box_pack_start(GTK_BOX(where), ctl->clientRadio, TRUE, TRUE, 0);
      gtk_widget_show(where);
      gtk_box_pack_start(GTK_BOX(physical), where, FALSE, FALSE, 0);
   } else if (ctl->hostRadio != nullptr) {
      // Kept unplaced: the page still asks them, and Host stays on.
      g_object_ref_sink(ctl->hostRadio);
      g_object_ref_sink(ctl->clientRadio);
   }
   GtkWidget *device = VmLabelBox_New("Device:", FALSE);
   VmLabelBox_SetWidget(VM_LABEL_BOX(device), ctl->deviceCombo);
   gtk_widget_show(device);
   gtk_box_pack_start(GTK_BOX(physical), device, FALSE, FALSE, 0);
   if (t.check != nullptr) {
      ctl->deviceCheck = gtk_check_button_new_with_label(t.check);
      if (ctl->style == VMCONNECTION_CDROM || (ctl->style == VMCONNECTION_PARALLEL && legacyUI)) {
         gtk_widget_show(ctl->deviceCheck);
         gtk_box_pack_start(GTK_BOX(physical), ctl->deviceCheck, FALSE, FALSE, 0);
      } else if (ctl->style == VMCONNECTION_PARALLEL) {
         g_object_ref_sink(ctl->deviceCheck);
      }
   }

   GtkWidget *file = ctl->style == VMCONNECTION_FLOPPY ? gtk_vbox_new(FALSE, 10) : gtk_hbox_new(FALSE, 10);
   ctl->fileEntry = gtk_entry_new();
   gtk_widget_show(ctl->fileEntry);
   gtk_box_pack_start(GTK_BOX(file), ctl->fileEntry, TRUE, TRUE, 0);
   GtkWidget *buttons = VmButtonBox_New();
   if (ctl->style == VMCONNECTION_FLOPPY) {
      GtkWidget *create = StdButton_NewWithLabel("Create...");
      g_signal_connect(create, "clicked", G_CALLBACK(OnCreate), ctl);
      gtk_widget_show(create);
      VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), create);
   }
   GtkWidget *browse = StdButton_NewBrowse();
   g_signal_connect(browse, "clicked", G_CALLBACK(OnBrowse), ctl);
   gtk_widget_show(browse);
   VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), browse);
   gtk_widget_show(buttons);
   gtk_box_pack_start(GTK_BOX(file), buttons, FALSE, FALSE, 0);
   if (ctl->style == VMCONNECTION_FLOPPY) {
      // Packed but never shown, not even by a show_all of the page.
      gtk_widget_set_no_show_all(ctl->deviceCheck, TRUE);
      gtk_box_pack_start(GTK_BOX(file), ctl->deviceCheck, FALSE, FALSE, 0);
   }

   VMConfigFrame_AddRow(frame, ModeRow(ctl->physicalRadio, physical));
   VMConfigFrame_AddRow(frame, ModeRow(ctl->fileRadio, file));
   if (ctl->style == VMCONNECTION_SERIAL) {
      GtkWidget *pipe = gtk_vbox_new(FALSE, 10);
      ctl->pipeEntry = gtk_entry_new();
      gtk_widget_show(ctl->pipeEntry);
      gtk_box_pack_start(GTK_BOX(pipe), ctl->pipeEntry, FALSE, FALSE, 0);
      ctl->pipeEndCombo = TextCombo(kPipeServer, kPipeClient);
      gtk_box_pack_start(GTK_BOX(pipe), ctl->pipeEndCombo, FALSE, FALSE, 0);
      ctl->pipePeerCombo = TextCombo(kPeerVM, kPeerApp);
      gtk_box_pack_start(GTK_BOX(pipe), ctl->pipePeerCombo, FALSE, FALSE, 0);
      VMConfigFrame_AddRow(frame, ModeRow(ctl->pipeRadio, pipe));
   }
}

void ConnDestroy(GtkObject *object)
{
   VMConnectionCtl *ctl = VM_CONNECTION_CTL(object);
   ZELITarn_FreeStrs(4, &ctl->defaultDir, &ctl->currentHostPath, &ctl->lastDevice, &ctl->loadedDevice);
   if (ctl->createSignal != nullptr) {
      VSignal_Free(ctl->createSignal);
      ctl->createSignal = nullptr;
   }
   if (ctl->locationSignal != nullptr) {
      VSignal_Free(ctl->locationSignal);
      ctl->locationSignal = nullptr;
   }
   ZELITarn_FreeCtx(ctl->ctx);
   ctl->ctx = nullptr;
   // Widgets that were made but never placed; the placed ones go with their containers.
   for (GtkWidget **w : {&ctl->hostRadio, &ctl->clientRadio, &ctl->deviceCheck}) {
      GtkWidget *widget = *w;
      *w = nullptr;
      if (widget != nullptr && gtk_widget_get_parent(widget) == nullptr) {
         gtk_widget_destroy(widget);
         g_object_unref(widget);
      }
   }
   connParent->destroy(object);
}

void ConnClassInit(gpointer klass)
{
   connParent = static_cast<GtkObjectClass *>(gtk_type_class(VMConfigFrame_GetType()));
   GTK_OBJECT_CLASS(klass)->destroy = ConnDestroy;
}

void ConnInit(GTypeInstance *instance, gpointer)
{
   VMConnectionCtl *ctl = reinterpret_cast<VMConnectionCtl *>(instance);
   // Every field but the parent's is zero from the type system; the signals exist from the start.
   ctl->createSignal = VSignal_New();
   ctl->locationSignal = VSignal_New();
}

} // namespace connCtl
} // namespace

GtkType VMConnectionCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConnectionCtl"),
                          sizeof(VMConnectionCtl),
                          sizeof(VMConnectionCtlClass),
                          connCtl::ConnClassInit,
                          connCtl::ConnInit,
                          nullptr,
                          nullptr,
                          nullptr};
      type = gtk_type_unique(VMConfigFrame_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConnectionCtl_New(TarnCtx *ctx, ZELIVm *vm, int style)
{
   g_return_val_if_fail(style >= VMCONNECTION_CDROM && style <= VMCONNECTION_PARALLEL, nullptr);
   GtkWidget *w = gtk_widget_new(VMConnectionCtl_GetType(), "VMConfigFrame::space", 10, nullptr);
   VMConnectionCtl *ctl = VM_CONNECTION_CTL(w);
   VmFrame_SetTitle(VM_FRAME(w), "Connection");
   ctl->style = style;
   ctl->vm = vm;
   TarnRet ret = ctx != nullptr ? Tarn_CloneCtx(ctx, connCtl::kCloneAll, &ctl->ctx) : TARN_E_INVALID_ARG;
   if (ret < 0) {
      ctl->ctx = nullptr;
      Log("VMConnectionCtlInitTarn: unable to clone context: %s\n", Tarn_GetErrorText(ret));
   } else {
      char host[TARN_PATH_SIZE] = "";
      if (ZELITarn_AppGetCurrentHost(ctl->ctx, host) >= 0) {
         ctl->currentHostPath = g_strdup(host);
      }
   }
   connCtl::Construct(ctl);
   return w;
}

int VMConnectionCtl_GetMode(VMConnectionCtl *ctl)
{
   if (ctl->pipeRadio != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->pipeRadio))) {
      return 2;
   }
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->fileRadio)) ? 1 : 0;
}

void VMConnectionCtl_SetMode(VMConnectionCtl *ctl, int mode)
{
   GtkWidget *radio = mode == 0   ? ctl->physicalRadio
                      : mode == 1 ? ctl->fileRadio
                      : mode == 2 ? ctl->pipeRadio
                                  : nullptr;
   if (radio != nullptr) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
   }
}

const char *VMConnectionCtl_GetPath(VMConnectionCtl *ctl)
{
   switch (VMConnectionCtl_GetMode(ctl)) {
   case 0:
      return VMConnectionCtl_GetDevice(ctl);
   case 1:
      return gtk_entry_get_text(GTK_ENTRY(ctl->fileEntry));
   default:
      return gtk_entry_get_text(GTK_ENTRY(ctl->pipeEntry));
   }
}

void VMConnectionCtl_SetPath(VMConnectionCtl *ctl, const char *text)
{
   switch (VMConnectionCtl_GetMode(ctl)) {
   case 0:
      VMConnectionCtl_SetDevice(ctl, text);
      break;
   case 1:
      VMConnectionCtl_SetFile(ctl, text);
      break;
   default:
      gtk_entry_set_text(GTK_ENTRY(ctl->pipeEntry), text != nullptr ? text : "");
      break;
   }
}

const char *VMConnectionCtl_GetDevice(VMConnectionCtl *ctl)
{
   return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(ctl->deviceCombo))));
}

void VMConnectionCtl_SetDevice(VMConnectionCtl *ctl, const char *text)
{
   if (ctl->loadedDevice == nullptr && text != nullptr) {
      ctl->loadedDevice = g_strdup(text);
   }
   std::string value = text != nullptr ? text : "";
   /*
    * Setting the entry emits the combo's "changed" midway, with the old
    * text deleted and the new one not yet in: the rule would remember "".
    * What the program sets is accepted as it stands.
    */
   g_signal_handler_block(ctl->deviceCombo, ctl->deviceHandler);
   gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(ctl->deviceCombo))), value.c_str());
   g_signal_handler_unblock(ctl->deviceCombo, ctl->deviceHandler);
   connCtl::Replace(&ctl->lastDevice, value.c_str());
}

void VMConnectionCtl_SetFile(VMConnectionCtl *ctl, const char *text)
{
   gtk_entry_set_text(GTK_ENTRY(ctl->fileEntry), text != nullptr ? text : "");
}

int VMConnectionCtl_GetPipeEnd(VMConnectionCtl *ctl)
{
   if (ctl->pipeEndCombo == nullptr) {
      return 0;
   }
   return strcmp(gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(ctl->pipeEndCombo)->entry)), connCtl::kPipeClient) == 0 ? 0 : 1;
}

void VMConnectionCtl_SetPipeEnd(VMConnectionCtl *ctl, int end)
{
   if (ctl->pipeEndCombo != nullptr && (end == 0 || end == 1)) {
      gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(ctl->pipeEndCombo)->entry),
                         end == 1 ? connCtl::kPipeServer : connCtl::kPipeClient);
   }
}

int VMConnectionCtl_GetPipePeer(VMConnectionCtl *ctl)
{
   if (ctl->pipePeerCombo == nullptr) {
      return 0;
   }
   return strcmp(gtk_entry_get_text(GTK_ENTRY(GTK_COMBO(ctl->pipePeerCombo)->entry)), connCtl::kPeerApp) == 0 ? 1 : 0;
}

void VMConnectionCtl_SetPipePeer(VMConnectionCtl *ctl, int peer)
{
   if (ctl->pipePeerCombo != nullptr && (peer == 0 || peer == 1)) {
      gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(ctl->pipePeerCombo)->entry),
                         peer == 1 ? connCtl::kPeerApp : connCtl::kPeerVM);
   }
}

gboolean VMConnectionCtl_GetDeviceCheck(VMConnectionCtl *ctl)
{
   return ctl->deviceCheck != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->deviceCheck));
}

void VMConnectionCtl_SetDeviceCheck(VMConnectionCtl *ctl, gboolean on)
{
   if (ctl->deviceCheck == nullptr) {
      Log("VMConnectionCtl_SetDeviceCheck: bad style\n");
      return;
   }
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->deviceCheck), on);
}

gboolean VMConnectionCtl_GetLocationClient(VMConnectionCtl *ctl)
{
   return ctl->style == VMCONNECTION_CDROM && VMConnectionCtl_GetMode(ctl) == 0 &&
          gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->clientRadio));
}

void VMConnectionCtl_SetLocationClient(VMConnectionCtl *ctl, gboolean client, gboolean suppressWarning)
{
   if (client) {
      ctl->suppressClientWarning = suppressWarning;
   }
   if (ctl->style != VMCONNECTION_CDROM) {
      Log("VMConnectionCtl_SetLocationClient: bad style\n");
      return;
   }
   // A radio button is turned off by turning on another of its group.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(client ? ctl->clientRadio : ctl->hostRadio), TRUE);
}

VSignal *VMConnectionCtl_GetCreateSignal(VMConnectionCtl *ctl)
{
   return ctl->createSignal;
}

VSignal *VMConnectionCtl_GetLocationSignal(VMConnectionCtl *ctl)
{
   return ctl->locationSignal;
}

void VMConnectionCtl_SetDefaultDir(VMConnectionCtl *ctl, const char *dir)
{
   connCtl::Replace(&ctl->defaultDir, dir);
}
