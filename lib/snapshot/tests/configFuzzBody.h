/*
 * One fuzz input through the snapshot record of a VM's directory: the
 * input is the VM configuration, a NUL, and the snapshot descriptor (no
 * NUL: no descriptor file).  Both are written into a scratch directory
 * that also holds the disks and state files the seeds name, and read as
 * SnapshotConfig_Read reads them for a change.  A record it accepts must
 * be a sound tree (parents, the current snapshot inside it), must write
 * back, and what it wrote must read again into as many snapshots and
 * write back unchanged.
 *
 * Shared by fuzz/snapshotConfig.cc and the seeded-mutation test; the
 * scratch directory is made once per process and removed at its exit.
 */
#ifndef QARSEN_SNAPSHOT_TESTS_CONFIGFUZZBODY_H
#define QARSEN_SNAPSHOT_TESTS_CONFIGFUZZBODY_H

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "snapshot/snapshotInt.h"

#define SNAPCFG_FUZZ_FAIL(...) \
   do { fprintf(stderr, "snapshotConfig: " __VA_ARGS__); abort(); } while (0)

namespace snapCfgFuzz {

/* Files a VM directory holds beside its two records; the seeds name them. */
static const char *const kFiles[] = { "vm.rydk", "vm-000001.rydk", "vm-000002.rydk", "data.rydk",
                                      "vm-Snapshot1.rysn", "vm-Snapshot2.rysn", "vm.nvram" };

static int
RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

struct Scratch {
   std::string dir;
   Scratch()
   {
      char tmpl[] = "/dev/shm/qarsen-snapcfg-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         SNAPCFG_FUZZ_FAIL("no scratch directory\n");
      }
      dir = tmpl;
   }
   ~Scratch() { nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }
   static Scratch &Get()
   {
      static Scratch s;
      return s;
   }
};

struct TreeCheck {
   const SnapshotConfigInfo *info;
   size_t nodes = 0;
   bool currentSeen = false;
};

static SnapshotError
CheckNode(SnapshotTreeNode *n, void *data)
{
   TreeCheck *c = (TreeCheck *)data;
   c->nodes++;
   c->currentSeen = c->currentSeen || n == c->info->currentSnapshot;
   for (const SnapshotTreeNode *k = n->firstChild; k != NULL; k = k->nextSibling) {
      if (k->parent != n) {
         SNAPCFG_FUZZ_FAIL("snapshot %u is not its parent's child\n", k->uid);
      }
   }
   if (n->numDisks < 0 || n->numDisks > SNAPSHOT_MAX_DISKS ||
       (n->numDisks > 0) != (n->disks != NULL)) {
      SNAPCFG_FUZZ_FAIL("snapshot %u has %d disks\n", n->uid, n->numDisks);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

/* The tree's node count, after checking its links. */
static inline size_t
Check(const SnapshotConfigInfo *info)
{
   if (info->tree == NULL || info->currentState == NULL || info->tree->parent != NULL) {
      SNAPCFG_FUZZ_FAIL("a record without its tree\n");
   }
   TreeCheck c;
   c.info = info;
   SnapshotTree_Walk(info->tree, CheckNode, &c);
   if (info->currentSnapshot != NULL && !c.currentSeen) {
      SNAPCFG_FUZZ_FAIL("the current snapshot is outside the tree\n");
   }
   if (info->mruCount < 0 || info->mruCount > SNAPSHOT_MAX_MRU) {
      SNAPCFG_FUZZ_FAIL("%d recently used snapshots\n", info->mruCount);
   }
   return c.nodes;
}

static inline void
FuzzOne(const uint8_t *data, size_t size)
{
   const std::string &dir = Scratch::Get().dir;
   const std::string cfg = dir + "/vm.ryx", rysd = dir + "/vm.rysd";
   std::string in((const char *)data, size);
   size_t nul = in.find('\0');
   unlink(rysd.c_str());
   if (!peers::WriteFile(cfg, in.substr(0, nul)) ||
       (nul != std::string::npos && !peers::WriteFile(rysd, in.substr(nul + 1)))) {
      SNAPCFG_FUZZ_FAIL("cannot write the records\n");
   }
   for (const char *f : kFiles) {
      if (access((dir + "/" + f).c_str(), F_OK) != 0 && !peers::WriteFile(dir + "/" + f, "")) {
         SNAPCFG_FUZZ_FAIL("cannot write %s\n", f);
      }
   }

   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      if (info != NULL) {
         SNAPCFG_FUZZ_FAIL("a refused record was handed out\n");
      }
      return;
   }
   size_t nodes = Check(info);
   err = SnapshotConfig_Write(info);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      SNAPCFG_FUZZ_FAIL("an accepted record does not write back (error %d)\n", err.type);
   }

   std::string cfgText = peers::ReadFile(cfg), rysdText = peers::ReadFile(rysd);
   info = NULL;
   err = SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      SNAPCFG_FUZZ_FAIL("what was written does not read again (error %d)\n", err.type);
   }
   size_t again = Check(info);
   if (again != nodes) {
      SNAPCFG_FUZZ_FAIL("%zu snapshots written, %zu read again\n", nodes, again);
   }
   err = SnapshotConfig_Write(info);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err) || peers::ReadFile(cfg) != cfgText || peers::ReadFile(rysd) != rysdText) {
      SNAPCFG_FUZZ_FAIL("a record read back does not write back the same\n");
   }
}

/*
 * Seeds made by the record's own writer: a VM without snapshots, and one
 * with a branch of snapshots with disks, clones, recently used entries and
 * a current snapshot.  Each seed is the two files as the writer left them.
 */
static inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   const std::string &dir = Scratch::Get().dir;
   const std::string cfg = dir + "/vm.ryx", rysd = dir + "/vm.rysd";
   std::vector<std::pair<std::string, std::string>> out;
   for (int variant = 0; variant < 2; variant++) {
      unlink(rysd.c_str());
      std::string text = "config.version = \"8\"\ndisplayName = \"seed\"\nnvram = \"vm.nvram\"\n"
                         "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                         "scsi0:0.fileName = \"vm-000002.rydk\"\n"
                         "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"data.rydk\"\n"
                         "ide0:0.mode = \"independent-persistent\"\n";
      if (!peers::WriteFile(cfg, text)) {
         SNAPCFG_FUZZ_FAIL("cannot write a seed\n");
      }
      for (const char *f : kFiles) {
         peers::WriteFile(dir + "/" + f, "");
      }
      SnapshotConfigInfo *info = NULL;
      if (!Snapshot_IsSuccess(SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_WRITE, &info))) {
         SNAPCFG_FUZZ_FAIL("a seed's VM does not read\n");
      }
      if (variant == 1) {
         SnapshotTreeNode *parent = info->tree;
         for (uint32_t uid = 1; uid <= 3; uid++) {
            SnapshotTreeNode *n = SnapshotTree_AddChild(uid == 3 ? info->tree : parent);
            n->uid = uid;
            n->fileName = strdup(uid == 3 ? "vm-Snapshot2.rysn" : "vm-Snapshot1.rysn");
            n->displayName = strdup(("Snapshot " + std::to_string(uid)).c_str());
            n->description = strdup("before the update\nsecond line");
            n->createTime = 1700000000000000LL + uid;
            n->type = uid == 2 ? 1 : 0;
            n->numDisks = 1;
            n->disks = (SnapshotDiskEntry *)calloc(1, sizeof *n->disks);
            n->disks[0].node = strdup("scsi0:0");
            n->disks[0].fileName = strdup(uid == 1 ? "vm.rydk" : "vm-000001.rydk");
            n->disks[0].mode = SNAPSHOT_DISK_PERSISTENT;
            parent = n;
         }
         SnapshotStringListAppend(&info->tree->firstChild->clones, "/clones/a.ryx");
         SnapshotStringListAppend(&info->sentinels, "sentinel.lck");
         info->lastUID = 3;
         info->currentSnapshot = info->tree->firstChild->firstChild;
         free(info->mru);
         info->mruCount = 2;
         info->mru = (uint32_t *)calloc(2, sizeof *info->mru);
         info->mru[0] = 2;
         info->mru[1] = 3;
      }
      if (!Snapshot_IsSuccess(SnapshotConfig_Write(info))) {
         SNAPCFG_FUZZ_FAIL("a seed does not write\n");
      }
      SnapshotConfig_Free(info);
      out.push_back({ variant == 0 ? "no-snapshots" : "branch",
                      peers::ReadFile(cfg) + std::string(1, '\0') + peers::ReadFile(rysd) });
   }
   return out;
}

}  // namespace snapCfgFuzz

#endif
