/*
 * The host's util commands as the pages issue them, and the preference
 * request that saves the main window's placement.
 *
 * A util command is a new element N of the local array
 * "<host>util/<area>/cmd/##": the console writes "op" and op/<op>/in/ in
 * one transaction, the host's services (the local machine's, or a
 * server's) answer with "status/" and op/<op>/out/.
 *
 * Asynchronous routines (FileList, CreateBlankFloppyImage, GetDiskInfo)
 * return once the command is committed and report through the caller's
 * slots, bound to a status handler that the process-wide command watcher
 * calls for every status change; the watcher removes the node once it has
 * ended.  Only FileList references the caller's slots (until its handler
 * has seen the end); for the others the caller keeps them valid until the
 * command ends.  A failure text handed to a slot lives only during the
 * call; lists and disk records handed to a slot are the receiver's.
 *
 * Synchronous routines write the command, then wait, running the GTK main
 * loop, until its status is no longer empty; the node is removed whatever
 * the outcome.  Input, timers and other handlers therefore run during the
 * wait.  They take the first status as the answer and compare it with
 * "done" exactly.
 *
 * Results are Tarn codes (0 success, 1 false, negative errors) unless
 * said otherwise.  Strings handed out are the caller's to g_free.  GTK
 * main thread only.
 */
#ifndef QARSEN_ZELILINUX_ZELIGTKTARN_H
#define QARSEN_ZELILINUX_ZELIGTKTARN_H

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmListCtl.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliMsg.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

/* One partition of a host device; start and size in the host's units. */
typedef struct ZELIPartition {
   gboolean accessible;
   int64_t start;
   int64_t size;
   char *type;
} ZELIPartition;

typedef struct ZELIDiskFileInfo {
   gboolean flat;         /* space allocated in advance */
   gboolean monolithic;   /* one file */
   int64_t freeSpace;     /* bytes free on the host file system */
   int64_t spaceUsed;     /* bytes the disk's files take */
} ZELIDiskFileInfo;

typedef struct ZELIDiskDeviceInfo {
   char *hostDev;
   gboolean wholeDisk;
   GList *partitions;     /* of ZELIPartition; empty for a whole disk */
} ZELIDiskDeviceInfo;

/* A disk as getDiskInfo describes it; free with ZELIGtkTarn_FreeDiskInfo. */
typedef struct ZELIDiskInfo {
   int64_t capacity;      /* bytes */
   char *ctlrType;        /* "ide", "scsi" or "other" */
   char *hostIf;          /* "file" or "device" */
   ZELIDiskFileInfo *file;       /* hostIf "file", else NULL */
   ZELIDiskDeviceInfo *device;   /* hostIf "device", else NULL */
   gboolean legacy;       /* reported legacy, or hardware version 3 or lower */
} ZELIDiskInfo;

/* Creates the process-wide command watcher from ctx on the first call. */
void ZELIGtkTarn_InitCmdWatcher(TarnCtx *ctx);
/*
 * Frees the command watcher (its context holds the database): at the end,
 * before the database goes.  Commands still running report nothing more.
 */
void ZELIGtkTarn_ExitCmdWatcher(void);

/*
 * Lists dir on the host at hostPrefix, with filter ("*" any run of
 * characters, matched anywhere in the name; NULL or "" lists everything).
 * dirsSlot and filesSlot (each may be NULL) receive GLists of new names in
 * strcmp order ("." and ".." included), failSlot (required) the text of a
 * failure.  The code of issuing the command; no slot is called when it
 * fails.
 */
TarnRet ZELIGtkTarn_FileList(TarnCtx *ctx, const char *hostPrefix, const char *dir, const char *filter,
                             VSlot *dirsSlot, VSlot *filesSlot, VSlot *failSlot);

/*
 * The synchronous commands below (listings, folder checks, disk names,
 * physical disks and their partitions, deletions) wait for the current
 * host at most the setting "ui.hostCommandTimeout", in seconds (default
 * 30): a host that does not answer by then fails them with TARN_E_TIMEOUT,
 * told as ZELIGtkTarn_NoAnswerText says it.  In milliseconds.
 */
int32_t ZELIGtkTarn_GetCommandTimeout(void);
/* Milliseconds that win over the setting (tests); 0 gives the setting back. */
void ZELIGtkTarn_SetCommandTimeout(int32_t ms);
/* "The server ... did not answer within N seconds", naming the current host; g_free it. */
char *ZELIGtkTarn_NoAnswerText(TarnCtx *ctx);
/* A failure's text: the host's silence (TARN_E_TIMEOUT) as above, else the Tarn error's; g_free it. */
char *ZELIGtkTarn_ErrorText(TarnCtx *ctx, TarnRet ret);

/* On the current host: dir, listed with name as filter, has an entry named name ("." tests that dir exists). */
gboolean ZELIGtkTarn_DirContains(TarnCtx *ctx, const char *dir, const char *name);
/* The same, with how the listing went: 0, or negative (TARN_E_TIMEOUT: no answer) with *found FALSE. */
TarnRet ZELIGtkTarn_CheckDirContains(TarnCtx *ctx, const char *dir, const char *name, gboolean *found);
/* 0 when the current host lists dir, 1 when it cannot, negative on a Tarn failure. */
TarnRet ZELIGtkTarn_CheckDir(TarnCtx *ctx, const char *dir);
/*
 * On the current host: the absolute path names a folder.  The console's
 * own machine is looked at directly; on another host the parent is
 * listed, so a path that does not exist (a file still to be made) costs
 * no failed command, and one whose parent cannot be listed is no folder.
 */
gboolean ZELIGtkTarn_IsFolder(TarnCtx *ctx, const char *path);
/* The same, with how the check went: 0, or negative (TARN_E_TIMEOUT: no answer) with *folder FALSE. */
TarnRet ZELIGtkTarn_CheckFolder(TarnCtx *ctx, const char *path, gboolean *folder);
/* The files the folder refusal stands up for; its text names the one wanted. */
typedef enum {
   ZELIGTKTARN_FILE_ISO,
   ZELIGTKTARN_FILE_FLOPPY,
   ZELIGTKTARN_FILE_SERIAL_OUTPUT,
   ZELIGTKTARN_FILE_PARALLEL_OUTPUT,
   ZELIGTKTARN_FILE_VM_CONFIG,
} ZELIGtkTarnFileWanted;
/* What the folder refusal says of path: it is a folder, and what to choose instead. */
gchar *ZELIGtkTarn_FolderRefusalText(const char *path, ZELIGtkTarnFileWanted wanted);
/*
 * TRUE, after an error box over parent saying so, when path names a
 * folder on the current host where a file is wanted, or when the host did
 * not answer the check (ZELIGtkTarn_NoAnswerText).  A relative path is taken in the folder of the
 * VM whose device entry dev is (ZELIGtkTarn_DevGetVMDir), as the VM
 * takes it; with a NULL dev, or none found, it is not a folder.
 */
gboolean ZELIGtkTarn_RefuseFolder(TarnCtx *ctx, const char *dev, const char *path, GtkWidget *parent,
                                  ZELIGtkTarnFileWanted wanted);
/*
 * Whether to go on with a CD-ROM on the image at path (taken as
 * ZELIGtkTarn_RefuseFolder takes it): TRUE when the current host has
 * something there or cannot tell; where it has nothing, a question over
 * parent says so and asks (OK goes on: an image may be made later; Cancel
 * lets the user correct a typo).
 */
gboolean ZELIGtkTarn_ConfirmMissingImage(TarnCtx *ctx, const char *dev, const char *path, GtkWidget *parent);
/*
 * The nearest existing directory at or above path: 0 with it in *out,
 * 1 with "" when none exists up to the root, negative (no string) on a
 * Tarn failure.
 */
TarnRet ZELIGtkTarn_FindExistingParent(TarnCtx *ctx, const char *path, char **out);
/*
 * Whether dir suits a new VM's files: 0 usable (no message), 1 it holds
 * configuration or disk files, -1 or a negative Tarn code otherwise; *msg
 * gets the message of every case but 0.
 */
TarnRet ZELIGtkTarn_CheckVMDir(TarnCtx *ctx, const char *dir, char **msg);
/*
 * A free name for a new disk beside the configuration file cfgPath: base.rydk,
 * else base-0.rydk ... base-997.rydk; *out NULL when all are taken or on a
 * Tarn failure.
 */
TarnRet ZELIGtkTarn_CreateDiskName(TarnCtx *ctx, const char *cfgPath, char **out);

/*
 * Creates the descriptor file of a disk on a host device (accessType
 * "wholeDisk" or "partition", partitions a GList of ZELIPartition, may be
 * empty) and waits for the answer: TRUE when done, else FALSE with the
 * text in errBuf.  Works on ctx itself, which must have no transaction
 * open.
 */
gboolean ZELIGtkTarn_CreatePhysicalDisk(TarnCtx *ctx, const char *file, const char *ctlrType,
                                        const char *scsiAdapterType, const char *hostDev,
                                        const char *accessType, int hwVersion, GList *partitions,
                                        char *errBuf, size_t errSize);
/*
 * Deletes the disk at file (its descriptor and the extents there; one whose
 * descriptor is gone already counts as deleted), with the folders from madeDir down to it that this
 * leaves empty (madeDir NULL: none), and waits: TRUE when done, else FALSE
 * with the text in errBuf.  Works on ctx itself, which must have no
 * transaction open.
 */
gboolean ZELIGtkTarn_DeleteDisk(TarnCtx *ctx, const char *file, const char *madeDir, char *errBuf,
                                size_t errSize);
/* A blank floppy image at file; slots: done (), progress (percent), failure (text). */
TarnRet ZELIGtkTarn_CreateBlankFloppyImage(TarnCtx *ctx, const char *file, VSlot *doneSlot, VSlot *progressSlot,
                                           VSlot *failSlot);
/* Describes the disk file (vmPath is not sent); slots: done (ZELIDiskInfo *), failure (text). */
TarnRet ZELIGtkTarn_GetDiskInfo(TarnCtx *ctx, const char *file, const char *vmPath, VSlot *doneSlot,
                                VSlot *failSlot);
void ZELIGtkTarn_FreeDiskInfo(ZELIDiskInfo *info, gboolean freeRecord);
/* Frees each element and its type, not the list cells. */
void ZELIGtkTarn_FreePartitions(GList *partitions);
/*
 * Appends the partitions of hostDev to *partitions and waits: TRUE on
 * success, else FALSE with the text in errBuf (the elements read before a
 * failure stay).  Works on ctx itself, which must have no transaction open.
 */
gboolean ZELIGtkTarn_GetDiskPartitions(TarnCtx *ctx, const char *hostDev, GList **partitions, char *errBuf,
                                       size_t errSize);

/* The status handlers, called by the watcher's signals with the record, then the bound slots. */
intptr_t ZELIGtkTarnOnCmdMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot);
intptr_t ZELIGtkTarnOnFileListMsg(ZELIMsg *msg, VSlot *dirsSlot, VSlot *filesSlot, VSlot *failSlot);
intptr_t ZELIGtkTarnOnGetDiskInfoMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot);
/* For commands with op/<op>/in/cfgPath/: done (cfgPath), progress (percent), failure (cfgPath, text, code). */
intptr_t ZELIGtkTarnOnRegisterVMMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot);

/*
 * Saves the main window's placement through one preference request
 * ("/user/prefState/req/#/"): left, right = left + width, top,
 * bottom = top + height; waits (running the main loop) until the request
 * has a status, at most the command bound and never more than 10 s (it
 * runs as the console ends).  TRUE when it is "done"; FALSE, logged, at
 * the bound.  Works on ctx itself, whose wait callback it sets to the
 * main-loop wait.
 */
gboolean ZELIGtkTarn_SavePlacement(TarnCtx *ctx, int left, int top, int width, int height);
/* The shell's name for it. */
gboolean ZELIGtkTarn_SetWindowPlacement(TarnCtx *ctx, int x, int y, int width, int height);

/*
 * Device pages.  LoadDevList empties list and adds one page per present
 * entry of "<val>dev/#/" in ascending "ix/" order (an entry goes before
 * the first whose ix is not smaller, so equal ix come in reverse key
 * order); 1 at the walk's end, negative when the walk could not be read
 * (nothing loaded then).  LoadDevice picks the page type by the entry's
 * class (and an IDE or SCSI entry's subclass and backing), creates it
 * through the page registry with ctx, vm and dev, attaches its help topic
 * and adds it to list: 0 with *page NULL for an entry that gets none.
 * Neither writes to the tree.
 */
TarnRet ZELIGtkTarn_LoadDevList(TarnCtx *ctx, ZELIVm *vm, const char *val, VMListCtl *list);
TarnRet ZELIGtkTarn_LoadDevice(TarnCtx *ctx, ZELIVm *vm, const char *dev, VMListCtl *list, VMListOpt **page);

/*
 * Free bytes in dir on the host (the nearest existing directory at or
 * above it), asked by "ls" without entries and waited for in the main
 * loop; -1 when the host did not report "done".
 */
TarnRet ZELIGtkTarn_HostGetFreeSpace(TarnCtx *ctx, const char *hostPrefix, const char *dir, int64_t *bytes);
TarnRet ZELIGtkTarn_AppGetFreeSpace(TarnCtx *ctx, const char *dir, int64_t *bytes);
/*
 * A virtual disk file on the current host; slots: done (), progress
 * (percent), failure (text), kept valid by the caller until the command
 * ends.  With allocateNow the free space is asked first: less than size
 * gives -1 and *msg without any command, and so does a host that does not
 * answer (TARN_E_TIMEOUT).  *msg (the caller's to g_free) on every failure.
 */
TarnRet ZELIGtkTarn_CreateDisk(TarnCtx *ctx, const char *file, const char *ctlrType, const char *scsiAdapterType,
                               int64_t size, gboolean allocateNow, gboolean singleFile, int unused,
                               VSlot *doneSlot, VSlot *progressSlot, VSlot *failSlot, char **msg);

/* The private flag of a VM's configuration file; slots: done (gboolean), failure (text). */
TarnRet ZELIGtkTarn_GetVmAccess(TarnCtx *ctx, const char *hostPrefix, const char *cfgPath, VSlot *doneSlot,
                                VSlot *failSlot);
intptr_t ZELIGtkTarnOnGetVmAccessMsg(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot);
/* Slots: done (), failure (text). */
TarnRet ZELIGtkTarn_SetVmAccess(TarnCtx *ctx, const char *hostPrefix, const char *cfgPath, gboolean isPrivate,
                                VSlot *doneSlot, VSlot *failSlot);

/* Run-as account of a VM. */
enum {
   ZELI_ACCOUNT_INTERACTIVE = 0,
   ZELI_ACCOUNT_SYSTEM = 1,   /* user name "SYSTEM", empty password */
   ZELI_ACCOUNT_USER = 2,
};
/*
 * The password goes into the command's input only, never into a message
 * or the log; the command's node is removed at every end, canceled too.
 */
TarnRet ZELIGtkTarn_SetVmAccount(TarnCtx *ctx, const char *vmPath, int type, const char *user,
                                 const char *password, VSlot *doneSlot, VSlot *failSlot);
/* From "<vm>user/username/": none 0, "SYSTEM" exactly 1, any other (empty too) 2; *user new or NULL. */
TarnRet ZELIGtkTarn_GetVmAccount(TarnCtx *ctx, const char *vmPath, int *type, char **user);

/* The largest memory a VM may have, MB; slots: done (size), failure (text). */
TarnRet ZELITarn_GetVmMaxMb(TarnCtx *ctx, const char *hostPrefix, VSlot *doneSlot, VSlot *failSlot);
intptr_t ZELIGtkTarnOnGetVmMaxMb(ZELIMsg *msg, VSlot *doneSlot, VSlot *failSlot);
/* Needs the wait callback of ctx; FALSE on any failure. */
gboolean ZELITarn_AppGetRawSupport(TarnCtx *ctx, const char *device);
/* The same in *raw; TARN_E_TIMEOUT when the host did not answer, else 0. */
TarnRet ZELITarn_AppCheckRawSupport(TarnCtx *ctx, const char *device, gboolean *raw);

/*
 * The file chooser for a path on the current host: GTK's own for the
 * local machine (or without ctx), the remote file browser otherwise,
 * titled "<title> - <host name>" and opened at the nearest existing
 * directory of initial.  answer gets the chosen path (UTF-8, valid during
 * the call).  With destroyOnAnswer the window goes after an answer, else
 * it is only hidden.  Modal and transient for parent's window.  *window
 * (may be NULL) gets it, NULL on a failure.
 */
TarnRet ZELIGtkTarn_Browse(TarnCtx *ctx, const char *title, const char *initial, gboolean destroyOnAnswer,
                           GtkFileChooserAction action, VSlot *answer, GtkWidget *parent, GtkWidget **window);
void ZELIGtkTarnOnBrowseResponse(GtkWidget *chooser, gint response, VSlot *answer);
/*
 * The current host is a server whose connection was lost or given up on
 * (its lastError/ set, or its trees unmounted); FALSE for the local host.
 */
gboolean ZELIGtkTarn_IsCurrentHostLost(TarnCtx *ctx);
/*
 * "Unable to browse: ..." over parent for ZELIGtkTarn_Browse's failure ret
 * (ZELIGtkTarn_ErrorText's words); nothing for -48 or a lost current host,
 * whose loss has its own message.
 */
void ZELIGtkTarn_BrowseFailed(TarnCtx *ctx, GtkWidget *parent, TarnRet ret);
/*
 * The remote file browser as ZELIGtkTarn_Browse opens it: a new hidden
 * window for the current host of ctx titled title, showing dir (none when
 * ""), with the signal that hands a chosen path and its OK and Cancel
 * buttons; NULL when it cannot be made.  RmtFileDlg_NewBrowser; tests put
 * theirs.
 */
typedef GtkWidget *(*ZELIRemoteBrowserNewFn)(TarnCtx *ctx, const char *title, const char *dir,
                                             GtkFileChooserAction action, VSignal **chosen, GtkWidget **ok,
                                             GtkWidget **cancel);
extern ZELIRemoteBrowserNewFn ZELIGtkTarn_NewRemoteBrowser;

/*
 * Host devices and the guest table, plain reads of a host's subtree.
 *
 * Classes: "cdrom", "floppy", "audio", "serial", "parallel" (these begin
 * with "Auto detect"), "kobla" (present virtual networks), "networkName",
 * "mouse" (four fixed names, the host is not asked), "disk", "generic"
 * (SCSI passthrough devices); any other class is matched against the
 * host device's class.  Names (at most 255 characters) are appended to
 * *devices as new strings; on a failed read the walk stops with the
 * warning and the names found so far stay.  0 or 1 at a normal end,
 * negative on a failure.
 */
TarnRet ZELIGtkTarn_GetHostDevices(TarnCtx *ctx, const char *hostPrefix, const char *cls, GList **devices);
TarnRet ZELIGtkTarn_AppGetDevices(TarnCtx *ctx, const char *cls, GList **devices);

/* One row of a host's guest table; the row owns its strings. */
typedef struct ZELIGuestOSInfo {
   char *key;             /* as stored in a VM's configuration */
   char *name;            /* shown to the user */
   char *family;          /* "windows", "linux", "netware", "other" or the host's own */
   gboolean supported;
   gboolean defaultScsiDisk;
   gboolean defaultLsiAdapter;
   gboolean defaultUsb;
   int64_t defaultDiskSize;
   int32_t defaultColorDepth;
   int32_t minMb, maxMb, defaultMb, minHostMb;
   gboolean memoryWarning;
} ZELIGuestOSInfo;

/*
 * The guest table of the VM's host (vmPath NULL: the current host): the
 * row names in table order, *keyTable key -> ZELIGuestOSInfo and
 * *nameTable name -> key, pointing into the rows.  A row without a family
 * gets one from its key.  A failed read ends the table at the rows read
 * before it; no host table gives empty ones.  Free all three with
 * ZELIGtkTarn_FreeGuestOSInfo.
 */
GList *ZELIGtkTarn_GetGuestOSInfo(TarnCtx *ctx, const char *vmPath, GHashTable **keyTable, GHashTable **nameTable);
void ZELIGtkTarn_FreeGuestOSInfo(GList *names, GHashTable *keyTable, GHashTable *nameTable);

/*
 * Disk entries.  val is the prefix above dev/#/ (a VM's configuration
 * values or a createVMCfg command's cfgVal/).
 *
 * GetFreeNodes appends to *nodes a new ZELIDevNode (ctlr, unit, bus) for
 * each node of the bus within the current host's limits that no present
 * device occupies, by controller then unit; FALSE on a Tarn failure.
 */
gboolean ZELIGtkTarn_GetFreeNodes(TarnCtx *ctx, const char *val, int bus, GList **nodes);
/*
 * The directory (ending in the host's delimiter) of the VM whose entry
 * dev is: of its configuration file below "/vm/", of the command's input
 * file below a createVMCfg command.  -16 for a path that is neither.
 */
TarnRet ZELIGtkTarn_DevGetVMDir(TarnCtx *ctx, const char *dev, char **dir);
/*
 * Writes a hard disk into dev through ctx (joining its transaction):
 * present, node, file (relative to the VM's directory when relative and
 * it lies there), write-through, host interface and, for "file", flat.
 * The first failing write's code.
 */
TarnRet ZELIGtkTarn_SaveDisk(TarnCtx *ctx, const char *dev, const ZELIDevNode *node, const char *file,
                             gboolean writethru, const char *hostif, gboolean flat, gboolean relative);

G_END_DECLS

#endif
