/*
 * Launching the external browser.  Every launch is a direct spawn of
 * argument words: the URL is one word and never passes through a shell,
 * and the browser's environment is computed here, in the parent, and
 * handed to the spawn whole.
 */
#include "lui/browser.h"

#include <glib.h>
#include <glibmm.h>
#include <string.h>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/prefs.h"
#include "lui/dlgMgr.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "user/log.h"

namespace lui {

namespace {

struct Candidate {
   const char *program;
   bool remote;
};

/* Tried in order when the user named no browser. */
const Candidate kCandidates[] = {
   {"mozilla-firefox", true}, {"firefox", true}, {"mozilla", true},
   {"netscape", true},        {"galeon", false}, {"xdg-open", false},
};

/* What the console's launcher changes; their "QARSEN_" copies hold the user's own state. */
const char *const kRestoredVariables[] = {
   "LD_LIBRARY_PATH",   "LD_PRELOAD",    "PANGO_RC_FILE", "GDK_PIXBUF_MODULE_FILE",
   "GTK_IM_MODULE_FILE", "FONTCONFIG_PATH", "GTK2_RC_FILES", "GTK_PATH",
};

const char kNoBrowser[] =
   "%s could not find a suitable default browser and is therefore unable to provide the "
   "information you requested. Please install FireFox, Mozilla or Netscape. If you wish to use a "
   "different web browser, please place the following in your %s/preferences file:\n\n"
   "pref.webBrowser = \"/path/to/browser\"";

BrowserChoice &Choice()
{
   static BrowserChoice choice;
   return choice;
}

bool IsSet(const char *name)
{
   const char *v = getenv(name);
   return v != nullptr && v[0] != '\0';
}

bool OnPath(const std::string &program)
{
   gchar *path = g_find_program_in_path(program.c_str());
   g_free(path);
   return path != nullptr;
}

void ShowError(DlgMgr *mgr, const std::string &text)
{
   if (mgr != nullptr) {
      mgr->NewError(text, "");
   } else {
      Warning("Browser: %s\n", text.c_str());
   }
}

std::vector<std::string> CurrentEnvironment()
{
   std::vector<std::string> env;
   gchar **all = g_get_environ();
   for (gchar **e = all; *e != nullptr; e++) {
      env.push_back(*e);
   }
   g_strfreev(all);
   return env;
}

/* A NULL-terminated array of the strings' texts, valid while they are. */
std::vector<char *> CArray(std::vector<std::string> &strings)
{
   std::vector<char *> out;
   for (std::string &s : strings) {
      out.push_back(&s[0]);
   }
   out.push_back(nullptr);
   return out;
}

const GSpawnFlags kSpawnFlags = static_cast<GSpawnFlags>(
   G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);

/*
 * Runs argv to its end with env; true when it exited with status 0.  error
 * (when given) is set when it could not start.
 */
bool RunSync(std::vector<std::string> argv, std::vector<std::string> env, std::string *error)
{
   std::vector<char *> cArgv = CArray(argv), cEnv = CArray(env);
   gint status = 0;
   GError *err = nullptr;
   if (!g_spawn_sync(nullptr, cArgv.data(), cEnv.data(), kSpawnFlags, nullptr, nullptr, nullptr,
                     nullptr, &status, &err)) {
      if (error != nullptr) {
         *error = err->message;
      }
      g_error_free(err);
      return false;
   }
   return g_spawn_check_wait_status(status, nullptr);
}

/*
 * Starts argv with env and does not wait: GLib's intermediate child is
 * reaped at once and the browser belongs to init, so no zombie is left
 * whatever the signal layer watches.
 */
bool SpawnDetached(std::vector<std::string> argv, std::vector<std::string> env, std::string *error)
{
   std::vector<char *> cArgv = CArray(argv), cEnv = CArray(env);
   GError *err = nullptr;
   if (!g_spawn_async(nullptr, cArgv.data(), cEnv.data(), kSpawnFlags, nullptr, nullptr, nullptr,
                      &err)) {
      *error = err->message;
      g_error_free(err);
      return false;
   }
   return true;
}

/* The shell's word splitting of text, without running anything. */
bool SplitWords(const std::string &text, std::vector<std::string> *words, std::string *error)
{
   gint argc = 0;
   gchar **argv = nullptr;
   GError *err = nullptr;
   if (!g_shell_parse_argv(text.c_str(), &argc, &argv, &err)) {
      *error = err->message;
      g_error_free(err);
      return false;
   }
   words->assign(argv, argv + argc);
   g_strfreev(argv);
   return true;
}

} // namespace

const BrowserChoice &GetBrowserChoice()
{
   return Choice();
}

void ForgetBrowserChoice()
{
   Choice() = BrowserChoice();
}

void FindDefaultBrowser()
{
   BrowserChoice &c = Choice();
   ASSERT(c.command.empty());
   if (IsSet("GNOME_DESKTOP_SESSION_ID") && OnPath("gnome-open")) {
      c.command = c.helpCommand = "gnome-open";
   } else if (IsSet("KDE_FULL_SESSION") && OnPath("konqueror")) {
      c.command = "konqueror";
      c.helpCommand = OnPath("khelpcenter") ? "khelpcenter" : "konqueror";
   } else {
      c.command = cui::GetPrefs()->GetWebBrowser();
      if (c.command.empty()) {
         for (const Candidate &cand : kCandidates) {
            if (OnPath(cand.program)) {
               c.command = cand.program;
               c.remote = cand.remote;
               break;
            }
         }
      }
      c.helpCommand = c.command;
   }
   if (c.command == "netscape") {
      /*
       * A netscape that knows -remote fails it while none of it runs; one
       * that opened a window for the probe would open each URL twice.
       */
      c.remote = !RunSync({"netscape", "-remote", "openURL(file:///dev/null/foo,new-window)"},
                          RestoreChildEnvironment(CurrentEnvironment()), nullptr);
   }
   Log("Browser: \"%s\" for pages, \"%s\" for help%s\n", c.command.c_str(),
       c.helpCommand.c_str(), c.remote ? ", tried remotely first" : "");
}

/*
 * In "openURL(url,new-window)" a "," or ")" of the URL would end it early and
 * put the rest in the browser's own command, and blanks split it: those go
 * percent-encoded, as any URL may have them.
 */
static std::string QuoteForRemote(const std::string &url)
{
   static const char kHex[] = "0123456789ABCDEF";
   std::string out;
   for (unsigned char c : url) {
      if (c <= ' ' || c == 0x7f || c == ',' || c == '(' || c == ')') {
         out += '%';
         out += kHex[c >> 4];
         out += kHex[c & 0xf];
      } else {
         out += (char)c;
      }
   }
   return out;
}

bool BuildBrowserArgv(const std::string &command, const std::string &url, bool remote,
                      std::vector<std::string> *argv, std::string *error)
{
   argv->clear();
   if (command.find("%s") == std::string::npos && OnPath(command)) {
      argv->push_back(command);
   } else if (!SplitWords(command, argv, error)) {
      return false;
   }
   if (remote) {
      argv->push_back("-remote");
      argv->push_back("openURL(" + QuoteForRemote(url) + ",new-window)");
      return true;
   }
   for (std::string &word : *argv) {
      size_t at = word.find("%s");
      if (at != std::string::npos) {
         word.replace(at, 2, url);
         return true;
      }
   }
   argv->push_back(url);
   return true;
}

std::vector<std::string> RestoreChildEnvironment(const std::vector<std::string> &env)
{
   gchar **e = g_new0(gchar *, env.size() + 1);
   for (size_t i = 0; i < env.size(); i++) {
      e[i] = g_strdup(env[i].c_str());
   }
   for (const char *name : kRestoredVariables) {
      const gchar *saved = g_environ_getenv(e, (std::string("QARSEN_") + name).c_str());
      if (saved == nullptr) {
         continue;
      }
      if (saved[0] == '1') {
         std::string value = saved + 1;   // e is about to change under saved
         e = g_environ_setenv(e, name, value.c_str(), TRUE);
      } else if (strcmp(saved, "0") == 0) {
         e = g_environ_unsetenv(e, name);
      }
   }
   std::vector<std::string> out(e, e + g_strv_length(e));
   g_strfreev(e);
   return out;
}

void OpenUrl(DlgMgr *mgr, const Glib::ustring &url, bool help)
{
   if (Choice().command.empty()) {
      FindDefaultBrowser();
   }
   const BrowserChoice &c = Choice();
   std::string command = help ? c.helpCommand : c.command;
   if (command.empty()) {
      ShowError(mgr, cui::Format(kNoBrowser, PRODUCT_NAME, "~/.qarsen"));
      return;
   }
   std::vector<std::string> env = RestoreChildEnvironment(CurrentEnvironment());
   std::vector<std::string> argv;
   std::string error;
   if (c.remote && BuildBrowserArgv(command, url, true, &argv, &error) &&
       RunSync(argv, env, nullptr)) {
      return;
   }
   if (!BuildBrowserArgv(command, url, false, &argv, &error)) {
      ShowError(mgr, cui::Format("The web browser command \"%s\" cannot be read: %s",
                                 command.c_str(), error.c_str()));
      return;
   }
   if (!SpawnDetached(argv, env, &error)) {
      ShowError(mgr, cui::Format("Unable to start the web browser: %s", error.c_str()));
   }
}

void OpenInstalledFile(DlgMgr *mgr, const std::string &relPath, bool help)
{
   OpenUrl(mgr, "file:" + Glib::build_filename(GetLibDir(), relPath), help);
}

std::string GetHelpDir(int productType, bool consoleMode)
{
   switch (productType) {
   case cui::Host::PRODUCT_OLD_SERVER:
      return "server";
   case cui::Host::PRODUCT_BARE_METAL:
      return "hbz";
   default:
      return consoleMode ? "server" : "dravel";
   }
}

void ShowHelp(cui::Host *host, DlgMgr *mgr, const std::string &topic)
{
   if (host == nullptr || mgr == nullptr) {
      return;
   }
   if (topic.empty()) {
      mgr->NewError("No help was found for the page.", "");
      return;
   }
   std::string dir = GetHelpDir(host->GetProductType(), cui::GetPrefs()->IsConsoleMode());
   OpenInstalledFile(mgr, Glib::build_filename("help", dir, topic), true);
}

} // namespace lui
