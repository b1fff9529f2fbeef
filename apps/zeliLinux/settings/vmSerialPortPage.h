/*
 * The serial port road of the add-hardware wizard.  VMSerialPortPage asks
 * what backs the port: a host port (VMSerialPortDevicePage), an output
 * file (VMSerialPortFilePage) or a named pipe (VMSerialPortPipePage).
 * Each of these last pages has an Advanced page for the I/O mode; all
 * four write the port on Finish from one settings record, into the
 * dialog's copy.  A port that finds no free unit index writes nothing.
 */
#ifndef QARSEN_ZELILINUX_VMSERIALPORTPAGE_H
#define QARSEN_ZELILINUX_VMSERIALPORTPAGE_H

#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;

enum {
   VMSERIAL_DEVICE = 0,
   VMSERIAL_FILE = 1,
   VMSERIAL_PIPE = 2,
};

/* A new serial port as the last pages hand it on. */
typedef struct VMSerialPortSettings {
   int kind;                 /* VMSERIAL_* */
   gboolean startConnected;
   char *name;               /* owned: host port, file path or pipe name */
   int endPoint;             /* pipes: 1 this end is the server, 0 the client */
   int otherEndIsApp;        /* pipes: 1 an application, 0 a virtual machine */
   TarnCtx *ctx;             /* not owned */
   const char *dev;          /* not owned */
   gboolean yieldCpuOnPoll;
} VMSerialPortSettings;

/* Frees the name only. */
void VMSerialPortSettings_Clear(VMSerialPortSettings *settings);
/*
 * Writes the port into dev, stopping at the first refused write: the last
 * Tarn code (>= 0 success, -37 as it is).  *reason (may be NULL) gets the
 * text of a failure: "no free index" or, for a host port without a name,
 * "Please specify the physical serial port" before any write, else Tarn's.
 */
TarnRet VMSerialPortSettings_Save(const VMSerialPortSettings *settings, const char **reason);

typedef struct VMSerialPortPage {
   VMConfigPage page;
   GtkWidget *radios[3];   /* host port, file, pipe */
   int nextChoice;         /* the choice the kept next page was made for */
} VMSerialPortPage;

typedef struct VMSerialPortDevicePage {
   VMConfigPage page;
   GtkWidget *combo;       /* host ports, with an entry */
   struct VMStatusCtl *statusCtl;
} VMSerialPortDevicePage;

typedef struct VMSerialPortFilePage {
   VMConfigPage page;
   GtkWidget *entry;
   struct VMStatusCtl *statusCtl;
} VMSerialPortFilePage;

typedef struct VMSerialPortPipePage {
   VMConfigPage page;
   GtkWidget *entry;
   GtkWidget *endCombo;    /* "This end is the server", "This end is the client" */
   GtkWidget *peerCombo;   /* "The other end is a virtual machine", "... an application" */
   struct VMStatusCtl *statusCtl;
} VMSerialPortPipePage;

typedef struct VMSerialPortAdvancedPage {
   VMConfigPage page;
   VMSerialPortSettings settings;
   GtkWidget *yieldCheck;
} VMSerialPortAdvancedPage;

typedef struct VMSerialPortPageClass {
   VMConfigPageClass parentClass;
} VMSerialPortPageClass;

GtkType VMSerialPortPage_GetType(void);
GtkType VMSerialPortDevicePage_GetType(void);
GtkType VMSerialPortFilePage_GetType(void);
GtkType VMSerialPortPipePage_GetType(void);
GtkType VMSerialPortAdvancedPage_GetType(void);

VMWizardPage *VMSerialPortPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMSerialPortDevicePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMSerialPortFilePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
VMWizardPage *VMSerialPortPipePage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);
/* Keeps a copy of settings. */
VMWizardPage *VMSerialPortAdvancedPage_New(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev,
                                           const VMSerialPortSettings *settings);
void VMSerialPortAdvancedPage_SetSettings(VMSerialPortAdvancedPage *page, const VMSerialPortSettings *settings);

/*
 * For the three last pages: their Advanced page, made on the first call
 * and kept in page's next field (released with page), given settings
 * (taken over) on every call; and their Finish with settings (taken over).
 */
VMWizardPage *VMSerialPort_Advanced(VMConfigPage *page, VMSerialPortSettings *settings);
gboolean VMSerialPort_Finish(VMConfigPage *page, VMSerialPortSettings *settings);

G_END_DECLS

#endif
