/*
 * The mapper back ends.  "file" reads maps from a map file prepared
 * beforehand; "slave" runs the helper program once per request and reads
 * its output: a "Handle:" or "*RESULT*" line, then the map text.  The
 * helper is started with execv of the absolute path its setting names, its
 * arguments passed as they are: no shell and no PATH search ever sees a
 * file name.  Both keep their parameter process-wide.
 */
#include "blockList/blockListInt.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/preference.h"
#include "misc/util.h"
#include "user/log.h"

/* A helper's code outside the table is not something this side can act on. */
static BlockListError
SlaveCode(int code)
{
   // Zero counts as inside the table, so a helper's "*RESULT* 0" stays a success. With the table
   // ending at 26, a 26 passes through unchanged, while 27 and -4 both become
   // BLOCKLIST_INVALID_REPLY.
   return code >= 0 && code <= BLOCKLIST_MAX_ERROR ? code : BLOCKLIST_INVALID_REPLY;
}

// The host is shared by all slave connections of the process, and slaveInitCount says how many
// successful SlaveInit calls still hold it. It is non-NULL exactly while that count is above zero.
static char *slaveHost;
static int slaveInitCount;

static std::string
SlaveProgram(void)
{
   // The setting is looked up again for each helper run. A setting that is present but empty
   // yields an empty path, which SlaveRun refuses; only an absent one falls back to the library
   // directory.
   char *path = LocalConfig_GetPathName(NULL, MAPPER_SLAVE_PROGRAM_SETTING);
   std::string program;
   if (path != NULL) {
      program = path;
   } else {
      char *libdir = LocalConfig_GetPathName(PREFERENCE_DEFAULT_LIBDIR, "libdir");
      program = std::string(libdir != NULL ? libdir : PREFERENCE_DEFAULT_LIBDIR) + "/bin/rpcslave";
      free(libdir);
   }
   free(path);
   return program;
}

/*
 * Starts the helper with args after argv[0], its standard output on *out.
 * FALSE when it could not be started (the exec failure comes back through a
 * close-on-exec pipe, so a missing program is told from a silent one).
 */
static Bool
SlaveRun(const char *const *args, FILE **out, pid_t *pid)
{
   std::string program = SlaveProgram();
   if (program.empty() || program[0] != '/') {
      Log("rpcslave path \"%s\" is not absolute\n", program.c_str());
      return FALSE;
   }
   // argv borrows its strings: argv[0] points into program and the rest into the caller's args, so
   // both must stay unchanged until the fork. The casts are there because execv takes non-const
   // pointers. Building the vector before the fork keeps memory allocation out of the child.
   std::vector<char *> argv;
   argv.push_back(const_cast<char *>(program.c_str()));
   for (const char *const *a = args; *a != NULL; a++) {
      argv.push_back(const_cast<char *>(*a));
   }
   argv.push_back(NULL);

   int outPipe[2], errPipe[2];
   // Close-on-exec covers all four pipe ends, so the helper keeps only the copy that dup2 places
   // on descriptor 1. A successful exec therefore closes the last write end of errPipe, which the
   // parent sees as end of file.
   if (pipe2(outPipe, O_CLOEXEC) != 0) {
      return FALSE;
   }
   if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      return FALSE;
   }
   pid_t child = fork();
   if (child == 0) {
      // The helper reads its input from /dev/null, so it can't consume what is meant for this
      // process's standard input.
      int devNull = open("/dev/null", O_RDONLY);
      if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outPipe[1], 1) < 0) {
         int e = errno;
         (void)!write(errPipe[1], &e, sizeof e);
         // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
         // would otherwise be flushed a second time.
         _exit(127);
      }
      execv(argv[0], argv.data());
      int e = errno;
      (void)!write(errPipe[1], &e, sizeof e);
      _exit(127);
   }
   // The parent must drop its own write ends before reading. With them open, the read of errPipe
   // would never see end of file, and neither would a later reader of the map.
   close(outPipe[1]);
   close(errPipe[1]);
   if (child < 0) {
      close(outPipe[0]);
      close(errPipe[0]);
      return FALSE;
   }
   int e;
   ssize_t n;
   // This blocks until the child has either exec'd or failed: 0 bytes mean the helper is running,
   // a full int is the errno of the step that failed.
   while ((n = read(errPipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
   }
   close(errPipe[0]);
   FILE *f = n == 0 ? fdopen(outPipe[0], "r") : NULL;
   if (f == NULL) {
      if (n > 0) {
         Log("Could not start rpcslave %s: %s\n", program.c_str(), strerror(e));
      }
      // The read end is closed before the wait, so a helper that did start can't block on a full
      // pipe while this side waits for it. The wait then reaps the child.
      close(outPipe[0]);
      while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
      }
      return FALSE;
   }
   *out = f;
   *pid = child;
   return TRUE;
}

static void
SlaveFinish(FILE *out, pid_t pid)
{
   // Closing first matters when the map was not read to its end: a helper still writing gets a
   // broken pipe instead of blocking for ever against the waitpid below. The pid > 0 test keeps a
   // zero pid from meaning "any child of this process group".
   fclose(out);
   while (pid > 0 && waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
   }
}

static void
SlaveCloseOutput(MapperHandle *handle)
{
   // Clearing file and pid makes this repeatable: a Renew closes the map's helper, and the Release
   // that follows finds nothing left to close or reap.
   if (handle->file != NULL) {
      SlaveFinish(handle->file, handle->pid);
      handle->file = NULL;
      handle->pid = 0;
   }
}

static BlockListError
SlaveInit(const char *host)
{
   if (host == NULL) {
      Log("Host name missing\n");
      return BLOCKLIST_INVALID_INIT_ARG;
   }
   // The first caller fixes the host. Later callers must name the same one and only raise the
   // count; another host is refused until SlaveExit has brought the count back to zero.
   if (slaveHost == NULL) {
      slaveHost = Util_SafeStrdup(host);
   } else if (strcmp(slaveHost, host) != 0) {
      Log("SlaveMapper is already initialized\n");
      return BLOCKLIST_ALREADY_INITIALIZED;
   }
   slaveInitCount++;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
SlaveOpen(const char *name, Bool isVirtDisk, MapperHandle *handle)
{
   if (slaveHost == NULL) {
      return BLOCKLIST_NOT_INITIALIZED;
   }
   const char *args[] = { slaveHost, "GetBlockList", name, isVirtDisk ? "VirtDisk" : "File", "-",
                          NULL };
   FILE *out;
   pid_t pid;
   if (!SlaveRun(args, &out, &pid)) {
      return BLOCKLIST_RPC_FAILURE;
   }
   char line[MAPPER_LINE_MAX + 1];
   BlockListError err;
   int code;
   unsigned int unused;
   uint64_t id;
   // The first line decides. An error line carries the code to return, and a handle line opens the
   // lease and is followed by the map text. The end of the stream, an overlong line or anything
   // else is an RPC failure.
   if (MapperReadLine(out, line) <= 0) {
      err = BLOCKLIST_RPC_FAILURE;
   } else if (sscanf(line, "*RESULT* %9d", &code) == 1) {
      err = SlaveCode(code);
   } else if (sscanf(line, "Handle: 0x%8x 0x%16" SCNx64, &unused, &id) != 2) {
      Log("Could not read block list handle\n");
      err = BLOCKLIST_RPC_FAILURE;
   } else {
      // FileParserOpen leaves id alone. Once it succeeds, the handle owns the stream and the
      // process, and SlaveCloseOutput ends both; before that they belong to this function, which
      // finishes them below.
      handle->id = id;
      if (FileParserOpen(out, name, handle) == 0) {
         handle->pid = pid;
         return BLOCKLIST_SUCCESS;
      }
      err = BLOCKLIST_NO_SUCH_FILE;
   }
   SlaveFinish(out, pid);
   return err;
}

static BlockListError
ParserGetSize(MapperHandle *handle, uint64_t *size)
{
   *size = handle->size;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
ParserGetMap(MapperHandle *handle, uint64_t offset, MapperExtent *extent)
{
   return FileParserGetNextMapping(handle, offset, extent);
}

// An unknown name is still a success, with *value set to NULL. The text returned belongs to the
// handle.
static BlockListError
ParserGetProperty(MapperHandle *handle, const char *name, const char **value)
{
   *value = FileParserGetProperty(handle, name);
   return BLOCKLIST_SUCCESS;
}

/* Renew or Release: the helper's "*RESULT*" code for the lease. */
static BlockListError
SlaveLease(MapperHandle *handle, const char *request)
{
   // The map's helper is finished before a second one is started for the lease; unread map text is
   // dropped.
   SlaveCloseOutput(handle);
   if (slaveHost == NULL) {
      return BLOCKLIST_NOT_INITIALIZED;
   }
   char id[32];
   // Eight digits are a minimum, not a limit: 0xabc goes out as "0x00000abc", and a larger id is
   // written in full.
   snprintf(id, sizeof id, "0x%08" PRIx64, handle->id);
   const char *args[] = { slaveHost, request, "0x0", id, "-", NULL };
   FILE *out;
   pid_t pid;
   if (!SlaveRun(args, &out, &pid)) {
      return BLOCKLIST_RPC_FAILURE;
   }
   char line[MAPPER_LINE_MAX + 1];
   int code;
   BlockListError err;
   if (MapperReadLine(out, line) <= 0 || sscanf(line, "*RESULT* %9d", &code) != 1) {
      Log("Could not read return code from rpcslave\n");
      err = BLOCKLIST_RPC_FAILURE;
   } else {
      err = SlaveCode(code);
   }
   SlaveFinish(out, pid);
   return err;
}

static BlockListError
SlaveRenew(MapperHandle *handle)
{
   return SlaveLease(handle, "Renew");
}

// A NULL return is no error to MapperBuildMap, which then leaves the map without properties.
static char **
ParserGetPropertyNames(MapperHandle *handle)
{
   char **names;
   if (FileParserGetProperties(handle, &names) != BLOCKLIST_SUCCESS) {
      fprintf(stderr, "Could not parse property list!\n");
      return NULL;
   }
   return names;
}

static BlockListError
SlaveRelease(MapperHandle *handle)
{
   // The lease call comes first because it closes the stream, whereas FileParserReset only forgets
   // it. The reset runs even when the helper reports an error, so the property texts are freed
   // either way.
   BlockListError err = SlaveLease(handle, "Release");
   FileParserReset(handle);
   return err;
}

static BlockListError
SlaveExit(void)
{
   // The test on the count makes a surplus call harmless. The last matching exit clears the host
   // and thereby lets another one be set.
   if (slaveInitCount > 0 && --slaveInitCount == 0) {
      free(slaveHost);
      slaveHost = NULL;
   }
   return BLOCKLIST_SUCCESS;
}

const MapperBackend slaveMapperBackend = {
   SlaveInit, SlaveOpen, ParserGetSize, ParserGetMap, SlaveRenew,
   ParserGetPropertyNames, ParserGetProperty, SlaveRelease, SlaveExit,
};

static char *mapFileName;

static BlockListError
FileInit(const char *mapFile)
{
   if (mapFile == NULL) {
      Log("Map file name missing\n");
      return BLOCKLIST_INVALID_INIT_ARG;
   }
   // Unlike the slave back end, this one keeps no count: a second Init is refused even for the
   // same file, until FileExit.
   if (mapFileName != NULL) {
      Log("FileMapper is already initialized\n");
      return BLOCKLIST_ALREADY_INITIALIZED;
   }
   mapFileName = Util_SafeStrdup(mapFile);
   return BLOCKLIST_SUCCESS;
}

static BlockListError
FileOpen(const char *name, Bool, MapperHandle *handle)
{
   if (mapFileName == NULL) {
      return BLOCKLIST_NOT_INITIALIZED;
   }
   // Each request opens the file anew, so every handle has its own read position and two maps can
   // be held at once. The "e" keeps the descriptor out of programs started later.
   FILE *f = fopen(mapFileName, "re");
   if (f == NULL) {
      Log("Could not open map file\n");
      return BLOCKLIST_RPC_FAILURE;
   }
   // A failed search leaves the handle without the stream, so it has to be closed here.
   if (FileParserOpen(f, name, handle) != 0) {
      fclose(f);
      return BLOCKLIST_NO_SUCH_FILE;
   }
   return BLOCKLIST_SUCCESS;
}

static BlockListError
FileRenew(MapperHandle *)
{
   return BLOCKLIST_SUCCESS;
}

static BlockListError
FileRelease(MapperHandle *handle)
{
   // FileParserReset forgets the stream without closing it, so the close must come first.
   if (handle->file != NULL) {
      fclose(handle->file);
   }
   FileParserReset(handle);
   return BLOCKLIST_SUCCESS;
}

static BlockListError
FileExit(void)
{
   free(mapFileName);
   mapFileName = NULL;
   return BLOCKLIST_SUCCESS;
}

const MapperBackend fileMapperBackend = {
   FileInit, FileOpen, ParserGetSize, ParserGetMap, FileRenew,
   ParserGetPropertyNames, ParserGetProperty, FileRelease, FileExit,
};
