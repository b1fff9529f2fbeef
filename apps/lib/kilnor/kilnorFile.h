/*
 * The Kilnor object file: the persistent form of every editable Kilnor
 * object (VM data beside its configuration, teams, scripts, batches), one
 * XML document whose root "Kilnor" holds object elements made of groups
 * (elements holding elements) and values (elements with "type" "string" or
 * "integer" and one text child).
 *
 * Names are compared ignoring ASCII case on reading and written exactly as
 * given.  String values escape only '<', '>' and '&', as "&#x3C;" and the
 * like; the text nodes put into a document are written unchanged, so that
 * escaping is the only one in the file.  Every element added to a group is
 * preceded by one "\n" text node, the file's only layout.
 *
 * A KilnorFile has no lock of its own: it is used under the lock of the
 * handle that owns it.  Every call answers a KilnorError.  `group` is an
 * element of the file or null for the root; elements handed out stay owned
 * by the document.
 */
#ifndef QARSEN_KILNOR_KILNORFILE_H
#define QARSEN_KILNOR_KILNORFILE_H

#include "kilnor/kilnor.h"
#include "misc/basicTypes.h"

namespace oru {
namespace NodeLib {
class Node;
}
}  // namespace oru

struct KilnorHandleRecord;

/* An enumeration table for integer values, ended by a pair whose name is null. */
typedef struct KilnorFileEnum {
   const char *name;
   int value;
} KilnorFileEnum;

typedef struct KilnorFile {
   int refCount;                     /* 1 after open or create */
   char *path;                       /* owned; null for a file held in memory only */
   KilnorHandleRecord *owner;        /* the host handle passed to open or create; not owned */
   int version;                      /* 0 or 1, from the root's "version" */
   int lockMode;                     /* 0 none, 1 read lock held, 2 write lock held */
   oru::NodeLib::Node *document;     /* owned */
   oru::NodeLib::Node *root;         /* the "Kilnor" element inside document */
   int handleType;                   /* of the object held: VM, VMTEAM, SCRIPT or BATCH */
} KilnorFile;

/* Files.  A failed open or create leaves nothing behind. */
KilnorError KilnorFile_Open(KilnorHandleRecord *owner, const char *path, KilnorFile **outFile,
                            int *outHandleType);
/*
 * path may be null: a file held in memory only.  With a path the file is
 * made on disk, empty, and with makeDirectories the folders it names too
 * (without, a missing folder is KILNOR_FILE_NOT_FOUND).
 */
KilnorError KilnorFile_Create(KilnorHandleRecord *owner, const char *path, int handleType,
                              KilnorFile **outFile, bool makeDirectories = true);
void KilnorFile_AddRef(KilnorFile *file);
void KilnorFile_Release(KilnorFile *file);
/*
 * Writes the root to the path through a temporary file beside it, synced and
 * renamed over it: a failed save leaves the old contents.  The file keeps
 * its permission bits.  Without a path nothing is written.
 */
KilnorError KilnorFile_Save(KilnorFile *file);
/* Removes the file from disk; it stays in memory without a path. */
KilnorError KilnorFile_Delete(KilnorFile *file);
KilnorError KilnorFile_SetPath(KilnorFile *file, const char *path);
/* file takes a deep copy of source's document and its handle type. */
KilnorError KilnorFile_CopyContents(KilnorFile *file, const KilnorFile *source);
KilnorHandleRecord *KilnorFile_GetOwner(const KilnorFile *file);
const char *KilnorFile_GetPath(const KilnorFile *file);
oru::NodeLib::Node *KilnorFile_GetRoot(const KilnorFile *file);
/* mode as for access(2): 2 asks for write access. */
KilnorError KilnorFile_CheckAccess(const KilnorFile *file, int mode);

/* The lock files of the path: readLock TRUE shared, FALSE exclusive. */
KilnorError KilnorFile_Lock(KilnorFile *file, Bool readLock);
KilnorError KilnorFile_Unlock(KilnorFile *file, Bool readLock);
Bool KilnorFile_IsLocked(KilnorFile *file, Bool readLock);

/* Groups.  index counts elements of that name only; -1 means append where allowed. */
KilnorError KilnorFile_FindGroup(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                 int index, oru::NodeLib::Node **outGroup);
KilnorError KilnorFile_FindOrAddGroup(KilnorFile *file, oru::NodeLib::Node *group,
                                      const char *name, oru::NodeLib::Node **outGroup);
/* With index >= 0 the new group goes right before the index-th element of name. */
KilnorError KilnorFile_AddGroup(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                int index, oru::NodeLib::Node **outGroup);
int KilnorFile_CountChildren(KilnorFile *file, oru::NodeLib::Node *group, const char *name);
KilnorError KilnorFile_RemoveChild(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                   int index);
KilnorError KilnorFile_RemoveAllChildren(KilnorFile *file, oru::NodeLib::Node *group,
                                         const char *name);

/*
 * Values.  GetString hands back a new string the caller frees.  Set with
 * index >= 0 replaces that value or appends one when there is none; with
 * -1 it always appends.
 */
KilnorError KilnorFile_GetString(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                 int index, char **outText);
KilnorError KilnorFile_GetInteger(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                  const KilnorFileEnum *enumTable, int index, int *outValue);
KilnorError KilnorFile_SetString(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                 int index, const char *text);
KilnorError KilnorFile_SetInteger(KilnorFile *file, oru::NodeLib::Node *group, const char *name,
                                  const KilnorFileEnum *enumTable, int index, int value);

#endif
