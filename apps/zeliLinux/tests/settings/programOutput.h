/*
 * What the tests that check against a Debian tool share: running it
 * without a shell and taking what it prints.
 */
#ifndef QARSEN_ZELILINUX_TESTS_PROGRAMOUTPUT_H
#define QARSEN_ZELILINUX_TESTS_PROGRAMOUTPUT_H

#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

namespace zelitest {

/* The standard output of argv (found on PATH); a failure to run it, or a failed exit, fails the test. */
inline std::string ProgramOutput(const std::vector<std::string> &argv)
{
   std::vector<const char *> args;
   for (const std::string &a : argv) {
      args.push_back(a.c_str());
   }
   args.push_back(nullptr);
   gchar *out = nullptr;
   gint status = -1;
   GError *error = nullptr;
   if (!g_spawn_sync(nullptr, const_cast<gchar **>(args.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     &out, nullptr, &status, &error)) {
      ADD_FAILURE() << argv[0] << ": " << error->message;
      g_error_free(error);
      return "";
   }
   std::string text = out != nullptr ? out : "";
   g_free(out);
   EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << argv[0] << ": " << text;
   return text;
}

} // namespace zelitest

#endif
