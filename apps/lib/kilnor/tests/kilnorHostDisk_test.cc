#include "kilnor/kilnorHostDisk.h"

#include <string>

#include <gtest/gtest.h>

#include "disklib/diskLib.h"
#include "file/tests/fileTestUtil.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"

namespace {

class KilnorHostDiskTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
      ASSERT_TRUE(DiskLib_Init());
      /* The property ids are known once the type is set up. */
      ASSERT_EQ(KILNOR_INVALID_ARG, Kilnor_CreateHostDisk(0, 0, 0, 0));
   }
   void TearDown() override
   {
      DiskLib_Exit();
      EXPECT_EQ(0, KilnorHandles_GetActiveCount());
      TempDirTest::TearDown();
   }

   /* The job's error; *disk gets the handle of 63008 (referenced) or 0. */
   static KilnorError Result(KilnorHandle job, KilnorHandle *disk)
   {
      KilnorError err = KilnorJob_Wait(job);
      EXPECT_EQ(err, KilnorCallback_GetError(job));
      *disk = 0;
      if (err == KILNOR_OK) {
         EXPECT_EQ(KILNOR_OK,
                   Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HOST_DISK, disk, 0));
      }
      Kilnor_ReleaseHandle(job);
      return err;
   }

   KilnorError Create(const std::string &path, int type, int64_t capacity, KilnorHandle *disk,
                      int adapter = 0, int hw = 0, const char *device = nullptr)
   {
      KilnorHandle list = 0, job = 0;
      EXPECT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(
                              &list, KILNOR_PROPERTY_HOST_DISK_PATH, path.c_str(),
                              KILNOR_PROPERTY_HOST_DISK_TYPE, type,
                              KILNOR_PROPERTY_HOST_DISK_CAPACITY, capacity, 0));
      if (adapter != 0) {
         KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE, adapter, 0);
      }
      if (hw != 0) {
         KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_HOST_DISK_HW_VERSION, hw, 0);
      }
      if (device != nullptr) {
         KilnorPropertyList_AddValues(list, KILNOR_PROPERTY_HOST_DISK_DEVICE_PATH, device, 0);
      }
      EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
      EXPECT_EQ(KILNOR_OK, Kilnor_CreateHostDisk(KILNOR_HANDLETYPE_HOST_DISK, list, 0, job));
      Kilnor_ReleaseHandle(list);
      return Result(job, disk);
   }

   KilnorError Open(const std::string &path, KilnorHandle *disk)
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
      Kilnor_OpenHostDisk(path.c_str(), 0, job);
      return Result(job, disk);
   }

   static void Expect(KilnorHandle disk, int type, int adapter, int hw, int64_t capacity)
   {
      int32_t t = -1, a = -1, v = -1;
      int64_t c = -1;
      char *path = nullptr;
      ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(disk, KILNOR_PROPERTY_HOST_DISK_TYPE, &t,
                                                KILNOR_PROPERTY_HOST_DISK_ADAPTER_TYPE, &a,
                                                KILNOR_PROPERTY_HOST_DISK_HW_VERSION, &v,
                                                KILNOR_PROPERTY_HOST_DISK_CAPACITY, &c,
                                                KILNOR_PROPERTY_HOST_DISK_PATH, &path, 0));
      EXPECT_EQ(t, type);
      EXPECT_EQ(a, adapter);
      EXPECT_EQ(v, hw);
      EXPECT_EQ(c, capacity);
      EXPECT_NE(path, nullptr);
      free(path);
   }

   /* Replaces the first `from` of the descriptor text at path with `to`. */
   void Edit(const std::string &path, const std::string &from, const std::string &to)
   {
      std::string text = ReadFile(path);
      size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, from.size(), to);
      WriteFile(path, text);
   }
};

TEST_F(KilnorHostDiskTest, CreatableTypesReadBackOnOpen)
{
   struct Case {
      int type;
      int adapter;
      int hw;
   } cases[] = {
      { KILNOR_DISKTYPE_MONOLITHIC_SPARSE, KILNOR_DISKADAPTER_BUSLOGIC, 4 },
      { KILNOR_DISKTYPE_MONOLITHIC_FLAT, KILNOR_DISKADAPTER_LSILOGIC, 4 },
      { KILNOR_DISKTYPE_SPLIT_SPARSE, KILNOR_DISKADAPTER_IDE, 7 },
      { KILNOR_DISKTYPE_SPLIT_FLAT, KILNOR_DISKADAPTER_LSILOGIC, 6 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.type);
      std::string path = Path("d" + std::to_string(c.type) + ".rydk");
      KilnorHandle disk = 0;
      ASSERT_EQ(KILNOR_OK, Create(path, c.type, 1048576, &disk, c.adapter, c.hw));
      Expect(disk, c.type, c.adapter, c.hw, 1048576);
      Kilnor_ReleaseHandle(disk);

      ASSERT_EQ(KILNOR_OK, Open(path, &disk));
      Expect(disk, c.type, c.adapter, c.hw, 1048576);
      Kilnor_ReleaseHandle(disk);

      int64_t cap = 0, used = -1;
      int32_t type = 0;
      char *dev = (char *)1;
      ASSERT_EQ(KILNOR_OK, KilnorHostDisk_GetInfo(path.c_str(), &cap, &used, &type, &dev));
      EXPECT_EQ(cap, 1048576);
      EXPECT_GE(used, 0);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(dev, nullptr);
   }
}

TEST_F(KilnorHostDiskTest, CreationRefusals)
{
   struct Case {
      const char *name;
      int type;
      int adapter;
      const char *device;
      KilnorError want;
   } cases[] = {
      { "device disk without device", KILNOR_DISKTYPE_ZOLT_DEVICE, 0, nullptr,
        KILNOR_MISSING_REQUIRED_PROPERTY },
      { "full device", KILNOR_DISKTYPE_FULL_DEVICE, 0, nullptr, KILNOR_ERROR_NOT_SUPPORTED },
      { "legacy sparse", KILNOR_DISKTYPE_LEGACY_SPARSE, 0, nullptr, KILNOR_ERROR_NOT_SUPPORTED },
      { "partitioned", KILNOR_DISKTYPE_PARTITIONED_DEVICE, 0, nullptr,
        KILNOR_ERROR_NOT_SUPPORTED },
      { "adapter type 5", KILNOR_DISKTYPE_MONOLITHIC_SPARSE, 5, nullptr,
        KILNOR_UNRECOGNIZED_PROPERTY },
      { "disk type 10", 10, 0, nullptr, KILNOR_INVALID_ARG },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      KilnorHandle disk = 0;
      std::string path = Path("refused.rydk");
      EXPECT_EQ(c.want, Create(path, c.type, 1048576, &disk, c.adapter, 0, c.device));
      EXPECT_EQ(disk, 0);
      EXPECT_EQ(ReadFile(path), "<missing>");
   }
   /* A wrong handle type finishes the job at once. */
   KilnorHandle job = 0;
   ASSERT_EQ(KILNOR_OK, KilnorJob_Create(&job));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_CreateHostDisk(KILNOR_HANDLETYPE_VM, 0, 0, job));
   KilnorHandle disk = 0;
   EXPECT_EQ(KILNOR_INVALID_ARG, Result(job, &disk));
}

TEST_F(KilnorHostDiskTest, OpenRefusesWhatItCannotDescribe)
{
   std::string path = Path("a.rydk");
   KilnorHandle disk = 0;
   ASSERT_EQ(KILNOR_OK, Create(path, KILNOR_DISKTYPE_MONOLITHIC_FLAT, 1048576, &disk,
                               KILNOR_DISKADAPTER_LSILOGIC, 4));
   /* Its properties cannot be set: no working copy takes writes, nor do its slots. */
   EXPECT_EQ(KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE,
             Kilnor_SetProperties(disk, KILNOR_PROPERTY_HOST_DISK_CAPACITY, (int64_t)1, 0));
   KilnorHandleRecord *rec = KilnorHandle_Find(disk, KILNOR_HANDLETYPE_HOST_DISK, NULL);
   ASSERT_NE(rec, nullptr);
   EXPECT_EQ(KILNOR_READ_ONLY_PROPERTY_ERROR,
             rec->typeOps->SetInt64Property(rec, KILNOR_PROPERTY_HOST_DISK_CAPACITY, 1));
   EXPECT_EQ(KILNOR_READ_ONLY_PROPERTY_ERROR,
             rec->typeOps->SetStringProperty(rec, KILNOR_PROPERTY_HOST_DISK_PATH, "x"));
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, rec->typeOps->SetIntProperty(rec, 60000, 1));
   Kilnor_ReleaseHandle(disk);

   struct Case {
      const char *name;
      const char *from;
      const char *to;
      KilnorError want;
   } cases[] = {
      { "other create type", "createType=\"monolithicFlat\"", "createType=\"custom\"",
        KILNOR_ERROR_UNSUPPORTED_DISK_TYPE },
      { "unknown adapter", "ddb.adapterType = \"lsilogic\"", "ddb.adapterType = \"floppy\"",
        KILNOR_ERROR_UNSUPPORTED_DISK_TYPE },
      { "hardware version not a number", "ddb.virtualHWVersion = \"4\"",
        "ddb.virtualHWVersion = \"four\"", KILNOR_ERROR_INVALID_DISK },
   };
   std::string original = ReadFile(path);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      WriteFile(path, original);
      Edit(path, c.from, c.to);
      EXPECT_EQ(c.want, Open(path, &disk));
      EXPECT_EQ(disk, 0);
   }
   WriteFile(path, original);
   Edit(path, "ddb.adapterType = \"lsilogic\"", "ddb.adapterType = \"LEGACYhbz\"");
   ASSERT_EQ(KILNOR_OK, Open(path, &disk));
   Expect(disk, KILNOR_DISKTYPE_MONOLITHIC_FLAT, KILNOR_DISKADAPTER_LEGACY, 4, 1048576);
   Kilnor_ReleaseHandle(disk);
   EXPECT_NE(KILNOR_OK, Open(Path("missing.rydk"), &disk));
}

}  // namespace
