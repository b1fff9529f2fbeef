/*
 * One fuzz input through what Kilnor reads of a VM that others write: the
 * snapshot tree of the VM's snapshot list file and the device nodes the VM
 * reports under ryx/cfgState/val/dev/#/.  The input is split at its first
 * NUL byte: the list file, then device records, one "path=value" a line
 * with paths below the device array ("#1/class=ideDev").
 *
 * The snapshot tree is walked from its roots through children, parents,
 * properties, disks and names; the devices are loaded as a rescan loads
 * them and read through their handles.  Whatever the file and the nodes
 * hold: every child's parent is the snapshot it was reached from, no
 * snapshot is reached twice, a name lookup finds the snapshot it names or
 * says it cannot, no handle comes for an index past a count, and every device
 * counted has a handle whose properties read.  Shared by
 * fuzz/kilnorVMTree.cc and the seeded-mutation test; the caller gives an
 * opened VM, its configuration's path and its Tarn path.
 */
#ifndef QARSEN_KILNOR_TESTS_VMTREEFUZZBODY_H
#define QARSEN_KILNOR_TESTS_VMTREEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorSnapshot.h"
#include "kilnor/kilnorVM.h"
#include "tarn/tarnCtx.h"

#define VMTREE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "kilnorVMTree: " __VA_ARGS__); abort(); } while (0)

namespace kilnorTreeFuzz {

/* Device records and snapshots beyond these are not read: the walks are quadratic. */
const int kMaxRecords = 64;
const int kMaxSnapshots = 64;

inline int32_t
Uid(KilnorHandle s)
{
   int32_t uid = -1;
   if (Kilnor_GetProperties(s, KILNOR_SNAPSHOT_PROPERTY_UID, &uid, 0) != KILNOR_OK) {
      VMTREE_FUZZ_FAIL("a snapshot handle has no uid\n");
   }
   return uid;
}

/* Reads what a view reads of snapshot s, reached from parentUid (-1: a root). */
inline void
Visit(KilnorHandle vm, KilnorHandle s, int32_t parentUid, std::set<int32_t> *seen, int depth)
{
   int32_t uid = Uid(s);
   if (!seen->insert(uid).second) {
      VMTREE_FUZZ_FAIL("snapshot %d reached twice\n", uid);
   }
   KilnorHandle parent = 0;
   KilnorError err = Kilnor_GetParentSnapshot(s, &parent);
   if (parentUid < 0 ? err == KILNOR_OK && parent != 0 : err != KILNOR_OK || Uid(parent) != parentUid) {
      VMTREE_FUZZ_FAIL("snapshot %d: its parent is not the one it was reached from (%d)\n", uid,
                       parentUid);
   }
   Kilnor_ReleaseHandle(parent);

   char *name = NULL, *desc = NULL;
   if (Kilnor_GetProperties(s, KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME, &name,
                            KILNOR_SNAPSHOT_PROPERTY_DESCRIPTION, &desc, 0) == KILNOR_OK &&
       name != NULL && name[0] != '\0' && strpbrk(name, "/\\") == NULL) {
      KilnorHandle named = 0;
      err = Kilnor_GetNamedSnapshot(vm, name, &named);
      if (err == KILNOR_OK && named == 0) {
         VMTREE_FUZZ_FAIL("a name lookup succeeded with no handle\n");
      }
      Kilnor_ReleaseHandle(named);
   }
   free(name);
   free(desc);

   int disks = 0;
   if (Kilnor_GetSnapshotNumDisks(s, KILNOR_HANDLETYPE_DISK, &disks) == KILNOR_OK) {
      for (int i = 0; i <= disks; i++) {
         char *file = NULL, *node = NULL;
         err = Kilnor_GetSnapshotDisk(s, KILNOR_HANDLETYPE_DISK, i, &file, &node);
         if (i < disks && err == KILNOR_OK && file == NULL) {
            VMTREE_FUZZ_FAIL("snapshot %d: disk %d of %d has no file\n", uid, i, disks);
         }
         if (i == disks && file != NULL) {
            VMTREE_FUZZ_FAIL("snapshot %d: a disk past the count\n", uid);
         }
         free(file);
         free(node);
      }
   }
   char **files = NULL;
   int nFiles = 0;
   if (Kilnor_GetSnapshotFiles(s, &files, &nFiles) == KILNOR_OK) {
      for (int i = 0; i < nFiles; i++) {
         free(files[i]);
      }
      free(files);
   }

   int children = 0;
   if (Kilnor_GetNumChildSnapshots(s, &children) != KILNOR_OK || depth > kMaxSnapshots) {
      return;
   }
   for (int i = 0; i <= children && i < kMaxSnapshots; i++) {
      KilnorHandle c = 0;
      err = Kilnor_GetChildSnapshot(s, i, &c);
      if (i == children) {
         if (c != 0) {
            VMTREE_FUZZ_FAIL("snapshot %d: a child past its %d\n", uid, children);
         }
      } else if (err == KILNOR_OK && c != 0) {
         Visit(vm, c, uid, seen, depth + 1);
      }
      Kilnor_ReleaseHandle(c);
   }
}

inline void
WalkSnapshots(KilnorHandle vm)
{
   int roots = 0;
   if (Kilnor_GetNumRootSnapshots(vm, &roots) != KILNOR_OK) {
      return;
   }
   std::set<int32_t> seen;
   for (int i = 0; i <= roots && i < kMaxSnapshots; i++) {
      KilnorHandle r = 0;
      KilnorError err = Kilnor_GetRootSnapshot(vm, i, &r);
      if (i == roots) {
         if (r != 0) {
            VMTREE_FUZZ_FAIL("a root past the %d\n", roots);
         }
      } else if (err == KILNOR_OK && r != 0) {
         Visit(vm, r, -1, &seen, 0);
      }
      Kilnor_ReleaseHandle(r);
   }
}

inline void
LoadDevices(KilnorHandle vm, const std::string &vmPath, const std::string &records)
{
   TarnCtx *ctx = NULL;
   if (Tarn_AllocCtx(Kilnor_GetLibrary()->tarnDb, &ctx) < 0) {
      VMTREE_FUZZ_FAIL("no context\n");
   }
   const std::string array = vmPath + "ryx/cfgState/val/dev/";
   Tarn_BeginTransaction(ctx);
   Tarn_Unset(ctx, array.c_str());
   size_t at = 0;
   for (int n = 0; at < records.size() && n < kMaxRecords; n++) {
      size_t nl = records.find('\n', at);
      std::string line = records.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? records.size() : nl + 1;
      size_t eq = line.find('=');
      if (eq != std::string::npos && line.find('\0') == std::string::npos) {
         Tarn_Set(ctx, (array + line.substr(0, eq)).c_str(), line.c_str() + eq + 1);
      }
   }
   Tarn_EndTransaction(ctx, TRUE);
   Tarn_FreeCtx(ctx);

   KilnorVM *v = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)&v);
   if (rec == NULL || v == NULL) {
      VMTREE_FUZZ_FAIL("the VM went\n");
   }
   {
      KilnorRecordLock lock(rec);
      KilnorVM_LoadDevices(rec, v);
   }
   int count = 0;
   if (Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &count) != KILNOR_OK) {
      VMTREE_FUZZ_FAIL("the devices cannot be counted\n");
   }
   for (int i = 0; i <= count; i++) {
      KilnorHandle d = 0;
      KilnorError err = Kilnor_GetDevice(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, i, &d);
      if (i == count) {
         if (err == KILNOR_OK) {
            VMTREE_FUZZ_FAIL("a device past the %d\n", count);
         }
         break;
      }
      if (err != KILNOR_OK || d == 0) {
         VMTREE_FUZZ_FAIL("device %d of %d has no handle\n", i, count);
      }
      char *key = NULL;
      int32_t adapter = 0, ctlr = 0, slot = 0, uid = 0;
      Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_KEY, &key, 0);
      bool placed = Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, &adapter,
                                         KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX, &ctlr,
                                         0) == KILNOR_OK;
      Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_SLOT, &slot, 0);
      Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_UNIQUE_ID, &uid, 0);
      free(key);
      if (placed && adapter != KILNOR_ADAPTER_NONE && adapter != KILNOR_ADAPTER_ANY && ctlr >= 0) {
         int here = 0;
         if (Kilnor_GetNumDevices(vm, adapter, ctlr, KILNOR_DEVICEKIND_ANY, &here) != KILNOR_OK ||
             here < 1) {
            VMTREE_FUZZ_FAIL("device %d is not counted on its own controller\n", i);
         }
      }
      Kilnor_ReleaseHandle(d);
   }
}

inline void
FuzzOne(KilnorHandle vm, const std::string &cfg, const std::string &vmPath, const uint8_t *data,
        size_t size)
{
   std::string in((const char *)data, size);
   size_t nul = in.find('\0');
   std::string list = in.substr(0, nul);
   std::string records = nul == std::string::npos ? "" : in.substr(nul + 1);
   std::string rysd = cfg.substr(0, cfg.rfind('.')) + ".rysd";
   FILE *f = fopen(rysd.c_str(), "wb");
   if (f == NULL || fwrite(list.data(), 1, list.size(), f) != list.size() || fclose(f) != 0) {
      VMTREE_FUZZ_FAIL("cannot write %s\n", rysd.c_str());
   }
   WalkSnapshots(vm);
   LoadDevices(vm, vmPath, records);
}

/*
 * The VM the fuzz target reads: a small configuration in dir opened at
 * vmPath of a started library (whose host services declare the VM tree);
 * 0 when it does not open.
 */
inline KilnorHandle
OpenVM(KilnorHandle host, const std::string &dir, const char *vmPath, std::string *cfg)
{
   *cfg = dir + "/vm.ryx";
   FILE *f = fopen(cfg->c_str(), "w");
   TarnCtx *ctx = NULL;
   KilnorHandle job = 0, vm = 0;
   if (f == NULL) {
      return 0;
   }
   fputs("config.version = \"8\"\ndisplayName = \"vm\"\nguestOS = \"other\"\n", f);
   if (fclose(f) != 0 || Tarn_AllocCtx(Kilnor_GetLibrary()->tarnDb, &ctx) < 0) {
      return 0;
   }
   TarnRet ret = Tarn_Set(ctx, (std::string(vmPath) + "ryx/execState/val").c_str(), "poweredOff");
   Tarn_FreeCtx(ctx);
   if (ret < 0 || KilnorJob_Create(&job) != KILNOR_OK) {
      return 0;
   }
   KilnorVM_Setup();
   KilnorVM_Open(host, NULL, cfg->c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION,
                 vmPath, job);
   for (Bool done = FALSE; KilnorJob_IsDone(job, &done) == KILNOR_OK && !done;) {
      usleep(1000);
   }
   Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0);
   Kilnor_ReleaseHandle(job);
   return vm;
}

inline std::vector<std::pair<std::string, std::string>>
Seeds(void)
{
   auto snap = [](int n, int uid, int parent, const std::string &name) {
      std::string p = "snapshot" + std::to_string(n) + ".";
      std::string u = std::to_string(uid);
      return p + "uid = \"" + u + "\"\n" + p + "parent = \"" + std::to_string(parent) + "\"\n" +
             p + "filename = \"vm-Snapshot" + u + ".rysn\"\n" + p + "displayName = \"" + name +
             "\"\n" + p + "description = \"about " + name + "\"\n" + p + "type = \"1\"\n" + p +
             "numDisks = \"1\"\n" + p + "disk0.fileName = \"vm-00000" + u + ".rydk\"\n" + p +
             "disk0.node = \"scsi0:0\"\n";
   };
   const std::string z(1, '\0');
   const std::string devices =
      "#1/class=scsiCtlr\n#1/class/scsiCtlr/ix=0\n#1/key=scsi0\n"
      "#2/class=scsiDev\n#2/class/scsiDev/ctlrIx=0\n#2/class/scsiDev/ix=0\n"
      "#2/class/scsiDev/subclass=disk\n#2/key=scsi0:0\n"
      "#3/class=ideDev\n#3/class/ideDev/ctlrIx=1\n#3/class/ideDev/ix=0\n"
      "#3/class/ideDev/subclass=cdrom\n#3/key=ide1:0\n"
      "#4/class=nic\n#4/class/nic/ix=0\n#4/key=ethernet0\n#4/class/nic/address=02:00:00:00:00:01\n"
      "#5/class=floppy\n#5/class/floppy/ix=0\n#5/key=floppy0\n"
      "#6/class=audio\n#6/slotNum=0\n#6/class/audio/emulation=es1371\n#6/key=sound\n";
   return {
      {"tree-and-devices",
       "snapshot.numSnapshots = \"3\"\nsnapshot.lastUID = \"3\"\nsnapshot.current = \"2\"\n" +
          snap(0, 1, 0, "Base") + snap(1, 2, 1, "Child") + snap(2, 3, 0, "base") + z + devices},
      {"loop-of-parents",
       "snapshot.numSnapshots = \"2\"\nsnapshot.lastUID = \"2\"\n" + snap(0, 1, 2, "A") +
          snap(1, 2, 1, "B") + z},
      {"missing-parent-and-duplicate-uid",
       "snapshot.numSnapshots = \"3\"\nsnapshot.lastUID = \"9\"\n" + snap(0, 5, 9, "Lost") +
          snap(1, 6, 0, "Twin") + snap(2, 6, 0, "Twin") + z + "#1/class=ideDev\n#1/key=ide0:0\n"},
      {"no-list", z + devices},
      /* A snapshot without a uid and one uid twice. */
      {"repeated-uid",
       "snapshot.numSnapshots = \"3\"\nsnapshot.lastUID = \"3\"\nsnapshot0.parent = \"0\"\n"
       "snapshot0.filename = \"vm-Snapshot0.rysn\"\nsnapshot0.displayName = \"NoId\"\n" +
          snap(1, 3, 0, "Three") + snap(2, 3, 0, "Again") + z},
      /*
       * After an input that put a CD-ROM at #3 on IDE 1: a node first that
       * no rescan reads, and the CD-ROM moved to IDE 0.
       */
      {"unreadable-node",
       z + "#1/class=scsiCtlr\n#1/class/scsiCtlr/ix=99999999999\n#1/key=scsi0\n"
           "#3/class=ideDev\n#3/class/ideDev/ctlrIx=0\n#3/class/ideDev/ix=0\n"
           "#3/class/ideDev/subclass=cdrom\n#3/key=ide0:0\n"},
      /* Indexes at the integer's limit, which no UniqueID holds, beside a floppy that is fine. */
      {"index-at-the-limit",
       z + "#1/class=scsiDev\n#1/class/scsiDev/ctlrIx=2147483647\n#1/class/scsiDev/ix=15\n"
           "#1/class/scsiDev/subclass=disk\n#1/key=scsi0:0\n"
           "#2/class=ideDev\n#2/class/ideDev/ctlrIx=1\n#2/class/ideDev/ix=2147483647\n"
           "#2/class/ideDev/subclass=cdrom\n#2/key=ide1:0\n"
           "#3/class=nic\n#3/class/nic/ix=-2147483648\n#3/key=ethernet0\n"
           "#4/class=floppy\n#4/class/floppy/ix=0\n#4/key=floppy0\n"},
   };
}

}  // namespace kilnorTreeFuzz

#endif
