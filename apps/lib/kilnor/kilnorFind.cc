/*
 * The search for VM configuration files below a directory.
 *
 * The walk goes depth first in directory-listing order, builds each path
 * as a string of its own length, looks at entries with lstat so that a
 * link to a directory is never entered (a loop of links ends), and stops
 * descending below KILNOR_FIND_MAX_DEPTH levels.  Only regular files (or
 * links to them) are candidates: reading anything else, a FIFO named
 * "x.ryx" say, could block the search.
 */
#include "kilnor/kilnorFind.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "dict/dictionary.h"
#include "file/file.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "misc/util.h"
#include "user/log.h"

#define KILNOR_FIND_MAX_DEPTH 64

static const struct {
   const char *key;
   int id;
} guestIds[] = {
   {"dos", 0x5001}, {"win31", 0x5002}, {"win95", 0x5003}, {"win98", 0x5004},
   {"winMe", 0x5005}, {"winNT", 0x5006}, {"nt4", 0x5006}, {"win2000Pro", 0x5007},
   {"win2000", 0x5007}, {"win2000Serv", 0x5018}, {"win2000AdvServ", 0x5019},
   {"winXPHome", 0x5016}, {"whistler", 0x5016}, {"winXPPro", 0x501a},
   {"winXPPro-64", 0x502d}, {"winNetWeb", 0x501e}, {"winNetStandard", 0x501f},
   {"winNetEnterprise", 0x5020}, {"winNetBusiness", 0x5028}, {"winNetStandard-64", 0x5034},
   {"winNetEnterprise-64", 0x5035}, {"longhorn", 0x5026}, {"longhorn-64", 0x5037},
   {"winVista", 0x5027}, {"winVista-64", 0x5038}, {"freebsd", 0x5015},
   {"freebsd-64", 0x5031}, {"redhat", 0x5008}, {"rhel2", 0x5009}, {"rhel3", 0x500a},
   {"rhel3-64", 0x502e}, {"rhel4", 0x502a}, {"rhel4-64", 0x502f}, {"suse", 0x500b},
   {"suse-64", 0x5032}, {"sles", 0x500c}, {"sles-64", 0x5033}, {"nld9", 0x502b},
   {"oes", 0x502c}, {"sjds", 0x500d}, {"mandrake", 0x500e}, {"mandrake-64", 0x5036},
   {"turbolinux", 0x500f}, {"ubuntu", 0x503e}, {"ubuntu-64", 0x503f},
   {"other24xlinux", 0x5010}, {"other26xlinux", 0x5011}, {"otherlinux", 0x5012},
   {"other24xlinux-64", 0x503a}, {"other26xlinux-64", 0x503b}, {"otherlinux-64", 0x503c},
   {"linux", 0x5012}, {"solaris6", 0x5021}, {"solaris7", 0x5022}, {"solaris8", 0x5023},
   {"solaris9", 0x5024}, {"solaris10", 0x5025}, {"solaris10-64", 0x5030}, {"os2", 0x5013},
   {"os2experimental", 0x5013}, {"netware4", 0x501b}, {"netware5", 0x501c},
   {"netware6", 0x501d}, {"darwin", 0x503d}, {"other", 0x5014}, {"other-64", 0x5039},
   {"rykernel", 0x5029},
};

static const struct {
   int id;
   int bits;
} guestFamilies[] = {
   {0x5001, 0x0}, {0x5002, 0x2}, {0x5003, 0x6}, {0x5004, 0x6}, {0x5005, 0x6},
   {0x5006, 0xa}, {0x5007, 0x1a},
   {0x5008, 0x1}, {0x5009, 0x1}, {0x500a, 0x1}, {0x502e, 0x1}, {0x502a, 0x1}, {0x502f, 0x1},
   {0x500b, 0x1}, {0x5032, 0x1}, {0x500c, 0x1}, {0x5033, 0x1}, {0x502b, 0x1}, {0x502c, 0x1},
   {0x500d, 0x1}, {0x500e, 0x1}, {0x5036, 0x1}, {0x500f, 0x1}, {0x503e, 0x1}, {0x503f, 0x1},
   {0x5010, 0x1}, {0x5011, 0x1}, {0x5012, 0x1}, {0x503a, 0x1}, {0x503b, 0x1}, {0x503c, 0x1},
   {0x5029, 0x1},
   {0x5013, 0x0}, {0x503d, 0x0}, {0x5014, 0x0}, {0x5039, 0x0}, {0x5015, 0x0}, {0x5031, 0x0},
   {0x5016, 0x2a}, {0x5017, 0x2}, {0x5018, 0x1a}, {0x5019, 0x1a}, {0x501a, 0x2a},
   {0x502d, 0x2a}, {0x501b, 0x80}, {0x501c, 0x80}, {0x501d, 0x80},
   {0x501e, 0x4a}, {0x501f, 0x4a}, {0x5034, 0x4a}, {0x5020, 0x4a}, {0x5035, 0x4a},
   {0x5028, 0x4a},
   {0x5021, 0x0}, {0x5022, 0x0}, {0x5023, 0x0}, {0x5024, 0x0}, {0x5025, 0x0}, {0x5030, 0x0},
   {0x5026, 0xa}, {0x5037, 0xa}, {0x5027, 0xa}, {0x5038, 0xa},
};

static int
GuestIdOf(const char *key)
{
   for (const auto &row : guestIds) {
      if (strcasecmp(row.key, key) == 0) {
         return row.id;
      }
   }
   return -1;
}

static Bool
FamilyBitsOf(int id, int *outBits)
{
   for (const auto &row : guestFamilies) {
      if (row.id == id) {
         *outBits = row.bits;
         return TRUE;
      }
   }
   return FALSE;
}

static Bool
HasConfigName(const char *name)
{
   size_t len = strlen(name);
   return len >= 4 && strcasecmp(name + len - 4, ".ryx") == 0;
}

static Bool
Matches(const std::string &path, const char *name, int guestId, int familyMask)
{
   if (!HasConfigName(name)) {
      return FALSE;
   }
   if (guestId == KILNOR_GUEST_ANY && familyMask == 0) {
      return TRUE;
   }
   Dictionary *dict = Dictionary_Create();
   int id = -1;
   Bool loaded = Dictionary_Load(dict, path.c_str(), 0);
   const char *guestOS = loaded ? Dictionary_GetAsString(dict, "guestOS") : NULL;
   if (guestOS != NULL) {
      id = GuestIdOf(guestOS);
   }
   Dictionary_Free(dict);
   if (guestOS == NULL) {
      return FALSE;
   }
   if (guestId != KILNOR_GUEST_ANY && guestId != id) {
      return FALSE;
   }
   int bits;
   return familyMask == 0 || (FamilyBitsOf(id, &bits) && (bits & familyMask) != 0);
}

/* A candidate: a regular file, directly or through a link. */
static Bool
IsRegularFile(const std::string &path, const struct stat *entry)
{
   if (S_ISREG(entry->st_mode)) {
      return TRUE;
   }
   struct stat target;
   return S_ISLNK(entry->st_mode) && stat(path.c_str(), &target) == 0 &&
          S_ISREG(target.st_mode);
}

static KilnorError
SearchDirectory(KilnorAsyncOp *op, const std::string &dir, int depth)
{
   char **names = NULL;
   int count = File_ListDirectory(dir.c_str(), &names);
   if (count < 0) {
      return KILNOR_OK;   /* unreadable: no entries */
   }
   KilnorError err = KILNOR_OK;
   int guestId = (int)op->words[0];
   int familyMask = (int)op->words[1];
   int i = 0;
   for (; i < count && err == KILNOR_OK; i++) {
      std::string path = dir + '/' + names[i];
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
         continue;
      }
      if (S_ISDIR(st.st_mode)) {
         if (depth + 1 >= KILNOR_FIND_MAX_DEPTH) {
            Log("Kilnor_FindVMFiles: not searching below %s: too deep\n", path.c_str());
            continue;
         }
         err = SearchDirectory(op, path, depth + 1);
      } else if (IsRegularFile(path, &st) && Matches(path, names[i], guestId, familyMask)) {
         KilnorJob_ExpectOneMore(op->job);
         KilnorJob_FinishWithString(op->job, 0, KILNOR_OK, KILNOR_PROPERTY_JOB_FOUND_PATH,
                                    path.c_str());
      }
   }
   for (int j = 0; j < count; j++) {
      free(names[j]);
   }
   free(names);
   return err;
}

static int
FindBody(KilnorAsyncOp *op)
{
   KilnorError err = SearchDirectory(op, op->strings[0], 0);
   /*
    * The last result counts as one more completion, so the job is done only
    * once it is there, never between the paths and the outcome.
    */
   KilnorJob_ExpectOneMore(op->job);
   KilnorJob_EndOpenEnded(op->job);
   KilnorAsyncOp_Complete(err, op);
   return 0;
}

static Bool
IsLibraryHost(KilnorHandle hostHandle)
{
   KilnorHandle host = Kilnor_GetHostHandle();
   if (host == 0) {
      return FALSE;
   }
   Bool same = host == hostHandle;
   Kilnor_ReleaseHandle(host);
   return same;
}

KilnorError
Kilnor_FindVMFiles(KilnorHandle hostHandle, int flags, const char *directory, int guestId,
                   int familyMask, int reserved, const char *text, int reserved2,
                   KilnorHandle job)
{
   (void)reserved;
   (void)reserved2;
   KilnorError err = KILNOR_OK;
   KilnorAsyncOp *op = NULL;
   if (!IsLibraryHost(hostHandle) || directory == NULL || job == 0 || flags != 0) {
      err = KILNOR_INVALID_ARG;
   } else if ((op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_FIND_VM_FILES, FindBody,
                                         KilnorAsyncOp_CompleteJob, NULL, job)) == NULL) {
      err = KILNOR_OUT_OF_MEMORY;
   }
   if (err != KILNOR_OK) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, err);
      }
      return err;
   }
   op->strings[0] = Util_SafeStrdup(directory);
   op->strings[1] = text != NULL ? Util_SafeStrdup(text) : NULL;
   op->words[0] = guestId;
   op->words[1] = familyMask;
   KilnorJob_BeginOpenEnded(job);
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}
