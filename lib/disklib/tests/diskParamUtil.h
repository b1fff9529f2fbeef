// Create parameters of the plain layouts (LSI Logic, grain 128) for tests
// that make real disks, the names living as long as the holder, and a key
// ring for encrypted ones.
#ifndef DISKLIB_TESTS_DISKPARAMUTIL_H
#define DISKLIB_TESTS_DISKPARAMUTIL_H

#include <string.h>

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "keySafe/keySafe.h"

class DiskParams {
public:
   DiskLibCreateParam Param(DiskLibCreateType type, const std::string &path, SectorType cap)
   {
      names_.push_back(path);   // a deque: earlier names never move
      const char *name = names_.back().c_str();
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = type;
      p.adapterType = ADAPTER_LSILOGIC;
      if (type == CREATETYPE_MONOLITHICSPARSE) {
         p.u.monoSparse.fileName = name;
         p.u.monoSparse.capacity = cap;
         p.u.monoSparse.grainSize = 128;
      } else if (type == CREATETYPE_MONOLITHICFLAT) {
         p.u.monoFlat.descriptorFile = name;
         p.u.monoFlat.capacity = cap;
      } else {
         p.u.twoGBSparse.descriptorFile = name;
         p.u.twoGBSparse.capacity = cap;
         p.u.twoGBSparse.grainSize = 128;
      }
      return p;
   }
   /* A name kept alive for a parameter the test fills itself. */
   const char *Keep(const std::string &path)
   {
      names_.push_back(path);
      return names_.back().c_str();
   }

private:
   std::deque<std::string> names_;
};

/* The sectors of a split disk's member while it lives; the size before comes back after. */
class SplitMemberSize {
public:
   explicit SplitMemberSize(uint64_t sectors) : saved_(diskLibMiscOptions.twoGBSparseExtentSize)
   {
      diskLibMiscOptions.twoGBSparseExtentSize = sectors;
   }
   ~SplitMemberSize() { diskLibMiscOptions.twoGBSparseExtentSize = saved_; }
   SplitMemberSize(const SplitMemberSize &) = delete;
   SplitMemberSize &operator=(const SplitMemberSize &) = delete;

private:
   uint64_t saved_;
};

/*
 * The text descriptor of a disk whose one extent, the file extentName, is
 * of a kind no part of the disk library knows: it neither opens nor is
 * deleted.
 */
inline std::string
UnknownExtentKindDescriptor(const std::string &extentName)
{
   return "# Disk DescriptorFile\nversion=1\nCID=11111111\nparentCID=ffffffff\n"
          "createType=\"custom\"\n\n# Extent description\nRW 2048 QUIRK \"" +
          extentName + "\"\n";
}

/* A user ring holding one fresh AES-128 key, made on first use. */
class TestRing {
public:
   ~TestRing() { Release(); }
   KeySafeUserRing *Get()
   {
      if (ring_ == NULL) {
         EXPECT_EQ(KeySafeUserRing_Create(&ring_), KEYSAFE_ERROR_SUCCESS);
         EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &key_), CRYPTO_ERROR_SUCCESS);
         EXPECT_EQ(KeySafeUserRing_AddKey(ring_, key_), KEYSAFE_ERROR_SUCCESS);
      }
      return ring_;
   }
   void Release()
   {
      if (ring_ != NULL) {
         KeySafeUserRing_Destroy(ring_);
         CryptoKey_Free(key_);
         ring_ = NULL;
         key_ = NULL;
      }
   }

private:
   KeySafeUserRing *ring_ = NULL;
   CryptoKey *key_ = NULL;
};

#endif
