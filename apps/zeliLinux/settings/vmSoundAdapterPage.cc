/*
 * Builds a wizard page for a new sound device and, on finish, writes the choices below the
 * device's entry through the page's context. The constructor fills the page and reads the VM's
 * hardware version; the finish handler relies on the widgets and version left there. Its writes
 * form a chain that stops at the first failure, after which the entry is withdrawn and the reason
 * is shown.
 */
#include "zeliLinux/settings/vmSoundAdapterPage.h"

#include <string.h>

#include "zeliLinux/settings/vmDevCombo.h"
#include "zeliLinux/settings/vmLastPage.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

// Compared with the combo's text at finish, so it must match that list entry exactly for
// autodetect to be set.
const char SapAutoDetect[] = "Auto detect";

gboolean SapOnFinish(VMWizardPage *wp)
{
   VMSoundAdapterPage *self = VM_SOUND_ADAPTER_PAGE(wp);
   VMConfigPage *page = &self->page;
   gboolean atPowerOn = VMStatusCtl_GetConnectAtPowerOn(self->statusCtl);
   const char *name = VMDevCombo_GetText(self->combo);
   const char *emulation = self->hwVersion > 2 ? "es1371" : "sb16";
   // An empty name sets reason while ret stays TARN_S_OK, so every write below tests both; nothing
   // is written in that case.
   const char *reason = name[0] == '\0' ? "Please specify the sound adapter" : nullptr;
   TarnRet ret = TARN_S_OK;
   if (reason == nullptr) {
      ret = ZELITarn_DevSetStartConnected(page->ctx, page->dev, atPowerOn);
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_DevSetClass(page->ctx, page->dev, "audio");
   }
   if (ret >= 0 && reason == nullptr) {
      ret = ZELITarn_SetF(page->ctx, emulation, "%sclass/audio/emulation/", page->dev);
   }
   if (ret >= 0 && reason == nullptr) {
      // The settings sit below the emulation's own name: with version 3 this is
      // class/audio/emulation/es1371/autodetect/, with version 2
      // class/audio/emulation/sb16/autodetect/.
      ret = ZELITarn_SetBoolF(page->ctx, strcmp(name, SapAutoDetect) == 0, "%sclass/audio/emulation/%s/autodetect/",
                              page->dev, emulation);
   }
   if (ret >= 0 && reason == nullptr) {
      // Written in both cases; with autodetect on, hostdev holds the text "Auto detect" itself.
      ret = ZELITarn_SetF(page->ctx, name, "%sclass/audio/emulation/%s/hostdev/", page->dev, emulation);
   }
   if (ret >= 0 && reason == nullptr) {
      return TRUE;
   }
   // Reached after any failure, possibly with some of the values already written. FALSE reports to
   // the caller that the finish did not succeed.
   VMLastPage_Withdraw(page);
   VMLastPage_Fail(page, ret, "Unable to add sound adapter: %s.", reason);
   return FALSE;
}

void SapClassInit(gpointer klass)
{
   VMLastPage_ClassInit(static_cast<VMWizardPageClass *>(klass), SapOnFinish);
}

void SapInit(GTypeInstance *instance, gpointer)
{
   VMSoundAdapterPage *self = reinterpret_cast<VMSoundAdapterPage *>(instance);
   self->combo = nullptr;
   self->statusCtl = nullptr;
   self->hwVersion = 3;
}

void SapConstruct(VMSoundAdapterPage *self)
{
   VMConfigPage *page = &self->page;
   GtkWidget *frame = VMConfigFrame_New("Connection", 10);
   self->combo = VMDevCombo_AddToFrame(frame, "Select a physical sound adapter:", page->ctx, "audio",
                                       "VMSoundAdapterPageConstruct", "audio");
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(self), frame, FALSE, FALSE, 0);

   zelitarn::Clone clone(page->ctx);
   // A failed clone counts as an unreadable version: -1 skips the block below and leaves the 3
   // from SapInit, hence "es1371".
   int version = clone.ret >= 0 ? ZELITarn_VMGetHwVersion(clone.ctx, page->node->path) : -1;
   // An unreadable version (warned) keeps the current adapter.
   if (version >= 0) {
      self->hwVersion = version;
      if (version <= 2) {
         // The combo is only greyed out; SapOnFinish still reads its text and needs it non-empty.
         gtk_widget_set_sensitive(self->combo, FALSE);
      }
   }
   self->statusCtl = VMLastPage_AddStatus(page);
}

} // namespace

GtkType VMSoundAdapterPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMSoundAdapterPage"), sizeof(VMSoundAdapterPage),
                          sizeof(VMSoundAdapterPageClass), SapClassInit, SapInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigPage_GetType(), &info);
   }
   return type;
}

VMWizardPage *VMSoundAdapterPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev)
{
   GtkWidget *w = VMLastPage_New(VMSoundAdapterPage_GetType(), "Sound", "What kind of sound support would you like?",
                                 alloc, free, node, dev);
   // Must follow VMLastPage_New, because SapConstruct already uses the page's context and node.
   SapConstruct(VM_SOUND_ADAPTER_PAGE(w));
   return VM_WIZARD_PAGE(w);
}
