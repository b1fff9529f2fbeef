/*
 * One fuzz input through the console's options file: the bytes are the
 * file, read and split as "-o FILE" reads it, then parsed as the command
 * line it stands for.  The split must survive a round trip (each argument
 * written back with its blanks, quotes and backslashes escaped splits to
 * the same vector); a parse that takes the line must leave the objects to
 * open pointing into the vector and the VM arguments in pairs (the
 * password's wiping is the unit tests' case: its text may well be another
 * argument's too).  The environment's DISPLAY is kept.  Shared by
 * fuzz/optionsFile.cc and the seeded-mutation test.
 */
#ifndef QARSEN_ZELILINUX_TESTS_OPTIONSFILEFUZZBODY_H
#define QARSEN_ZELILINUX_TESTS_OPTIONSFILEFUZZBODY_H

#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zeliLinux/shell/options.h"

#define OPTIONSFILE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "optionsFile: " __VA_ARGS__); abort(); } while (0)

namespace optionsfilefuzz {

const char kArgv0[] = "qarsen-console";

inline const std::string &
FilePath()
{
   static std::string path;
   if (path.empty()) {
      const char *base = getenv("TMPDIR");
      path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qarsen-optfuzz-XXXXXX";
      int fd = mkstemp(&path[0]);
      if (fd < 0) {
         OPTIONSFILE_FUZZ_FAIL("no scratch file\n");
      }
      close(fd);
      atexit([] { unlink(FilePath().c_str()); });
   }
   return path;
}

/* The arguments written back as a line the splitter reads. */
inline std::string
Join(char **v, int argc)
{
   std::string line;
   for (int i = 1; i < argc; i++) {
      if (v[i][0] == '\0') {
         line += "\"\"";
      }
      for (const char *p = v[i]; *p != '\0'; p++) {
         if (*p == ' ' || *p == '\t' || *p == '\\' || *p == '"') {
            line += '\\';
         }
         line += *p;
      }
      line += ' ';
   }
   return line + "\n";
}

inline std::vector<std::string>
Strings(char **v, int argc)
{
   return std::vector<std::string>(v + 1, v + argc);
}

inline void
CheckParse(ui::Options &opts, int argc, char **argv)
{
   for (GList *l = opts.openObjects; l != nullptr; l = l->next) {
      bool inside = false;
      for (int i = 1; i < argc && !inside; i++) {
         inside = l->data == argv[i];
      }
      if (!inside) {
         OPTIONSFILE_FUZZ_FAIL("an object to open lies outside the vector\n");
      }
   }
   int n = 0;
   for (char **a = opts.vmArgs; a != nullptr && *a != nullptr; a++, n++) {
      if (n % 2 == 0 && strcmp(*a, "-s") != 0 && strcmp(*a, "-E") != 0) {
         OPTIONSFILE_FUZZ_FAIL("VM argument %d is \"%s\"\n", n, *a);
      }
   }
   if (n % 2 != 0) {
      OPTIONSFILE_FUZZ_FAIL("%d VM argument strings\n", n);
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   const std::string &path = FilePath();
   FILE *f = fopen(path.c_str(), "wb");
   if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      OPTIONSFILE_FUZZ_FAIL("cannot write %s\n", path.c_str());
   }
   int argc = 0;
   std::string why;
   char **v = ui::ReadOptionsFileArgs(path.c_str(), kArgv0, &argc, &why);
   if (v == nullptr) {
      if (why.empty()) {
         OPTIONSFILE_FUZZ_FAIL("a refused file without a reason\n");
      }
      return;
   }
   if (argc < 1 || v[0] != kArgv0 || v[argc] != nullptr) {
      OPTIONSFILE_FUZZ_FAIL("a vector of %d without its program name or end\n", argc);
   }
   std::string line = Join(v, argc);
   int again = 0;
   char **w = ui::SplitOptionsLine(&line[0], kArgv0, &again);
   if (w == nullptr || Strings(w, again) != Strings(v, argc)) {
      OPTIONSFILE_FUZZ_FAIL("the arguments written back split otherwise: %s", line.c_str());
   }
   {
      ui::Options o;
      ui::SetOptionsFileArgs(o, w, again);   // freed with o
   }

   const char *display = getenv("DISPLAY");
   std::string keep = display != nullptr ? display : "";
   ui::Options opts;
   ui::SetOptionsFileArgs(opts, v, argc);
   opterr = 0;
   if (ui::ParseCommandLine(opts, argc, v)) {
      CheckParse(opts, argc, v);
   }
   if (display != nullptr) {
      setenv("DISPLAY", keep.c_str(), 1);
   } else {
      unsetenv("DISPLAY");
   }
}

/* Options files as users write them. */
inline std::vector<std::string>
Seeds()
{
   return {
      "-x -q \"/vms/my vm.ryx\" -s mem=512 -E key=v\n",
      "-h server -P 902 -u ann -w pw -geometry 800x600+10-20 --wm-name Console\n",
      "  -X\t\"quoted\"tail a\\ b c\\\\d \"\"e\\\n-ignored",
      "-display :7 -m -L -N map -l -v -G -S\n",
      "-geometry\n",
      "-p -s\n",
   };
}

}  // namespace optionsfilefuzz

#endif
