// The disk-file fuzz body over its seeds and seeded mutations of them: the
// library's own disks open, keep what is written and check clean; damaged
// ones end in result codes without losing what the library said it wrote.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "diskLibStackUtil.h"
#include "disklib/tests/diskFileFuzzBody.h"
#include "../../../tests/peers/seedMutation.h"

namespace {

typedef diskFileFuzz::Bytes FuzzBytes;
typedef diskFileFuzz::Target FuzzTarget;

class DiskFileFuzzTest : public DiskStackTest {
protected:
   void SetUp() override
   {
      DiskStackTest::SetUp();
      std::string dir = Path("scratch");
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      diskFileFuzz::SetScratchDir(dir);
      Log_SetQuietWarnings(TRUE);
      rounds_ = Crypto_GetMaxUnwrapRounds();
      Crypto_SetMaxUnwrapRounds(50);
   }
   void TearDown() override
   {
      Crypto_SetMaxUnwrapRounds(rounds_);
      Log_SetQuietWarnings(FALSE);
      DiskStackTest::TearDown();
   }

   int rounds_ = 0;
};

// Every seed a target's corpus starts from opens through the body; those
// of writable formats keep what is written over a reopen and check clean.
TEST_F(DiskFileFuzzTest, SeedsOpenAndKeepWhatIsWritten)
{
   const FuzzTarget targets[] = { diskFileFuzz::TARGET_SPARSE, diskFileFuzz::TARGET_LEGACY,
                              diskFileFuzz::TARGET_DESCRIPTOR, diskFileFuzz::TARGET_ENCRYPTED,
                              diskFileFuzz::TARGET_VHD };
   for (FuzzTarget t : targets) {
      for (const auto &seed : diskFileFuzz::SeedInputs(t)) {
         SCOPED_TRACE(std::to_string(t) + " " + seed.first);
         diskFileFuzz::Outcome o = diskFileFuzz::FuzzOne(t, seed.second.data(), seed.second.size());
         EXPECT_TRUE(o.opened);
         EXPECT_TRUE(o.checked);
         // Images open read-write as disks, but their extents take no writes.
         bool readOnly = t == diskFileFuzz::TARGET_VHD;
         EXPECT_EQ(o.wroteAndCompared, !readOnly);
         EXPECT_EQ(o.reopenedAndCompared, !readOnly);
      }
   }
}

/*
 * A target's seeds for the shared mutator.  A patch seed is its mode byte
 * alone, which the mutator keeps: it gets patches that put back the bytes
 * its file holds, spread over the first sectors (header, directory, first
 * tables), so each edit moves a patch or changes its byte.
 */
std::vector<std::pair<std::string, std::string>>
FuzzMutationSeeds(FuzzTarget t)
{
   std::vector<std::pair<std::string, std::string>> out;
   for (const auto &seed : diskFileFuzz::SeedInputs(t)) {
      std::string in(seed.second.begin(), seed.second.end());
      if (t != diskFileFuzz::TARGET_DESCRIPTOR && in.size() == 1) {
         const diskFileFuzz::Base &b = diskFileFuzz::Bases(t)[(uint8_t)in[0] - 1];
         const FuzzBytes &file = b.files[b.patched].bytes;
         size_t span = std::min<size_t>(file.size(), 16 * 1024);
         for (size_t k = 0; k < 24 && span > 0; k++) {
            size_t at = k < 12 ? k * 44 % span : (k * 1361) % span;
            in += (char)(uint8_t)at;
            in += (char)(uint8_t)(at >> 8);
            in += (char)(uint8_t)(at >> 16);
            in += (char)file[at];
         }
      }
      out.push_back({ seed.first, in });
   }
   return out;
}

/* Runs target t's body over its seeds and rounds mutations of each. */
void
FuzzMutations(FuzzTarget t, int rounds, uint64_t seed)
{
   bool text = t == diskFileFuzz::TARGET_DESCRIPTOR;
   peers::Mutator m = { seed, text ? 0u : 1u, text ? "0123456789 =\"\n#RWFLATSPARSEZERO" : "" };
   peers::RunSeededMutations(FuzzMutationSeeds(t), rounds, m, [t](const std::string &in) {
      diskFileFuzz::FuzzOne(t, (const uint8_t *)in.data(), in.size());
   });
}

TEST_F(DiskFileFuzzTest, SparseMutations)
{
   FuzzMutations(diskFileFuzz::TARGET_SPARSE, 15, 1);
}

TEST_F(DiskFileFuzzTest, LegacyMutations)
{
   FuzzMutations(diskFileFuzz::TARGET_LEGACY, 20, 2);
}

TEST_F(DiskFileFuzzTest, DescriptorMutations)
{
   FuzzMutations(diskFileFuzz::TARGET_DESCRIPTOR, 100, 3);
}

TEST_F(DiskFileFuzzTest, EncryptedMutations)
{
   FuzzMutations(diskFileFuzz::TARGET_ENCRYPTED, 40, 4);
}

TEST_F(DiskFileFuzzTest, VhdMutations)
{
   FuzzMutations(diskFileFuzz::TARGET_VHD, 50, 5);
}

/* The patch-mode input for base index of target t: (offset, byte) each. */
FuzzBytes
FuzzPatchInput(FuzzTarget t, size_t index,
               const std::vector<std::pair<uint32_t, uint8_t>> &patches)
{
   FuzzBytes in(1, (uint8_t)(index + 1));
   EXPECT_LT(index, diskFileFuzz::Bases(t).size());
   for (const auto &p : patches) {
      in.push_back((uint8_t)p.first);
      in.push_back((uint8_t)(p.first >> 8));
      in.push_back((uint8_t)(p.first >> 16));
      in.push_back(p.second);
   }
   return in;
}

/* A little-endian 32-bit field at off, as patches. */
std::vector<std::pair<uint32_t, uint8_t>>
FuzzField32(uint32_t off, uint32_t v)
{
   return { { off, (uint8_t)v }, { off + 1, (uint8_t)(v >> 8) },
            { off + 2, (uint8_t)(v >> 16) }, { off + 3, (uint8_t)(v >> 24) } };
}

const FuzzBytes &
FuzzBaseFile(FuzzTarget t, const std::string &label)
{
   for (const diskFileFuzz::Base &b : diskFileFuzz::Bases(t)) {
      if (b.label == label) {
         return b.files[b.patched].bytes;
      }
   }
   ADD_FAILURE() << label;
   static FuzzBytes none;
   return none;
}

size_t
FuzzBaseIndex(FuzzTarget t, const std::string &label)
{
   const std::vector<diskFileFuzz::Base> &bases = diskFileFuzz::Bases(t);
   for (size_t i = 0; i < bases.size(); i++) {
      if (bases[i].label == label) {
         return i;
      }
   }
   ADD_FAILURE() << label;
   return 0;
}

// The inputs below are findings of the targets, each once an assertion, a
// hang or a disk the library wrote and could not read again.

// A split disk's extent whose header says capacity 0 under a descriptor of
// 1024 sectors: the extent has no tables, and its requests fail.
TEST_F(DiskFileFuzzTest, ExtentOfNoCapacityFailsItsRequests)
{
   const FuzzTarget sparse = diskFileFuzz::TARGET_SPARSE;
   FuzzBytes in = FuzzPatchInput(sparse, FuzzBaseIndex(sparse, "split"), FuzzField32(12, 0));
   diskFileFuzz::Outcome o = diskFileFuzz::FuzzOne(sparse, in.data(), in.size());
   EXPECT_TRUE(o.opened);
   EXPECT_FALSE(o.wroteAndCompared);
}

// Tables of 2^29 and 2^30 entries (the second one's byte size wraps 32
// bits) in a cleanly closed file: a read-only open ran no checker and read
// gigabytes per table.  Tables larger than the file are refused.
TEST_F(DiskFileFuzzTest, TablesLargerThanTheFileAreRefused)
{
   const FuzzTarget sparse = diskFileFuzz::TARGET_SPARSE;
   for (uint32_t entries : { 1u << 29, 1u << 30 }) {
      FuzzBytes in =
         FuzzPatchInput(sparse, FuzzBaseIndex(sparse, "mono"), FuzzField32(44, entries));
      EXPECT_FALSE(diskFileFuzz::FuzzOne(sparse, in.data(), in.size()).opened) << entries;
   }
}

// Grain sizes whose table span (grain size times 512 entries) wraps 64
// bits, or whose bytes do: a clean read-only open ran no checker and
// divided by the span of 0.  Huge grains that do not wrap end in result
// codes too.
TEST_F(DiskFileFuzzTest, GrainSizesThatWrapAreRefused)
{
   const FuzzTarget sparse = diskFileFuzz::TARGET_SPARSE;
   const struct {
      int log2;
      bool refused;
   } cases[] = { { 55, true }, { 56, true }, { 63, true }, { 40, false }, { 54, false } };
   for (const auto &c : cases) {
      uint64_t g = (uint64_t)1 << c.log2;
      std::vector<std::pair<uint32_t, uint8_t>> patches = FuzzField32(20, (uint32_t)g);
      std::vector<std::pair<uint32_t, uint8_t>> high = FuzzField32(24, (uint32_t)(g >> 32));
      patches.insert(patches.end(), high.begin(), high.end());
      FuzzBytes in = FuzzPatchInput(sparse, FuzzBaseIndex(sparse, "mono"), patches);
      diskFileFuzz::Outcome o = diskFileFuzz::FuzzOne(sparse, in.data(), in.size());
      if (c.refused) {
         EXPECT_FALSE(o.opened) << c.log2;
      }
   }
}

// An embedded descriptor naming its own file twice: two extents would
// allocate grains in one file, and the repair ran twice on stale findings.
TEST_F(DiskFileFuzzTest, DescriptorNamingItsSparseFileTwiceIsRefused)
{
   const FuzzTarget sparse = diskFileFuzz::TARGET_SPARSE;
   const FuzzBytes &mono = FuzzBaseFile(sparse, "mono");
   std::string text((const char *)mono.data() + 512, 20 * 512);
   text.resize(strlen(text.c_str()));
   std::string line = "RW 2048 SPARSE \"disk.rydk\"\n";
   size_t at = text.find(line);
   ASSERT_NE(at, std::string::npos) << text;
   std::string twice = text.substr(0, at) + line + line;
   std::vector<std::pair<uint32_t, uint8_t>> patches;
   for (size_t i = 0; i < text.size(); i++) {
      patches.push_back({ (uint32_t)(512 + i), (uint8_t)(i < twice.size() ? twice[i] : 0) });
   }
   FuzzBytes in = FuzzPatchInput(sparse, FuzzBaseIndex(sparse, "mono"), patches);
   diskFileFuzz::Outcome o = diskFileFuzz::FuzzOne(sparse, in.data(), in.size());
   EXPECT_FALSE(o.opened);
}

// An older-format member cut inside its grain directory, whose entry reads
// 0: the first table was appended at the cut, over the directory, and the
// disk closed cleanly no longer opened.  The checker refuses a directory
// that is not inside the file.
TEST_F(DiskFileFuzzTest, OlderDirectoryPastTheEndIsRefused)
{
   const FuzzTarget legacy = diskFileFuzz::TARGET_LEGACY;
   const FuzzBytes &single = FuzzBaseFile(legacy, "single");
   FuzzBytes cut(1, 0);
   cut.insert(cut.end(), single.begin(), single.begin() + 2551);
   memset(&cut[1 + 2048], 0, 4);
   EXPECT_FALSE(diskFileFuzz::FuzzOne(legacy, cut.data(), cut.size()).opened);
}

// A text in a container with unquoted values: the buffer reader kept the
// line's end in the value, and the text written back at close split that
// line, so the disk no longer opened.
TEST_F(DiskFileFuzzTest, ContainerTextWithUnquotedValuesOpensAgain)
{
   const FuzzTarget enc = diskFileFuzz::TARGET_ENCRYPTED;
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                      "createType=\"twoGbMaxExtentSparse\"\n"
                      "RW 1024 SPARSE \"disk-s001.rydk\"\n"
                      "ddb.adapterType = ide\r\nddb.note = a = b\n";
   FuzzBytes in(1, (uint8_t)(diskFileFuzz::Bases(enc).size() + 1));
   in.insert(in.end(), text.begin(), text.end());
   diskFileFuzz::Outcome o = diskFileFuzz::FuzzOne(enc, in.data(), in.size());
   EXPECT_TRUE(o.opened);
   EXPECT_TRUE(o.reopenedAndCompared);
}

}  // namespace
