// Seeded mutations of the options file through the fuzz body, and the
// file's X-style switches, whose strings leave the vector but not the options.
#include <gtest/gtest.h>

#include <fstream>

#include "../../../lib/cui/tests/fuzzMutation.h"
#include "zeliLinux/tests/optionsFileFuzzBody.h"

namespace {

void
One(const std::string &s)
{
   optionsfilefuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

TEST(OptionsFileMutation, SeededInputs)
{
   cuifuzz::Mutate(optionsfilefuzz::Seeds(), " \t\"\\\n-xqswhPuEgeometry=0123", 80, One);
}

TEST(OptionsFileMutation, RefusalsGiveTheirReason)
{
   const std::string path = optionsfilefuzz::FilePath();
   std::string words;
   for (int i = 0; i < 99; i++) {
      words += "w ";
   }
   const struct {
      std::string text;
      const char *why;
   } kCases[] = {
      {std::string(1998, 'a') + "\n", "Line too long in file "},
      {words + "\n", "Too many arguments in options file "},
   };
   for (const auto &c : kCases) {
      std::ofstream(path, std::ios::binary) << c.text;
      int argc = -1;
      std::string why;
      EXPECT_EQ(nullptr, ui::ReadOptionsFileArgs(path.c_str(), "p", &argc, &why));
      EXPECT_EQ(c.why + path, why);
      EXPECT_EQ(0, argc);
   }
   std::string why;
   int argc = -1;
   EXPECT_EQ(nullptr, ui::ReadOptionsFileArgs((path + ".missing").c_str(), "p", &argc, &why));
   EXPECT_EQ(0u, why.find("Cannot open command line options file \"" + path + ".missing\": "));
}

// The pairs the X-style switches remove were the file's: the options still
// free them (the sanitized build's leak check sees them otherwise).
TEST(OptionsFileMutation, FileSwitchesLeaveNoStringBehind)
{
   const std::string path = optionsfilefuzz::FilePath();
   std::ofstream(path, std::ios::binary) << "-geometry 80x24+1+2 --wm-name W obj\n";
   std::string o = "-o", p = path, argv0 = "qarsen-console";
   char *args[] = {&argv0[0], &o[0], &p[0], nullptr};
   int argc = 3;
   char **argv = args;
   {
      ui::Options opts;
      ui::ParseOptions(opts, argc, argv);
      EXPECT_EQ(2, argc);
      EXPECT_STREQ("obj", argv[1]);
      EXPECT_EQ(80u, opts.geometry.width);
      EXPECT_EQ("W", opts.wmName);
      EXPECT_EQ(5u, opts.fileStrings.size());
   }
}

}  // namespace
