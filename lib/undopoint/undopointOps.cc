/*
 * Undo-point operations: take (committing the previous undo point first),
 * commit by merging the redo logs into their disks, revert to the backups
 * or to a numbered undo point, list the undo points and report status.
 *
 * A commit merges every redo log that exists and makes a disk persistent
 * only once its log is merged, so a disk without a log never causes the
 * other disks' writes to be thrown away.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "undopoint/undopointInt.h"
#include "user/log.h"
#include "user/msg.h"

// Undopoint_Take and Undopoint_Delete share this text because a commit can fail in both: directly
// in a delete, and in a take while it folds in the previous undo point.
#define DELETE_FAILED_MSG \
   "@&!*@*@(msg.undopoint.deleteUndopointFailed)An error occurred while combining the " \
   "previous snapshot.  Please correct the problem and try again.\n"

/* The disk library's text in the user's language, for user messages. */
static std::string
LocalizedDiskError(DiskLibError err)
{
   // The text is copied into a std::string so that callers need not free it, and a NULL lookup
   // turns into an empty string. Log lines use DiskLib_Err2StringEnglish instead.
   char *text = Msg_GetStringOrCopy(DiskLib_Err2String(err));
   std::string out = text != NULL ? text : "";
   free(text);
   return out;
}

// redoPath was filled in earlier, so the file is looked up again here. A recorded path whose file
// has since gone counts as no log.
static Bool
DiskHasLog(const UndopointDisk *d)
{
   return d->redoPath != NULL && File_Exists(d->redoPath);
}

// A missing source counts as success, because a VM need not have an nvram file or a screenshot.
// FALSE therefore means that a copy was tried and failed. Backup and restore both use it, with the
// arguments swapped.
static Bool
CopyIfExists(const std::string &src, const std::string &dst)
{
   return !UndopointFileExists(src) || File_CopyFromNameToName(src.c_str(), dst.c_str(), 1);
}

// Only the configuration copy decides the result, since its backup is what marks an undo point in
// Undopoint_HasUndoState. Failures with the nvram and the screenshot are just logged.
static Bool
CreateBackupFiles(UndopointInfo *info)
{
   std::string backup = UndopointBackupName(info);
   if (!File_CopyFromNameToName(info->cfgPath, backup.c_str(), 1)) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s.\n", info->cfgPath,
              backup.c_str());
      return FALSE;
   }
   std::string nvram = UndopointNvramName(info);
   if (!CopyIfExists(nvram, nvram + ".sav")) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s\n", nvram.c_str(),
              (nvram + ".sav").c_str());
   }
   std::string png = UndopointScreenshotName(info);
   if (!CopyIfExists(png, png + ".sav")) {
      Warning("Undo: CreateBackupFiles: failed to copy from %s to %s: %d\n", png.c_str(),
              (png + ".sav").c_str(), errno);
   }
   return TRUE;
}

static Bool
DeleteIfExists(const std::string &path)
{
   if (UndopointFileExists(path) && File_Unlink(path.c_str()) != 0) {
      Warning("Undo: DeleteBackupFiles: failed to delete %s\n", path.c_str());
      return FALSE;
   }
   return TRUE;
}

// The result follows the configuration backup alone. While that file exists,
// Undopoint_HasUndoState still reports an undo point, whereas leftover nvram or screenshot copies
// do not count there.
static Bool
DeleteBackupFiles(UndopointInfo *info)
{
   Bool ok = DeleteIfExists(UndopointBackupName(info));
   DeleteIfExists(UndopointNvramName(info) + ".sav");
   DeleteIfExists(UndopointScreenshotName(info) + ".sav");
   return ok;
}

/* Sets "%s.mode" of every non-independent disk (config and record) to mode. */
static Bool
SetModeUnlessIndependent(UndopointInfo *info, const char *device, const char *, void *data)
{
   const char *mode = (const char *)data;
   // A disk without a mode entry reads as "persistent" and so is switched like the others.
   // Independent disks keep their mode, as they take no part in undo points.
   char *current = UndopointGetString(info, "persistent", "%s.mode", device);
   if (current == NULL || !UndopointIsIndependent(current)) {
      UndopointSetString(info, mode, "%s.mode", device);
      // The in-memory record has to follow the configuration, because UndopointCombineUndo and
      // Undopoint_HasUndoState look at disks[].mode and not at the dictionary.
      for (int i = 0; i < info->numDisks; i++) {
         if (strcmp(info->disks[i].device, device) == 0) {
            info->disks[i].mode = UndopointModeFromString(mode);
         }
      }
   }
   free(current);
   return TRUE;
}

/* seqNum 0 in the record and the configuration, which is written; logged on failure. */
static Bool
WriteCurrentConfig(UndopointInfo *info)
{
   info->seqNum = 0;
   UndopointSetInt(info, 0, "undopoints.seqNum");
   if (!WriteConfigForUndopoint(info, 0)) {
      Warning("Undo: Could not write config file %s: %s\n", info->cfgPath,
              Msg_GetMessagesAndReset());
      return FALSE;
   }
   return TRUE;
}

// Files move first, then the settings change in memory, then the configuration is written, and the
// backup is copied last. Taken in that order, the backup already holds the "undoable" modes and
// the restore flag, so a revert lands in a configuration that still has its undo point.
static Bool
UndopointCreate(UndopointInfo *info, Bool online, Bool deleteUnexpected)
{
   if (info->seqNum != 0) {
      Log("Undo: Invalid sequence number %d. An error could have occurred.\n", info->seqNum);
      return FALSE;
   }
   Bool restore = TRUE;
   Bool checkpointedOnline = TRUE;
   if (!online) {
      std::string v = UndopointCheckpointName(info);
      std::string s = UndopointSuspendName(info);
      // A checkpoint under this name belongs to no current undo point, because a commit has either
      // renamed or deleted its own. Removing it keeps an old memory state from being taken for the
      // new undo point's.
      if (UndopointFileExists(v)) {
         Log("Undo: Deleting unexpected file : '%s'.\n", v.c_str());
         File_Unlink(v.c_str());
      }
      // There are three cases. With no suspend file there is nothing to restore. With
      // deleteUnexpected the file is dropped, again with nothing to restore. Otherwise it is
      // renamed to the checkpoint and restore stays TRUE. If the rename fails, the function
      // returns before any setting has changed.
      if (!UndopointFileExists(s)) {
         restore = FALSE;
      } else if (deleteUnexpected) {
         Log("Undo: Deleting unexpected file: '%s'\n", s.c_str());
         File_Unlink(s.c_str());
         restore = FALSE;
      } else if (rename(s.c_str(), v.c_str()) != 0) {
         Warning("Undo: Unable to rename %s -> %s: %s\n", s.c_str(), v.c_str(), strerror(errno));
         return FALSE;
      }
      checkpointedOnline = FALSE;
   }
   // UndopointCommit and Undopoint_GetStatus read this flag later. It must be TRUE only if the
   // checkpoint file is in place, since a commit will try to rename that file and fails if it
   // cannot.
   UndopointSetBool(info, restore, "undopoint.restoreFromCheckpoint");
   UndopointSetBool(info, checkpointedOnline, "undopoint.checkpointedOnline");
   UndopointForEachDisk(info, SetModeUnlessIndependent, (void *)"undoable");
   if (deleteUnexpected) {
      for (int i = 0; i < info->numDisks; i++) {
         if (info->disks[i].redoPath != NULL) {
            UndopointSetString(info, info->disks[i].redoPath, "%s.redo", info->disks[i].device);
         }
      }
   }
   if (!WriteCurrentConfig(info)) {
      return FALSE;
   }
   CreateBackupFiles(info);
   return TRUE;
}

/* The file exists and cannot be written. */
static Bool
Unwritable(const std::string &path)
{
   return UndopointFileExists(path) &&
          FileIO_Access(path.c_str(), FILEIO_ACCESS_MODE_WRITE) == FILEIO_ERROR;
}

// This runs before the first merge, so that foreseeable permission problems stop a commit while
// all redo logs are still intact. It carries on after a problem and appends one message for each,
// which lets the user correct them together.
static Bool
UndopointVerifyWritable(UndopointInfo *info)
{
   Bool ok = TRUE;
   std::string backup = UndopointBackupName(info);
   if (Unwritable(backup)) {
      Msg_Append("@&!*@*@(msg.undopoint.verifyConfig)You do not have permission to write to "
                 "the file \"%s\". ", backup.c_str());
      ok = FALSE;
   }
   std::string nvram = UndopointNvramName(info);
   if (UndopointFileExists(nvram) && Unwritable(nvram + ".sav")) {
      Msg_Append("@&!*@*@(msg.undopoint.verifyNvram)You do not have permission to write to "
                 "the file \"%s\". ", (nvram + ".sav").c_str());
      ok = FALSE;
   }
   std::string png = UndopointScreenshotName(info);
   if (UndopointFileExists(png) && Unwritable(png + ".sav")) {
      Msg_Append("@&!*@*@(msg.undopoint.verifyScreenshot)You do not have permission to write "
                 "to the file \"%s\". ", (png + ".sav").c_str());
      ok = FALSE;
   }
   for (int i = 0; i < info->numDisks; i++) {
      const UndopointDisk *d = &info->disks[i];
      // Only undoable disks can have a log merged into them, so the others need not be opened.
      if (d->mode != UNDOPOINT_DISK_UNDOABLE) {
         continue;
      }
      std::string file = UndopointMakeAbsolute(info, d->fileName);
      // Opening the disk and closing it at once is the test itself. It goes through the disk
      // library with the disk's own key ring, as the merge will, and so also catches errors that a
      // plain permission check would miss.
      DiskHandle h = NULL;
      DiskLibError err = DiskLib_Open(file.c_str(), 0, d->keyRing, &h);
      if (!DiskLib_IsSuccess(err)) {
         Msg_Append("@&!*@*@(msg.undopoint.verifyDisk)Unable to open disk \"%s\" for writing: "
                    "%s.\n", file.c_str(), LocalizedDiskError(err).c_str());
         ok = FALSE;
      } else {
         DiskLib_Close(h);
      }
   }
   return ok;
}

// The part of the overall percentage that one disk's merge covers. It lives on the stack of
// UndopointCombineUndo for the duration of that merge, and start must be below end.
struct CombineRange {
   UndopointProgressFunc fn;
   void *data;
   int start;
   int end;
};

static Bool
UndopointCombineProgress(void *progData, uint64_t done, uint64_t total)
{
   const CombineRange *range = (const CombineRange *)progData;
   if (range == NULL) {
      Log("\rCombineProgress : %10d of %10d.\n", (int)done, (int)total);
      return TRUE;
   }
   ASSERT(range->fn != NULL && 0 <= range->start && range->start < range->end);
   // The disk's own progress is scaled into its slice. With a slice of 33 to 66 and 50 of 200
   // done, percent is 25 and the caller sees 33 + 33 * 25 / 100 = 41. A total of 0 counts as
   // finished, which also avoids dividing by zero.
   uint64_t percent = total != 0 ? done * 100 / total : 100;
   range->fn(range->data, range->start + (int)((range->end - range->start) * percent / 100));
   return TRUE;
}

/* Merges one redo log into its disk and deletes the log. */
static DiskLibError
CombineOne(const std::string &base, const std::string &redo, KeySafeUserRing *ring,
           CombineRange *range)
{
   const uint32_t flags = DISKLIB_OPEN_LOCKED | DISKLIB_OPEN_BUFFERED;
   DiskHandle baseH = NULL, redoH = NULL;
   DiskLibError err = DiskLib_Open(base.c_str(), flags, ring, &baseH);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLib_Open(redo.c_str(), flags, ring, &redoH);
      if (!DiskLib_IsSuccess(err)) {
         DiskLib_Close(baseH);
      }
   }
   // Both open failures end up here. baseH is still NULL if the base failed to open. If the redo
   // log failed, baseH has been closed but keeps its value, so it is good only for this
   // comparison, which picks the name to log.
   if (!DiskLib_IsSuccess(err)) {
      Log("Undo: UndopointCombineUndo failed to open '%s' : %s (%d).\n",
          baseH == NULL ? base.c_str() : redo.c_str(), DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   err = DiskLib_Attach(baseH, redoH);
   if (!DiskLib_IsSuccess(err)) {
      Log("Undo: UndopointCombineUndo failed to attach disks : %s (%d).\n",
          DiskLib_Err2StringEnglish(err), (int)err);
      DiskLib_Close(redoH);
      return err;
   }
   err = DiskLib_Combine(redoH, 0, 2, range != NULL ? UndopointCombineProgress : NULL, range,
                         NULL, NULL);
   if (!DiskLib_IsSuccess(err)) {
      Log("Undo: UndopointCombineUndo failed to combine disks : %s (%d).\n",
          DiskLib_Err2StringEnglish(err), (int)err);
      DiskLib_Close(redoH);
      return err;
   }
   // The log is deleted only after the merge has succeeded and its handle is closed. Every earlier
   // exit leaves the file in place, because it may hold the only copy of the disk's recent writes.
   DiskLib_Close(redoH);
   DiskLib_Unlink(redo.c_str(), ring);
   return DISKLIBERR_SUCCESS;
}

/* Merges the existing redo log of every undoable disk; disks merged before a failure stay so. */
static Bool
UndopointCombineUndo(UndopointInfo *info, UndopointProgressFunc progress, void *data)
{
   // The disks are collected first because the number of merges must be known to divide the
   // progress range. Disks without a log take up no share of it. The pointers stay valid, as
   // disks[] is an array inside info.
   std::vector<UndopointDisk *> todo;
   for (int i = 0; i < info->numDisks; i++) {
      if (info->disks[i].mode == UNDOPOINT_DISK_UNDOABLE && DiskHasLog(&info->disks[i])) {
         todo.push_back(&info->disks[i]);
      }
   }
   int k = (int)todo.size();
   for (int m = 0; m < k; m++) {
      UndopointDisk *d = todo[m];
      std::string base = UndopointMakeAbsolute(info, d->fileName);
      std::string redo = d->redoPath;
      // Multiplying before dividing makes the slices meet without gaps: three disks get 0 to 33,
      // 33 to 66 and 66 to 100. Each slice spans at least one percent as long as k is at most 100,
      // which UNDOPOINT_MAX_DISKS ensures and the assertion in UndopointCombineProgress relies on.
      CombineRange range = { progress, data, 100 * m / k, (100 * m + 100) / k };
      DiskLibError err = CombineOne(base, redo, d->keyRing, progress != NULL ? &range : NULL);
      if (!DiskLib_IsSuccess(err)) {
         if (m > 0) {
            NOT_TESTED();
         }
         Msg_Append("@&!*@*@(msg.undopoint.combineDisksFailed)Failed to commit changes from "
                    "the redo log \"%s\" to virtual disk \"%s\"\n : %s.\n",
                    redo.c_str(), base.c_str(), LocalizedDiskError(err).c_str());
         return FALSE;
      }
      // Clearing the path records that this log is gone. If a later disk fails, another commit
      // finds logs only for the disks still to be merged, which are still in undoable mode.
      free(d->redoPath);
      d->redoPath = NULL;
   }
   return TRUE;
}

// The order is: check, merge, settle the checkpoint, change the settings, write the configuration,
// delete the backups. Nothing is written to the configuration until all merges are done, so after
// a failed merge the file on disk still describes undoable disks.
static Bool
UndopointCommit(UndopointInfo *info, UndopointProgressFunc progress, void *data)
{
   if (info->seqNum != 0) {
      Log("Undo: Invalid sequence number %d. An error could have occurred.\n", info->seqNum);
      return FALSE;
   }
   if (!UndopointVerifyWritable(info) || !UndopointCombineUndo(info, progress, data)) {
      return FALSE;
   }
   std::string v = UndopointCheckpointName(info);
   // With the flag set, the checkpoint has yet to be restored, so it goes back to being an
   // ordinary suspend file. When a take commits first, UndopointCreate then finds that file and
   // turns it into the new undo point's checkpoint. Without the flag the checkpoint is of no
   // further use and is deleted.
   if (UndopointGetBool(info, FALSE, "undopoint.restoreFromCheckpoint")) {
      std::string s = UndopointSuspendName(info);
      if (!File_Rename(v.c_str(), s.c_str())) {
         Msg_Append("@&!*@*@(msg.undopoint.renameCptFailed)Unable to rename \"%s\" to \"%s\".\n",
                    v.c_str(), s.c_str());
         NOT_TESTED();
         return FALSE;
      }
   } else if (UndopointFileExists(v)) {
      File_Unlink(v.c_str());
   }
   // Neither branch above leaves a checkpoint under the old name, so the flag must be cleared
   // before the configuration is written. Otherwise the next commit would try to rename a file
   // that is not there.
   UndopointSetBool(info, FALSE, "undopoint.restoreFromCheckpoint");
   UndopointForEachDisk(info, SetModeUnlessIndependent, (void *)"persistent");
   if (!WriteCurrentConfig(info)) {
      // The backups stay: they are the only record of the state before the undo point.
      return FALSE;
   }
   DeleteBackupFiles(info);
   return TRUE;
}

// Either sign is enough. A configuration backup counts even when no disk is in an undoable or
// nonpersistent mode, which covers a VM without such disks and a commit that stopped before
// deleting its backups.
Bool
Undopoint_HasUndoState(UndopointInfo *info)
{
   for (int i = 0; i < info->numDisks; i++) {
      if (info->disks[i].mode == UNDOPOINT_DISK_NONPERSISTENT ||
          info->disks[i].mode == UNDOPOINT_DISK_UNDOABLE) {
         return TRUE;
      }
   }
   return UndopointFileExists(UndopointBackupName(info));
}

Bool
Undopoint_Take(UndopointInfo *info, Bool offline, UndopointProgressFunc progress, void *data)
{
   if (UndopointIsLegacy(info) && UndopointFileExists(UndopointSuspendName(info))) {
      Warning("Snapshot failed because an unexpected suspend file is found. In legacy "
              "compatibility mode, a snapshot cannot be set when the VM is suspended. First "
              "power off the virtual machine, or remove the suspend file if you are sure the "
              "virtual machine was not previously suspended.\n");
      return FALSE;
   }
   if (!offline) {
      Log("Undo: Undo points of a running virtual machine are not supported.\n");
      return FALSE;
   }
   // There is only one level, so an existing undo point is merged before the new one is made. If
   // that fails, nothing new is created and the old undo point remains to be dealt with.
   if (Undopoint_HasUndoState(info) && !UndopointCommit(info, progress, data)) {
      Msg_Post(MSG_ERROR, DELETE_FAILED_MSG);
      return FALSE;
   }
   if (!UndopointCreate(info, FALSE, FALSE)) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.undopoint.createUndopointFailed)An error occurred while "
                          "creating the snapshot.  Please correct the problem and try again.\n");
      return FALSE;
   }
   CreateBackupFiles(info);
   return TRUE;
}

Bool
Undopoint_Delete(UndopointInfo *info, int count, UndopointProgressFunc progress, void *data)
{
   if (count != 1) {
      Log("Undo: Only expecting one undo point.\n");
      return FALSE;
   }
   if (!UndopointCommit(info, progress, data)) {
      Msg_Post(MSG_ERROR, DELETE_FAILED_MSG);
      return FALSE;
   }
   return TRUE;
}

/* The reverted configuration keeps the current undo-point settings. */
static void
UndopointSaveSettingsToBackup(UndopointInfo *info)
{
   if (info->dict == NULL) {
      return;
   }
   std::string backup = UndopointBackupName(info);
   Dictionary *saved = Dictionary_Create();
   if (!Dictionary_LoadAndUnlock(saved, backup.c_str(), info->keyLocator, NULL, 18)) {
      Log("Undo: Could not open config file %s: %s\n", backup.c_str(),
          Msg_GetMessagesAndReset());
      Dictionary_Free(saved);
      return;
   }
   Bool changed = FALSE;
   char *action = UndopointGetString(info, NULL, "undopoint.action");
   // An unset or "default" action does not replace the one in the backup. Any other value does,
   // unless the backup already holds exactly the same text.
   if (action != NULL && strcasecmp(action, "default") != 0) {
      char *old = Dict_GetString(saved, NULL, "undopoint.action");
      if (old == NULL || strcmp(old, action) != 0) {
         Dict_SetString(saved, action, "undopoint.action");
         changed = TRUE;
      }
      free(old);
   }
   free(action);
   static const char *const bools[] = { "undopoint.protected", "gui.restricted" };
   for (const char *key : bools) {
      // Unlike the action, these are copied in both directions: if the backup says TRUE and the
      // current setting is FALSE or missing, the backup gets FALSE.
      Bool value = UndopointGetBool(info, FALSE, "%s", key);
      if (Dict_GetBool(saved, FALSE, "%s", key) != value) {
         Dict_SetBool(saved, value, "%s", key);
         changed = TRUE;
      }
   }
   // The backup is rewritten only if something differs. Its modification time is what
   // Undopoint_GetStatus reports as backupTime, so a needless write would change that time.
   if (changed && !Dictionary_Write(saved, backup.c_str())) {
      Log("Undo: Could not write config file %s: %s\n", backup.c_str(),
          Msg_GetMessagesAndReset());
   }
   Dictionary_Free(saved);
}

// Puts the backups back and drops the redo logs. The backups are copied, not moved, so they remain
// available for another revert to the same undo point.
static Bool
CleanCurrentUndopoint(UndopointInfo *info)
{
   std::string backup = UndopointBackupName(info);
   if (UndopointFileExists(backup)) {
      Bool ok = File_CopyFromNameToName(backup.c_str(), info->cfgPath, 1);
      Log("Undo: Copy %s -> %s %s.\n", backup.c_str(), info->cfgPath, ok ? "succeeded" : "failed");
      if (!ok) {
         NOT_TESTED();
      }
   } else if (!UndopointIsLegacy(info)) {
      NOT_TESTED();
      Log("Undo: Missing %s\n", backup.c_str());
   }
   // The suspend file belongs to the state being discarded. The undo point's own memory state has
   // a different name, the checkpoint, and is left alone here.
   File_UnlinkIfExists(UndopointSuspendName(info).c_str());
   std::string nvram = UndopointNvramName(info);
   if (!CopyIfExists(nvram + ".sav", nvram)) {
      Warning("Undo: CleanCurrentUndopoint: failed to copy from  %s to %s\n",
              (nvram + ".sav").c_str(), nvram.c_str());
   }
   std::string png = UndopointScreenshotName(info);
   // Without a saved screenshot the current one is deleted, since it would show the discarded
   // state. The nvram file is treated differently: without a backup it stays as it is.
   if (UndopointFileExists(png + ".sav")) {
      if (!File_CopyFromNameToName((png + ".sav").c_str(), png.c_str(), 1)) {
         Warning("Undo: CleanCurrentUndopont: failed to copy from %s to %s: %d\n",
                 (png + ".sav").c_str(), png.c_str(), errno);
      }
   } else {
      File_UnlinkIfExists(png.c_str());
   }
   for (int i = 0; i < info->numDisks; i++) {
      UndopointDisk *d = &info->disks[i];
      if (d->redoPath == NULL) {
         continue;
      }
      if (!DiskLib_IsSuccess(DiskLib_Unlink(d->redoPath, d->keyRing))) {
         Warning("Undopoint delete file: '%s' failed.\n", d->redoPath);
         return FALSE;
      }
      // The record must not go on naming a deleted log, or a later pass over the disks would try
      // to unlink it again.
      free(d->redoPath);
      d->redoPath = NULL;
   }
   return TRUE;
}

static void
DeletePlain(const std::string &path)
{
   if (UndopointFileExists(path) && File_Unlink(path.c_str()) != 0) {
      Log("Undopoint delete file: '%s' failed.\n", path.c_str());
   }
}

/* Deletes numbered undo point c (0: the current state) with its disks. */
static void
DeleteNumbered(UndopointInfo *info, int c)
{
   DeletePlain(UndopointNumberedName(info->cfgPath, c));
   DeletePlain(UndopointNumberedName(UndopointCheckpointName(info), c));
   DeletePlain(UndopointNumberedName(UndopointSuspendName(info), c));
   for (int i = 0; i < info->numDisks; i++) {
      std::string disk =
         UndopointNumberedName(UndopointMakeAbsolute(info, info->disks[i].fileName), c);
      if (UndopointFileExists(disk) &&
          !DiskLib_IsSuccess(DiskLib_Unlink(disk.c_str(), NULL))) {
         Log("Undopoint delete file: '%s' failed.\n", disk.c_str());
      }
   }
}

static void
RenamePlain(const std::string &src, const std::string &dst)
{
   if (UndopointFileExists(src) && rename(src.c_str(), dst.c_str()) != 0) {
      Warning("Undo: Unable to rename %s -> %s: %s\n", src.c_str(), dst.c_str(),
              strerror(errno));
   }
}

/* Numbered undo point n becomes the current state. */
static void
RenumberToCurrent(UndopointInfo *info, int n)
{
   // Number 0 would make every source name equal to its target.
   ASSERT(n != 0);
   RenamePlain(UndopointNumberedName(info->cfgPath, n), info->cfgPath);
   std::string v = UndopointCheckpointName(info);
   RenamePlain(UndopointNumberedName(v, n), v);
   for (int i = 0; i < info->numDisks; i++) {
      std::string disk = UndopointMakeAbsolute(info, info->disks[i].fileName);
      std::string numbered = UndopointNumberedName(disk, n);
      // A disk with no file under this number has nothing to bring back and keeps its current
      // file.
      if (!UndopointFileExists(numbered)) {
         continue;
      }
      DiskLibError err = DiskLib_Rename(numbered.c_str(), disk.c_str(), NULL);
      if (!DiskLib_IsSuccess(err)) {
         Warning("Undo: Unable to rename %s -> %s: %s\n", numbered.c_str(), disk.c_str(),
                 DiskLib_Err2StringEnglish(err));
      }
   }
}

// Numbers run from the oldest undo point, 1, to the current one, seqNum + 1, whose files have no
// prefix. With seqNum 0 only number 1 is valid. info keeps its old seqNum and modes afterwards, so
// it no longer describes the VM on disk.
Bool
Undopoint_Revert(UndopointInfo *info, int number)
{
   if (number < 1) {
      Log("Undo: Invalid undopoint number %d.\n", number);
      return FALSE;
   }
   int current = info->seqNum + 1;
   if (number > current) {
      Warning("Undopoint number out of bounds: %d \n", number);
      return FALSE;
   }
   // The target's configuration must exist before anything is touched, because the steps below
   // delete newer states.
   if (!UndopointFileExists(
          UndopointNumberedName(info->cfgPath, number == current ? 0 : number))) {
      Warning("Undopoint number %d does not exist or is incomplete.\n", number);
      return FALSE;
   }
   // This must come before CleanCurrentUndopoint, which copies the backup over the configuration
   // and so would lose the current settings.
   UndopointSaveSettingsToBackup(info);
   CleanCurrentUndopoint(info);
   // Newer states are removed from the newest down. With seqNum 3 and number 2, current is 4: i =
   // 4 deletes the unprefixed files, i = 3 deletes number 3, and number 2 then takes over the free
   // names. When number equals current, the loop does not run.
   for (int i = current; i > number; i--) {
      int c = i == current ? 0 : i;
      if (UndopointFileExists(UndopointNumberedName(info->cfgPath, c))) {
         DeleteNumbered(info, c);
      }
   }
   if (number != current) {
      RenumberToCurrent(info, number);
   }
   return TRUE;
}

Bool
Undopoint_GetUndopoints(UndopointInfo *info, int **numbers, int *count)
{
   *numbers = NULL;
   *count = 0;
   if (info == NULL || !File_Exists(info->cfgPath)) {
      Warning("Invalid undopoint info.\n");
      return FALSE;
   }
   std::vector<int> list;
   // Numbers may have gaps, so each one is checked by its configuration file. With seqNum 3 and
   // files for 1 and 3, the list becomes 1, 3 and then 4 for the current undo point.
   for (int i = 1; i <= info->seqNum; i++) {
      if (UndopointFileExists(UndopointNumberedName(info->cfgPath, i))) {
         list.push_back(i);
         // The outputs are still NULL and 0 when this fails, because they are filled in only at
         // the end, so the caller has nothing to free.
         if (list.size() == UNDOPOINT_MAX_LIST) {
            Warning("Exceeded maximum of %d undopoints\n", UNDOPOINT_MAX_LIST);
            return FALSE;
         }
      }
   }
   if (!list.empty() || Undopoint_HasUndoState(info)) {
      list.push_back(info->seqNum + 1);
   }
   if (!list.empty()) {
      *numbers = (int *)Util_SafeMalloc(list.size() * sizeof(int));
      memcpy(*numbers, list.data(), list.size() * sizeof(int));
      *count = (int)list.size();
   }
   return TRUE;
}

// The checks run in a fixed order and each overwrites result. A query for
// UNDOPOINT_STATUS_CHECKPOINT and UNDOPOINT_STATUS_REDO_PRESENT together returns the redo answer,
// and the checkpoint state must then be read from the structure. The backup time never affects
// result.
int
Undopoint_GetStatus(UndopointInfo *info, UndopointStatus *status)
{
   int result = 0;
   int q = status->query;
   if (q & UNDOPOINT_STATUS_CHECKPOINT) {
      status->checkpointState = 0;
      // A suspend file takes precedence over a checkpoint. The checkpoint counts only with its
      // flag set, so one that is merely being kept reports 0.
      if (UndopointFileExists(UndopointSuspendName(info))) {
         status->checkpointState = 1;
      } else if (UndopointFileExists(UndopointCheckpointName(info)) &&
                 UndopointGetBool(info, FALSE, "undopoint.restoreFromCheckpoint")) {
         status->checkpointState = 2;
      }
      result = status->checkpointState;
   }
   if (q & UNDOPOINT_STATUS_CPT_OR_REDO) {
      Bool any = UndopointFileExists(UndopointSuspendName(info));
      for (int i = 0; !any && i < info->numDisks; i++) {
         any = DiskHasLog(&info->disks[i]);
      }
      status->hasCheckpointOrRedo = any;
      result = any;
   }
   if (q & UNDOPOINT_STATUS_REDO_PRESENT) {
      Bool all = TRUE;
      for (int i = 0; all && i < info->numDisks; i++) {
         // Disks that are not undoable pass, so a VM with no undoable disk reports TRUE.
         all = info->disks[i].mode != UNDOPOINT_DISK_UNDOABLE || DiskHasLog(&info->disks[i]);
      }
      status->redoLogsPresent = all;
      result = all;
   }
   if (q & UNDOPOINT_STATUS_INDEPENDENT) {
      Bool any = FALSE;
      for (int i = 0; !any && i < info->numDisks; i++) {
         any = info->disks[i].mode == UNDOPOINT_DISK_INDEPENDENT_PERSISTENT ||
               info->disks[i].mode == UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT;
      }
      status->hasIndependentDisks = any;
      result = any;
   }
   if (q & UNDOPOINT_STATUS_AUTOREVERT) {
      status->autoRevert = (info->flags & UNDOPOINT_FLAG_AUTOREVERT) != 0;
      result = status->autoRevert;
   }
   if (q & UNDOPOINT_STATUS_BACKUP_TIME) {
      status->backupTime[0] = '\0';
      std::string backup = UndopointBackupName(info);
      char *t = UndopointFileExists(backup) ? File_GetModTimeString(backup.c_str()) : NULL;
      if (t != NULL) {
         // A time string longer than 255 characters is cut to fit, and the result is still
         // terminated.
         snprintf(status->backupTime, sizeof status->backupTime, "%s", t);
         free(t);
      }
   }
   return result;
}

Bool
Undopoint_RenameOutdatedCheckpoint(UndopointInfo *info)
{
   std::string cpt = UndopointOutdatedCheckpointName(info);
   // Having nothing to rename is a success, so calling this again after a successful rename does
   // no harm.
   if (!UndopointFileExists(cpt)) {
      return TRUE;
   }
   std::string v = UndopointCheckpointName(info);
   if (!File_Rename(cpt.c_str(), v.c_str())) {
      Log("Undo: Failed to renamed outdated %s to %s.\n", cpt.c_str(), v.c_str());
      return FALSE;
   }
   Log("Undo: Renamed outdated %s to %s.\n", cpt.c_str(), v.c_str());
   return TRUE;
}
