/*
 * Command line and options file of the console.
 */
#include "zeliLinux/shell/options.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "err/err.h"
#include "misc/panic.h"

// libX11's geometry parser needs no display.  Its headers define Bool as a
// macro, which clashes with ours, so only this one declaration is taken.
extern "C" int XParseGeometry(const char *geometry, int *x, int *y, unsigned int *width,
                              unsigned int *height);

namespace ui {

namespace {

// A password written into the argument vector is readable by every user in
// /proc/PID/cmdline for as long as it stays there.
void Wipe(char *s)
{
   if (s != nullptr) {
      // The writes go through volatile so that the compiler cannot drop them as stores to memory
      // nobody reads again.
      volatile char *p = s;
      while (*p != '\0') {
         *p++ = '\0';
      }
   }
}

void WipeString(std::string &s)
{
   volatile char *p = s.empty() ? nullptr : &s[0];
   for (size_t i = 0; i < s.size(); i++) {
      p[i] = '\0';
   }
   s.clear();
}

// The X-style switches take strings out of the vector, so the strings are
// freed from their own list.
void FreeFileStrings(std::vector<char *> &strings)
{
   for (char *a : strings) {
      Wipe(a);
      free(a);
   }
   strings.clear();
}

const int kOptionsLineSize = 2000;
const int kOptionsMaxArgs = 99;   // index 99 of the new vector is refused

} // namespace

char **SplitOptionsLine(char *line, const char *argv0, int *argcOut)
{
   std::vector<char *> args;
   // Slot 0 borrows the caller's argv0. The strings from index 1 on are allocated here, so freeing
   // starts at 1.
   args.push_back(const_cast<char *>(argv0));
   char *p = line;
   for (;;) {
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      if (*p == '\0' || *p == '\n') {
         break;
      }
      char *arg;
      // Inside quotes a backslash is an ordinary character, and an empty pair of quotes gives an
      // empty argument. The closing quote ends the argument even with no space after it: "a b"c
      // becomes the two arguments a b and c. An unclosed quote runs to the end of the line.
      if (*p == '"') {
         char *start = ++p;
         while (*p != '\0' && *p != '"' && *p != '\n') {
            p++;
         }
         arg = strndup(start, (size_t)(p - start));
         if (*p == '"') {
            p++;
         }
      } else {
         char *start = p;
         while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') {
            if (*p == '\\' && p[1] != '\0' && p[1] != '\n') {
               p += 2;
            } else {
               p++;
            }
         }
         size_t n = (size_t)(p - start);
         arg = (char *)malloc(n + 1);
         ASSERT_MEM_ALLOC(arg);
         size_t o = 0;
         for (size_t i = 0; i < n; i++) {
            if (start[i] == '\\') {
               if (i + 1 < n) {
                  arg[o++] = start[++i];
               }
            } else {
               arg[o++] = start[i];
            }
         }
         arg[o] = '\0';
         if (*p == ' ' || *p == '\t') {
            p++;
         }
      }
      ASSERT_MEM_ALLOC(arg);
      // The size counts argv0, so index 98 is the last one filled and the line's 99th argument
      // makes the whole call fail.
      if ((int)args.size() == kOptionsMaxArgs) {
         free(arg);
         for (size_t i = 1; i < args.size(); i++) {
            Wipe(args[i]);
            free(args[i]);
         }
         *argcOut = 0;
         return nullptr;
      }
      args.push_back(arg);
   }
   char **v = (char **)malloc((args.size() + 1) * sizeof *v);
   ASSERT_MEM_ALLOC(v);
   for (size_t i = 0; i < args.size(); i++) {
      v[i] = args[i];
   }
   v[args.size()] = nullptr;
   *argcOut = (int)args.size();
   return v;
}

char **ReadOptionsFileArgs(const char *fileName, const char *argv0, int *argcOut, std::string *why)
{
   *argcOut = 0;
   FILE *f = fopen(fileName, "r");
   if (f == nullptr) {
      *why = std::string("Cannot open command line options file \"") + fileName + "\": " +
             Err_ErrString();
      return nullptr;
   }
   char line[kOptionsLineSize] = "";
   if (fgets(line, sizeof line, f) == nullptr) {
      // An empty file is no error: it splits into a vector of argv0 alone, with a count of 1.
      line[0] = '\0';
   }
   fclose(f);
   char **v = nullptr;
   // fgets stores at most 1999 characters, so a full buffer means the line may go on. The longest
   // line accepted has 1998, its newline included.
   if (strlen(line) == kOptionsLineSize - 1) {
      *why = std::string("Line too long in file ") + fileName;
   } else if ((v = SplitOptionsLine(line, argv0, argcOut)) == nullptr) {
      *why = std::string("Too many arguments in options file ") + fileName;
   }
   // The line can hold a password, so the whole buffer is zeroed whether or not the split
   // succeeded; the split has made its own copies by now.
   volatile char *vl = line;
   for (int i = 0; i < kOptionsLineSize; i++) {
      vl[i] = '\0';
   }
   return v;
}

void SetOptionsFileArgs(Options &opts, char **v, int argc)
{
   // The old vector's strings are the file name and the "-o" of the command
   // line that named this file: the caller is done with them.
   FreeFileStrings(opts.fileStrings);
   free(opts.fileArgv);
   opts.fileArgv = v;
   opts.fileStrings.assign(v + 1, v + argc);
}

namespace {

// Replaces the caller's argc and argv and parses again from the start, so a line that is itself
// "-o FILE" is followed in turn. The new argv belongs to opts and goes with it.
void ReadOptionsFile(Options &opts, int &argc, char **&argv)
{
   int newArgc = 0;
   std::string why;
   // This has to come before SetOptionsFileArgs: when argv is already an earlier file's vector,
   // that call frees argv[2].
   char **newArgv = ReadOptionsFileArgs(argv[2], argv[0], &newArgc, &why);
   if (newArgv == nullptr) {
      Panic("%s: %s\n", argv[0], why.c_str());
   }
   SetOptionsFileArgs(opts, newArgv, newArgc);
   argc = newArgc;
   argv = newArgv;
   ParseOptions(opts, argc, argv);
}

// Removes argv[i] and argv[i + 1] (the null terminator moves too).
void RemovePair(int &argc, char **argv, int i)
{
   // From i + 2 up to and including the null there are argc - i - 1 pointers. With argc 5 and i 1
   // that is 3: argv[3], argv[4] and the null in argv[5].
   memmove(argv + i, argv + i + 2, (size_t)(argc - i - 1) * sizeof *argv);
   argc -= 2;
}

char *DupPrinted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *DupPrinted(const char *fmt, ...)
{
   char buf[1024];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   char *s = strdup(buf);
   ASSERT_MEM_ALLOC(s);
   return s;
}

void FreeVmArgs(char **v)
{
   if (v != nullptr) {
      for (char **a = v; *a != nullptr; a++) {
         // The strings come from strdup and the vector from g_malloc0, so each is released by its
         // own allocator's function.
         free(*a);
      }
      g_free(v);
   }
}

} // namespace

Options::~Options()
{
   FreeVmArgs(vmArgs);
   g_list_free(openObjects);
   g_free(memMapName);
   WipeString(password);
   FreeFileStrings(fileStrings);
   free(fileArgv);
}

void Usage(const char *argv0)
{
   printf("Usage: %s [OPTION...] [config file(s)]\n\n"
          "where OPTIONS are:\n"
          "       -v              \t print program version\n"
          "       -L              \t Display the list of registered stock IDs\n"
          "       -x              \t power on when a virtual machine is opened\n"
          "       -X              \t as -x, also go to full screen mode\n"
          "       -q              \t close virtual machine at power off\n"
          "       -s NAME=VALUE   \t set variable NAME to VALUE\n"
          "       -m              \t automatically start in Quick Switch mode\n"
          " Remote connection:\n"
          "       -l              \t Attempt to connect to the localhost\n"
          "       -h              \t host\n"
          "       -P              \t port on host\n"
          "       -u              \t user name\n"
          "       -w              \t password for remote connections\n",
          argv0);
   fflush(stdout);
   exit(0);
}

void ParseOptions(Options &opts, int &argc, char **&argv)
{
   // -o counts only as the whole command line. As an option beside others it reaches getopt as an
   // unknown letter and ends in the usage text.
   if (argc == 3 && strcmp(argv[1], "-o") == 0) {
      ReadOptionsFile(opts, argc, argv);
      return;
   }
   if (!ParseCommandLine(opts, argc, argv)) {
      Usage(argv[0]);
   }
}

bool ParseCommandLine(Options &opts, int &argc, char **argv)
{
   // These switches have to be gone before getopt runs, which would read -display as a group of
   // single letters and fail on the d.
   for (int i = 1; i < argc;) {
      const char *a = argv[i];
      bool geometry = strcmp(a, "-geometry") == 0;
      bool display = strcmp(a, "-display") == 0;
      bool wmName = strcmp(a, "--wm-name") == 0;
      if (!geometry && !display && !wmName) {
         i++;
         continue;
      }
      if (i + 1 >= argc) {
         return false;
      }
      const char *value = argv[i + 1];
      if (geometry) {
         int x = 0, y = 0;
         unsigned int w = 0, h = 0;
         int mask = XParseGeometry(value, &x, &y, &w, &h);
         if (mask == 0) {
            return false;
         }
         opts.geometry.x = x;
         opts.geometry.y = y;
         opts.geometry.width = w;
         opts.geometry.height = h;
         opts.geometry.mask = mask;
      } else if (display) {
         setenv("DISPLAY", value, 1);
      } else {
         opts.wmName = value;
      }
      // i stays where it is, because the argument after the pair has moved into this place.
      RemovePair(argc, argv, i);
   }

   std::vector<char *> collected;
   optind = 0;   // a full restart of getopt: the vector may be a new one
   int c;
   // By default GNU getopt moves the other arguments behind the options: vm1 -x vm2 becomes -x vm1
   // vm2 with optind 2, so the last loop finds both objects.
   while ((c = getopt(argc, argv, "E:Gqs:vxXmpLSN:lh:P:u:w:")) != -1) {
      switch (c) {
      case 'E':
      case 's':
         collected.push_back(DupPrinted("-%c", c));
         collected.push_back(DupPrinted("%s", optarg));
         break;
      case 'G':
         break;
      case 'q':
         opts.closeAtPowerOff = true;
         break;
      case 'v':
         opts.runMode = 1;
         break;
      case 'x':
         opts.powerOnOpened = true;
         break;
      case 'X':
         opts.fullScreenOpened = true;
         break;
      case 'm':
         opts.quickSwitch = true;
         break;
      case 'L':
         opts.listStockIds = true;
         break;
      case 'S':
         opts.seLinux = true;
         break;
      case 'N':
         g_free(opts.memMapName);
         opts.memMapName = g_strdup(optarg);
         break;
      case 'l':
         opts.connectLocal = true;
         break;
      case 'h':
         opts.hostGiven = true;
         opts.host = optarg;
         break;
      case 'P':
         opts.portGiven = true;
         opts.port = optarg;
         break;
      case 'u':
         opts.userGiven = true;
         opts.user = optarg;
         break;
      case 'w':
         opts.passwordGiven = true;
         // With a repeated -w the assignment may release the old buffer, so the earlier value is
         // zeroed first.
         WipeString(opts.password);
         opts.password = optarg;
         // optarg points into the argument vector, so this clears the value there, after the copy
         // is made: -wabc is left as -w.
         Wipe(optarg);
         break;
      default:   // -p, an unknown letter or a missing value
         for (char *s : collected) {
            free(s);
         }
         return false;
      }
   }

   FreeVmArgs(opts.vmArgs);
   // The extra zeroed slot is the terminator FreeVmArgs stops at. Without any -E or -s, vmArgs is
   // an empty vector, not null.
   opts.vmArgs = (char **)g_malloc0((collected.size() + 1) * sizeof(char *));
   for (size_t i = 0; i < collected.size(); i++) {
      opts.vmArgs[i] = collected[i];
   }
   for (; optind < argc; optind++) {
      // The list holds pointers, not copies, so the argument vector has to outlive its use.
      opts.openObjects = g_list_append(opts.openObjects, argv[optind]);
   }
   return true;
}

} // namespace ui
