// The web module's host defaults on a configuration file of the test's own.
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "misc/basicTypes.h"
#include "user/hostDef.h"

namespace {

// Gives each test a temporary root directory and points the HostDef calls at it with
// HostDef_SetPrefix, so the machine's real configuration is not touched. Tests then go both ways:
// Write puts text on disk for the getters, and Read shows what the setters left there. TearDown
// clears the prefix before removing the tree, because the prefix outlives the fixture object.
class HostDefTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/hostDefXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      root_ = tmpl;
      std::filesystem::create_directories(root_ + "/etc/qarsen");
      file_ = root_ + HOSTDEF_CONFIG_FILE;
      HostDef_SetPrefix(root_.c_str());
   }
   void TearDown() override
   {
      HostDef_SetPrefix(NULL);
      std::filesystem::remove_all(root_);
   }
   // The temporary stream is closed at the end of the statement, so the text is in the file before
   // the next HostDef call.
   void Write(const std::string &text) { std::ofstream(file_) << text; }
   std::string Read()
   {
      std::ifstream in(file_);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }
   std::string root_, file_;
};

// Takes over the string and frees it. NULL becomes "<null>", since a std::string cannot be built
// from a null pointer.
std::string TakeHostDefString(char *s)
{
   std::string r = s != NULL ? s : "<null>";
   free(s);
   return r;
}

}  // namespace

TEST_F(HostDefTest, ReadsTheFileOrAnswersTheDefault)
{
   char *name = HostDef_GetFileName();
   EXPECT_EQ(file_, name);
   free(name);

   /* No file: the defaults. */
   EXPECT_TRUE(HostDef_GetBool(TRUE, "x.enabled"));
   // Asking with both defaults rules out a fixed answer.
   EXPECT_FALSE(HostDef_GetBool(FALSE, "x.enabled"));
   EXPECT_EQ("d", TakeHostDefString(HostDef_GetString("d", "x.name")));
   EXPECT_EQ("<null>", TakeHostDefString(HostDef_GetString(NULL, "x.name")));

   Write("x.enabled = \"FALSE\"\nx.name = \"web\"\n");
   // The getters already ran while the file was missing, so this also shows that its absence is
   // not remembered.
   EXPECT_FALSE(HostDef_GetBool(TRUE, "x.enabled"));
   EXPECT_TRUE(HostDef_GetBool(TRUE, "x.other"));
   EXPECT_EQ("web", TakeHostDefString(HostDef_GetString("d", "x.name")));
   EXPECT_EQ("d", TakeHostDefString(HostDef_GetString("d", "x.other")));

   /* A file that cannot be loaded: the defaults, and a set fails. */
   Write("not a setting line\n");
   EXPECT_TRUE(HostDef_GetBool(TRUE, "x.enabled"));
   EXPECT_EQ("d", TakeHostDefString(HostDef_GetString("d", "x.name")));
   ASSERT_EQ(0, unlink(file_.c_str()));
   // A directory under the file's name cannot be read as a file even by root, whom permission bits
   // would not stop.
   ASSERT_EQ(0, mkdir(file_.c_str(), 0700));
   EXPECT_EQ("d", TakeHostDefString(HostDef_GetString("d", "x.name")));
   EXPECT_FALSE(HostDef_SetBool("x.enabled", TRUE));
}

TEST_F(HostDefTest, SetsWriteTheFileBack)
{
   // No file exists yet: the first set creates it, in the directory SetUp made.
   EXPECT_TRUE(HostDef_SetString("x.name", "first"));
   EXPECT_NE(std::string::npos, Read().find("x.name = \"first\""));
   EXPECT_TRUE(HostDef_SetBool("x.enabled", TRUE));
   EXPECT_TRUE(HostDef_GetBool(FALSE, "x.enabled"));
   // Setting x.enabled rewrote the file and must have carried x.name over.
   EXPECT_EQ("first", TakeHostDefString(HostDef_GetString("d", "x.name")));
   EXPECT_TRUE(HostDef_SetString("x.name", "first"));   /* unchanged */
   EXPECT_TRUE(HostDef_SetString("x.name", "second"));
   EXPECT_EQ("second", TakeHostDefString(HostDef_GetString("d", "x.name")));

   /* The file is replaced, never written through a link planted at its name. */
   std::string elsewhere = root_ + "/elsewhere";
   std::ofstream(elsewhere) << "x.name = \"kept\"\n";
   ASSERT_EQ(0, unlink(file_.c_str()));
   ASSERT_EQ(0, symlink(elsewhere.c_str(), file_.c_str()));
   EXPECT_TRUE(HostDef_SetString("x.name", "third"));
   std::ifstream in(elsewhere);
   std::string line;
   std::getline(in, line);
   EXPECT_EQ("x.name = \"kept\"", line);
   // Reading "third" while the link's old target still says "kept" shows that the name now leads
   // to a file of its own.
   EXPECT_EQ("third", TakeHostDefString(HostDef_GetString("d", "x.name")));
}

#endif
