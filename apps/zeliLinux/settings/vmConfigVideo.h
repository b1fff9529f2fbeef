/*
 * VMConfigVideo: the hardware page of a VM's display adapter (the entry
 * whose class is "video"): the colour depth of the virtual display, one of
 * three, written to the entry's depth and bits per pixel alike.  A stored
 * depth that is none of the three shows as the first choice and is kept
 * unless the user picks one from the list.
 * The display adapter cannot be removed.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGVIDEO_H
#define QARSEN_ZELILINUX_VMCONFIGVIDEO_H

#include "zeliLinux/settings/vmListOpt.h"

typedef struct VMConfigVideo {
   VMConfigApplet base;
   GtkWidget *colorCombo;   /* GtkCombo, entry not editable */
   int keptDepth;           /* an unknown stored depth, 0 once a choice is picked */
   gboolean loading;
} VMConfigVideo;

typedef struct VMConfigVideoClass {
   VMConfigAppletClass parentClass;
} VMConfigVideoClass;

GtkType VMConfigVideo_GetType(void);
#define VM_CONFIG_VIDEO(obj) GTK_CHECK_CAST((obj), VMConfigVideo_GetType(), VMConfigVideo)

GtkWidget *VMConfigVideo_New(TarnCtx *ctx, ZELIVm *vm, const char *dev);

#endif
