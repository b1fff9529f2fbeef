// A fresh temporary directory per test, removed afterwards.
#ifndef FILE_TESTS_FILETESTUTIL_H
#define FILE_TESTS_FILETESTUTIL_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

/* The text of a string the code allocated, which is freed. */
inline std::string
Take(char *s)
{
   // A null becomes "<null>", which tells it apart from an empty string; free accepts null.
   std::string r = s != nullptr ? s : "<null>";
   free(s);
   return r;
}

class TempDirTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp replaces the X characters in place, so the template must be a writable array.
      char tmpl[] = "/tmp/qarsen-file-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
   }
   void TearDown() override
   {
      std::string cmd = "rm -rf '" + dir_ + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   std::string Path(const std::string &name) const { return dir_ + "/" + name; }
   static void WriteFile(const std::string &path, const std::string &text)
   {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
   }
   static std::string ReadFile(const std::string &path)
   {
      std::string out;
      FILE *f = fopen(path.c_str(), "r");
      if (f == nullptr) {
         // A marker and not an assertion, because the fatal ASSERT macros work only in functions
         // that return void.
         return "<missing>";
      }
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         // Appending by count keeps zero bytes in the data.
         out.append(buf, n);
      }
      fclose(f);
      return out;
   }
   std::string dir_;
};

#endif
