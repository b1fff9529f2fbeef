/*
 * Small services of the base library: file-name expansion and derivation,
 * checksums, backtraces and process operations.
 */
#include "misc/util.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <inttypes.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "err/err.h"
#include "file/file.h"
#include "misc/escape.h"
#include "string/str.h"
#include "user/log.h"
#include "user/msg.h"

/* Password-database lookups with a buffer grown on ERANGE. */
static bool LookupPasswd(uid_t uid, const char *name, struct passwd *pw, std::vector<char> *buf)
{
   // A non-NULL name selects the lookup by name and uid is then ignored. On success the strings in
   // pw point into buf, so the caller must keep buf alive and unresized while it uses them.
   // sysconf may return -1 for no fixed limit, hence the 1024-byte start.
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   buf->resize(size > 0 ? (size_t)size : 1024);
   for (;;) {
      struct passwd *result = NULL;
      int err = name != NULL ? getpwnam_r(name, pw, buf->data(), buf->size(), &result)
                             : getpwuid_r(uid, pw, buf->data(), buf->size(), &result);
      // Doubling stops at 1 MiB: from 1024 bytes that is ten doublings, after which ERANGE counts
      // as a failure.
      if (err == ERANGE && buf->size() < (1u << 20)) {
         buf->resize(buf->size() * 2);
         continue;
      }
      // The lookup reports a missing entry as error 0 with a NULL result, so both must be tested.
      return err == 0 && result != NULL;
   }
}

// user is the text after the tilde: empty means the current user, found through HOME, and anything
// else is looked up in the password database. The caller frees the result; NULL means the home
// directory could not be found or copied.
char *UtilDoTildeSubst(const char *user)
{
   const char *dir;
   struct passwd pw;
   // Declared at function level because dir may point into it until the strdup below.
   std::vector<char> buf;

   if (user[0] == '\0') {
      dir = getenv("HOME");
      if (dir == NULL) {
         Log("Could not expand environment variable HOME.\n");
         return NULL;
      }
   } else {
      if (!LookupPasswd(0, user, &pw, &buf)) {
         Log("Could not get information for user '%s'.\n", user);
         return NULL;
      }
      dir = pw.pw_dir;
   }
   char *copy = strdup(dir);
   if (copy == NULL) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.msg.noMem)Cannot allocate memory.\n");
   }
   return copy;
}

static bool IsNameChar(char c)
{
   // The cast matters: isalnum is undefined for negative values, which a plain char holds for
   // bytes above 127 where char is signed.
   return isalnum((unsigned char)c) || c == '_';
}

// Works in two passes: the name is split into chunks, then the chunks are expanded and joined.
// "~/logs/$USER.txt" splits into "~", "/logs/", "$USER" and ".txt". Because splitting comes first,
// a "$" inside a variable's value is not expanded again. The caller frees the result; NULL comes
// with an appended message.
char *Util_ExpandString(const char *fileName)
{
   ASSERT(fileName != NULL);

   // A tilde counts only as the first character, while a "$" counts anywhere.
   if (fileName[0] != '~' && strchr(fileName, '$') == NULL) {
      char *copy = strdup(fileName);
      if (copy == NULL) {
         Msg_Append("@&!*@*@(msg.util.ExpandStringNoMemForCopy)Cannot allocate memory to "
                    "expand \"%s\".\n", fileName);
      }
      return copy;
   }

   std::vector<std::string> chunks;
   const char *p = fileName;
   if (*p == '~') {
      const char *end = strchr(p, '/');
      size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
      chunks.emplace_back(p, len);
      p += len;
   }
   while (*p != '\0') {
      // Starting one past p makes each chunk at least one character long, so the loop advances and
      // c[0] below is valid. In "$$" the first "$" becomes a chunk of its own and is later copied
      // literally.
      const char *q = p + 1;
      if (*p == '$') {
         while (IsNameChar(*q)) {
            q++;
         }
      } else {
         while (*q != '\0' && *q != '$') {
            q++;
         }
      }
      chunks.emplace_back(p, (size_t)(q - p));
      p = q;
      // The tilde chunk counts too: 100 chunks pass, the 101st fails the call.
      if (chunks.size() > 100) {
         Msg_Append("@&!*@*@(msg.util.expandStringTooManyChunks)Filename \"%s\" has too "
                    "many chunks.\n", fileName);
         return NULL;
      }
   }

   std::string result;
   for (size_t i = 0; i < chunks.size(); i++) {
      const std::string &c = chunks[i];
      if (i == 0 && c[0] == '~') {
         // The text after the tilde is the user name, empty for "~" alone. If no home directory is
         // found the chunk stays as typed.
         char *home = UtilDoTildeSubst(c.c_str() + 1);
         if (home != NULL) {
            result += home;
            free(home);
         } else {
            result += c;
         }
      } else if (c[0] == '$' && c.size() > 1) {
         const char *name = c.c_str() + 1;
         // The environment comes first, so a variable called PID or USER overrides the built-in
         // meaning. The built-in names ignore case, unlike getenv. An undefined name expands to
         // nothing, with a warning.
         const char *value = getenv(name);
         if (value != NULL) {
            result += value;
         } else if (strcasecmp(name, "PID") == 0) {
            result += std::to_string((long)getpid());
         } else if (strcasecmp(name, "USER") == 0) {
            struct passwd pw;
            std::vector<char> buf;
            result += LookupPasswd(getuid(), NULL, &pw, &buf) ? pw.pw_name : "unknown";
         } else {
            Warning("Environment variable '%s' not defined in '%s'.\n", name, fileName);
         }
      } else {
         result += c;
      }
   }
   char *copy = strdup(result.c_str());
   if (copy == NULL) {
      Msg_Append("@&!*@*@(msg.util.expandStringNoMemForResult)Cannot allocate memory for "
                 "the expansion of \"%s\".\n", fileName);
   }
   return copy;
}

// Builds a name beside source. With "/vms/a/disk.img", ext "log" alone gives "/vms/a/disk.log",
// and name "x" alone gives "/vms/a/x". An absolute name replaces the directory. The caller frees
// the result; at least one of name and ext must be given.
char *Util_DeriveFileName(const char *source, const char *name, const char *ext)
{
   if (source == NULL || (name == NULL && ext == NULL)) {
      Warning("invalid use of function\n");
      return NULL;
   }
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(source, &dir, &base);
   if (dir == NULL || base == NULL) {
      Warning("Util_DeriveFileName couldn't get path/base\n");
      free(dir);
      free(base);
      return NULL;
   }
   /* A file directly under "/" splits into an empty directory: keep the root. */
   const char *dirText = dir[0] == '\0' && source[0] == '/' ? "" : dir;
   // Bare means that source has no directory part, or just ".", and the result then gets no
   // prefix. "/disk.img" is not bare although its directory is empty, so it still yields
   // "/disk.log".
   Bool bare = (dir[0] == '\0' && source[0] != '/') || strcmp(dir, ".") == 0;

   char *result;
   if (name != NULL) {
      if (name[0] == '/' || bare) {
         result = ext != NULL ? Str_Asprintf(NULL, "%s.%s", name, ext)
                              : Str_Asprintf(NULL, "%s", name);
      } else {
         result = ext != NULL ? Str_Asprintf(NULL, "%s%s%s.%s", dirText, "/", name, ext)
                              : Str_Asprintf(NULL, "%s%s%s", dirText, "/", name);
      }
   } else {
      // Only the last extension is replaced: "a.tar.gz" with "log" gives "a.tar.log", and a base
      // without a dot simply gains one. ext is non-NULL here, because name is NULL and the first
      // check refused both being NULL.
      char *dot = strrchr(base, '.');
      if (dot != NULL) {
         *dot = '\0';
      }
      result = bare ? Str_Asprintf(NULL, "%s.%s", base, ext)
                    : Str_Asprintf(NULL, "%s/%s.%s", dirText, base, ext);
   }
   free(dir);
   free(base);
   return result;
}

// size is the whole buffer including the NUL. The end of a long path is kept, as it tells most:
// "/var/log/messages" with size 10 becomes "...ssages", nine characters and the NUL.
void Util_ShortenPath(char *dst, const char *path, size_t size)
{
   size_t len = strlen(path);
   if (size == 0) {
      return;
   }
   if (len + 4 < size) {
      Str_Strcpy(dst, path, size);
   } else if (size >= 4) {
      Str_Strcpy(dst, "...", size);
      // The failed test above means len is at least size - 4, so the start of the kept tail cannot
      // fall before path.
      Str_Strcat(dst, path + len - (size - 4), size);
   } else {
      // Sizes 1 to 3 have no room for the dots plus text; size 3 gives "..".
      memset(dst, '.', size - 1);
      dst[size - 1] = '\0';
   }
}

Bool Util_IsAbsolutePath(const char *path)
{
   return path != NULL && path[0] == '/';
}

// realpath resolves symbolic links and needs the path to exist, so a name still to be created
// gives NULL. The caller frees the result.
char *Util_GetCanonicalPath(const char *path)
{
   char *canonical = realpath(path, NULL);
   if (canonical == NULL) {
      Log("Could not get canonical path for %s: %s\n", path, Err_ErrString());
   }
   return canonical;
}

// Expands path first, then creates just the last component if it is missing; a missing parent
// makes mkdir fail. The process umask still applies to mode.
Bool Util_MakeSureDirExistsAndAccessible(const char *path, unsigned int mode)
{
   char *epath = Util_ExpandString(path);
   if (epath == NULL) {
      return FALSE;
   }
   Bool ok = TRUE;
   struct stat st;
   if (stat(epath, &st) != 0) {
      // A stat error other than ENOENT is not reported here; the access check below then decides
      // the outcome.
      if (errno == ENOENT && mkdir(epath, (mode_t)mode) != 0) {
         Msg_Append("@&!*@*@(msg.util.msde.mkdir)Cannot create directory \"%s\": %s.\n",
                    epath, Err_ErrString());
         ok = FALSE;
      }
   } else if (!S_ISDIR(st.st_mode)) {
      Msg_Append("@&!*@*@(msg.util.msde.notDir)The path \"%s\" exists, but it is not a "
                 "directory.\n", epath);
      ok = FALSE;
   }
   // A directory created just now is tested too, so a mode that denies the caller read, write or
   // search access ends in FALSE.
   if (ok && FileIO_Access(epath, FILEIO_ACCESS_MODE_READ | FILEIO_ACCESS_MODE_WRITE |
                                  FILEIO_ACCESS_MODE_EXEC | FILEIO_ACCESS_MODE_EXISTS) !=
                FILEIO_SUCCESS) {
      Msg_Append("@&!*@*@(msg.util.msde.noAccess)Directory \"%s\" is not accessible: %s.\n",
                 epath, Err_ErrString());
      ok = FALSE;
   }
   free(epath);
   return ok;
}

static const int *StringListEscapes()
{
   static int table[256];
   static std::once_flag once;
   std::call_once(once, [] {
      // NUL is escaped because the encoded list must be one C string, and "#" because it is the
      // escape character itself.
      table[0] = 1;
      table[(unsigned char)'#'] = 1;
   });
   return table;
}

// Each string is followed by a NUL before escaping, so empty strings survive: "a", "", "b" joins
// to a, NUL, NUL, b, NUL. The length is passed along since the joined text contains NULs.
char *Util_EncodeStringList(char **strings, size_t count)
{
   std::string joined;
   for (size_t i = 0; i < count; i++) {
      joined += strings[i];
      joined += '\0';
   }
   return (char *)Escape_Do('#', StringListEscapes(), joined.data(), joined.size(), NULL);
}

// Reverses Util_EncodeStringList. The caller frees each string and the array; count may be NULL,
// as the array also ends in NULL. Empty text gives an array holding just that NULL.
char **Util_DecodeStringList(const char *text, size_t *count)
{
   size_t size;
   char *raw = (char *)Escape_Undo('#', text, strlen(text), &size);
   if (raw == NULL) {
      return NULL;
   }
   size_t n = 0;
   for (size_t i = 0; i < size; i++) {
      n += raw[i] == '\0';
   }
   /* A last string without its NUL still counts; the array ends in NULL. */
   Bool tail = size > 0 && raw[size - 1] != '\0';
   // For "a", NUL, "b" there is one NUL and a tail, so three slots are allocated. calloc leaves
   // the last one NULL as the end mark.
   char **list = (char **)calloc(n + tail + 1, sizeof *list);
   if (list == NULL) {
      free(raw);
      return NULL;
   }
   size_t k = 0;
   for (size_t start = 0; start < size;) {
      size_t len = strlen(raw + start);
      list[k] = strdup(raw + start);
      if (list[k] == NULL) {
         for (size_t j = 0; j < k; j++) {
            free(list[j]);
         }
         free(list);
         free(raw);
         return NULL;
      }
      k++;
      start += len + 1;
   }
   free(raw);
   if (count != NULL) {
      *count = k;
   }
   return list;
}

static uint32_t crcTable[256];
static std::once_flag crcOnce;

// Fills the table for the bit-reflected CRC-32 polynomial, one entry per possible low byte, so
// CRC_Compute handles eight bits per step.
static void BuildCrcTable()
{
   for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) {
         c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      crcTable[n] = c;
   }
}

// Standard CRC-32: start from all ones and complement at the end. Empty input gives 0, and
// "123456789" gives 0xCBF43926.
uint32_t CRC_Compute(const void *data, size_t length)
{
   std::call_once(crcOnce, BuildCrcTable);
   const uint8_t *p = (const uint8_t *)data;
   uint32_t crc = 0xFFFFFFFFu;
   for (size_t i = 0; i < length; i++) {
      crc = crcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
   }
   return ~crc;
}

// XOR of the little-endian 32-bit words. Assembling them from bytes gives the same sum on every
// host and needs no alignment. The length must be a multiple of 4.
uint32_t Util_Checksum32(const void *data, size_t length)
{
   ASSERT(length % 4 == 0);
   const uint8_t *p = (const uint8_t *)data;
   uint32_t sum = 0;
   for (size_t i = 0; i < length; i += 4) {
      sum ^= (uint32_t)p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 |
             (uint32_t)p[i + 3] << 24;
   }
   return sum;
}

// Whole words go through Util_Checksum32; one to three leftover bytes are shifted to the high end
// of a last word. The three-byte layout is not a plain shift: 11 22 33 contributes 0x11332200.
// Changing a layout changes the sums callers get.
uint32_t Util_Checksum(const void *data, size_t length)
{
   const uint8_t *p = (const uint8_t *)data;
   size_t whole = length & ~(size_t)3;
   uint32_t sum = Util_Checksum32(p, whole);
   const uint8_t *t = p + whole;
   switch (length - whole) {
   case 1:
      sum ^= (uint32_t)t[0] << 24;
      break;
   case 2:
      sum ^= ((uint32_t)t[0] | (uint32_t)t[1] << 8) << 16;
      break;
   case 3:
      sum ^= (uint32_t)t[0] << 24 | ((uint32_t)t[1] | (uint32_t)t[2] << 8) << 8;
      break;
   default:
      break;
   }
   return sum;
}

// Each segment is summed on its own, so the result equals the checksum of the joined data if every
// segment but the last has a length that is a multiple of 4.
uint32_t Util_Checksumv(const struct iovec *iov, int count)
{
   ASSERT(count > 0);
   uint32_t sum = 0;
   for (int i = 0; i < count; i++) {
      sum ^= Util_Checksum(iov[i].iov_base, iov[i].iov_len);
   }
   return sum;
}

// Returns the smallest prime not below n, or 2 for n under 3. For 14 it tries 15, which 3 divides,
// and then 17.
uint32_t Util_GetPrime(uint32_t n)
{
   if (n < 3) {
      return 2;
   }
   // 4294967291 is the largest prime below 2^32; accepting more would let candidate wrap around.
   if (n > 4294967291u) {
      NOT_IMPLEMENTED();
   }
   for (uint32_t candidate = n | 1;; candidate += 2) {
      // 4293001441 is 65521 squared, and 65521 is the largest prime below 65536. No larger divisor
      // can be the smallest prime factor of a 32-bit number, so trials stop there. The 64-bit d
      // keeps d * d from overflowing.
      uint64_t limit = candidate < 4293001441u ? candidate : 4293001441u;
      bool prime = true;
      for (uint64_t d = 3; d * d <= limit; d += 2) {
         if (candidate % d == 0) {
            prime = false;
            break;
         }
      }
      if (prime) {
         return candidate;
      }
   }
}

// Has the Util_OutputFunc signature so that it can serve as the default sink; data is ignored.
// Lines are cut to 253 characters.
void UtilLogBacktraceLine(void *data, const char *fmt, ...)
{
   char line[254];
   va_list ap;
   (void)data;
   va_start(ap, fmt);
   Str_Vsnprintf(line, sizeof line, fmt, ap);
   va_end(ap);
   // The finished line goes through "%s" so that a percent sign in it is not taken as a format.
   Log("%s", line);
}

void Util_Backtrace(int bugNr)
{
   Util_BacktraceWithFunc(bugNr, UtilLogBacktraceLine, NULL);
}

/*
 * The frames come from the unwinder rather than the saved frame-pointer
 * chain: the libraries are not built with frame pointers, and a wrong chain
 * in the middle of a panic would crash.
 */
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc func, void *data)
{
   void *frames[256];

   if (bugNr == 0) {
      func(data, "Backtrace:\n");
   } else {
      func(data, "Backtrace for bugNr=%d\n", bugNr);
   }
   int n = backtrace(frames, ARRAYSIZE(frames));
   // Frame 0 is this function itself, so it is skipped and the printed numbers start at 0 with the
   // caller.
   for (int i = 1; i < n; i++) {
      Dl_info info;
      const char *sym = "";
      uintptr_t offset = 0;
      // Without a known symbol the line still carries the address, with an empty name and offset
      // 0.
      if (dladdr(frames[i], &info) != 0 && info.dli_sname != NULL) {
         sym = info.dli_sname;
         offset = (uintptr_t)frames[i] - (uintptr_t)info.dli_saddr;
      }
      func(data, "Backtrace[%d] eip 0x%016" PRIxPTR " %s+0x%" PRIxPTR "\n", i - 1,
           (uintptr_t)frames[i], sym, offset);
   }
}

// Follows a saved frame-pointer chain: x[0] is the caller's frame and x[1] the return address. It
// works only for code built with frame pointers.
void Util_BacktraceFromPointer(uintptr_t *framePointer, Util_OutputFunc func, void *data)
{
   uintptr_t *x = framePointer;
   for (int i = 0; i < 256; i++) {
      // The stack grows down, so callers' frames lie at higher addresses. A link below the start
      // or more than 32768 bytes above it ends the walk before it is read.
      if (x < framePointer || (uintptr_t)x - (uintptr_t)framePointer > 32768) {
         break;
      }
      func(data, "Backtrace[%d] 0x%016" PRIxPTR " eip 0x%016" PRIxPTR " \n", i, x[0], x[1]);
      x = (uintptr_t *)x[0];
   }
}

void Util_LogBacktraceFromPointer(uintptr_t *framePointer)
{
   Util_BacktraceFromPointer(framePointer, UtilLogBacktraceLine, NULL);
}

// Writes a space and two hex digits per byte, always NUL-terminated if bufSize is not 0. Bytes 1F
// A0 give " 1F A0" and TRUE with 10 bytes of room, but " 1F" and FALSE with 6.
Bool Util_Data2Buffer(char *buf, size_t bufSize, const void *data, size_t dataSize)
{
   if (bufSize == 0) {
      return FALSE;
   }
   const uint8_t *p = (const uint8_t *)data;
   size_t n = (bufSize - 1) / 3;
   Bool all = n >= dataSize;
   if (n > dataSize) {
      n = dataSize;
   }
   for (size_t i = 0; i < n; i++) {
      static const char hex[] = "0123456789ABCDEF";
      buf[3 * i] = ' ';
      buf[3 * i + 1] = hex[p[i] >> 4];
      buf[3 * i + 2] = hex[p[i] & 0xF];
   }
   buf[3 * n] = '\0';
   return all;
}

// Thins out repeated events by their count: all below 100, then every 100th up to 10000, every
// 10000th up to a million, and every millionth after that. So 250 is dropped and 300 passes, 10100
// is dropped and 20000 passes.
Bool Util_Throttle(uint32_t count)
{
   return count < 100 || (count < 10000 && count % 100 == 0) ||
          (count < 1000000 && count % 10000 == 0) || count % 1000000 == 0;
}

Bool Util_Init(void)
{
   return TRUE;
}

/*
 * Recursive locks ask for the caller's id on every lock and unlock, so the
 * kernel's answer is kept per thread.  A fork child's thread has a new id:
 * the child handler, which runs in that thread, forgets the kept one.
 */
static thread_local pid_t tKnownTid;
static pthread_once_t gTidOnce = PTHREAD_ONCE_INIT;

static void ForgetTid(void) { tKnownTid = 0; }
static void WatchForks(void) { pthread_atfork(NULL, NULL, ForgetTid); }

pid_t Util_GetCurrentThreadId(void)
{
   // Zero stands for "not known yet"; no thread has that id.
   if (tKnownTid != 0) {
      return tKnownTid;
   }
   static volatile Bool useGettid = TRUE;
   if (useGettid) {
      // The fork handler is registered before an id is first kept, so a kept id does not pass into
      // a child unnoticed.
      pthread_once(&gTidOnce, WatchForks);
      long tid = syscall(SYS_gettid);
      if (tid != -1) {
         tKnownTid = (pid_t)tid;
         return (pid_t)tid;
      }
      ASSERT(errno == ENOSYS);
      useGettid = FALSE;
   }
   // Reached when the kernel has no gettid call. The process id is not kept, so it is asked for on
   // each call.
   return getpid();
}

Bool Util_HasAdminPriv(void)
{
   return geteuid() == 0;
}

// exit runs the atexit handlers and flushes stdio before the process ends.
void Util_ExitProcessAbruptly(int status)
{
   exit(status);
}

// Ends the whole process, not just the calling thread.
void Util_ExitThread(int status)
{
   exit(status);
}

// Closes the gaps between the sorted kept descriptors. With lowFd 3 and keep 7, 5 it closes 3 to
// 4, then 6, then 8 and up. A duplicate in the list opens no gap and changes nothing.
void Util_CloseAllFds(int lowFd, const int *keep, size_t keepCount)
{
   std::vector<int> kept(keep, keep + keepCount);
   std::sort(kept.begin(), kept.end());
   unsigned int from = (unsigned int)lowFd;
   for (int fd : kept) {
      // An entry below lowFd must be skipped, or from would drop and descriptors under lowFd would
      // be closed.
      if (fd < lowFd) {
         continue;
      }
      if ((unsigned int)fd > from) {
         syscall(SYS_close_range, from, (unsigned int)fd - 1, 0);
      }
      from = (unsigned int)fd + 1;
   }
   syscall(SYS_close_range, from, ~0u, 0);
}
