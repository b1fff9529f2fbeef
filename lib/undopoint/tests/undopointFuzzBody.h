/*
 * One fuzz input through the undo-point record of a VM: the input is the
 * VM's configuration, read by Undopoint_Init in a scratch directory that
 * holds a VM that took an undo point (its disks, the redo logs, the
 * backups and a numbered older undo point).  Only the readers run: the
 * disk list and each disk's parameters, the working directory, the status
 * and the list of undo points, which must agree with each other.  The
 * operations that change files are left out, since a configuration may
 * name any file.
 *
 * Shared by fuzz/undopoint.cc and the seeded-mutation test; the caller
 * starts the disk library.  The scratch directory is made once per
 * process and removed at its exit.
 */
#ifndef QARSEN_UNDOPOINT_TESTS_UNDOPOINTFUZZBODY_H
#define QARSEN_UNDOPOINT_TESTS_UNDOPOINTFUZZBODY_H

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/diskLib.h"
#include "keySafe/keySafe.h"
#include "undopoint/undopointInt.h"

#define UNDO_FUZZ_FAIL(...) \
   do { fprintf(stderr, "undopoint: " __VA_ARGS__); abort(); } while (0)

namespace undoFuzz {

static int
RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

/* A text disk over a zero extent of 2048 sectors. */
static inline std::string
DiskText(const char *cid)
{
   return std::string("# Disk DescriptorFile\nversion=1\nCID=") + cid +
          "\nparentCID=ffffffff\ncreateType=\"custom\"\n\n# Extent description\n"
          "RW 2048 ZERO\n\n# The Disk Data Base\nddb.adapterType = \"lsilogic\"\n";
}

/*
 * The scratch VM: two disks and an independent one, an nvram and a
 * screenshot, a suspended state; the library's own Take made the undo
 * point (redo logs, backups).  before and after are the configuration as
 * written by hand and as Take left it.
 */
struct World {
   std::string dir, cfg, before, after;

   World()
   {
      char tmpl[] = "/dev/shm/qarsen-undo-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         UNDO_FUZZ_FAIL("no scratch directory\n");
      }
      dir = tmpl;
      cfg = dir + "/vm.ryx";
      Undopoint_SetUseConfigDict(TRUE);
      before = "config.version = \"8\"\nnvram = \"vm.nvram\"\nworkingDir = \".\"\n"
               "scsi0.present = \"TRUE\"\n"
               "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"vm.rydk\"\n"
               "scsi0:1.present = \"TRUE\"\nscsi0:1.fileName = \"data.rydk\"\n"
               "scsi0:1.mode = \"persistent\"\n"
               "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"keep.rydk\"\n"
               "ide0:0.mode = \"independent-persistent\"\n"
               "undopoint.action = \"keep\"\nundopoint.protected = \"FALSE\"\n";
      if (!peers::WriteFile(cfg, before) || !peers::WriteFile(dir + "/vm.rydk", DiskText("11111111")) ||
          !peers::WriteFile(dir + "/data.rydk", DiskText("33333333")) ||
          !peers::WriteFile(dir + "/keep.rydk", DiskText("44444444")) || !peers::WriteFile(dir + "/vm.nvram", "nvram") ||
          !peers::WriteFile(dir + "/vm.png", "png") || !peers::WriteFile(dir + "/vm.ryss", "suspended")) {
         UNDO_FUZZ_FAIL("cannot lay out the VM\n");
      }
      UndopointInfo *info = Undopoint_Init(cfg.c_str(), NULL);
      if (info == NULL || !Undopoint_Take(info, TRUE, NULL, NULL)) {
         UNDO_FUZZ_FAIL("the VM takes no undo point\n");
      }
      Undopoint_Free(info);
      after = peers::ReadFile(cfg);
      // An older undo point kept under its number.
      if (!peers::WriteFile(dir + "/01_vm.ryx", before) || !peers::WriteFile(dir + "/01_vm.rydk", DiskText("11111111"))) {
         UNDO_FUZZ_FAIL("cannot lay out the older undo point\n");
      }
   }
   ~World()
   {
      nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
   }
   static World &Get()
   {
      static World w;
      return w;
   }
};

static inline bool
Absolute(const char *path)
{
   return path != NULL && path[0] == '/';
}

static inline void
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   Undopoint_SetUseConfigDict(TRUE);
   if (!peers::WriteFile(w.cfg, std::string((const char *)data, size))) {
      UNDO_FUZZ_FAIL("cannot write the configuration\n");
   }
   UndopointInfo *info = Undopoint_Init(w.cfg.c_str(), NULL);
   if (info == NULL) {
      return;
   }
   if (info->numDisks < 0 || info->numDisks > UNDOPOINT_MAX_DISKS || info->seqNum < 0 ||
       info->seqNum > UNDOPOINT_MAX_LIST) {
      UNDO_FUZZ_FAIL("%d disks, sequence number %d\n", info->numDisks, info->seqNum);
   }
   bool undoable = false, independent = false;
   for (int i = 0; i < info->numDisks; i++) {
      const UndopointDisk &d = info->disks[i];
      if (d.mode < UNDOPOINT_DISK_PERSISTENT ||
          d.mode > UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT || d.device == NULL ||
          d.fileName == NULL) {
         UNDO_FUZZ_FAIL("disk %d: mode %d\n", i, (int)d.mode);
      }
      undoable = undoable || d.mode == UNDOPOINT_DISK_UNDOABLE;
      independent = independent || d.mode == UNDOPOINT_DISK_INDEPENDENT_PERSISTENT ||
                    d.mode == UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT;
      char *file = NULL, *redo = NULL;
      UndopointDiskMode mode = UNDOPOINT_DISK_INVALID;
      KeySafeUserRing *ring = NULL;
      if (!Undopoint_GetDiskParameters(info, d.device, &file, &redo, &mode, &ring)) {
         UNDO_FUZZ_FAIL("listed disk %s has no parameters\n", d.device);
      }
      if (mode != d.mode || !Absolute(file) || (redo != NULL && !Absolute(redo))) {
         UNDO_FUZZ_FAIL("disk %s: mode %d of %d, file \"%s\", redo log \"%s\"\n", d.device,
                        (int)mode, (int)d.mode, file ? file : "", redo ? redo : "");
      }
      free(file);
      free(redo);
      if (ring != NULL) {
         KeySafeUserRing_Destroy(ring);
      }
   }
   char *wd = Undopoint_GetWorkingDir(info);
   if (wd == NULL || wd[0] == '\0') {
      UNDO_FUZZ_FAIL("no working directory\n");
   }
   free(wd);

   UndopointStatus st;
   memset(&st, 0, sizeof st);
   st.query = UNDOPOINT_STATUS_CHECKPOINT | UNDOPOINT_STATUS_CPT_OR_REDO |
              UNDOPOINT_STATUS_REDO_PRESENT | UNDOPOINT_STATUS_INDEPENDENT |
              UNDOPOINT_STATUS_AUTOREVERT | UNDOPOINT_STATUS_BACKUP_TIME;
   Undopoint_GetStatus(info, &st);
   if (st.checkpointState < 0 || st.checkpointState > 2 ||
       st.hasIndependentDisks != independent ||
       st.autoRevert != ((info->flags & UNDOPOINT_FLAG_AUTOREVERT) != 0) ||
       (!undoable && !st.redoLogsPresent) ||
       memchr(st.backupTime, '\0', sizeof st.backupTime) == NULL) {
      UNDO_FUZZ_FAIL("a status that does not fit the record\n");
   }
   int *numbers = NULL, count = 0;
   if (Undopoint_GetUndopoints(info, &numbers, &count)) {
      for (int i = 0; i < count; i++) {
         if (numbers[i] < 1 || numbers[i] > info->seqNum + 1 ||
             (i > 0 && numbers[i] <= numbers[i - 1])) {
            UNDO_FUZZ_FAIL("undo point %d listed (sequence number %d)\n", numbers[i],
                           info->seqNum);
         }
      }
   }
   free(numbers);
   Undopoint_HasUndoState(info);
   Undopoint_IsCheckpointedOnline(info);
   Undopoint_Free(info);
}

/* The configuration before its undo point and as Take wrote it. */
static inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   World &w = World::Get();
   return { { "before", w.before }, { "taken", w.after },
            { "numbered", w.after + "undopoints.seqNum = \"1\"\n" } };
}

}  // namespace undoFuzz

#endif
