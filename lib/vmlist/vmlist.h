/*
 * VM list files: a per-user dictionary file naming VM configuration files,
 * each with up to ten named text properties.  Console processes of one user
 * share the files: reads hold a read lock, and an edit holds the write lock
 * from VmList_BeginEdit to VmList_EndEdit, which rewrites the whole file.
 *
 * Up to four list files are open at once, each in a slot (0 to 3).  A NULL
 * path stands for the favourites file.
 */
#ifndef QARSEN_VMLIST_VMLIST_H
#define QARSEN_VMLIST_VMLIST_H

#include "misc/basicTypes.h"

#define VMLIST_MAX_SLOTS 4
#define VMLIST_MAX_PROPERTIES 10

#define VMLIST_FAVORITES_FILE "~/.qarsen/favorites.ryls"
#define VMLIST_LEGACY_FILE "~/.qarsen/vmlist"

typedef struct VmListProperty {
   char *name;
   char *value;
} VmListProperty;

/*
 * One entry.  Arrays of entries end with an element whose path is NULL and
 * whose numProps is -1.
 */
typedef struct VmListEntry {
   int index;                  /* number in the file; -1 for entries made in memory */
   char *path;                 /* the configuration file as stored */
   char *canonical;            /* filled by the reads that return entries, else NULL */
   int numProps;
   VmListProperty *props;      /* room for VMLIST_MAX_PROPERTIES */
} VmListEntry;

typedef struct VmList VmList;

Bool VmList_Init(void);
Bool VmList_FileIsUsable(const char *path);
Bool VmList_CreateFile(const char *path);
int VmList_OpenSlot(const char *path, Bool create);
/*
 * A slot for a list file that exists and can be read, writable or not, -1
 * when there is none: its reads work, and its edits fail (at once, without
 * waiting for a lock) while the file cannot be written.
 */
int VmList_OpenSlotForReading(const char *path);
void VmList_CloseSlot(int slot);
/* The slot's file, NULL for a slot not open. */
const char *VmList_SlotPath(int slot);

VmList *VmList_BeginEdit(int slot);
Bool VmList_AddEntry(VmList *list, const char *path, const VmListProperty *props, int count);
Bool VmList_AddPath(VmList *list, const char *path);
/* TRUE when the edit holds an entry stored under exactly this path (no link resolved). */
Bool VmList_HasEntry(VmList *list, const char *path);
Bool VmList_RemoveEntry(VmList *list, const char *path);
Bool VmList_RemoveAll(VmList *list);
void VmList_EndEdit(VmList *list);
/* Releases the write lock and frees the edit, leaving the file as it was. */
void VmList_AbortEdit(VmList *list);

Bool VmList_Contains(int slot, const char *path);
VmListEntry *VmList_GetEntry(int slot, const char *path);
int VmList_GetAll(int slot, VmListEntry **entries);
/*
 * VmList_GetAll without the canonical paths (canonical stays NULL): each
 * costs a lookup of every directory of the path, a thousand favourites as
 * many thousand system calls, for readers that only keep the paths stored.
 */
int VmList_GetAllStored(int slot, VmListEntry **entries);
/*
 * VmList_GetAllStored's entries handed to fn one by one, in file order,
 * without a copy: an entry and its strings belong to the read and last
 * only for the call.  Returns their number (0 when the file cannot be read).
 */
typedef void (*VmListEntryFn)(const VmListEntry *entry, void *data);
int VmList_ForEachStored(int slot, VmListEntryFn fn, void *data);
void VmList_FreeEntries(VmListEntry *entries, int count);
void VmList_FreeEntry(VmListEntry *entry);

/* How long a lock is waited for before giving up (milliseconds; tests shorten it). */
void VmList_SetLockWaitLimit(int ms);

#endif
