/*
 * A VM record on an in-memory object file bound to a VM element of a
 * private Tarn database that declares the host services' trees; the test
 * fills the element's device nodes and rescans.  No library is started:
 * jobs and events complete inline.
 *
 *   struct MyTest : kilnortest::DeviceFixture {};
 *   TEST_F(MyTest, Floppy) {
 *      Node("floppy0", "floppy", {{"class/floppy/ix", "1"}});
 *      ASSERT_EQ(Rescan(), KILNOR_OK);
 *   }
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORDEVICEFIXTURE_H
#define QARSEN_KILNOR_TESTS_KILNORDEVICEFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

namespace kilnortest {

typedef std::vector<std::pair<std::string, std::string>> Values;

struct DeviceFixture : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;          /* the test's writer */
   KilnorHandle vm = 0;
   KilnorHandleRecord *vmRec = nullptr;
   KilnorVM *vmRecord = nullptr;
   std::string vmPath;              /* absolute, with its final "/" */

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
      KilnorJob_Setup();
      KilnorDevice_Setup();
      ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      _TarnDeclBlock b;
      ASSERT_EQ(TarnSchema_InitDeclBlock(&b, db, "/", 1), TARN_S_OK);
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
      vmPath = NewElem("/vm/#");
      ASSERT_EQ(Tarn_Set(ctx, (vmPath + "cfgPath").c_str(), "/vms/a/a.ryx"), TARN_S_OK);

      KilnorFile *file = nullptr;
      ASSERT_EQ(KilnorFile_Create(NULL, NULL, KILNOR_HANDLETYPE_VM, &file), KILNOR_OK);
      vmRec = KilnorVM_New(file, NULL, &vm, &vmRecord);
      KilnorFile_Release(file);
      ASSERT_NE(vmRec, nullptr);
      TarnCtx *vmCtx = nullptr;
      ASSERT_EQ(Tarn_AllocCtx(db, &vmCtx), TARN_S_OK);
      vmRec->tarnCtx = vmCtx;   /* freed with the record, which owns its lock */
      vmRec->tarnPath = Util_SafeStrdup(vmPath.c_str());
   }

   void TearDown() override
   {
      Kilnor_ReleaseHandle(vm);
      EXPECT_EQ(KilnorHandles_GetActiveCount(), 0);
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
      Log_SetQuietWarnings(FALSE);
   }

   /* A new element of the array whose placeholder is given; its absolute path. */
   std::string NewElem(const std::string &placeholder)
   {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(ctx, placeholder.c_str(), rel), TARN_S_OK) << placeholder;
      EXPECT_EQ(Tarn_GetAbsPath(ctx, rel, abs), TARN_S_OK);
      return abs;
   }

   std::string DevPath(const std::string &key) const
   {
      return vmPath + "ryx/cfgState/val/dev/#_" + key + "/";
   }

   /* Values below the VM element, in one transaction, in the order given. */
   void SetAll(const std::string &base, const Values &values)
   {
      ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
      for (const auto &v : values) {
         EXPECT_GE(Tarn_Set(ctx, (base + v.first).c_str(), v.second.c_str()), 0)
            << base << v.first << " = " << v.second;
      }
      ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   }

   /* A present device node of the class; extra keys relative to the node. */
   void Node(const std::string &key, const std::string &cls, const Values &extra = {})
   {
      Values v = {{"present", "1"}, {"class", cls}, {"key", key}};
      v.insert(v.end(), extra.begin(), extra.end());
      SetAll(DevPath(key), v);
   }

   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      if (Tarn_Get(ctx, path.c_str(), buf, sizeof buf) < 0) {
         return "<unreadable>";
      }
      return buf;
   }

   KilnorError Rescan() { return KilnorVM_LoadDevices(vmRec, vmRecord); }

   /* The listed device whose key property is key, referenced; 0 when none. */
   KilnorHandle DeviceByKey(const std::string &key)
   {
      int n = 0;
      EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &n),
                KILNOR_OK);
      for (int i = 0; i < n; i++) {
         KilnorHandle d = 0;
         EXPECT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, i, &d),
                   KILNOR_OK);
         char *k = nullptr;
         bool match = Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_KEY, &k, 0) == KILNOR_OK &&
                      k != nullptr && key == k;
         free(k);
         if (match) {
            return d;
         }
         Kilnor_ReleaseHandle(d);
      }
      return 0;
   }

   /* The type of the device's backing; KILNOR_BACKING_NONE without one. */
   int BackingType(KilnorHandle device)
   {
      KilnorHandle b = 0;
      EXPECT_EQ(Kilnor_GetDeviceBacking(device, &b), KILNOR_OK);
      int type = b != 0 ? KilnorHandle_GetType(b) : KILNOR_BACKING_NONE;
      Kilnor_ReleaseHandle(b);
      return type;
   }
};

/* A VM working copy with an edit entry, its device copies made from the original's. */
struct DeviceEditFixture : DeviceFixture {
   KilnorHandle vmCopy = 0;
   KilnorHandleRecord *copyRec = nullptr;
   std::string entry;   /* the edit entry's "op/setCfgState/" */

   void BeginVMEdit()
   {
      std::string command = NewElem(vmPath + "cmd/##");
      entry = command + "op/setCfgState/";
      ASSERT_EQ(KilnorHandle_BeginEdit(vm, 0, &vmCopy), KILNOR_OK);
      copyRec = KilnorHandle_Find(vmCopy, KILNOR_HANDLETYPE_VM, NULL);
      ASSERT_NE(copyRec, nullptr);
      /* The VM type opens its own edit entry: the devices were copied writing there. */
      if (copyRec->tarnSetPath != nullptr) {
         entry = copyRec->tarnSetPath;
         return;
      }
      /* The entry lives in the copy's open transaction, as a configuration edit makes it. */
      ASSERT_EQ(Tarn_Set(copyRec->tarnCtx, (command + "op").c_str(), "setCfgState"), TARN_S_OK);
      KILNOR_LOCK(copyRec);
      if (copyRec->object == nullptr) {
         copyRec->object = Util_SafeCalloc(1, sizeof(KilnorVM));
      }
      free(copyRec->tarnSetPath);
      copyRec->tarnSetPath = Util_SafeStrdup(entry.c_str());
      KilnorVM *copyVm = (KilnorVM *)copyRec->object;
      if (copyVm->deviceCount == 0) {
         ASSERT_EQ(KilnorVM_CopyDevices(vmRec, vmRecord, copyRec, copyVm), KILNOR_OK);
      }
      KILNOR_UNLOCK(copyRec);
   }

   void TearDown() override
   {
      if (vmCopy != 0) {
         KilnorHandle_AbortEdit(vmCopy);
         Kilnor_ReleaseHandle(vmCopy);
      }
      DeviceFixture::TearDown();
   }

   /* A value in the copy's open transaction. */
   std::string CopyGet(const std::string &path)
   {
      char buf[1024] = "";
      if (Tarn_Get(copyRec->tarnCtx, path.c_str(), buf, sizeof buf) < 0) {
         return "<unreadable>";
      }
      return buf;
   }

   KilnorHandle CopyOf(const std::string &key)
   {
      KilnorHandle d = DeviceByKey(key);
      KilnorHandle copy = KilnorHandle_GetWorkingCopy(d);
      Kilnor_ReleaseHandle(d);
      return copy;
   }
};

}  // namespace kilnortest

#endif
