/*
 * Stand-in for the block-list helper program.  Each run appends its
 * arguments to $RPCSLAVE_RECORD (one per line, "--" after the last), then
 * answers like the helper:
 *   GetBlockList: the line $RPCSLAVE_FIRST (default "Handle: 0x1 0x<$RPCSLAVE_HANDLE or
 *                 1234abcd>"; an empty value prints none), then the file $RPCSLAVE_MAP;
 *   Renew, Release: the line $RPCSLAVE_LEASE (default "*RESULT* 0").
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *
Env(const char *name, const char *dflt)
{
   const char *v = getenv(name);
   return v != NULL ? v : dflt;
}

int
main(int argc, char **argv)
{
   const char *record = getenv("RPCSLAVE_RECORD");
   if (record != NULL) {
      FILE *f = fopen(record, "a");
      if (f == NULL) {
         return 2;
      }
      for (int i = 1; i < argc; i++) {
         fprintf(f, "%s\n", argv[i]);
      }
      fputs("--\n", f);
      fclose(f);
   }
   const char *request = argc > 2 ? argv[2] : "";
   if (strcmp(request, "GetBlockList") == 0) {
      const char *first = getenv("RPCSLAVE_FIRST");
      if (first == NULL) {
         printf("Handle: 0x1 0x%s\n", Env("RPCSLAVE_HANDLE", "1234abcd"));
      } else if (*first != '\0') {
         printf("%s\n", first);
      }
      const char *map = getenv("RPCSLAVE_MAP");
      FILE *f = map != NULL ? fopen(map, "r") : NULL;
      if (f != NULL) {
         char buf[4096];
         size_t n;
         while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            fwrite(buf, 1, n, stdout);
         }
         fclose(f);
      }
   } else if (strcmp(request, "Renew") == 0 || strcmp(request, "Release") == 0) {
      printf("%s\n", Env("RPCSLAVE_LEASE", "*RESULT* 0"));
   } else {
      printf("*RESULT* 8\n");
   }
   return 0;
}
