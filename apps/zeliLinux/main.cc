/*
 * The console program's entry: the version answer without any display, the
 * lower libraries in their fixed order, then the application object.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lui/sig_zeli.h"
#include "misc/product.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/shell/startDb.h"

namespace {

// -v alone answers before anything starts; -display must reach DISPLAY
// before GTK opens it.  The vector itself is left for ParseOptions.
bool PreScanArgs(int argc, char **argv)
{
   if (argc == 2 && strcmp(argv[1], "-v") == 0) {
      return true;
   }
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "-display") == 0 && i + 1 < argc) {
         setenv("DISPLAY", argv[i + 1], 1);
         i++;
      }
   }
   return false;
}

} // namespace

int main(int argc, char **argv)
{
   if (PreScanArgs(argc, argv)) {
      printf("%s %s\n", PRODUCT_NAME, ZELI_BUILD_STRING);
      fflush(stdout);
      fprintf(stderr, "UI: Wrapper: Normal exit\n");
      return 0;
   }

   ui::InitProcess();
   ui::PrepareDb(ui::OpenStartDbImage());

   {
      ui::App app(argc, argv);
      Sig_StopTimer();
   }
   return 0;
}
