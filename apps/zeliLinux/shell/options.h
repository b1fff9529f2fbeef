/*
 * The console's command line: three X-style switches taken out first, the
 * rest through getopt, the remaining arguments the objects to open; a
 * command line of exactly "-o FILE" is replaced by the first line of FILE.
 * No display is needed, so this runs (and is tested) headless.
 */
#ifndef QARSEN_ZELILINUX_OPTIONS_H
#define QARSEN_ZELILINUX_OPTIONS_H

#include <glib.h>

#include <string>
#include <vector>

namespace ui {

struct Options {
   Options() = default;
   Options(const Options &) = delete;
   Options &operator=(const Options &) = delete;
   ~Options();

   int runMode = 0;               // 1: print the version
   struct {
      int x = 0;
      int y = 0;
      unsigned int width = 0;
      unsigned int height = 0;
      int mask = 0;               // XParseGeometry's; 0 when not given
   } geometry;
   std::string wmName;
   char **vmArgs = nullptr;       // "-E"/"-s" and value pairs, null-ended (g_malloc0)
   GList *openObjects = nullptr;  // pointers into the argument vector
   bool powerOnOpened = false;
   bool fullScreenOpened = false;
   bool seLinux = false;
   bool closeAtPowerOff = false;
   bool quickSwitch = false;
   bool listStockIds = false;
   bool connectLocal = false;
   bool hostGiven = false;
   std::string host;
   bool userGiven = false;
   std::string user;
   bool passwordGiven = false;
   std::string password;          // zeroed before release, never logged
   bool portGiven = false;
   std::string port;
   char *memMapName = nullptr;    // g_strdup

   // The argument vector the last options file produced (null when none)
   // and its strings, also those the X-style switches took out of it.
   char **fileArgv = nullptr;
   std::vector<char *> fileStrings;
};

/*
 * Parses argc/argv into opts.  The X-style switches shorten argv in place;
 * an options file replaces argc/argv by a vector that opts owns.  Usage
 * errors print the usage text and exit 0; options-file errors panic.
 */
void ParseOptions(Options &opts, int &argc, char **&argv);

/* Prints the usage text with argv0 to standard output and exits 0. */
[[noreturn]] void Usage(const char *argv0);

/*
 * ParseOptions's parts, none of which exits.  ParseCommandLine is
 * ParseOptions without the options file: false where ParseOptions prints
 * the usage text (opts may then hold part of the line).
 */
bool ParseCommandLine(Options &opts, int &argc, char **argv);
/*
 * Splits an options file's line (quotes, backslashes, up to a newline)
 * into a new null-ended vector behind argv0, its strings malloc'ed; null
 * when it has more than 98 arguments.
 */
char **SplitOptionsLine(char *line, const char *argv0, int *argcOut);
/*
 * The first line of the file fileName split, or null with why set (the
 * file cannot be read, its line is too long, too many arguments).
 */
char **ReadOptionsFileArgs(const char *fileName, const char *argv0, int *argcOut, std::string *why);
/* Gives opts the vector and its strings, releasing those of an earlier file. */
void SetOptionsFileArgs(Options &opts, char **v, int argc);

} // namespace ui

#endif
