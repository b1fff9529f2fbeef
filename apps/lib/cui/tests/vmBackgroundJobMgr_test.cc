/*
 * A VM's background jobs condensed, over the scripted server's VM tree:
 * the average truncated, negative progress invisible, one line per job in
 * array order, and changed only when a value moved.
 */
#include <gtest/gtest.h>

#include <string>

#include "vmTest.h"
#include "cui/vmBackgroundJobMgr.h"

namespace {

using vmtest::kVM1;

typedef vmtest::VMWorld VMBackgroundJobs;

TEST_F(VMBackgroundJobs, AverageTextsAndChangesFollowTheJobs)
{
   vmtest::VMHolder vm(NewVM());
   cui::VMBackgroundJobMgr jobs(vm.vm);
   int changed = 0;
   jobs.changed.connect([&changed]() { changed++; });
   EXPECT_EQ(jobs.GetProgress(), -1);
   EXPECT_EQ(jobs.GetText(), "");

   const std::string job = std::string(kVM1) + "ryx/backgroundJob/#";
   struct {
      const char *what;
      const char *path;   /* below the job array */
      const char *value;
      int progress;
      const char *text;
      int changes;   /* emissions so far */
   } const steps[] = {
      {"a text without progress is invisible", "1/text", "Copying", -1, "", 0},
      {"one job: its text alone", "1/progress", "40", 40, "Copying", 1},
      {"a second job's text, still without progress", "2/text", "Scanning", 40, "Copying", 1},
      {"two jobs: average and two lines", "2/progress", "25", 32, "Copying\nScanning", 2},
      {"the average truncates", "1/progress", "10", 17, "Copying\nScanning", 3},
      {"a negative job beside them changes nothing", "3/text", "Hidden", 17, "Copying\nScanning", 3},
      {"nor does its progress moving while negative", "3/progress", "-5", 17, "Copying\nScanning", 3},
      {"a job going negative leaves both values", "1/progress", "-1", 25, "Scanning", 4},
      {"a job whose text changes alone", "2/text", "Scanning disk", 25, "Scanning disk", 5},
      {"a job at zero counts", "3/progress", "0", 12, "Scanning disk\nHidden", 6},
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.what);
      ServerSetIdle(job + s.path, s.value);
      EXPECT_EQ(jobs.GetProgress(), s.progress);
      EXPECT_EQ(jobs.GetText(), s.text);
      EXPECT_EQ(changed, s.changes);
   }

   /* A manager made now shows the jobs at once. */
   cui::VMBackgroundJobMgr later(vm.vm);
   EXPECT_EQ(later.GetProgress(), 12);
   EXPECT_EQ(later.GetText(), "Scanning disk\nHidden");

   /* The jobs going away: back to nothing, one emission. */
   ServerUnset(std::string(kVM1) + "ryx/backgroundJob/");
   EXPECT_EQ(jobs.GetProgress(), -1);
   EXPECT_EQ(jobs.GetText(), "");
   EXPECT_EQ(changed, 7);
}

}  // namespace
