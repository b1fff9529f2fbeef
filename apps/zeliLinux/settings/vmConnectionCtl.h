/*
 * VMConnectionCtl: the "Connection" frame of the CD-ROM, floppy, serial
 * and parallel port pages.  It offers a physical device of a host (the
 * host's list of the style's class, editable), an image or output file,
 * and for serial ports a named pipe; CD-ROM drives may also sit on the
 * console's own machine (the Client location).  The control only holds
 * values: the owning page loads it (mode first, then the path) and writes
 * the Tarn keys itself.  It reads Tarn only for the host's device lists,
 * host facts and the VM's power state, on its own clone of the page's
 * context.
 *
 * While the VM is powered on no device may be switched to "Auto detect",
 * unless it was loaded so.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONNECTIONCTL_H
#define QARSEN_ZELILINUX_VMCONNECTIONCTL_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

enum {
   VMCONNECTION_CDROM = 0,
   VMCONNECTION_FLOPPY = 1,
   VMCONNECTION_SERIAL = 2,
   VMCONNECTION_PARALLEL = 3,
};

typedef struct VMConnectionCtl {
   VMConfigFrame frame;
   int style;
   GtkWidget *physicalRadio;
   GtkWidget *fileRadio;
   GtkWidget *pipeRadio;        /* serial only */
   GtkWidget *deviceCombo;      /* text combo box with entry */
   GtkWidget *fileEntry;
   GtkWidget *pipeEntry;        /* serial only */
   GtkWidget *pipeEndCombo;     /* serial only */
   GtkWidget *pipePeerCombo;    /* serial only */
   GtkWidget *hostRadio;        /* CD-ROM only, as the client parts */
   GtkWidget *hostImageMono, *hostImageColour;
   GtkWidget *clientRadio;
   GtkWidget *clientImageMono, *clientImageColour;
   GtkWidget *deviceCheck;      /* none for serial ports */
   VSignal *createSignal;       /* (path) */
   VSignal *locationSignal;     /* () */
   char *defaultDir;
   TarnCtx *ctx;                /* own clone; NULL when cloning failed */
   char *currentHostPath;
   gboolean suppressClientWarning;
   ZELIVm *vm;                  /* not owned; NULL: no auto-detect rule */
   char *lastDevice;
   char *loadedDevice;
   gulong deviceHandler;
} VMConnectionCtl;

typedef struct VMConnectionCtlClass {
   VMConfigFrameClass parentClass;
} VMConnectionCtlClass;

#define VM_CONNECTION_CTL(obj) GTK_CHECK_CAST((obj), VMConnectionCtl_GetType(), VMConnectionCtl)
#define VM_IS_CONNECTION_CTL(obj) GTK_CHECK_TYPE((obj), VMConnectionCtl_GetType())

GtkType VMConnectionCtl_GetType(void);
GtkWidget *VMConnectionCtl_New(TarnCtx *ctx, ZELIVm *vm, int style);

/* 0 physical device, 1 file, 2 named pipe; other values change nothing. */
int VMConnectionCtl_GetMode(VMConnectionCtl *ctl);
void VMConnectionCtl_SetMode(VMConnectionCtl *ctl, int mode);
/* The field of the mode that is on (at the time of the call, for Set). */
const char *VMConnectionCtl_GetPath(VMConnectionCtl *ctl);
void VMConnectionCtl_SetPath(VMConnectionCtl *ctl, const char *text);
const char *VMConnectionCtl_GetDevice(VMConnectionCtl *ctl);
/* The first non-NULL text is the loaded device; NULL empties the entry. */
void VMConnectionCtl_SetDevice(VMConnectionCtl *ctl, const char *text);
void VMConnectionCtl_SetFile(VMConnectionCtl *ctl, const char *text);
/* 1 "This end is the server", 0 the client. */
int VMConnectionCtl_GetPipeEnd(VMConnectionCtl *ctl);
void VMConnectionCtl_SetPipeEnd(VMConnectionCtl *ctl, int end);
/* 0 "The other end is a virtual machine", 1 an application. */
int VMConnectionCtl_GetPipePeer(VMConnectionCtl *ctl);
void VMConnectionCtl_SetPipePeer(VMConnectionCtl *ctl, int peer);
/* "Legacy emulation", "Read Only" or "Bidirectional mode"; FALSE for serial ports. */
gboolean VMConnectionCtl_GetDeviceCheck(VMConnectionCtl *ctl);
void VMConnectionCtl_SetDeviceCheck(VMConnectionCtl *ctl, gboolean on);
/* TRUE only for a CD-ROM's physical drive on the Client location. */
gboolean VMConnectionCtl_GetLocationClient(VMConnectionCtl *ctl);
/* CD-ROM only; suppressWarning (kept when client) swallows the next client warning. */
void VMConnectionCtl_SetLocationClient(VMConnectionCtl *ctl, gboolean client, gboolean suppressWarning);
VSignal *VMConnectionCtl_GetCreateSignal(VMConnectionCtl *ctl);
VSignal *VMConnectionCtl_GetLocationSignal(VMConnectionCtl *ctl);
/* Where the file choosers start for a path that is empty or not absolute. */
void VMConnectionCtl_SetDefaultDir(VMConnectionCtl *ctl, const char *dir);

G_END_DECLS

#endif
