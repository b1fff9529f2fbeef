/*
 * The external web browser: help pages and the web pages some views link
 * to open in it.  The browser is chosen once per process, on the first
 * request that finds one (the desktop session's opener, the user's
 * pref.webBrowser, else the first known browser on the PATH, xdg-open
 * last), and kept; a request that finds none shows an error and the search
 * runs again next time.
 *
 * No shell ever runs: the command (or the user's template with its "%s")
 * is split into words the way the shell would split it, and the URL goes
 * into one word of its own, untouched, so nothing in a URL can run a
 * command.  The browser gets the environment the user had before the
 * console's launcher changed the library and GTK variables (their
 * "QARSEN_" copies), built before the spawn: nothing runs between fork and
 * exec of a process that has threads.
 *
 * GTK main thread only.
 */
#ifndef QARSEN_LUI_BROWSER_H
#define QARSEN_LUI_BROWSER_H

#include <glibmm/ustring.h>

#include <string>
#include <vector>

namespace cui {
class Host;
}

namespace lui {

class DlgMgr;

/*
 * Opens url in the help or the ordinary browser.  Failures (no browser, a
 * command that does not split or start) are error dialogs of mgr, or only
 * logged when mgr is null.  The remote attempt blocks until it ends; the
 * browser itself is not waited for.
 */
void OpenUrl(DlgMgr *mgr, const Glib::ustring &url, bool help);
/* Opens "file:" and the path below the library directory (lui::GetLibDir). */
void OpenInstalledFile(DlgMgr *mgr, const std::string &relPath, bool help);
/*
 * Opens the help page of topic for the product the host runs, in the help
 * browser; nothing when host or mgr is null, an error for an empty topic.
 */
void ShowHelp(cui::Host *host, DlgMgr *mgr, const std::string &topic);
/* The help directory below "help" for a host's product type (cui::Host::ProductType). */
std::string GetHelpDir(int productType, bool consoleMode);

/* What FindDefaultBrowser chose: empty commands while nothing was found. */
struct BrowserChoice {
   std::string command;       // ordinary URLs: a program or a template with "%s"
   std::string helpCommand;   // help pages; the same but in a KDE session
   bool remote = false;       // offer a URL to a running browser first
};

/* Chooses the browser; only while none is chosen. */
void FindDefaultBrowser();
const BrowserChoice &GetBrowserChoice();
/* Back to no choice, so the next request searches again (for tests). */
void ForgetBrowserChoice();

/*
 * The words that start command for url: the template's words with the
 * first "%s" replaced by url, else the command's words and url last (a
 * command naming an existing program as a whole, spaces and all, is one
 * word).  With remote, the words that offer url to a running browser
 * instead.  False with *error set when the command does not split.
 */
bool BuildBrowserArgv(const std::string &command, const std::string &url, bool remote,
                      std::vector<std::string> *argv, std::string *error);

/*
 * env (NAME=value entries) as a started browser gets it: each of the
 * library and GTK variables the launcher changes is set to the user's own
 * value its "QARSEN_" copy records ("1" and the value), or removed ("0");
 * any other copy leaves it.
 */
std::vector<std::string> RestoreChildEnvironment(const std::vector<std::string> &env);

} // namespace lui

#endif
