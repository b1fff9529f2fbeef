/*
 * Fixture of the script and client-metadata tests: a fresh handle table,
 * a host handle of its own (the library is not started, so the queue runs
 * nothing and events and jobs complete inline) and a temporary directory.
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORSCRIPTFIXTURE_H
#define QARSEN_KILNOR_TESTS_KILNORSCRIPTFIXTURE_H

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"

/* Gives a test a temporary directory and one host handle, and ends by checking that no handle is
   left over. SetUp makes the directory before the handle table, and TearDown releases the host
   before it counts, so a reference the test forgot shows as a nonzero count. The text helpers let
   a test compare a file's bytes with what a handle's properties report, and Commit folds a whole
   commit into one result code. */
class KilnorScriptFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/kilnorScriptXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
      KilnorJob_Setup();
      KilnorHandleRecord *host = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, NULL, NULL, NULL);
      ASSERT_NE(host, nullptr);
      host_ = host->id;
   }
   void TearDown() override
   {
      Kilnor_ReleaseHandle(host_);
      EXPECT_EQ(KilnorHandles_GetActiveCount(), 0) << "handles left behind";
      system(("rm -rf '" + dir_ + "'").c_str());
   }

   std::string Path(const std::string &name) const { return dir_ + "/" + name; }

   static void WriteText(const std::string &path, const std::string &text)
   {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
   }
   static std::string ReadText(const std::string &path)
   {
      std::string text;
      FILE *f = fopen(path.c_str(), "rb");
      /* The marker keeps a file that is not there apart from an empty one, which reads as "". */
      if (f == nullptr) {
         return "<missing>";
      }
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         text.append(buf, n);
      }
      fclose(f);
      return text;
   }
   static std::string StringProperty(KilnorHandle h, int id)
   {
      char *v = nullptr;
      KilnorError err = Kilnor_GetProperties(h, id, &v, 0);
      /* A failed read and a null value become marker texts, so a comparison shows what happened
         instead of building a string from null. */
      std::string s = err != KILNOR_OK ? "<error " + std::to_string(err) + ">"
                                       : v != nullptr ? v : "<null>";
      free(v);
      return s;
   }
   /* Commits a working copy inline and releases it; the commit's result. */
   static KilnorError Commit(KilnorHandle copy)
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      KilnorError err = KilnorHandle_CommitEdit(copy, 0, job);
      Bool done = FALSE;
      EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
      EXPECT_TRUE(done);
      /* A commit can be accepted and still fail in its job, so the job's error replaces an OK from
         the call; an error from the call itself is kept. */
      if (err == KILNOR_OK) {
         err = KilnorCallback_GetError(job);
      }
      Kilnor_ReleaseHandle(job);
      Kilnor_ReleaseHandle(copy);
      return err;
   }

   std::string dir_;
   KilnorHandle host_ = 0;
};

#endif
