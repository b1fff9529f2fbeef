/*
 * The search for VM configuration files over temporary trees.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kilnor/kilnorFind.h"
#include "kilnor/kilnorJob.h"
#include "kilnorLibFixture.h"

namespace {

// What one search delivered. The final result of a job carries the outcome and no path, so results
// is one more than the number of files reported.
struct Outcome {
   std::set<std::string> found;   /* relative to the search directory */
   int results = 0;
   // Stays -1 if the job gave no results at all, which can't be mistaken for success.
   KilnorError last = -1;
};

class KilnorFindTest : public kilnortest::LibFixture {
protected:
   // Runs one search to its end and gathers its results. Waiting comes first, because the result
   // count is read only once. Paths are stored relative to the search directory, so tests can
   // compare them with short names.
   Outcome Search(const std::string &sub, int guestId, int mask)
   {
      Outcome o;
      std::string top = Path(sub);
      KilnorHandle job = NewJob();
      EXPECT_EQ(KILNOR_OK,
                Kilnor_FindVMFiles(host, 0, top.c_str(), guestId, mask, 0, "t", 0, job));
      EXPECT_EQ(KILNOR_OK, KilnorJob_Wait(job));
      EXPECT_EQ(KILNOR_OK, KilnorCallback_GetNumResults(job, &o.results));
      for (int i = 0; i < o.results; i++) {
         // Selects the result that the property reads below refer to, so it has to come before
         // them in each round.
         EXPECT_EQ(KILNOR_OK, KilnorCallback_SelectResult(job, i));
         int32_t err = -1;
         // The list of property ids and output pointers is closed by a 0.
         EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &err, 0));
         if (i == o.results - 1) {
            o.last = err;
            break;
         }
         EXPECT_EQ(KILNOR_OK, err);
         char *path = NULL;
         EXPECT_EQ(KILNOR_OK,
                   Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_FOUND_PATH, &path, 0));
         if (path != NULL) {
            std::string p(path);
            EXPECT_EQ(0u, p.find(top + "/")) << p;
            // The failed prefix check above does not stop the test, so the position is capped:
            // substr throws when it starts past the end of a shorter path.
            o.found.insert(p.substr(std::min(p.size(), top.size() + 1)));
            free(path);
         }
      }
      Kilnor_ReleaseHandle(job);
      return o;
   }
   // mkdir creates a single level, so callers make parents first. A failed ASSERT leaves only this
   // helper, not the test that called it.
   void MakeDir(const std::string &name) { ASSERT_EQ(0, mkdir(Path(name).c_str(), 0700)); }
};

TEST_F(KilnorFindTest, NameRuleIgnoresCaseAndDirectoriesAreSearched)
{
   MakeDir("t");
   MakeDir("t/sub");
   MakeDir("t/e.ryx");
   // A name has to end in ".ryx", in any case. A bare ".ryx" qualifies, "xryx" lacks the dot, and
   // "a.ryx.bak" ends differently. The directory e.ryx is searched but not reported itself.
   for (const char *name : {"A.RYX", "b.ryx", "c.Ryx", ".ryx", "a.ryx.bak", "ryx", "xryx",
                            "sub/d.ryx", "e.ryx/f.ryx"}) {
      Write(std::string("t/") + name, "");
   }
   Outcome o = Search("t", KILNOR_GUEST_ANY, 0);
   EXPECT_EQ((std::set<std::string>{"A.RYX", "b.ryx", "c.Ryx", ".ryx", "sub/d.ryx",
                                    "e.ryx/f.ryx"}),
             o.found);
   // Six files and the closing outcome.
   EXPECT_EQ(7, o.results);
   EXPECT_EQ(KILNOR_OK, o.last);
}

TEST_F(KilnorFindTest, GuestFilterAndFamilyMask)
{
   MakeDir("g");
   const struct {
      const char *file;
      const char *guestOS;   /* null: no guestOS line */
   } files[] = {
      {"win95.ryx", "win95"}, {"xp.ryx", "winXPPro"}, {"w2k.ryx", "WIN2000"},
      {"ubuntu.ryx", "ubuntu"}, {"net.ryx", "netware5"}, {"dos.ryx", "dos"},
      {"odd.ryx", "plan9"}, {"none.ryx", nullptr},
   };
   for (const auto &f : files) {
      Write(std::string("g/") + f.file,
                std::string("config.version = \"8\"\n") +
                   (f.guestOS ? std::string("guestOS = \"") + f.guestOS + "\"\n" : ""));
   }
   // Both filters must agree: 0x5007 selects w2k.ryx, and adding the Linux mask leaves nothing.
   // Mask 0 switches the family filter off, whereas 0xff still demands a known family and so drops
   // the dos, odd and none files.
   const struct {
      int guestId, mask;
      std::set<std::string> expected;
   } cases[] = {
      {0x5003, 0, {"win95.ryx"}},
      {0x5007, 0, {"w2k.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_WINNT, {"xp.ryx", "w2k.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_WINDOWS, {"win95.ryx", "xp.ryx", "w2k.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_WIN9X, {"win95.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_WIN2000, {"w2k.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_WINXP, {"xp.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_LINUX, {"ubuntu.ryx"}},
      {KILNOR_GUEST_ANY, KILNOR_GUESTFAMILY_NETWARE, {"net.ryx"}},
      {KILNOR_GUEST_ANY, 0xff, {"win95.ryx", "xp.ryx", "w2k.ryx", "ubuntu.ryx", "net.ryx"}},
      {0x5007, KILNOR_GUESTFAMILY_LINUX, {}},
      {0x501a, KILNOR_GUESTFAMILY_WINXP, {"xp.ryx"}},
      {KILNOR_GUEST_ANY, 0,
       {"win95.ryx", "xp.ryx", "w2k.ryx", "ubuntu.ryx", "net.ryx", "dos.ryx", "odd.ryx",
        "none.ryx"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.guestId << " mask " << c.mask);
      Outcome o = Search("g", c.guestId, c.mask);
      EXPECT_EQ(c.expected, o.found);
      EXPECT_EQ((int)c.expected.size() + 1, o.results);
   }
}

TEST_F(KilnorFindTest, EmptyOrMissingDirectoryGivesOnlyTheOutcome)
{
   MakeDir("empty");
   // A missing directory is treated like an empty one: the job succeeds with just its outcome.
   for (const char *dir : {"empty", "missing"}) {
      SCOPED_TRACE(dir);
      Outcome o = Search(dir, KILNOR_GUEST_ANY, 0);
      EXPECT_TRUE(o.found.empty());
      EXPECT_EQ(1, o.results);
      EXPECT_EQ(KILNOR_OK, o.last);
   }
}

TEST_F(KilnorFindTest, LinksToDirectoriesAreNotEntered)
{
   MakeDir("l");
   MakeDir("l/sub");
   Write("l/x.ryx", "guestOS = \"ubuntu\"\n");
   Write("l/sub/y.ryx", "guestOS = \"ubuntu\"\n");
   // Following this link back to the parent would make the search go round in circles.
   ASSERT_EQ(0, symlink("..", Path("l/sub/loop").c_str()));
   // Has a matching name but leads to a directory, so it is neither reported nor entered;
   // otherwise y.ryx would turn up twice. The next link leads to a regular file and does count.
   ASSERT_EQ(0, symlink(Path("l/sub").c_str(), Path("l/alias.ryx").c_str()));
   ASSERT_EQ(0, symlink("x.ryx", Path("l/link.ryx").c_str()));
   ASSERT_EQ(0, mkfifo(Path("l/pipe.ryx").c_str(), 0600));
   // Mask 0 can go by names, while the Linux mask depends on the guestOS line inside each file. A
   // pipe has no such content, and a plain open for reading would block without a writer, so
   // pipe.ryx must be left out in both rounds.
   for (int mask : {0, KILNOR_GUESTFAMILY_LINUX}) {
      SCOPED_TRACE(mask);
      Outcome o = Search("l", KILNOR_GUEST_ANY, mask);
      EXPECT_EQ((std::set<std::string>{"x.ryx", "sub/y.ryx", "link.ryx"}), o.found);
      EXPECT_EQ(4, o.results);
   }
}

TEST_F(KilnorFindTest, LongPathsAndTheDepthCap)
{
   /* Five levels of 120-character names: the file's path is over 600 bytes. */
   std::string rel = "long";
   MakeDir(rel);
   for (int i = 0; i < 5; i++) {
      rel += "/" + std::string(119, (char)('a' + i)) + "d";
      MakeDir(rel);
   }
   Write(rel + "/deep.ryx", "guestOS = \"win95\"\n");
   Outcome o = Search("long", 0x5003, 0);
   // Stops the test here if nothing was found, since the lines below dereference the first
   // element.
   ASSERT_EQ(1u, o.found.size());
   EXPECT_GT(Path("long/" + *o.found.begin()).size(), 512u);
   // Position 5 skips "long/", because found paths are relative to the search directory.
   EXPECT_EQ(rel.substr(5) + "/deep.ryx", *o.found.begin());

   /* A file 10 levels down is found, one 80 levels down is not looked for. */
   std::string deep = "cap";
   MakeDir(deep);
   std::string ten;
   // The one-letter names keep the path short, about 160 characters below the top at the last
   // level, so depth and not length is what hides the lower file.
   for (int i = 1; i <= 80; i++) {
      deep += "/d";
      MakeDir(deep);
      if (i == 10) {
         ten = deep;
      }
   }
   Write(ten + "/ten.ryx", "");
   Write(deep + "/eighty.ryx", "");
   o = Search("cap", KILNOR_GUEST_ANY, 0);
   ASSERT_EQ(1u, o.found.size());
   EXPECT_EQ(ten.substr(4) + "/ten.ryx", *o.found.begin());
}

TEST_F(KilnorFindTest, BadArgumentsFinishTheJobWithThree)
{
   std::string top = Path("");
   // A valid handle of the wrong kind, used below where a host is expected.
   KilnorHandle other = NewJob();
   const struct {
      KilnorHandle host;
      int flags;
      const char *dir;
   } cases[] = {
      {host, 1, top.c_str()},
      {host, 0, nullptr},
      {other, 0, top.c_str()},
   };
   for (const auto &c : cases) {
      KilnorHandle job = NewJob();
      EXPECT_EQ(KILNOR_INVALID_ARG,
                Kilnor_FindVMFiles(c.host, c.flags, c.dir, KILNOR_GUEST_ANY, 0, 0, NULL, 0, job));
      // Even a rejected call finishes its job with the same error and one result, so a caller who
      // only waits on the job still gets an answer.
      EXPECT_EQ(KILNOR_INVALID_ARG, KilnorJob_Wait(job));
      int n = 0;
      EXPECT_EQ(KILNOR_OK, KilnorCallback_GetNumResults(job, &n));
      EXPECT_EQ(1, n);
      Kilnor_ReleaseHandle(job);
   }
   // With no job to finish, the return value alone carries the error.
   EXPECT_EQ(KILNOR_INVALID_ARG,
             Kilnor_FindVMFiles(host, 0, top.c_str(), KILNOR_GUEST_ANY, 0, 0, NULL, 0, 0));
   Kilnor_ReleaseHandle(other);
}

}  // namespace
