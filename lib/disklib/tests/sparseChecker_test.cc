// Sparse checker and repair on fixtures from the python writer: one fault per
// fixture, the flags and messages it gives, and after a repair the python
// reader's verdict and a second, clean check.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/tests/sparseTestUtil.h"

namespace {

/* "NSUT": needsRepair, scary, unrepairable, tooManyErrors; '-' for clear. */
std::string Flags(const DiskLibConsistencyError &e)
{
   std::string s = "----";
   if (e.needsRepair) s[0] = 'N';
   if (e.scary) s[1] = 'S';
   if (e.unrepairable) s[2] = 'U';
   if (e.tooManyErrors) s[3] = 'T';
   return s;
}

// opts go to the writer, flags must match exactly, and message has to occur in the row's log. A
// non-NULL mapAfter also asks for a repair, so it suits rows without 'U'. By default the redundant
// tables start at sector 2 and the tables at 7, hence "Invalid GD or RGD [1]: 12,3 vs. 8,3": entry
// 1 was set to 12 where 7 + 1 = 8 belongs, while its redundant twin 2 + 1 = 3 is right.
struct Fault {
   const char *name;
   std::vector<std::string> opts;   // writer options; capacity 4096, grain 8, 128 per table
   const char *flags;
   const char *message;             // a line the check logs, or ""
   // Each line gives an entry and the data it leads to: "0.1 orphan0" says that table 0, entry 1
   // now reaches the grain written as the first orphan.
   const char *mapAfter;            // the python reader's map after the repair, or NULL
};

// Default layout: RGD at 1, GD at 6, tables of one sector, grains from sector 16.
const Fault faults[] = {
   {"clean", {"--grains", "0.0,1.5,3.127"}, "----", "", NULL},
   {"grain 128 accepted", {"--grain", "128", "--gtes", "512", "--capacity", "65536",
                           "--grains", "0.0"}, "----", "", NULL},
   {"excess bytes", {"--grains", "0.0", "--excess", "100"}, "N---",
    "] 100 excess bytes at end of file", "0.0 0.0\n"},
   {"text-mode newlines", {"--newline", "0a200a0a"}, "N-UT",
    "copied in text mode, with newline conversion", NULL},
   {"newline check not asked for", {"--newline", "0a200a0a", "--hdr", "flags=2"}, "----", "",
    NULL},
   {"grain size 4", {"--hdr", "grainSize=4"}, "NSUT", "Invalid grainsize: 4", NULL},
   {"grain size 24", {"--hdr", "grainSize=24"}, "NSUT", "Invalid grainsize: 24", NULL},
   {"grain size 0", {"--hdr", "grainSize=0"}, "NSUT", "Invalid grainsize: 0", NULL},
   {"capacity 2^32", {"--hdr", "capacity=4294967296"}, "NSUT", "Invalid capacity: 4294967296",
    NULL},
   {"descriptor offset without size", {"--hdr", "descriptorOffset=1"}, "NSU-",
    "Invalid descriptor offset (1) or size (0)", NULL},
   {"no entries per table", {"--hdr", "numGTEsPerGT=0"}, "NSUT", "Invalid numGTEsPerGT 0",
    NULL},
   {"96 entries per table", {"--hdr", "numGTEsPerGT=96"}, "NSUT", "Invalid numGTEsPerGT 96",
    NULL},
   {"tables of part of a sector", {"--hdr", "numGTEsPerGT=64"}, "NSUT",
    "Invalid numGTEsPerGT 64", NULL},
   {"table span overflows", {"--hdr", "grainSize=1099511627776", "--hdr",
                             "numGTEsPerGT=2147483648"}, "NSUT", "Invalid numGTEsPerGT", NULL},
   {"overHead past the end", {"--hdr", "overHead=24"}, "NSUT", "Invalid overHead 24", NULL},
   {"overHead inside the metadata", {"--hdr", "overHead=8"}, "NSUT", "Invalid overHead 8",
    NULL},
   {"rgdOffset in the header", {"--hdr", "rgdOffset=0"}, "NSUT", "Invalid rgdOffset 0", NULL},
   {"gdOffset past the end", {"--hdr", "gdOffset=100"}, "NSUT", "Invalid gdOffset 100", NULL},
   {"directories on top of each other", {"--hdr", "gdOffset=3"}, "NSUT", "Invalid gdOffset 3",
    NULL},
   {"GD mismatch", {"--grains", "0.0", "--gde", "1=12"}, "NS--",
    "Invalid GD or RGD [1]: 12,3 vs. 8,3", "0.0 0.0\n"},
   {"RGD mismatch", {"--grains", "0.0", "--rgde", "3=0"}, "NS--",
    "Invalid GD or RGD [3]: 10,0 vs. 10,5", "0.0 0.0\n"},
   {"stray RGTs without redundancy", {"--no-redundant", "--grains", "0.0", "--rgte", "1.3=77"},
    "NS--", "Non-zero RGTE[1][3]=77", "0.0 0.0\n"},
   {"RGTE 1 without redundancy", {"--no-redundant", "--rgte", "1.3=1"}, "----", "", NULL},
   {"GTE 0 against RGTE 1", {"--rgte", "2.2=1"}, "----", "", NULL},
   {"unclean shutdown: GT written, RGT not", {"--hdr", "uncleanShutdown=1", "--grains", "0.0",
                                              "--rgte", "0.0=0"}, "N---",
    "GT Error (GZ): [0][0] 16/0", "0.0 0.0\n"},
   {"GT written, RGT not, clean shutdown", {"--grains", "0.0", "--rgte", "0.0=0"}, "NS--",
    "GT Error (GZ): [0][0] 16/0", "0.0 0.0\n"},
   {"unclean shutdown: RGT written, GT not", {"--hdr", "uncleanShutdown=1", "--grains", "0.0",
                                              "--gte", "0.0=0"}, "N---",
    "GT Error (ZG): [0][0] 0/16", "0.0 0.0\n"},
   {"GTE at the end of the file", {"--grains", "0.0", "--gte", "1.0=end"}, "NS--",
    "GT Error (EZ): [1][0] 24/0", "0.0 0.0\n"},
   {"GTE not at a grain start", {"--grains", "0.0", "--gte", "2.0=13"}, "NS--",
    "GT Error (XZ): [2][0] 13/0", "0.0 0.0\n"},
   {"duplicate with a stale twin", {"--grains", "0.0", "--gte", "0.1=g0"}, "NS--",
    "Grain #0 @16 is pointed to by multiple GTEs", "0.0 0.0\n"},
   {"three references: the best keeps the grain",
    {"--grains", "o", "--gte", "0.0=g0", "--gte", "0.1=g0", "--rgte", "0.1=g0", "--gte",
     "0.2=g0"}, "NS--", "GT Error (DD): [0][1] 16/16", "0.1 orphan0\n"},
   {"a lone ED wins", {"--grains", "o,o", "--gte", "0.0=g0", "--rgte", "0.0=g1", "--gte",
                       "1.0=end", "--rgte", "1.0=g1"}, "NS--", "GT Error (ED): [1][0] 32/24",
    "0.0 orphan0\n1.0 orphan1\n"},
   {"duplicate tie", {"--grains", "0.0", "--gte", "0.1=g0", "--rgte", "0.1=g0"}, "NSU-",
    "===== Extent dump", NULL},
   {"both entries shared (DD2)", {"--grains", "0.0,0.1", "--gte", "2.0=g0", "--rgte", "2.0=g1"},
    "NSU-", "GT Error (DD2): [2][0] 16/24", NULL},
   {"two good grains (GG2)", {"--grains", "0.0,o", "--rgte", "0.0=g1"}, "NSU-",
    "GT Error (GG2): [0][0] 16/24", NULL},
   {"corrupt pair", {"--gte", "1.0=13", "--rgte", "1.0=13"}, "NSU-", "This is bug 34624.",
    NULL},
   {"orphans beside a corrupt pair", {"--grains", "0.0,o", "--gte", "1.0=13", "--rgte",
                                      "1.0=13"}, "NSU-", " uncleanShutdown: 0", NULL},
   {"orphans after an unclean shutdown", {"--hdr", "uncleanShutdown=1", "--grains",
                                          "0.0,o,0.1,o,0.2,0.3,o"}, "N---",
    "3 orphan(s) detected", "0.0 0.0\n0.1 0.1\n0.2 0.2\n0.3 0.3\n"},
   {"orphans", {"--grains", "o,0.0"}, "NS--", "Grain #0 @16 is orphaned.", "0.0 0.0\n"},
   {"no redundancy: stray RGT and an orphan", {"--no-redundant", "--hdr", "uncleanShutdown=1",
                                               "--grains", "0.0,o,0.1", "--rgte", "1.3=77"},
    "NS--", "Grain #1 @24 is orphaned.", "0.0 0.0\n0.1 0.1\n"},
};

class SparseCheckerTest : public SparseTest {};

// Works in three passes: write the fixtures in one batch, check and where asked repair each of
// them, then let the python reader judge the repaired files in a second batch.
TEST_F(SparseCheckerTest, SingleFaults)
{
   std::vector<std::string> paths;
   std::vector<std::vector<std::string>> make;
   for (const Fault &f : faults) {
      // paths.size() is read before the push, so row 0 gets f0.rydk and the number in a file name
      // is the row's index in faults.
      paths.push_back(Path("f" + std::to_string(paths.size()) + ".rydk"));
      make.push_back(MakeCommand(paths.back(), f.opts));
   }
   for (const Result &r : Batch(make)) {
      ASSERT_EQ(r.status, 0) << r.out;
   }

   std::vector<std::vector<std::string>> readBack;
   std::vector<size_t> repaired;
   for (size_t i = 0; i < ARRAYSIZE(faults); i++) {
      const Fault &f = faults[i];
      SCOPED_TRACE(f.name);
      std::vector<uint8_t> before = ReadFile(paths[i]);
      // The log grows over the rows; remembering its length here keeps a message of an earlier row
      // from satisfying this one.
      size_t logStart = LogText().size();
      TestExtent t;
      ASSERT_TRUE(t.Open(paths[i]));
      SectorType lastSector = t.ext.lastSector;
      CheckOutcome o = Check(t);
      ASSERT_TRUE(DiskLib_IsSuccess(o.err));
      EXPECT_EQ(Flags(o.cErr), f.flags);
      EXPECT_EQ(t.ext.lastSector, lastSector);
      std::string log = LogText().substr(logStart);
      if (*f.message != '\0') {
         EXPECT_NE(log.find(f.message), std::string::npos) << log;
      }
      // A state is handed out exactly when there is something to report, so rows with "----" must
      // get a null pointer.
      EXPECT_EQ(o.state == nullptr, std::string(f.flags) == "----");
      EXPECT_EQ(ReadFile(paths[i]), before);   // a check never writes
      if (f.mapAfter != NULL) {
         ASSERT_NE(o.state, nullptr);
         ASSERT_FALSE(o.cErr.unrepairable);
         EXPECT_TRUE(DiskLib_IsSuccess(SparseChecker_Repair(&t.ext, o.state)));
         // lastSector has to follow a truncation by the repair: with one grain at sector 16 the
         // extent ends at sector 24, and the file with 100 excess bytes must shrink to 24 * 512 =
         // 12288.
         EXPECT_EQ(t.ext.lastSector * 512, ReadFile(paths[i]).size());
         // Runs on the extent that is still open, so it also shows that the repair left the extent
         // in memory in step with the file.
         CheckOutcome again = Check(t);
         EXPECT_TRUE(DiskLib_IsSuccess(again.err));
         EXPECT_EQ(Flags(again.cErr), "----") << LogText().substr(logStart);
         EXPECT_EQ(again.state, nullptr);
         SparseChecker_CheckResultsFree(again.state);
         repaired.push_back(i);
         readBack.push_back({"verify", paths[i]});
         readBack.push_back({"map", paths[i]});
      }
      // The state stays the caller's after a repair as well, so it is freed here for repaired and
      // unrepaired rows alike.
      SparseChecker_CheckResultsFree(o.state);
   }

   // The python reader finds the repaired tables consistent and the grains' data in place.
   std::vector<Result> r = Batch(readBack);
   // k counts repaired rows, each with two results in the order they were pushed. As the table
   // stands, the first repaired rows are 2 and 19, so results 2 and 3 belong to faults[19].
   for (size_t k = 0; k < repaired.size(); k++) {
      SCOPED_TRACE(faults[repaired[k]].name);
      EXPECT_EQ(r[2 * k].out, "CONSISTENT\n");
      EXPECT_EQ(r[2 * k + 1].out, faults[repaired[k]].mapAfter);
   }
}

// Two grains of 8 sectors from sector 16 end at sector 32, so the file must go from 16484 bytes to
// 16384.
TEST_F(SparseCheckerTest, ExcessBytesAreCutToWholeGrains)
{
   std::string path = Make("e.rydk", {"--grains", "0.0,1.1", "--excess", "100"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path, "Counting"));
   CheckOutcome o = Check(t);
   ASSERT_NE(o.state, nullptr);
   EXPECT_EQ(o.state->bytesToTruncate, 100u);
   // Reset after the check, so that the counts below are the repair's alone.
   SparseCountingReset();
   ASSERT_TRUE(DiskLib_IsSuccess(SparseChecker_Repair(&t.ext, o.state)));
   // Nothing else to repair: one truncation and no writes.
   EXPECT_EQ(SparseCounting().truncates, 1u);
   EXPECT_EQ(SparseCounting().writes, 0u);
   EXPECT_EQ(ReadFile(path).size(), 32u * 512);
   SparseChecker_CheckResultsFree(o.state);
}

// The wrong directory entry would be reported as a GD mismatch on its own. A clear gdErrors and a
// log without "Invalid GD" show that the check ended at the altered newlines, before it judged the
// directories.
TEST_F(SparseCheckerTest, TextModeCopyStopsTheCheck)
{
   std::string path = Make("t.rydk", {"--newline", "0a200a0a", "--gde", "1=12", "--excess",
                                      "7"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   CheckOutcome o = Check(t);
   ASSERT_NE(o.state, nullptr);
   EXPECT_TRUE(o.state->invalidNewline);
   EXPECT_FALSE(o.state->gdErrors);
   EXPECT_FALSE(LogHas("Invalid GD"));
   SparseChecker_CheckResultsFree(o.state);
}

// The wrong entry 1=12 is flagged "NS--" in the table above, so a null state and clear flags here
// come from the switch.
TEST_F(SparseCheckerTest, DisabledCheckerFindsNothing)
{
   std::string path = Make("d.rydk", {"--gde", "1=12"});
   diskLibMiscOptions.disableSparseChecker = TRUE;
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   CheckOutcome o = Check(t);
   EXPECT_TRUE(DiskLib_IsSuccess(o.err));
   EXPECT_EQ(o.state, nullptr);
   EXPECT_EQ(Flags(o.cErr), "----");
   EXPECT_TRUE(LogHas("DISKLIB-SPARSECHK:  Sparse checker has been disabled\n"));
}

// Each run lets okReads requests through and fails the next, armed after Open so that opening
// cannot use up the count. A check that did not finish hands out no state, so there is nothing to
// free.
TEST_F(SparseCheckerTest, ReadFailuresEndTheCheck)
{
   std::string path = Make("r.rydk", {"--grains", "0.0", "--excess", "3"});
   // The directory, the redundant directory, then the first tables.
   for (int okReads : {0, 1, 2, 3}) {
      SCOPED_TRACE(okReads);
      TestExtent t;
      ASSERT_TRUE(t.Open(path, "Counting"));
      SectorType lastSector = t.ext.lastSector;
      SparseCounting().failAfter = okReads;
      CheckOutcome o = Check(t);
      EXPECT_EQ(DiskLib_ErrorType(o.err), DISKLIBERR_SYSTEM);
      EXPECT_EQ(o.state, nullptr);
      EXPECT_EQ(t.ext.lastSector, lastSector);
   }
   EXPECT_TRUE(LogHas("Couldn't read GD"));
   EXPECT_TRUE(LogHas("Couldn't read RGD"));
   EXPECT_TRUE(LogHas("Couldn't read GT"));
   EXPECT_TRUE(LogHas("Couldn't read RGT"));
}

// Two independent faults give the repair more than one thing to write. The message shows that the
// corrected directory goes first, and its failure has to reach the caller.
TEST_F(SparseCheckerTest, RepairStopsAtTheFirstFailedWrite)
{
   std::string path = Make("w.rydk", {"--grains", "0.0", "--gde", "1=12", "--rgte", "0.0=0"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path, "Counting"));
   CheckOutcome o = Check(t);
   ASSERT_NE(o.state, nullptr);
   // Set after the check, whose reads go through the same counter; 0 makes the repair's first
   // request fail.
   SparseCounting().failAfter = 0;
   EXPECT_FALSE(DiskLib_IsSuccess(SparseChecker_Repair(&t.ext, o.state)));
   EXPECT_TRUE(LogHas("Unable to write out corrected GD"));
   SparseChecker_CheckResultsFree(o.state);
   // What was left is found and repaired by the next round.
   SparseCounting().failAfter = -1;
   CheckOutcome again = Check(t);
   // The failed request never reached the file, so the wrong directory entry is still there to be
   // found.
   ASSERT_NE(again.state, nullptr);
   EXPECT_TRUE(DiskLib_IsSuccess(SparseChecker_Repair(&t.ext, again.state)));
   SparseChecker_CheckResultsFree(again.state);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
}

/*
 * Headers a file may carry that were never written by this library: the
 * check must end with a report, never a crash, a hang or a flood of
 * orphans, and a repair it allows leaves the header as it was.
 */
TEST_F(SparseCheckerTest, CraftedHeadersNeverCrash)
{
   std::string base = Make("base.rydk", {"--grains", "0.0,o,2.7", "--desc", "2"});
   std::vector<uint8_t> image = ReadFile(base);
   const uint64_t extremes[] = {0, 1, 2, 7, 8, 16, 127, 128, 4096, 0x7FFFFFFFull,
                                0xFFFFFFFFull, 0x100000000ull, 1ull << 54, 1ull << 63,
                                UINT64_MAX};
   // off is a byte offset in the file and width a size in bytes. The ten fields follow each other
   // without gaps from byte 8 to byte 72; the first 8 bytes stay as written.
   struct Field {
      int off, width;
   } fields[] = {{8, 4}, {12, 8}, {20, 8}, {28, 8}, {36, 8}, {44, 4}, {48, 8}, {56, 8},
                 {64, 8}, {72, 1}};
   std::vector<std::vector<uint8_t>> cases;
   for (const Field &f : fields) {
      for (uint64_t v : extremes) {
         std::vector<uint8_t> c = image;
         for (int b = 0; b < f.width; b++) {
            // Lowest byte first, cut to the field's width: 4096 in the one-byte field becomes 0,
            // and so does 0x100000000 in a four-byte field. Some cases therefore repeat.
            c[f.off + b] = (uint8_t)(v >> (8 * b));
         }
         cases.push_back(c);
      }
   }
   // The fixed seed lets the case number shown on a failure name the same bytes on the next run.
   // 15 values in 10 fields and 150 random images make 300 cases.
   std::mt19937 rng(19);
   for (int i = 0; i < 150; i++) {
      std::vector<uint8_t> c = image;
      for (int k = 0, m = 1 + (int)(rng() % 4); k < m; k++) {
         // Changes bytes 8 to 76, all inside the first sector, which is compared after a repair.
         c[8 + rng() % 69] = (uint8_t)rng();
      }
      cases.push_back(c);
   }

   std::string path = Path("crafted.rydk");
   for (size_t i = 0; i < cases.size(); i++) {
      SCOPED_TRACE(i);
      WriteFile(path, cases[i]);
      TestExtent t;
      ASSERT_TRUE(t.Open(path));
      CheckOutcome o = Check(t);
      ASSERT_TRUE(DiskLib_IsSuccess(o.err));
      if (o.state == nullptr) {
         continue;
      }
      EXPECT_TRUE(o.cErr.needsRepair);
      // The fixture has one orphan; a count driven by a claimed capacity or table size would run
      // far past 8.
      EXPECT_LE(o.state->numOrphans, 8);
      if (!o.cErr.unrepairable) {
         EXPECT_TRUE(DiskLib_IsSuccess(SparseChecker_Repair(&t.ext, o.state)));
         std::vector<uint8_t> after = ReadFile(path);
         ASSERT_GE(after.size(), 512u);
         EXPECT_EQ(memcmp(after.data(), cases[i].data(), 512), 0);
         CheckOutcome again = Check(t);
         // The flags of this second check are left open: it must finish, but it may still find
         // something, hence the free.
         EXPECT_TRUE(DiskLib_IsSuccess(again.err));
         SparseChecker_CheckResultsFree(again.state);
      }
      SparseChecker_CheckResultsFree(o.state);
   }
}

// In a result's name the first letter is the class of the GTE and the second that of the RGTE. D2X
// turns a shared D into X and D2G turns it into G, with isDupGTE picking the half. DD, where both
// halves name one grain (16/16), changes both at once. DD2, where they name two shared grains
// (16/24), changes one half per call: XD or GD for the GTE, DX or DG for the RGTE.
TEST(SparseCheckerD2, DemotionAndPromotion)
{
   struct Row {
      GTECompareResult r;
      Bool isDupGTE;
      GTECompareResult x, g;
   } rows[] = {
      {GTECOMPARE_DZ, TRUE, GTECOMPARE_XZ, GTECOMPARE_GZ},
      {GTECOMPARE_DE, TRUE, GTECOMPARE_XE, GTECOMPARE_GE},
      {GTECOMPARE_DX, TRUE, GTECOMPARE_XX, GTECOMPARE_GX},
      {GTECOMPARE_ZD, FALSE, GTECOMPARE_ZX, GTECOMPARE_ZG},
      {GTECOMPARE_ED, FALSE, GTECOMPARE_EX, GTECOMPARE_EG},
      {GTECOMPARE_XD, FALSE, GTECOMPARE_XX, GTECOMPARE_XG},
      {GTECOMPARE_DD, TRUE, GTECOMPARE_XX, GTECOMPARE_GG},
      {GTECOMPARE_DD2, TRUE, GTECOMPARE_XD, GTECOMPARE_GD},
      {GTECOMPARE_DD2, FALSE, GTECOMPARE_DX, GTECOMPARE_DG},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(SparseChecker_CompareName(r.r));
      EXPECT_EQ(SparseCheckerD2X(r.r, r.isDupGTE), r.x);
      EXPECT_EQ(SparseCheckerD2G(r.r, r.isDupGTE), r.g);
   }
   EXPECT_EQ(SparseCheckerRGTEClass(GTECOMPARE_EE2), GTECLASS_E);
   EXPECT_EQ(SparseCheckerGTEClass(GTECOMPARE_XZ), GTECLASS_X);
}

}  // namespace
