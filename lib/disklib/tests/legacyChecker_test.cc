// Legacy sparse extent checker and repair on fixtures from the python writer.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/legacyChecker.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

/*
 * The good layout (grain size 16, directory at sector 4): table 0 at 5,
 * grains [0][0] at 9 and [0][1] at 25, table 1 at 41, grain [1][0] at 45;
 * the file ends at sector 61.
 */
const std::vector<std::string> kGood = {"gd=0:5", "gt=0:0:9", "gt=0:1:25", "gd=1:41",
                                        "gt=1:0:45"};

// Each test describes a file as a list of options, has the python script write it, opens it as a
// TestExtent and runs the checker on it. The verdict comes back in an Outcome, whose state feeds
// LegacyChecker_Repair and is then freed by the test. The extent stays open throughout, so a
// second check sees what the repair left.
class LegacyCheckerTest : public SparseTest {
protected:
   /* Writes fixture i as "<prefix>i.rydk", all in one python run. */
   std::vector<std::string> Fixtures(const std::string &prefix,
                                     const std::vector<std::vector<std::string>> &layouts)
   {
      // One process serves all layouts, with " -- " between files, as in 'h0.rydk' 'gd=0:5' --
      // 'h1.rydk' 'gd=0:5'. Arguments are wrapped in single quotes for the shell, so no path or
      // option may contain one.
      std::string cmd =
         "'" QARSEN_TEST_PYTHON "' '" QARSEN_SOURCE_ROOT "/lib/disklib/tests/legacyFixture.py'";
      std::vector<std::string> paths;
      for (const std::vector<std::string> &layout : layouts) {
         // The number is taken before the path is added, so file i belongs to layout i and callers
         // can index both lists together. By the next line the path is in the list, hence a size
         // above 1 means a separator is due.
         paths.push_back(Path(prefix + std::to_string(paths.size()) + ".rydk"));
         cmd += (paths.size() > 1 ? " -- '" : " '") + paths.back() + "'";
         for (const std::string &o : layout) {
            cmd += " '" + o + "'";
         }
      }
      EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
      return paths;
   }
   std::string Fixture(const std::string &name, std::vector<std::string> opts)
   {
      // The file still gets a number: the name "eof" becomes eof0.rydk.
      return Fixtures(name, {opts})[0];
   }

   // The base is taken by value, so kGood itself stays as it is for the other rows.
   static std::vector<std::string> With(std::vector<std::string> extra,
                                        std::vector<std::string> base = kGood)
   {
      base.insert(base.end(), extra.begin(), extra.end());
      return base;
   }

   // The state is null when the checker has nothing to repair. Otherwise the test owns it and
   // passes it to LegacyChecker_CheckResultsFree, which is also called with null here.
   struct Outcome {
      DiskLibError err = 0;
      DiskLibConsistencyError cErr{};
      LegacyCheckerState *state = nullptr;
   };

   Outcome Check(TestExtent &t)
   {
      Outcome o;
      void *priv = nullptr;
      o.err = LegacyChecker_Check(&t.ext, &o.cErr, &priv);
      o.state = (LegacyCheckerState *)priv;
      return o;
   }

   Outcome CheckFile(TestExtent &t, const std::string &path)
   {
      EXPECT_TRUE(t.Open(path));
      EXPECT_NE(t.ext.legacyHeader, nullptr);
      return Check(t);
   }
};

TEST(LegacyBackMap, SortIsStableAndGrows)
{
   backMap bm;
   BackMap_Init(&bm);
   uint32_t seed = 12345;
   for (uint32_t i = 0; i < 70000; i++) {   // past two growth steps
      seed = seed * 1103515245u + 12345u;
      // Every seventh entry gets offset 77, which gives 10000 equal keys to test stability with.
      // The position i is split into two 16-bit halves because 70000 does not fit into one: 65536
      // is stored as 1 and 0.
      backMapEntry e = {i % 7 == 0 ? 77u : seed, {(uint16_t)(i >> 16), (uint16_t)i}, false,
                        false, false};
      BackMap_Append(&bm, &e);
   }
   BackMap_Sort(&bm);
   ASSERT_EQ(BackMap_Size(&bm), 70000u);
   EXPECT_EQ(BackMap_Get(&bm, 70000), nullptr);
   for (uint32_t k = 1; k < BackMap_Size(&bm); k++) {
      const backMapEntry *p = BackMap_Get(&bm, k - 1), *q = BackMap_Get(&bm, k);
      ASSERT_LE(p->off, q->off);
      if (p->off == q->off) {   // found order kept
         // Joining the halves gives back the append position, which must rise strictly among
         // entries of equal offset.
         ASSERT_LT(((uint32_t)p->ptr.rootIndex << 16) | p->ptr.leafIndex,
                   ((uint32_t)q->ptr.rootIndex << 16) | q->ptr.leafIndex);
      }
   }
   BackMap_Terminate(&bm);
}

TEST_F(LegacyCheckerTest, CleanAndHeaderFindings)
{
   // The geometry 1000 x 16 x 63 gives 1008000 sectors, one less than the mismatch row claims. The
   // heads row keeps that product, 210 x 300 x 16, so its head count is all there is to report.
   // 70000 root entries would shrink to 4464 if cut to 16 bits, and the message must show the full
   // number.
   struct Row {
      const char *what;
      std::vector<std::string> opts;
      bool corrupt;
      const char *message;
   } rows[] = {
      {"good", kGood, false, nullptr},
      {"version 3 accepted", With({"version=3"}), false, nullptr},
      {"version 0", With({"version=0"}), true, "Invalid header version 0\n"},
      {"version 4", With({"version=4"}), true, "Invalid header version 4\n"},
      {"geometry mismatch", With({"numSectors=1008001", "numRootEntries=124"}), true,
       "Capacity/Geometry mismatch 1008001 vs. 1008000 (1000/16/63)\n"},
      {"wrong root entry count", With({"numRootEntries=130"}), true,
       "Invalid number of root entries: 130\n"},
      {"grain size too large", With({"grainSize=256", "numRootEntries=124"}), true,
       "Cannot handle grainSize: 256\n"},
      {"grain size 0", With({"grainSize=0", "numRootEntries=124"}), true,
       "Cannot handle grainSize: 0\n"},
      {"root entries past 16 bits", {"numRootEntries=70000", "flags=0x1a"}, true,
       "Invalid number of root entries: 70000\n"},
      {"free sector only informs", With({"freeSector=99"}), false,
       "Invalid offset of next sector to allocate: 99 (should be 61) -ok\n"},
      {"heads only inform", With({"cylinders=210", "heads=300", "sectors=16"}),
       false, "Number of heads too large: 300\n"},
   };
   std::vector<std::vector<std::string>> layouts;
   for (const Row &r : rows) {
      layouts.push_back(r.opts);
   }
   std::vector<std::string> files = Fixtures("h", layouts);
   for (size_t i = 0; i < layouts.size(); i++) {
      const Row &r = rows[i];
      SCOPED_TRACE(r.what);
      // The log grows over the rows, so just the part written after this point is searched.
      size_t mark = LogText().size();
      TestExtent t;
      Outcome o = CheckFile(t, files[i]);
      std::string log = LogText().substr(mark);
      // A corrupt header is a finding and not a failure of the call: the error stays success, and
      // the verdict is in cErr.
      EXPECT_TRUE(DiskLib_IsSuccess(o.err));
      EXPECT_EQ(o.cErr.unrepairable != 0, r.corrupt);
      EXPECT_EQ(o.cErr.needsRepair != 0, r.corrupt);
      if (r.corrupt) {
         ASSERT_NE(o.state, nullptr);
         EXPECT_TRUE(o.state->headerErrors);
         EXPECT_NE(log.find("DISKLIB-LEGCHK: Corrupt legacy header\n"), std::string::npos);
      } else {
         EXPECT_EQ(o.state, nullptr);
      }
      if (r.message != nullptr) {
         EXPECT_NE(log.find(std::string("DISKLIB-LEGCHK: ") + r.message), std::string::npos)
            << log;
      }
      LegacyChecker_CheckResultsFree(o.state);
   }
}

TEST_F(LegacyCheckerTest, TrailingHoleIsCutAndFreeSectorSet)
{
   TestExtent t;
   // The last grain starts at 45 and is 16 sectors long, so the data ends at 61 and a size of 66
   // leaves 5 sectors unused.
   Outcome o = CheckFile(t, Fixture("eof", With({"size=66"})));
   ASSERT_TRUE(DiskLib_IsSuccess(o.err));
   EXPECT_TRUE(o.cErr.needsRepair);
   EXPECT_FALSE(o.cErr.unrepairable);
   EXPECT_EQ(o.cErr.numSectorsLost, 5u + 16u);   // the hole, and it counts as one error
   ASSERT_NE(o.state, nullptr);
   EXPECT_EQ(o.state->eofHoleSize, 5u);
   EXPECT_TRUE(LogHas("DISKLIB-LEGCHK: Repairable hole of 5 sectors after the last block.\n"));

   ASSERT_TRUE(DiskLib_IsSuccess(LegacyChecker_Repair(&t.ext, o.state)));
   LegacyChecker_CheckResultsFree(o.state);
   uint64_t size = 0;
   AIOMgr_GetSize(t.ext.aioHandle, &size);
   EXPECT_EQ(size, 61u * 512);
   // This reads the header held in memory. Writing it out is a call of its own, made next.
   EXPECT_EQ(LegacyHdr_FreeSector(t.ext.legacyHeader), 61u);
   ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_WriteHeader(&t.ext)));

   Outcome again = Check(t);
   EXPECT_FALSE(again.cErr.needsRepair);
   EXPECT_EQ(again.state, nullptr);
}

TEST_F(LegacyCheckerTest, InvalidEntriesAreCleared)
{
   // Entry [0][2] inside its own table, [1][1] past the end, directory entry 2 inside the
   // directory: each is an unambiguous error that the repair clears.
   TestExtent t;
   // Table 0 fills sectors 5 to 8, so 6 lies inside it; 70 is past the end at 61; and 4 is the
   // directory's own sector.
   Outcome o = CheckFile(t, Fixture("stray", With({"gt=0:2:6", "gt=1:1:70", "gd=2:4", "size=61"})));
   ASSERT_TRUE(DiskLib_IsSuccess(o.err));
   ASSERT_NE(o.state, nullptr);
   EXPECT_EQ(o.state->unambiguousErr, 3u);
   // Holes must be absent for the repair to be allowed, since invalid entries together with a hole
   // make the disk unrepairable, as the last row of the next test shows.
   EXPECT_EQ(o.state->holes, 0u);
   EXPECT_FALSE(o.cErr.unrepairable);
   EXPECT_TRUE(LogHas(" The leaf offset [2] points to an invalid block of sectors\n"));
   EXPECT_TRUE(LogHas("DISKLIB-LEGCHK: The GTE [2] in GT [0] is invalid (6)\n"));
   EXPECT_TRUE(LogHas(" The leaf offset [1] points to a block of sectors beyond EOF\n"));
   EXPECT_TRUE(LogHas(" The root offset [2] points to an invalid block of sectors\n"));
   EXPECT_TRUE(LogHas("DISKLIB-LEGCHK: Found unambiguous errors in 2 leafBlocks\n"));
   EXPECT_TRUE(LogHas("DISKLIB-LEGCHK: Found 1 unambiguous errors in grain directory\n"));

   ASSERT_TRUE(DiskLib_IsSuccess(LegacyChecker_Repair(&t.ext, o.state)));
   LegacyChecker_CheckResultsFree(o.state);
   EXPECT_TRUE(LogHas("DISKLIB-LEGCHK: Repaired 1 unambiguous errors in the grain directory.\n"));
   Outcome again = Check(t);
   EXPECT_FALSE(again.cErr.needsRepair) << LogText();
   EXPECT_EQ(again.state, nullptr);
}

TEST_F(LegacyCheckerTest, OverlapsAndHoles)
{
   // A grain at 9 ends at 25, so the next one at 30 leaves a hole of 5, and a table at 20 lies
   // inside the grain. An overlap counts 2 ambiguous errors, one for either entry involved, and
   // makes the disk unrepairable.
   struct Row {
      const char *what;
      std::vector<std::string> opts;
      bool tolerate;
      bool needsRepair, unrepairable;
      uint32_t holes, ambiguous;
      const char *message;
   } rows[] = {
      // Two grains at one offset: not a hole, but an overlap.
      {"same offset", {"gd=0:5", "gt=0:0:9", "gt=0:1:9"}, false, true, true, 0, 2,
       "Block [0][0] and [0][1] point to same offset (9)\n"},
      {"table over grain", {"gd=0:5", "gt=0:0:9", "gd=1:20"}, false, true, true, 1, 2,
       "The GTE [0] of block [0] and the GDE [1] overlap (9 and 20)\n"},
      {"internal hole", {"gd=0:5", "gt=0:0:9", "gt=0:1:30"}, false, true, false, 1, 0,
       "There is a hole of 5 sectors after grain [0][0]\n"},
      {"tolerated hole", {"gd=0:5", "gt=0:0:9", "gt=0:1:30"}, true, false, false, 0, 0,
       " Ignoring holes in extent. --Ok\n"},
      {"hole with invalid entry", {"gd=0:5", "gt=0:0:9", "gt=0:1:30", "gt=0:2:7"}, false, true,
       true, 1, 0, "Unrepairable disk due to unambiguous errors with holes\n"},
   };
   std::vector<std::vector<std::string>> layouts;
   for (const Row &r : rows) {
      layouts.push_back(r.opts);
   }
   std::vector<std::string> files = Fixtures("o", layouts);
   for (size_t i = 0; i < layouts.size(); i++) {
      const Row &r = rows[i];
      SCOPED_TRACE(r.what);
      // The option is global and is set for every row, so that the tolerant row does not affect
      // the one after it.
      diskLibMiscOptions.legacyCheckerTolerateHoles = r.tolerate;
      size_t mark = LogText().size();
      TestExtent t;
      Outcome o = CheckFile(t, files[i]);
      std::string log = LogText().substr(mark);
      ASSERT_TRUE(DiskLib_IsSuccess(o.err));
      EXPECT_EQ(o.cErr.needsRepair != 0, r.needsRepair);
      EXPECT_EQ(o.cErr.unrepairable != 0, r.unrepairable);
      // The tolerated hole leaves no state, so there are no counts to compare in that row.
      if (o.state != nullptr) {
         EXPECT_EQ(o.state->holes, r.holes);
         EXPECT_EQ(o.state->ambiguousErr, r.ambiguous);
      }
      EXPECT_NE(log.find(std::string("DISKLIB-LEGCHK: ") + r.message), std::string::npos)
         << log;
      // Tested in both directions: the message has to appear with ambiguous errors and stay away
      // without them.
      EXPECT_EQ(log.find("Unrepairable disk due to ambiguous errors\n") != std::string::npos,
                r.ambiguous > 0);
      LegacyChecker_CheckResultsFree(o.state);
   }
}

TEST_F(LegacyCheckerTest, CraftedFilesFailCleanly)
{
   // Truncated directories, huge entries and an empty file end in an error or a verdict.
   const std::vector<std::vector<std::string>> cases = {
      {"gd=0:4294967295", "size=61"},
      {"gd=0:5", "gt=0:0:4294967290", "size=61"},
      {"rootOffset=4294967295", "size=61"},
      {"size=4"},
      {"size=0", "freeSector=0"},
      {"numRootEntries=65535", "flags=0x1a"},
   };
   std::vector<std::string> files = Fixtures("c", cases);
   for (size_t i = 0; i < cases.size(); i++) {
      SCOPED_TRACE(cases[i][0]);
      TestExtent t;
      if (!t.Open(files[i]) || t.ext.legacyHeader == nullptr) {
         continue;   // too short to carry a header
      }
      // No verdict is expected of any one file. The test passes when the check returns and its
      // state can be freed.
      Outcome o = Check(t);
      LegacyChecker_CheckResultsFree(o.state);
   }
}

}  // namespace
