/*
 * Databases in a memory-mapped file shared by the processes of one host.
 *
 * The file starts with TarnMemMapHdr; the shared heap the database's
 * records come from fills the rest, and every handle of the database is an
 * offset from the heap's start, so each process may map the file anywhere.
 * Nothing in the file is trusted before it has been checked: a file whose
 * header does not match this layout, whose sizes disagree with the file or
 * whose database handle lies outside the heap is refused with TARN_E_FORMAT.
 *
 * Races: a new file is formatted under a private name and linked into
 * place, so no process ever maps a half-formatted map; the database inside
 * is created under the heap mutex, so two first attaches cannot both make
 * one; a map whose count reached zero is being torn down and takes no new
 * attach.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "sync/sync.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

#define MEMMAP_DIR_SIZE 4096
#define MEMMAP_VERSION 4u

/* Shared-memory layout, native byte order. */
typedef struct TarnMemMapHdr {
   uint32_t hdrSize;                  /* sizeof(TarnMemMapHdr) */
   uint32_t size;                     /* the whole mapping */
   uint8_t magic[64];
   char namedPipeDir[MEMMAP_DIR_SIZE];
   SyncMutex mutex;                   /* the shared heap's lock */
   uint32_t refCount;                 /* atomic: attached mappings */
   MemHandle dbH;                     /* the _TarnDb, 0 until made */
   uint32_t version;                  /* MEMMAP_VERSION */
   uint32_t reserved;
} TarnMemMapHdr;

static_assert(offsetof(TarnMemMapHdr, magic) == 8, "TarnMemMapHdr layout");
static_assert(offsetof(TarnMemMapHdr, namedPipeDir) == 72, "TarnMemMapHdr layout");
static_assert(offsetof(TarnMemMapHdr, mutex) == 4168, "TarnMemMapHdr layout");
static_assert(offsetof(TarnMemMapHdr, refCount) == 4464, "TarnMemMapHdr layout");
static_assert(offsetof(TarnMemMapHdr, dbH) == 4468, "TarnMemMapHdr layout");
static_assert(sizeof(TarnMemMapHdr) == 4480, "TarnMemMapHdr layout");
/* The heap behind the header must be 8-aligned for its 64-bit fields. */
static_assert(sizeof(TarnMemMapHdr) % 8 == 0, "TarnMemMapHdr alignment");

#define MEMMAP_HDR_SIZE ((uint32_t)sizeof(TarnMemMapHdr))
#define MEMMAP_MIN_SIZE (MEMMAP_HDR_SIZE + 1024u)

/*
 * Marks a formatted map of this layout (header version 4, 296-byte mutex
 * whose word names its holder, a database record that counts the changes
 * in progress; version 3's record was 8 bytes shorter, version 2's mutex
 * word was 1 when free, which this one would read as held); maps of any
 * other layout carry other bytes and are refused.
 */
static const uint8_t memMapMagic[64] = {
   'Q', 'a', 'r', 's', 'e', 'n', ' ', 'T', 'a', 'r', 'n', ' ', 'm', 'e', 'm', 'o',
   'r', 'y', ' ', 'm', 'a', 'p', ' ', 'v', '4', '/', '4', '4', '8', '0', 0x00, 0xff,
   0x5a, 0xa5, 0x3c, 0xc3, 0x0f, 0xf0, 0x69, 0x96, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
   0x71, 0x2e, 0x4d, 0xb8, 0x08, 0x91, 0xe6, 0x3f, 0xa2, 0x57, 0xc4, 0x1b, 0x6d, 0xd0, 0x83, 0x2c,
};

struct TarnMemMap {
   int handle;          /* the descriptor, -1 while not owned */
   void *ptr;
   char *name;          /* set by Tarn_AllocSimpleMemMap: the last detach deletes the file */
   size_t mappedSize;
   Bool formatted;      /* this object formatted the header (owns anonymous locks) */
};

namespace {

TarnMemMapHdr *
Hdr(const TarnMemMap *map)
{
   return static_cast<TarnMemMapHdr *>(map->ptr);
}

/* What a header must satisfy before anything behind it is used. */
TarnRet
CheckHdr(const TarnMemMapHdr *hdr, uint64_t available)
{
   if (memcmp(hdr->magic, memMapMagic, sizeof memMapMagic) != 0 ||
       hdr->hdrSize != MEMMAP_HDR_SIZE || hdr->version != MEMMAP_VERSION ||
       hdr->size < MEMMAP_MIN_SIZE || hdr->size > available ||
       memchr(hdr->namedPipeDir, '\0', sizeof hdr->namedPipeDir) == NULL) {
      return TARN_E_FORMAT;
   }
   uint32_t heapSize = hdr->size - MEMMAP_HDR_SIZE;
   if (hdr->dbH != 0 &&
       (hdr->dbH % 8 != 0 || hdr->dbH >= heapSize || heapSize - hdr->dbH < sizeof(_TarnDb))) {
      return TARN_E_FORMAT;
   }
   return TARN_S_OK;
}

TarnRet
InitHdr(TarnMemMapHdr *hdr, uint32_t size, const char *namedPipeDir)
{
   memset(hdr, 0, sizeof *hdr);
   hdr->hdrSize = MEMMAP_HDR_SIZE;
   hdr->size = size;
   hdr->version = MEMMAP_VERSION;
   if (namedPipeDir != NULL) {
      Str_Strcpy(hdr->namedPipeDir, namedPipeDir, sizeof hdr->namedPipeDir);
   }
   /* Without a directory the map serves one process: an anonymous lock. */
   char name[SYNC_WAITQ_PATH_SIZE];
   bool named = hdr->namedPipeDir[0] != '\0';
   if ((named && Str_Snprintf(name, sizeof name, "%s/memMx.%p", hdr->namedPipeDir,
                              (void *)&hdr->mutex) < 0) ||
       !SyncMutex_Init(&hdr->mutex, named ? name : NULL)) {
      memset(hdr, 0, sizeof *hdr);
      return TARN_E_FAIL;
   }
   MemPool mp;
   if (!MemPool_InitOnSharedHeap(&mp, (char *)hdr + MEMMAP_HDR_SIZE, size - MEMMAP_HDR_SIZE,
                                 &hdr->mutex)) {
      SyncMutex_Destroy(&hdr->mutex);
      memset(hdr, 0, sizeof *hdr);
      return TARN_E_FAIL;
   }
   /* Last: the magic is what tells others the map is ready. */
   memcpy(hdr->magic, memMapMagic, sizeof memMapMagic);
   return TARN_S_OK;
}

/*
 * Whether this process may destroy a lock found in the map: a named one
 * only when its name lies in the map's own directory (the names come from
 * the file), an anonymous one only in the process that made it.
 */
bool
MayDestroy(const SyncWaitQ *wq, const TarnMemMapHdr *hdr, bool formatted)
{
   if (!wq->initialized) {
      return false;
   }
   if (memchr(wq->path, '\0', sizeof wq->path) == NULL) {
      return false;
   }
   if (wq->path[0] == '\0') {
      return formatted && hdr->namedPipeDir[0] == '\0';
   }
   size_t n = strlen(hdr->namedPipeDir);
   return n > 0 && strncmp(wq->path, hdr->namedPipeDir, n) == 0 && wq->path[n] == '/' &&
          strchr(wq->path + n + 1, '/') == NULL;
}

void
DestroyHdr(TarnMemMapHdr *hdr, bool formatted)
{
   uint32_t heapSize = hdr->size > MEMMAP_HDR_SIZE ? hdr->size - MEMMAP_HDR_SIZE : 0;
   if (hdr->dbH != 0 && hdr->dbH < heapSize && heapSize - hdr->dbH >= sizeof(_TarnDb)) {
      /* Its named lock files go with it; the records go with the file. */
      _TarnDb *db = reinterpret_cast<_TarnDb *>((char *)hdr + MEMMAP_HDR_SIZE + hdr->dbH);
      if (MayDestroy(&db->mutex.mutex.wq, hdr, formatted)) {
         SyncRecMutex_Destroy(&db->mutex);
      }
   }
   if (MayDestroy(&hdr->mutex.wq, hdr, formatted)) {
      SyncMutex_Destroy(&hdr->mutex);
   }
   memset(hdr, 0, sizeof *hdr);
}

/* One more attached mapping, unless the map is being torn down (count 0). */
bool
AttachRef(TarnMemMapHdr *hdr, bool first)
{
   uint32_t n = __atomic_load_n(&hdr->refCount, __ATOMIC_SEQ_CST);
   do {
      if (n == 0 && !first) {
         return false;
      }
   } while (!__atomic_compare_exchange_n(&hdr->refCount, &n, n + 1, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST));
   return true;
}

/* The header of an existing file, read without mapping or counting it. */
TarnRet
ReadHdr(int fd, TarnMemMapHdr *hdr, uint64_t *fileSize)
{
   struct stat st;
   if (fstat(fd, &st) != 0) {
      return TARN_E_FAIL;
   }
   if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size < MEMMAP_MIN_SIZE) {
      return TARN_E_FORMAT;
   }
   *fileSize = (uint64_t)st.st_size;
   ssize_t n = pread(fd, hdr, sizeof *hdr, 0);
   if (n < 0) {
      return TARN_E_FAIL;
   }
   return n == (ssize_t)sizeof *hdr ? CheckHdr(hdr, *fileSize) : TARN_E_FORMAT;
}

void
ReportFailure(int err)
{
   Warning("Tarn_AllocSimpleMemMap: Couldn't create the memory mapping: %s (%d)\n", strerror(err),
           err);
}

}  // namespace


TarnRet
Tarn_AllocMemMap(int fd, Bool format, uint32_t size, const char *namedPipeDir,
                 TarnMemMap **memMapOut)
{
   return Tarn_AllocMemMapAt(fd, format, size, namedPipeDir, NULL, memMapOut);
}


TarnRet
Tarn_AllocMemMapAt(int fd, Bool format, uint32_t size, const char *namedPipeDir, void *at,
                   TarnMemMap **memMapOut)
{
   *memMapOut = NULL;
   if (size < MEMMAP_MIN_SIZE) {
      return TARN_E_INVALID_ARG;
   }
   if (namedPipeDir != NULL && strlen(namedPipeDir) >= MEMMAP_DIR_SIZE) {
      return TARN_E_INVALID_ARG;
   }
   struct stat st;
   if (fstat(fd, &st) != 0) {
      return TARN_E_FAIL;
   }
   if (!format && (uint64_t)st.st_size < size) {
      /* Touching pages past the end of the file would kill the process. */
      return TARN_E_FORMAT;
   }
   if (format && (uint64_t)st.st_size < size && ftruncate(fd, size) != 0) {
      return TARN_E_FAIL;
   }

   TarnMemMap *map = (TarnMemMap *)calloc(1, sizeof *map);
   if (map == NULL) {
      return TARN_E_NO_MEMORY;
   }
   map->handle = -1;
   void *ptr = mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | (at != NULL ? MAP_FIXED : 0),
                    fd, 0);
   if (ptr == MAP_FAILED) {
      if (at != NULL) {
         munmap(at, size);
      }
      free(map);
      return TARN_E_FAIL;
   }
   map->ptr = ptr;
   map->mappedSize = size;

   TarnMemMapHdr *hdr = Hdr(map);
   TarnRet ret = format ? InitHdr(hdr, size, namedPipeDir) : CheckHdr(hdr, size);
   if (ret == TARN_S_OK && !AttachRef(hdr, format)) {
      ret = TARN_E_FORMAT;
   }
   if (ret < 0) {
      if (ret == TARN_E_FORMAT) {
         Log("Tarn_AllocMemMap: %s\n", Tarn_GetErrorText(ret));
      }
      munmap(ptr, size);
      free(map);
      return ret;
   }
   map->handle = fd;
   map->formatted = format;
   *memMapOut = map;
   return TARN_S_OK;
}


void
Tarn_FreeMemMap(TarnMemMap *memMap)
{
   if (memMap == NULL) {
      return;
   }
   if (memMap->ptr != NULL) {
      TarnMemMapHdr *hdr = Hdr(memMap);
      if (memcmp(hdr->magic, memMapMagic, sizeof memMapMagic) == 0 &&
          __atomic_fetch_sub(&hdr->refCount, 1, __ATOMIC_SEQ_CST) == 1) {
         DestroyHdr(hdr, memMap->formatted);
         if (memMap->name != NULL) {
            unlink(memMap->name);
         }
      }
      munmap(memMap->ptr, memMap->mappedSize);
   }
   if (memMap->handle >= 0) {
      close(memMap->handle);
   }
   free(memMap->name);
   free(memMap);
}


void
Tarn_ForgetMemMap(TarnMemMap *memMap)
{
   if (memMap == NULL) {
      return;
   }
   if (memMap->handle >= 0) {
      close(memMap->handle);
   }
   free(memMap->name);
   free(memMap);
}


void *
Tarn_MemMapGetAddress(const TarnMemMap *memMap)
{
   return memMap->ptr;
}


uint32_t
Tarn_MemMapGetSize(const TarnMemMap *memMap)
{
   return memMap != NULL && memMap->ptr != NULL ? Hdr(memMap)->size : 0;
}


int
Tarn_MemMapGetHandle(const TarnMemMap *memMap)
{
   return memMap->handle;
}


TarnRet
Tarn_AllocSimpleMemMap(const char *memMapName, uint32_t size, TarnMemMap **memMapOut)
{
   *memMapOut = NULL;
   if (memMapName == NULL) {
      return TARN_E_INVALID_ARG;
   }
   const char *slash = strrchr(memMapName, '/');
   if (slash == NULL) {
      Warning("Tarn_AllocSimpleMemMap: memMapName is not a file path\n");
      return TARN_E_INVALID_ARG;
   }
   size_t dirLen = (size_t)(slash - memMapName);
   if (dirLen >= MEMMAP_DIR_SIZE || strlen(memMapName) >= PATH_MAX - 16) {
      return TARN_E_INVALID_ARG;
   }
   std::string dir(memMapName, dirLen);

   for (int attempt = 0; attempt < 16; attempt++) {
      int fd = open(memMapName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
         TarnMemMapHdr hdr;
         uint64_t fileSize;
         TarnRet ret = ReadHdr(fd, &hdr, &fileSize);
         TarnMemMap *map = NULL;
         if (ret == TARN_S_OK) {
            /* The stored size wins over the requested one. */
            ret = Tarn_AllocMemMap(fd, FALSE, hdr.size, dir.c_str(), &map);
         }
         if (ret == TARN_S_OK) {
            map->name = strdup(memMapName);
            if (map->name == NULL) {
               Tarn_FreeMemMap(map);
               return TARN_E_NO_MEMORY;
            }
            *memMapOut = map;
            return TARN_S_OK;
         }
         int err = errno;
         struct stat st;
         bool removed = fstat(fd, &st) == 0 && st.st_nlink == 0;
         close(fd);
         if (ret == TARN_E_FORMAT && removed) {
            /* Its last process detached meanwhile: make a new one. */
            continue;
         }
         if (ret == TARN_E_FAIL) {
            ReportFailure(err);
         }
         return ret;
      }
      if (errno != ENOENT) {
         int err = errno;
         ReportFailure(err);
         return TARN_E_FAIL;
      }
      if (size < MEMMAP_MIN_SIZE) {
         /* Only a new map takes the requested size. */
         return TARN_E_INVALID_ARG;
      }

      /*
       * Format in an unnamed file and link it into place: a process that
       * finds the file always finds it formatted, of two creators one wins
       * the link and the other attaches to its map, and a creator killed
       * midway leaves nothing behind.  Where the file system has no unnamed
       * files, a private name stands in for it.
       */
      std::string tmp = std::string(memMapName) + ".XXXXXX";
      std::vector<char> tmpName(tmp.begin(), tmp.end());
      tmpName.push_back('\0');
      Bool named = FALSE;
      fd = open(dir.empty() ? "/" : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
         fd = mkostemp(tmpName.data(), O_CLOEXEC);
         named = TRUE;
      }
      if (fd < 0) {
         ReportFailure(errno);
         return TARN_E_FAIL;
      }
      /* Owner-only, as the map file always was; size + 2 bytes likewise. */
      TarnMemMap *map = NULL;
      TarnRet ret = ftruncate(fd, (off_t)size + 2) == 0
                       ? Tarn_AllocMemMap(fd, TRUE, size, dir.c_str(), &map)
                       : TARN_E_FAIL;
      if (ret < 0) {
         int err = errno;
         close(fd);
         if (named) {
            unlink(tmpName.data());
         }
         if (ret == TARN_E_FAIL) {
            ReportFailure(err);
         }
         return ret;
      }
      int linked;
      if (named) {
         linked = link(tmpName.data(), memMapName);
      } else {
         std::string self = "/proc/self/fd/" + std::to_string(fd);
         linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, memMapName, AT_SYMLINK_FOLLOW);
      }
      int err = errno;
      if (named) {
         unlink(tmpName.data());
      }
      if (linked == 0) {
         map->name = strdup(memMapName);
         if (map->name == NULL) {
            Tarn_FreeMemMap(map);
            unlink(memMapName);
            return TARN_E_NO_MEMORY;
         }
         *memMapOut = map;
         return TARN_S_OK;
      }
      Tarn_FreeMemMap(map);
      if (err != EEXIST) {
         ReportFailure(err);
         return TARN_E_FAIL;
      }
      /* Another process linked its map first: attach to that one. */
   }
   ReportFailure(EAGAIN);
   return TARN_E_FAIL;
}


TarnRet
Tarn_InitDbInterfaceFromMemMap(TarnDb *db, TarnMemMap *memMap)
{
   TarnMemMapHdr *hdr = Hdr(memMap);
   MemPool mp;
   MemPool_InitOnSharedHeap(&mp, (char *)hdr + MEMMAP_HDR_SIZE, 0, &hdr->mutex);

   /*
    * Test and create under the heap lock: only one first attach makes the
    * database.  A heap that a process ending in a change left damaged is
    * refused, whether this attach takes the lock over or another process
    * found it so.
    */
   int got = SyncMutex_LockRobust(&hdr->mutex, -1);
   ASSERT(got >= SYNC_LOCK_TAKEN);
   if (!MemPool_SharedHeapSoundHeld(&mp, got == SYNC_LOCK_HOLDER_DIED)) {
      SyncMutex_Unlock(&hdr->mutex);
      Log("Tarn_InitDbInterfaceFromMemMap: the map's heap was left damaged\n");
      return TARN_E_FORMAT;
   }
   MemHandle dbH = __atomic_load_n(&hdr->dbH, __ATOMIC_SEQ_CST);
   if (dbH != 0) {
      SyncMutex_Unlock(&hdr->mutex);
      Tarn_InitDbInterface(db, &mp, NULL, dbH, FALSE);
      return TARN_S_FALSE;
   }

   /* The heap lock is held: allocate through a view that does not take it. */
   MemPool unlocked = mp;
   unlocked.mutex = NULL;
   Tarn_InitDbInterface(db, &unlocked, NULL, 0, FALSE);
   TarnRet ret = Tarn_CreateDbData(db, hdr->namedPipeDir[0] != '\0' ? hdr->namedPipeDir : NULL);
   db->mp = mp;
   if (ret < 0) {
      SyncMutex_Unlock(&hdr->mutex);
      return ret;
   }
   /* One reference for this opening, one for the map: the record lives as long as the file. */
   Tarn_AddRefDb(db);
   Tarn_AddRefDb(db);
   __atomic_store_n(&hdr->dbH, Tarn_GetDbDataHandle(db), __ATOMIC_SEQ_CST);
   SyncMutex_Unlock(&hdr->mutex);
   return TARN_S_OK;
}


TarnRet
Tarn_AllocDbFromMemMap(TarnMemMap *memMap, TarnDb **db)
{
   *db = NULL;
   TarnDb *obj = (TarnDb *)calloc(1, sizeof *obj);
   if (obj == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = Tarn_InitDbInterfaceFromMemMap(obj, memMap);
   if (ret < 0) {
      free(obj);
      return ret;
   }
   *db = obj;
   return ret;
}


void
Tarn_FreeDbFromMemMap(TarnDb *db)
{
   if (db != NULL) {
      Tarn_DestroyDbInterface(db);
      TarnDbFreeSchemaFacts(db);
      memset(db, 0, sizeof *db);
      free(db);
   }
}
