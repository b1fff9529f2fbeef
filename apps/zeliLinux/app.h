/*
 * The console's one application object.  main makes it on its stack and the
 * whole run happens inside its constructor, which ends in Init and so
 * returns only after the main loop has ended.
 */
#ifndef QARSEN_ZELILINUX_APP_H
#define QARSEN_ZELILINUX_APP_H

#include <gtkmm.h>

#include <string>

#include "tarn/tarn.h"
#include "zeliLinux/options.h"

struct ITarnPoll;

/* The product name and build string of the version line. */
#define ZELI_BUILD_STR2(x) #x
#define ZELI_BUILD_STR(x) ZELI_BUILD_STR2(x)
#ifndef QARSEN_BUILD_NUMBER
#define QARSEN_BUILD_NUMBER 0
#endif
#define ZELI_BUILD_STRING "e.x.p build-" ZELI_BUILD_STR(QARSEN_BUILD_NUMBER)

namespace ui {

class App : public Gtk::Main {
public:
   App(int &argc, char **&argv);
   ~App() override;

   static App *Get();

   // SIGINT (serial, from the main loop) and SIGCHLD (inside the handler).
   static void OnSigInt(int sig, void *data);
   static void OnSigChld(int sig, void *data);

   // Turns the command line into the option values below.
   void ParseOptions();
   // Until the application's own initialisation exists: the options, -v,
   // and the loop under a plain window whose close ends it.
   void Init();
   // Ends the main loop (the quit command's place until it exists).
   void Quit();

   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   std::string tarnUser;
   TarnCtx *mainCtx = nullptr;
   int argc;
   char **argv;
   std::string programPath;
   Options options;
   std::string cwd;
   bool oldGtk = false;

private:
   Gtk::Window *mainWindow = nullptr;
};

/*
 * A context on db for principal user (none when empty), registered with
 * poll and waiting on the main loop; null on failure, with nothing kept.
 */
TarnCtx *AllocAppCtx(TarnDb *db, const std::string &user, ITarnPoll *poll);

/* The wait callback of the console's contexts: keeps the main loop running. */
void MainLoopWait(int32_t *remainingMs);

/* Absolute program path from cwd and argv0 (argv0 itself when not openable). */
std::string ProgramPath(const std::string &cwd, const char *argv0);

} // namespace ui

TarnCtx *ZELIAppAllocCtx(ui::App *app);
int ZELIAppFreeCtx(ui::App *app, TarnCtx *ctx);

#endif
