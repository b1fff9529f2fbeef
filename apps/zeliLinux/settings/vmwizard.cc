/*
 * The add-hardware wizard's window.
 *
 * A page may make the wizard go while the page itself is running (its
 * noPermission or goNext, even from inside its own onFinish), so every
 * handler that calls into the page holds a reference on the wizard and
 * checks afterwards whether it was destroyed; the first page is released
 * from an idle callback, after whatever page code is on the stack has
 * returned.
 */
#include "zeliLinux/settings/vmwizard.h"

#include "lui/vmSpacer.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmAddHardwarePage.h"
#include "zeliLinux/settings/vmBorderImage.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace {

// GObject reserves property id 0, so the title gets 1.
enum { WIZARD_PROP_0, WIZARD_PROP_TITLE };

GtkObjectClass *wizardParent = nullptr;

/* Destroyed (its signals are freed at destroy). */
bool WizardGone(VMWizard *wizard)
{
   // WizardInit makes the signal before a page can run, and WizardDestroy sets it to null. The
   // caller must hold a reference on the wizard, or the struct read here may itself be freed.
   return wizard->finished == nullptr;
}

/* Announces the outcome, then the window goes. */
void WizardEnd(VMWizard *wizard, bool finished)
{
   // A handler of the signal may destroy the wizard itself. The reference keeps the struct
   // readable for the test that follows, which then skips the second destroy.
   g_object_ref(wizard);
   VSignal_Emit0(finished ? wizard->finished : wizard->cancelled);
   if (!WizardGone(wizard)) {
      gtk_widget_destroy(GTK_WIDGET(wizard));
   }
   g_object_unref(wizard);
}

void WizardSetButtons(VMWizard *wizard, gboolean sensitive)
{
   GtkWidget *buttons[] = {wizard->cancelButton, wizard->backButton, wizard->nextButton, wizard->finishButton,
                           wizard->advancedButton};
   for (GtkWidget *b : buttons) {
      gtk_widget_set_sensitive(b, sensitive);
   }
}

intptr_t WizardOnBusyEnd(VMWizard *wizard)
{
   // A surplus busyEnd would leave the count below 0 and the next busyBegin disabling nothing.
   if (wizard->busy == 0) {
      Warning("VMWizardOnBusyEnd: not busy\n");
      return 0;
   }
   // Busy periods nest: after two busyBegins the first busyEnd takes the count from 2 to 1 and the
   // buttons stay off, and the second brings it to 0. Back and Advanced are then set from the
   // current page, which may offer neither.
   if (--wizard->busy == 0) {
      VMWizardPage *page = wizard->page;
      gtk_widget_set_sensitive(wizard->cancelButton, TRUE);
      gtk_widget_set_sensitive(wizard->backButton, VMWizardPage_HasBack(page));
      gtk_widget_set_sensitive(wizard->nextButton, TRUE);
      gtk_widget_set_sensitive(wizard->finishButton, TRUE);
      gtk_widget_set_sensitive(wizard->advancedButton, VMWizardPage_HasAdvanced(page));
   }
   return 0;
}

intptr_t WizardOnBusyBegin(VMWizard *wizard)
{
   wizard->busy++;
   WizardSetButtons(wizard, FALSE);
   return 0;
}

// Next and Finish are switched together. One of them is hidden, so the handler need not ask which
// kind of page is showing.
intptr_t WizardOnNextOn(VMWizard *wizard)
{
   gtk_widget_set_sensitive(wizard->nextButton, TRUE);
   gtk_widget_set_sensitive(wizard->finishButton, TRUE);
   return 0;
}

intptr_t WizardOnNextOff(VMWizard *wizard)
{
   gtk_widget_set_sensitive(wizard->nextButton, FALSE);
   gtk_widget_set_sensitive(wizard->finishButton, FALSE);
   return 0;
}

intptr_t WizardOnAdvancedOn(VMWizard *wizard)
{
   gtk_widget_set_sensitive(wizard->advancedButton, TRUE);
   return 0;
}

intptr_t WizardOnAdvancedOff(VMWizard *wizard)
{
   gtk_widget_set_sensitive(wizard->advancedButton, FALSE);
   return 0;
}

/* The owner learns of the close as a cancel: its new entry goes and its buttons come back. */
intptr_t WizardOnNoPermission(VMWizard *wizard)
{
   // Posted on the parent widget rather than on the wizard, which the next call destroys.
   ZELIMsg_NoPermission(wizard->parent);
   WizardEnd(wizard, false);
   return 0;
}

intptr_t WizardOnShowPage(VMWizard *wizard, VMWizardPage *page)
{
   VMWizard_ShowPage(wizard, page);
   return 0;
}

// Holds the place of a signal the wizard does not act on, so that the handlers after it in
// kWizardHandlers still match their signals by index.
intptr_t WizardOnUnused(VMWizard *)
{
   return 0;
}

// The page itself asks to move on, without a click. Unlike the Next button this does not run the
// page's onFinish; a page that is not the last and has no next page leaves the wizard where it is.
intptr_t WizardOnGoNext(VMWizard *wizard)
{
   VMWizardPage *page = wizard->page;
   if (VMWizardPage_IsFinish(page)) {
      WizardEnd(wizard, true);
      return 0;
   }
   if (VMWizardPage *next = VMWizardPage_Next(page)) {
      VMWizard_ShowPage(wizard, next);
   }
   return 0;
}

intptr_t WizardOnGoBack(VMWizard *wizard, intptr_t)
{
   // Uses the page's back pointer directly and stays put without one, whereas the Back button goes
   // through VMWizardPage_Back and logs a warning.
   if (wizard->page->back != nullptr) {
      VMWizard_ShowPage(wizard, wizard->page->back);
   }
   return 0;
}

// Ends the wait that WizardOnNext began: a finish page with finishPending set leaves the whole
// window insensitive, and this makes it usable for another try.
intptr_t WizardOnFinishFailed(VMWizard *wizard, intptr_t)
{
   if (VMWizardPage_IsFinish(wizard->page)) {
      gtk_widget_set_sensitive(GTK_WIDGET(wizard), TRUE);
   }
   return 0;
}

/* In the order of the page's signals. */
const VSlotFn kWizardHandlers[VMWIZARD_PAGE_SIGNALS] = {
   VSLOT_FN(WizardOnBusyEnd),    VSLOT_FN(WizardOnBusyBegin),    VSLOT_FN(WizardOnNextOn),
   VSLOT_FN(WizardOnNextOff),    VSLOT_FN(WizardOnAdvancedOn),   VSLOT_FN(WizardOnAdvancedOff),
   VSLOT_FN(WizardOnNoPermission), VSLOT_FN(WizardOnShowPage),   VSLOT_FN(WizardOnUnused),
   VSLOT_FN(WizardOnGoNext),     VSLOT_FN(WizardOnGoBack),       VSLOT_FN(WizardOnFinishFailed),
};

// Must run while wizard->page is still the page the ids came from, since an id is only good for
// that page's signal. 0 stands for not connected, so a repeated call disconnects nothing.
void WizardDisconnect(VMWizard *wizard)
{
   VSignal **signals[VMWIZARD_PAGE_SIGNALS];
   VMWizardPage_Signals(wizard->page, signals);
   for (int i = 0; i < VMWIZARD_PAGE_SIGNALS; i++) {
      if (wizard->ids[i] != 0) {
         VSignal_Disconnect(*signals[i], wizard->ids[i]);
         wizard->ids[i] = 0;
      }
   }
}

/* One page becomes current; TRUE when its onEnter sends the wizard to its back page. */
bool WizardPresent(VMWizard *wizard, VMWizardPage *page)
{
   VSlot *slots[VMWIZARD_PAGE_SIGNALS];
   for (int i = 0; i < VMWIZARD_PAGE_SIGNALS; i++) {
      slots[i] = VSlot_New(wizard, kWizardHandlers[i]);
   }
   GtkBox *body = GTK_BOX(wizard->body);
   // The old page is disconnected first, so what it emits from here on no longer reaches the
   // wizard. It is taken out of the body but not destroyed; removal drops the body's reference, so
   // a page that Back is to show again must be kept alive by another one.
   if (wizard->page != nullptr) {
      WizardDisconnect(wizard);
      if (wizard->sideImage != nullptr) {
         gtk_container_remove(GTK_CONTAINER(body), wizard->sideImage);
         wizard->sideImage = nullptr;
      }
      gtk_container_remove(GTK_CONTAINER(body), GTK_WIDGET(wizard->page));
   }

   wizard->page = page;
   wizard->sideImage = VMWizardPage_Image(page);
   if (wizard->sideImage != nullptr) {
      gtk_widget_show(wizard->sideImage);
      gtk_box_pack_start(body, wizard->sideImage, FALSE, FALSE, 0);
   }
   gtk_widget_show(GTK_WIDGET(page));
   gtk_box_pack_start(body, GTK_WIDGET(page), TRUE, TRUE, 0);
   gtk_container_set_border_width(GTK_CONTAINER(page), 10);

   const char *title = VMWizardPage_Title(page);
   const char *subtitle = VMWizardPage_SubTitle(page);
   gtk_label_set_text(GTK_LABEL(wizard->titleLabel), title != nullptr ? title : "");
   gtk_label_set_text(GTK_LABEL(wizard->subtitleLabel), subtitle != nullptr ? subtitle : "");

   if (wizard->headerIcon != nullptr) {
      gtk_widget_destroy(wizard->headerIcon);
      wizard->headerIcon = nullptr;
   }
   if (GdkPixbuf *pixbuf = VMWizardPage_IconPixbuf(page)) {
      wizard->headerIcon = VmBorderImage_New(pixbuf, 10, FALSE, 10, FALSE, 10, TRUE, 10, TRUE);
      // Drops the reference that came with the page's pixbuf, now that the header image has been
      // made from it.
      g_object_unref(pixbuf);
      gtk_widget_show(wizard->headerIcon);
      gtk_box_pack_end(GTK_BOX(wizard->header), wizard->headerIcon, FALSE, FALSE, 0);
   }

   gtk_widget_set_sensitive(wizard->advancedButton, VMWizardPage_HasAdvanced(page));
   gtk_widget_set_sensitive(wizard->backButton, VMWizardPage_HasBack(page));
   // The kind of page decides which of Next and Finish is shown. The shown one takes the focus
   // only when the page can already be left.
   if (VMWizardPage_IsFinish(page)) {
      gtk_widget_hide(wizard->nextButton);
      gtk_widget_show(wizard->finishButton);
      gboolean can = VMWizardPage_HasFinish(page);
      gtk_widget_set_sensitive(wizard->finishButton, can);
      if (can) {
         gtk_widget_grab_focus(wizard->finishButton);
      }
   } else {
      gtk_widget_show(wizard->nextButton);
      gtk_widget_hide(wizard->finishButton);
      gboolean can = VMWizardPage_HasNext(page);
      gtk_widget_set_sensitive(wizard->nextButton, can);
      if (can) {
         gtk_widget_grab_focus(wizard->nextButton);
      }
   }
   gtk_widget_queue_resize(GTK_WIDGET(wizard));

   // Connected after the buttons have their starting state and before onEnter runs, so that a page
   // which emits nextOff or showPage from its onEnter is heard and its change is not overwritten.
   VSignal **signals[VMWIZARD_PAGE_SIGNALS];
   VMWizardPage_Signals(page, signals);
   for (int i = 0; i < VMWIZARD_PAGE_SIGNALS; i++) {
      wizard->ids[i] = VSignal_Connect(*signals[i], slots[i]);
   }
   gtk_widget_show(GTK_WIDGET(page));
   // A page that refuses to be entered but has no back page stays up, as there is nowhere else to
   // go.
   return !VMWizardPage_Enter(page) && page->back != nullptr;
}

void WizardOnNext(GtkWidget *, VMWizard *wizard)
{
   VMWizardPage *page = wizard->page;
   // The page's code can end the wizard through one of its signals, and that sets wizard->page to
   // null. Hence the local copy of the page, the reference held to the end and the WizardGone
   // tests after the calls into the page.
   g_object_ref(wizard);
   if (VMWizardPage_IsFinish(page)) {
      // Blocks the whole window while the page saves, so that a second click cannot start another
      // finish.
      gtk_widget_set_sensitive(GTK_WIDGET(wizard), FALSE);
      if (VMWizardPage_OnFinish(page)) {
         // The page may have ended the wizard from inside its onFinish; the outcome has then been
         // announced and must not be announced again.
         if (!WizardGone(wizard)) {
            WizardEnd(wizard, true);
         }
      } else if (!WizardGone(wizard) && !page->finishPending) {
         // Given back only when the failure is final. With finishPending set the outcome comes
         // later, through goNext, which ends the wizard, or finishFailed, which makes the window
         // usable again.
         gtk_widget_set_sensitive(GTK_WIDGET(wizard), TRUE);
      }
   } else if (VMWizardPage_OnFinish(page) && !WizardGone(wizard)) {
      // A page before the last must accept its own input first; if it does and has no next page,
      // the wizard stays on it.
      if (VMWizardPage *next = VMWizardPage_Next(page)) {
         VMWizard_ShowPage(wizard, next);
      }
   }
   g_object_unref(wizard);
}

void WizardOnBack(GtkWidget *, VMWizard *wizard)
{
   VMWizardPage *back = VMWizardPage_Back(wizard->page);
   if (back == nullptr) {
      Warning("VMWizardOnBack: unable to get a previous page\n");
      return;
   }
   VMWizard_ShowPage(wizard, back);
}

void WizardOnAdvanced(GtkWidget *, VMWizard *wizard)
{
   if (VMWizardPage *advanced = VMWizardPage_Advanced(wizard->page)) {
      VMWizard_ShowPage(wizard, advanced);
   }
}

void WizardOnCancel(GtkWidget *, VMWizard *wizard)
{
   // While a page is busy a cancel is dropped, so that the wizard is not destroyed in the middle
   // of the page's work.
   if (wizard->busy != 0) {
      return;
   }
   WizardEnd(wizard, false);
}

// Frees what VMWizard_NoteMadeFile allocated. madeDir may be null, which g_free accepts.
void FreeMadeFile(gpointer data)
{
   VMWizardMadeFile *made = static_cast<VMWizardMadeFile *>(data);
   g_free(made->path);
   g_free(made->madeDir);
   g_free(made);
}

gboolean WizardReleasePage(gpointer page)
{
   VMWizardPage_Release(static_cast<VMWizardPage *>(page));
   // FALSE takes the idle source away, so the page is released once.
   return FALSE;
}

// What is given up here is set to null right after, so that a repeated run finds nothing left to
// free or to release.
void WizardDestroy(GtkObject *object)
{
   VMWizard *wizard = VM_WIZARD(object);
   if (wizard->page != nullptr) {
      // Out of the body, so that the window's children go without the page.
      WizardDisconnect(wizard);
      gtk_container_remove(GTK_CONTAINER(wizard->body), GTK_WIDGET(wizard->page));
      wizard->page = nullptr;
   }
   if (wizard->firstPage != nullptr) {
      g_idle_add(WizardReleasePage, wizard->firstPage);
      wizard->firstPage = nullptr;
   }
   g_free(wizard->title);
   wizard->title = nullptr;
   g_list_free_full(wizard->madeFiles, FreeMadeFile);
   wizard->madeFiles = nullptr;
   // Destroy runs once more at the last unref.
   if (wizard->finished != nullptr) {
      VSignal_Free(wizard->finished);
      VSignal_Free(wizard->cancelled);
      wizard->finished = wizard->cancelled = nullptr;
   }
   wizardParent->destroy(object);
}

void WizardSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMWizard *wizard = VM_WIZARD(object);
   if (id != WIZARD_PROP_TITLE) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   // The wizard keeps its own copy for WizardGetProperty. A null title stays null in the property,
   // but the window gets "".
   g_free(wizard->title);
   wizard->title = g_value_dup_string(value);
   gtk_window_set_title(GTK_WINDOW(wizard), wizard->title != nullptr ? wizard->title : "");
}

void WizardGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   if (id != WIZARD_PROP_TITLE) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   g_value_set_string(value, VM_WIZARD(object)->title);
}

void WizardClassInit(gpointer klass)
{
   wizardParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = WizardDestroy;
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->set_property = WizardSetProperty;
   objectClass->get_property = WizardGetProperty;
   g_object_class_install_property(objectClass, WIZARD_PROP_TITLE,
                                   g_param_spec_string("title", "Title", "The wizard's window title", nullptr,
                                                       G_PARAM_READWRITE));
}

// A page taller than the side image makes the body taller; none makes it shorter.
void WizardBodyAtLeast(GtkWidget *, GtkRequisition *req, gpointer height)
{
   // With a minimum of 300, a body that asks for 200 gets 300 and one that asks for 450 keeps 450.
   req->height = MAX(req->height, GPOINTER_TO_INT(height));
}

GtkWidget *WizardNewLabel()
{
   GtkWidget *label = gtk_label_new("");
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_widget_show(label);
   return label;
}

// Returns the button, so that WizardInit can build, connect and store it in one statement.
GtkWidget *WizardAddButton(VMWizard *wizard, GtkWidget *box, GtkWidget *button,
                           void (*handler)(GtkWidget *, VMWizard *))
{
   gtk_widget_show(button);
   VmButtonBox_AddButton(VM_BUTTON_BOX(box), button);
   g_signal_connect(button, "clicked", G_CALLBACK(handler), wizard);
   return button;
}

void WizardInit(GTypeInstance *instance, gpointer)
{
   VMWizard *wizard = reinterpret_cast<VMWizard *>(instance);
   wizard->parent = nullptr;
   // No page yet: WizardPresent takes a null page as the first one and skips the disconnect and
   // removal steps.
   wizard->firstPage = wizard->page = nullptr;
   wizard->sideImage = wizard->headerIcon = nullptr;
   wizard->title = nullptr;
   for (int &id : wizard->ids) {
      id = 0;
   }
   wizard->finished = VSignal_New();
   wizard->cancelled = VSignal_New();
   wizard->busy = 0;
   wizard->madeFiles = nullptr;

   GtkWidget *content = gtk_vbox_new(FALSE, 0);
   GtkWidget *white = gtk_event_box_new();
   GdkColor colour;
   gdk_color_parse("white", &colour);
   gtk_widget_modify_bg(white, GTK_STATE_NORMAL, &colour);
   wizard->header = gtk_hbox_new(FALSE, 0);
   GtkWidget *texts = gtk_vbox_new(FALSE, 10);
   gtk_container_set_border_width(GTK_CONTAINER(texts), 10);
   wizard->titleLabel = WizardNewLabel();
   PangoAttrList *attrs = pango_attr_list_new();
   pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
   gtk_label_set_attributes(GTK_LABEL(wizard->titleLabel), attrs);
   pango_attr_list_unref(attrs);
   gtk_box_pack_start(GTK_BOX(texts), wizard->titleLabel, FALSE, FALSE, 0);
   GtkWidget *row = gtk_hbox_new(FALSE, 0);
   GtkWidget *spacer = VmSpacer_New(20, 0);
   gtk_widget_show(spacer);
   gtk_box_pack_start(GTK_BOX(row), spacer, FALSE, FALSE, 0);
   wizard->subtitleLabel = WizardNewLabel();
   gtk_box_pack_start(GTK_BOX(row), wizard->subtitleLabel, TRUE, TRUE, 0);
   gtk_widget_show(row);
   gtk_box_pack_start(GTK_BOX(texts), row, FALSE, FALSE, 0);
   gtk_widget_show(texts);
   gtk_box_pack_start(GTK_BOX(wizard->header), texts, TRUE, TRUE, 0);
   gtk_widget_show(wizard->header);
   gtk_container_add(GTK_CONTAINER(white), wizard->header);
   gtk_widget_show(white);
   gtk_box_pack_start(GTK_BOX(content), white, FALSE, FALSE, 0);
   GtkWidget *separator = gtk_hseparator_new();
   gtk_widget_show(separator);
   gtk_box_pack_start(GTK_BOX(content), separator, FALSE, FALSE, 0);
   wizard->body = gtk_hbox_new(FALSE, 0);
   // At least as tall as the default side image, so that the window keeps its size from page to page.
   GtkWidget *probe = VMWizardPage_DefaultImage();
   // The probe goes into no container, so its floating reference is taken over here and dropped
   // after the destroy.
   g_object_ref_sink(probe);
   GtkRequisition size;
   gtk_widget_size_request(probe, &size);
   gtk_widget_destroy(probe);
   g_object_unref(probe);
   // Connected to run after the box has worked out its own height, which the handler then raises.
   // The minimum travels in the data pointer itself, so there is nothing to free.
   g_signal_connect_after(wizard->body, "size-request", G_CALLBACK(WizardBodyAtLeast),
                          GINT_TO_POINTER(size.height));
   gtk_widget_show(wizard->body);
   gtk_box_pack_start(GTK_BOX(content), wizard->body, TRUE, TRUE, 0);
   gtk_widget_show(content);
   VmDlg_SetContents(&wizard->dlg, content, 0);

   GtkWidget *buttons = VmButtonBox_New();
   wizard->advancedButton = WizardAddButton(wizard, buttons, StdButton_NewAdvanced(), WizardOnAdvanced);
   wizard->cancelButton = WizardAddButton(wizard, buttons, StdButton_NewCancel(), WizardOnCancel);
   wizard->backButton = WizardAddButton(wizard, buttons, StdButton_NewBack(), WizardOnBack);
   wizard->nextButton = WizardAddButton(wizard, buttons, StdButton_NewNext(), WizardOnNext);
   // Finish shares the handler of Next, which asks the page which of the two is meant.
   // WizardAddButton shows what it adds, so Finish is hidden again until a finish page comes up.
   wizard->finishButton = WizardAddButton(wizard, buttons, StdButton_NewFinish(), WizardOnNext);
   gtk_widget_hide(wizard->finishButton);
   gtk_widget_show(buttons);
   VmDlg_SetButtonBox(&wizard->dlg, buttons);
   VmDlg_SetCancelWidget(&wizard->dlg, wizard->cancelButton);
   // GTK lets a widget become the default only if it has this flag, so it is set before the grab
   // below.
   GTK_WIDGET_SET_FLAGS(wizard->nextButton, GTK_CAN_DEFAULT);
   GTK_WIDGET_SET_FLAGS(wizard->finishButton, GTK_CAN_DEFAULT);
   gtk_widget_grab_default(wizard->nextButton);
}

} // namespace

GtkType VMWizard_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMWizard"), sizeof(VMWizard), sizeof(VMWizardClass),
                          reinterpret_cast<GtkClassInitFunc>(WizardClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(WizardInit), nullptr, nullptr, nullptr};
      // VmDlg has to be the parent type, because WizardInit hands its contents, buttons and cancel
      // widget to the dialog part of the wizard.
      type = gtk_type_unique(VmDlg_GetType(), &info);
   }
   return type;
}

GtkWidget *VMWizard_New(const char *title)
{
   // The class-qualified name picks the wizard's own property, as GtkWindow has a "title" too.
   return gtk_widget_new(VMWizard_GetType(), "VMWizard::title", title, nullptr);
}

void VMWizard_SetFirstPage(VMWizard *wizard, VMWizardPage *page)
{
   ASSERT(wizard->firstPage == nullptr);
   // Stored before the page is shown: if entering it destroys the wizard, WizardDestroy still
   // finds the page to release. There is room for one such page, so a second call would lose the
   // first; the ASSERT forbids it.
   wizard->firstPage = page;
   VMWizard_ShowPage(wizard, page);
}

void VMWizard_SetParent(VMWizard *wizard, GtkWidget *parent, gboolean modal)
{
   GtkWindow *window = GTK_WINDOW(wizard);
   wizard->parent = parent;
   GtkWidget *top = parent != nullptr ? gtk_widget_get_toplevel(parent) : nullptr;
   // For a widget that is not yet inside a window, gtk_widget_get_toplevel gives its topmost
   // ancestor instead, so the result is checked before it is used as one. wizard->parent is kept
   // either way, for the no-permission message.
   if (top != nullptr && GTK_WIDGET_TOPLEVEL(top) && GTK_IS_WINDOW(top)) {
      gtk_window_set_transient_for(window, GTK_WINDOW(top));
      gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
   }
   gtk_window_present(window);
   // With no main loop running, the call runs one itself and returns when the wizard's destruction
   // quits it. The modal argument has no effect then, and the wizard is not used after gtk_main.
   if (gtk_main_level() == 0) {
      g_signal_connect(wizard, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
      gtk_main();
      return;
   }
   gtk_window_set_modal(window, modal);
}

void VMWizard_ShowPage(VMWizard *wizard, VMWizardPage *page)
{
   ASSERT(page != nullptr);
   // Entering a page can destroy the wizard. The reference keeps it readable, and the loop tests
   // WizardGone before it reads wizard->page, which is null by then.
   g_object_ref(wizard);
   // A page that cannot be used sends the wizard to its back page; a ring of such pages is a fault.
   for (int rounds = 0; WizardPresent(wizard, page) && !WizardGone(wizard); rounds++) {
      // rounds starts at 0 for the first page, so the 65th page in a row to refuse ends the loop
      // and is the one left showing.
      if (rounds == 64) {
         Warning("VMWizard_ShowPage: pages keep sending the wizard back\n");
         break;
      }
      page = wizard->page->back;
   }
   g_object_unref(wizard);
}

GtkWidget *VMWizard_OpenAddHardware(GtkWidget *parent, VSlot *alloc, VSlot *free, ZELIVm *node,
                                    const char *dev, VSlot *finished, VSlot *cancelled)
{
   // Made before the window, so that a null page returns before there is a wizard to take down.
   VMWizardPage *first = VMAddHardwarePage_New(alloc, free, node, dev);
   if (first == nullptr) {
      return nullptr;
   }
   GtkWidget *widget = VMWizard_New("Add Hardware Wizard");
   VMWizard *wizard = VM_WIZARD(widget);
   // Connected before the first page is entered, so that a wizard which ends during that step
   // still tells the caller.
   if (finished != nullptr) {
      VSignal_Connect(wizard->finished, finished);
   }
   if (cancelled != nullptr) {
      VSignal_Connect(wizard->cancelled, cancelled);
   }
   VMWizard_SetFirstPage(wizard, first);
   VMWizard_SetParent(wizard, parent, FALSE);
   return widget;
}

namespace {

// Serves as the pages' allocator: the slot has the caller's context bound as its argument, so a
// page that asks for a context gets that same one.
intptr_t GiveContext(intptr_t ctx)
{
   return ctx;
}

// The counterpart of GiveContext: the context stays the caller's, so giving it back frees nothing.
intptr_t ReleaseNothing()
{
   return 0;
}

} // namespace

// Finds the wizard through the widget's top level, so the widget must still be inside the window.
// Outside a wizard, or with a null path, the call does nothing. Both strings are copied.
void VMWizard_NoteMadeFile(GtkWidget *inside, const char *path, const char *madeDir)
{
   GtkWidget *top = inside != nullptr ? gtk_widget_get_toplevel(inside) : nullptr;
   if (top != nullptr && VM_IS_WIZARD(top) && path != nullptr) {
      VMWizard *wizard = VM_WIZARD(top);
      VMWizardMadeFile *made = g_new0(VMWizardMadeFile, 1);
      made->path = g_strdup(path);
      // An empty directory name is stored as null, so that a reader has one test for none.
      made->madeDir = madeDir != nullptr && madeDir[0] != '\0' ? g_strdup(madeDir) : nullptr;
      wizard->madeFiles = g_list_append(wizard->madeFiles, made);
   }
}

// The list, in the order the files were noted, stays the wizard's and is freed when it is
// destroyed. A handler of finished or cancelled can still read it, since WizardEnd emits before it
// destroys.
const GList *VMWizard_GetMadeFiles(VMWizard *wizard)
{
   return wizard->madeFiles;
}

// The two signals handed back belong to the wizard and are freed with it, so they must not be used
// after its destroy. When null is returned, neither pointer is set.
GtkWidget *VMWizard_OpenForSettings(TarnCtx *ctx, ZELIVm *node, const char *dev, GtkWidget *parent,
                                    VSignal **finished, VSignal **cancelled)
{
   VSlot *alloc = VSlot_NewCallback(VSLOT_FN(GiveContext));
   VSlot_Bind(alloc, 1, (intptr_t)ctx);
   VSlot *free = VSlot_NewCallback(VSLOT_FN(ReleaseNothing));
   // These references keep both slots alive through the call below, whether or not a page takes
   // them, and are dropped right after it.
   VSlot_Ref(alloc);
   VSlot_Ref(free);
   GtkWidget *widget = VMWizard_OpenAddHardware(parent, alloc, free, node, dev, nullptr, nullptr);
   // The pages hold their own references.
   VSlot_Unref(alloc);
   VSlot_Unref(free);
   if (widget == nullptr) {
      return nullptr;
   }
   *finished = VM_WIZARD(widget)->finished;
   *cancelled = VM_WIZARD(widget)->cancelled;
   return widget;
}
