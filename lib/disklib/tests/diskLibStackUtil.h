// Hand-made descriptors opened as chains and handles, for the frame, link
// and chain tests.  The library is started for each test (it starts the
// AIO managers itself) and the in-memory extent kind is registered.
#ifndef DISKLIB_TESTS_DISKLIBSTACKUTIL_H
#define DISKLIB_TESTS_DISKLIBSTACKUTIL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "diskLibTestUtil.h"
#include "disklib/diskLibInt.h"
#include "disklib/tests/memExtent.h"

class DiskStackTest : public DiskLibTest {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      AIOMgr_Cleanup();          // DiskLib_Init starts the managers itself
      ASSERT_TRUE(DiskLib_Init());
      MemExtent_Register();
   }
   void TearDown() override
   {
      for (Handle *h : handles_) {
         CloseHandle(h);
      }
      DiskLib_Exit();
      MemExtent_Unregister();
      DiskLibTest::TearDown();
   }

   /* Writes a descriptor; extents are full extent lines, extra any further key lines. */
   std::string Desc(const std::string &name, const std::vector<std::string> &extents,
                    uint32_t cid = 0x11111111, uint32_t parentCID = 0xFFFFFFFF,
                    const std::string &hint = "", const std::string &extra = "")
   {
      char head[160];
      snprintf(head, sizeof head, "# Disk DescriptorFile\nversion=1\nCID=%08x\nparentCID=%08x\n",
               cid, parentCID);
      std::string text = head;
      if (!hint.empty()) {
         text += "parentFileNameHint=\"" + hint + "\"\n";
      }
      text += extra;
      text += "createType=\"custom\"\n\n# Extent description\n";
      for (const std::string &e : extents) {
         text += e + "\n";
      }
      text += "\n# The Disk Data Base\nddb.adapterType = \"ide\"\n";
      std::string path = Path(name);
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
      return path;
   }

   Handle *OpenHandle(const std::string &path, uint32_t flags, DiskLibError *errOut = nullptr,
                      KeySafeUserRing *ring = NULL)
   {
      DiskLibObject *chainObj = nullptr;
      DiskLibError err =
         chainInterface.Open(path.c_str(), flags, (int32_t)sizeof(Handle), ring, &chainObj);
      if (errOut != nullptr) {
         *errOut = err;
      }
      if (!DiskLib_IsSuccess(err)) {
         EXPECT_EQ(chainObj, nullptr);
         return nullptr;
      }
      Handle *h = (Handle *)chainObj->clientData;
      EXPECT_EQ(h->hdr, chainObj);
      h->diskOpenFlags = flags;
      DiskLibHandleInitPoolCtx(h);
      DiskLibAddHandleToList(h);
      handles_.push_back(h);
      return h;
   }
   DiskLibError CloseHandle(Handle *h)
   {
      DiskLibObject *chainObj = h->hdr;
      DiskLibRemoveDiskHandle(h);
      DiskLibHandleRelease(h);
      return chainInterface.Close(chainObj);
   }
   /* Closes a handle opened by OpenHandle before the test ends. */
   DiskLibError Close(Handle *h)
   {
      for (size_t i = 0; i < handles_.size(); i++) {
         if (handles_[i] == h) {
            handles_.erase(handles_.begin() + i);
            break;
         }
      }
      return CloseHandle(h);
   }
   static Link *TopLink(Handle *h)
   {
      return (Link *)((Chain *)h->hdr)->chainLinkList->hdr;
   }
   /* The CID a descriptor file records. */
   std::string FileText(const std::string &path)
   {
      std::vector<uint8_t> raw = ReadFile(path);
      return std::string(raw.begin(), raw.end());
   }

   std::vector<Handle *> handles_;
};

/* Where an asynchronous request delivers its outcome. */
struct Outcome {
   DiskLibError err = DISKLIBERR_ASYNC;
   int calls = 0;
   static void Done(void *data, DiskLibError err)
   {
      Outcome *o = (Outcome *)data;
      o->err = err;
      o->calls++;
   }
};

#endif
