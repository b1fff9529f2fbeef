/*
 * kilnor::Error, the host handle and the forbidden-character check.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "kilnorxx/kilnor.h"

namespace {

TEST(KilnorErrorForms, CodeOrTextAndTheOtherFollows)
{
   try {
      throw kilnor::Error(KILNOR_NEED_DIFFERENT_REPAIR);
   } catch (const cui::Error &e) {
      // Caught as the base class: the text must be readable there, and the dynamic_cast below must
      // still find the kilnor::Error with its code.
      EXPECT_STREQ(e.what(), "This handle requires a different repair");
      const auto *k = dynamic_cast<const kilnor::Error *>(&e);
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->GetCode(), 11001);
   }
   kilnor::Error fromText("the disk is full");
   EXPECT_STREQ(fromText.what(), "the disk is full");
   EXPECT_EQ(fromText.GetCode(), KILNOR_FAIL);
   /* A code without a text of its own keeps its number and gets the generic text. */
   kilnor::Error unknown(99999);
   EXPECT_EQ(unknown.GetCode(), 99999);
   EXPECT_STREQ(unknown.what(), "Internal error");
   kilnor::Error copy = kilnor::Error(KILNOR_ERROR_CANCELLED);
   EXPECT_EQ(copy.GetCode(), KILNOR_ERROR_CANCELLED);
   EXPECT_STREQ(copy.what(), "The operation was cancelled");

   char *raw = Kilnor_GetErrorText(KILNOR_VM_NOT_RUNNING);
   // The wrapper frees its own copy of the text; raw belongs to this test, which frees it below.
   EXPECT_EQ(kilnor::GetErrorText(KILNOR_VM_NOT_RUNNING), raw);
   free(raw);
}

TEST(KilnorNameChars, FirstOfTheSetThatTheNameContains)
{
   EXPECT_EQ(kilnor::kInvalidNameChars, "!#%^&*><:;'\"<>/?");
   EXPECT_EQ(kilnor::kInvalidFileNameChars, "!#%^&*><;'\"<>?");
   // '<' and '>' stand twice in both sets, so the 16 entries are 14 different characters and the
   // 14 are 12. The repeats change no answer, because the search ends at the first match.
   EXPECT_EQ(kilnor::kInvalidNameChars.size(), 16u);
   EXPECT_EQ(kilnor::kInvalidFileNameChars.size(), 14u);

   const std::string &vm = kilnor::kInvalidNameChars;
   const std::string &file = kilnor::kInvalidFileNameChars;
   /* bad 0: passes, and the out-character keeps its old value. */
   struct {
      const char *name;
      const std::string &set;
      char bad;
   } cases[] = {
      {"my:vm", vm, ':'},
      {"my:vm", file, 0},
      {"a?b!c", vm, '!'},           /* the set's order, not the name's */
      {"", vm, 0},
      {"", file, 0},
      {"dir/disk.rydk", vm, '/'},
      {"dir/disk.rydk", file, 0},
      {"x<y>z", vm, '>'},           /* > comes before < in the set */
      {"a<b", file, '<'},
      {"say \"hi\"", file, '"'},
      {"it's", vm, '\''},
      {"50%", file, '%'},
      {"Windows XP (2) - copy_1.ryx", vm, 0},
      {"Windows XP (2) - copy_1.ryx", file, 0},
      {"??", vm, '?'},
   };
   for (const auto &c : cases) {
      // '=' is in neither set, so finding it afterwards proves that the check did not write to
      // bad.
      char bad = '=';
      bool ok = kilnor::ValidateNameChars(c.name, c.set, &bad);
      EXPECT_EQ(ok, c.bad == 0) << c.name;
      EXPECT_EQ(bad, c.bad == 0 ? '=' : c.bad) << c.name;
   }
   /* A name holding a NUL is searched whole. */
   char bad = 0;
   // The explicit length 5 counts n, u, l, the NUL and the colon. Built from the literal alone,
   // the string would end before the NUL and the forbidden ':' would be lost.
   EXPECT_FALSE(kilnor::ValidateNameChars(std::string("nul\0:", 5), vm, &bad));
   EXPECT_EQ(bad, ':');
}

TEST(KilnorHostHandle, StoredOnceAndReadOnlyAfter)
{
   // In this style each death statement runs in a freshly started process that repeats the test up
   // to that point.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // A host handle stored by one of these statements stays in its child process. The test's own
   // process never stores one, so each statement starts with none: this read fails, and the first
   // SetHost(7) in each of the two below is accepted.
   EXPECT_DEATH(kilnor::GetHost(), "ASSERT");
   EXPECT_EXIT(
      {
         kilnor::SetHost(7);
         exit(kilnor::GetHost() == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
   EXPECT_DEATH(
      {
         kilnor::SetHost(7);
         kilnor::SetHost(8);
      },
      "ASSERT");
}

}  // namespace
