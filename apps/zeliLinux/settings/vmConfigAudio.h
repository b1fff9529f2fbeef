/*
 * VMConfigAudio: the hardware page of the VM's sound adapter (class "audio"):
 * the host sound device behind it, or "Auto detect".  The emulation is
 * kept: a legacy "sb16" adapter stays one on a host without the legacy
 * interface, and so does any adapter of a VM of hardware version 2 or
 * lower, which takes no other; every other adapter is saved as
 * "es1371".  A legacy adapter shows how to upgrade it; a console not on
 * the VM's host warns that sound does not reach it.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGAUDIO_H
#define QARSEN_ZELILINUX_VMCONFIGAUDIO_H

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vmNodeCtl.h"

G_BEGIN_DECLS

typedef struct VMConfigAudio {
   VMConfigApplet base;
   VMStatusCtl *statusCtl;
   GtkWidget *connectionFrame;
   GtkWidget *remoteWarning;
   GtkWidget *legacyNote;
   GtkWidget *deviceCombo;   /* GtkCombo, editable */
   gboolean legacyDevice;    /* a loaded "sb16" adapter on a host without the legacy interface */
   int hwVersion;            /* the VM's, read at load; 3 until then */
} VMConfigAudio;

typedef struct VMConfigAudioClass {
   VMConfigAppletClass parentClass;
} VMConfigAudioClass;

GtkType VMConfigAudio_GetType(void);
#define VM_CONFIG_AUDIO(obj) GTK_CHECK_CAST((obj), VMConfigAudio_GetType(), VMConfigAudio)

GtkWidget *VMConfigAudio_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

G_END_DECLS

#endif
