/*
 * Small helpers of the objutil tests: a fresh temporary directory, running
 * a shell command with its output, and catching oru's pointer exceptions.
 */
#ifndef QARSEN_OBJUTIL_TESTS_ORUTESTUTIL_H
#define QARSEN_OBJUTIL_TESTS_ORUTESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "objutil/oru.h"

namespace oruTest {

/* A directory under $TMPDIR removed with everything in it at the end. */
class TempDir {
public:
   TempDir()
   {
      const char *base = getenv("TMPDIR");
      std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/oruXXXXXX";
      path = tmpl;
      if (mkdtemp(&path[0]) == nullptr) {
         ADD_FAILURE() << "mkdtemp";
      }
   }
   ~TempDir()
   {
      std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "cannot remove %s\n", path.c_str());
      }
   }
   std::string File(const std::string &name) const { return path + "/" + name; }

   std::string path;
};

/* Standard output of cmd; status gets the exit status. */
inline std::string
Run(const std::string &cmd, int *status = nullptr)
{
   std::string out;
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   int st = pclose(p);
   if (status != nullptr) {
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
   }
   return out;
}

inline void
WriteFile(const std::string &path, const std::string &data)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
   fclose(f);
}

/*
 * Runs f; returns the message of the exception of type E it throws (and
 * deletes it), or "<none>" when it throws nothing.  Other oru exceptions
 * fail the test.
 */
template <typename E, typename F>
std::string
Thrown(F f)
{
   try {
      f();
   } catch (E *e) {
      std::string m = e->GetMessage();
      delete e;
      return m;
   } catch (oru::Throwable *e) {
      std::string m = e->GetMessage();
      delete e;
      ADD_FAILURE() << "unexpected exception type: " << m;
      return "<other>";
   }
   return "<none>";
}

inline std::string
Str(const oru::String &s)
{
   return std::string(s.Chars() == nullptr ? "" : s.Chars(), s.Length());
}

}  // namespace oruTest

#endif  // QARSEN_OBJUTIL_TESTS_ORUTESTUTIL_H
