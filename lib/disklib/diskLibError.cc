/*
 * Building the disk library's error word from the codes of the layers below
 * (AIO managers, the file layer, errno).  Conditions that have a category of
 * their own (missing file, no permission, file exists, too many open files)
 * get it whichever layer reported them.  The texts are static and never
 * NULL for a category byte.
 */
#include "disklib/diskLib.h"

#include "disklib/blklstExtent.h"
#include "disklib/nbdExtent.h"

#include <errno.h>
#include <string.h>

#include "crypto/crypto.h"
#include "err/err.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"

// Packs failures of the lower layers into one error word and turns such words back into text. The
// low byte is the category; the sub-code above it starts at a bit that depends on the category, so
// a shift changed in a builder must change in DiskLib_Err2String too. DiskLib_MakeError dispatches
// to the builders, which hand over to one another, from AIO manager to file layer to errno. The
// English form strips the message-id prefix from whatever text the lookup gives.
DiskLibError
DiskLib_MakeErrorFromErrno(int errnoValue)
{
   switch (errnoValue) {
   case 0:
      return DISKLIBERR_SUCCESS;
   case ENOENT:
      return DISKLIBERR_FILENOTFOUND;
   case EACCES:
      return DISKLIBERR_FILENOPERMISSION;
   case EEXIST:
      return DISKLIBERR_FILEEXISTS;
   case EMFILE:
      return DISKLIBERR_TOOMANYOPENFILES;
   default:
      // The errno goes into the upper 16 bits, where DiskLib_Err2String reads it back with err >>
      // 16. An errno of 5 is stored as 0x50000 beside the category and decodes to 5 again.
      return DISKLIBERR_SYSTEM | ((uint32_t)errnoValue << 16);
   }
}

DiskLibError
DiskLib_MakeErrorFromFileIO(FileIOResult result)
{
   switch (result) {
   case FILEIO_SUCCESS:
      return DISKLIBERR_SUCCESS;
   case FILEIO_ERROR:
      // The generic result carries no reason, so errno supplies it. Call this straight after the
      // failing file operation, because a library call in between may change errno.
      return DiskLib_MakeErrorFromErrno(errno);
   case FILEIO_OPEN_ERROR_EXIST:
      return DISKLIBERR_FILEEXISTS;
   case FILEIO_FILE_NOT_FOUND:
      return DISKLIBERR_FILENOTFOUND;
   case FILEIO_NOPERM:
      return DISKLIBERR_FILENOPERMISSION;
   default:
      // The result starts at bit 12 and is read back as four bits, so it must stay below 16: a 9
      // is stored as 0x9000 and (err >> 12) & 0xF gives 9 again.
      return DISKLIBERR_FILEIO | ((uint32_t)result << 12);
   }
}

// Decodes a packed AIO word: the low four bits give the kind, and the kind decides whether bits 4
// to 7 (a file-layer result) or bits 8 to 23 (an errno) are looked at.
DiskLibError
DiskLib_MakeErrorFromAIOMgr(uint32_t aioError)
{
   switch (aioError & 0xF) {
   case AIOERR_SUCCESS:
      return DISKLIBERR_SUCCESS;
   case AIOERR_SYSTEM:
      return DiskLib_MakeErrorFromErrno((int)((aioError >> 8) & 0xFFFF));
   case AIOERR_FILEIO:
      return DiskLib_MakeErrorFromFileIO((FileIOResult)((aioError >> 4) & 0xF));
   case 6:
      /* The network block device's word travels whole. */
      return DISKLIBERR_NBD | (aioError << 8);
   default:
      // The whole AIO word, kind included, moves above the category byte, which drops its top
      // eight bits. DiskLib_Err2String undoes the shift and passes the remaining 24 bits to
      // AIOMgr_Err2String.
      return DISKLIBERR_IOMGR | (aioError << 8);
   }
}

// Here ext is the raw code of the layer that type names. The three categories with a builder may
// come back as another category: SYSTEM with ENOENT gives FILENOTFOUND, and SYSTEM with 0 gives
// SUCCESS.
DiskLibError
DiskLib_MakeError(DiskLibErrorType type, uint32_t ext)
{
   switch (type) {
   case DISKLIBERR_IOMGR:
      return DiskLib_MakeErrorFromAIOMgr(ext);
   case DISKLIBERR_FILEIO:
      return DiskLib_MakeErrorFromFileIO((FileIOResult)ext);
   case DISKLIBERR_SYSTEM:
      return DiskLib_MakeErrorFromErrno((int)ext);
   default:
      return (uint32_t)type | (ext << 8);
   }
}

// Makes one table row from a bare category name. The adjacent literals join into one string, so
// INVAL gets the id msg.disklib.INVAL inside the prefix that DiskLib_Err2StringEnglish removes.
#define DISKLIB_MSG(name, text) { #name, "@&!*@*@(msg.disklib." #name ")" text }

/* Indexed by category; the short name and the message of each. */
static const struct {
   const char *name;
   // Not used for categories that have their own case in DiskLib_Err2String, such as IOMGR or
   // HESK; their rows keep the indexes aligned and supply the name.
   const char *msg;
} diskLibErrTable[] = {
   DISKLIB_MSG(SUCCESS, "The operation completed successfully"),
   DISKLIB_MSG(INVAL, "One of the parameters supplied is invalid"),
   DISKLIB_MSG(NOINIT, "The disk library has not been initialized"),
   DISKLIB_MSG(ASYNC, "Operation completes asynchronously"),
   DISKLIB_MSG(NOIO, "The called function requires the virtual disk to be opened for I/O"),
   DISKLIB_MSG(PARTIALCHAIN, "The called function cannot be performed on partial chains. "
                             "Please open the parent virtual disk"),
   DISKLIB_MSG(RDONLY, "The function was called on a virtual disk opened read-only, but it "
                       "requires write access to the virtual disk"),
   DISKLIB_MSG(IOMGR, "XXX I/O Manager error should follow"),
   DISKLIB_MSG(FILEIO, "XXX File Library error should follow"),
   DISKLIB_MSG(SYSTEM, "XXX System error should follow"),
   DISKLIB_MSG(CRYPTO, "XXX Crypto error should follow"),
   DISKLIB_MSG(KEYSAFE, "XXX Key safe error should follow"),
   DISKLIB_MSG(TOOBIGFORFS, "The destination file system does not support large files"),
   DISKLIB_MSG(NOSPACE, "There is not enough space on the file system for the selected "
                        "operation"),
   DISKLIB_MSG(NEEDSREPAIR, "The specified virtual disk needs repair"),
   DISKLIB_MSG(INVALIDDISK, "The file specified is not a virtual disk"),
   DISKLIB_MSG(PERMISSIONS, "You have requested access to an area of the virtual disk that is "
                            "prohibited"),
   DISKLIB_MSG(OUTOFRANGE, "You have requested access to an area of the virtual disk that is "
                           "out of bounds"),
   DISKLIB_MSG(CID_MISMATCH, "The parent virtual disk has been modified since the child was "
                             "created"),
   DISKLIB_MSG(CANTSHRINK, "The specified virtual disk cannot be shrunk because it is not the "
                           "parent disk"),
   DISKLIB_MSG(INVALIDDEVICE, "The specified device is not a valid physical disk device"),
   DISKLIB_MSG(PARTMISMATCH, "The partition table on the physical disk has changed since the "
                             "disk was created. Remove the physical disk from the virtual "
                             "machine, then add it again"),
   DISKLIB_MSG(UNSUPPORTEDDISKVERSION, "The version of the virtual disk is newer than the "
                                       "version supported by this program"),
   DISKLIB_MSG(OPENPARENT, "The parent of this virtual disk could not be opened"),
   DISKLIB_MSG(NOTSUPPORTED, "The specified feature isn't supported by this version"),
   DISKLIB_MSG(FILENOTFOUND, "The system cannot find the file specified"),
   DISKLIB_MSG(NEEDKEY, "One or more required keys were not provided"),
   DISKLIB_MSG(NOKEYOVERRIDE, "Won't create unencrypted child of encrypted disk without "
                              "explicit request"),
   DISKLIB_MSG(NOTENCRYPTED, "Not an encrypted disk"),
   DISKLIB_MSG(NOKEY, "No keys supplied for encrypting disk"),
   DISKLIB_MSG(INVALIDPARTITIONTABLE, "The partition table is invalid"),
   DISKLIB_MSG(NOTNORMAL, "Only sparse extents with embedded descriptors may be encrypted"),
   DISKLIB_MSG(NOTENCDESC, "Not an encrypted descriptor file"),
   DISKLIB_MSG(CANCELLED, "Operation was cancelled"),
   DISKLIB_MSG(NBD, "XXX Network block device error should follow"),
   DISKLIB_MSG(NOTZOLT, "File system isn't ZOLT"),
   DISKLIB_MSG(BLKLST, "Block list server error should follow"),
   DISKLIB_MSG(RAWTOOBIG, "The physical disk is too big. The maximum size allowed is 2TB"),
   DISKLIB_MSG(FILENOPERMISSION, "Insufficient permission to access file"),
   DISKLIB_MSG(FILEEXISTS, "The file already exists"),
   DISKLIB_MSG(TOOMANYOPENFILES, "Reached the host's limit for open files"),
   DISKLIB_MSG(TOOMANYREDO, "Too many levels of redo logs"),
   DISKLIB_MSG(RAWTOOSMALL, "The physical disk is too small"),
   DISKLIB_MSG(INVALIDCHAIN, "Invalid disk chain: cannot mix HBZ & hosted style disks in the "
                             "same chain"),
   DISKLIB_MSG(HESK, "HESK error description should follow"),
};

#define NBD_MSG(name) "@&!*@*@(msg.nbd." #name ")" #name

static const char *const nbdErrTexts[] = {
   NBD_MSG(NBD_ERR_SUCCESS), NBD_MSG(NBD_ERR_GENERIC), NBD_MSG(NBD_ERR_INVALID_INPUT),
   NBD_MSG(NBD_ERR_INSUFFICIENT_RESOURCES), NBD_MSG(NBD_ERR_SYSTEM_CALL),
   NBD_MSG(NBD_ERR_MALFORMED_NAME), NBD_MSG(NBD_ERR_HANDSHAKE),
   NBD_MSG(NBD_ERR_SOCKET_CREATION), NBD_MSG(NBD_ERR_HOSTNAME_LOOKUP),
   NBD_MSG(NBD_ERR_NETWORK_CONNECT), NBD_MSG(NBD_ERR_SOCKET_IO),
   NBD_MSG(NBD_ERR_DEVICE_SERVER), NBD_MSG(NBD_ERR_LOST_CONNECTION),
   NBD_MSG(NBD_ERR_HASHFILE_VOLUME), NBD_MSG(NBD_ERR_HASHFILE_CREATION),
   NBD_MSG(NBD_ERR_HASHFILE_INIT), NBD_MSG(NBD_ERR_HASHFILE_IO),
   NBD_MSG(NBD_ERR_WRITE_FAILED), NBD_MSG(NBD_ERR_NOT_IMPLEMENTED), NBD_MSG(NBD_ERR_DISKLIB),
};

static const char *const heskErrTexts[] = {
   "The operation completed successfully",
   "This functionality is not implemented",
   "The library is not initialized",
   "A required DLL could not be loaded",
   "Could not allocate memory",
   "A required API was not found",
   "Invalid input",
   "The source computer has more than one disk",
   "Unable to create disk partition layout",
   "A character set specific error occurred",
   "Cannot write to a hesk image",
   "A system call failed:",
   "A HESK library function call failed:",
};

// The lookups below check the category against DISKLIBERR_HESK, so a missing row would let them
// read past the table. Only the count is verified here, not the order of the rows.
static_assert(ARRAYSIZE(diskLibErrTable) == DISKLIBERR_HESK + 1, "one entry per category");
// A forgotten comma would join two neighbouring literals and shift all later codes; the count
// catches that.
static_assert(ARRAYSIZE(nbdErrTexts) == 20, "network block device codes 0 to 19");

const char *
NbdClient_Err2String(uint32_t code)
{
   return code < ARRAYSIZE(nbdErrTexts) ? nbdErrTexts[code]
                                        : "@&!*@*@(msg.nbd.invalid)invalid NBD error code";
}

// Wraps the bare code in an NBD word to reuse the prefix stripping. Code 4 travels as 0x400 beside
// the category, unpacks to 4 and ends as "NBD_ERR_SYSTEM_CALL".
const char *
NbdClient_Err2StringEnglish(uint32_t code)
{
   return DiskLib_Err2StringEnglish(DISKLIBERR_NBD | (code << 8));
}

const char *
DiskLib_Err2String(DiskLibError err)
{
   uint32_t type = err & 0xFF;
   // FILEIO and SYSTEM do not use this value; their codes sit higher and are shifted out of err
   // directly.
   uint32_t sub = err >> 8;

   switch (type) {
   case DISKLIBERR_IOMGR:
      return AIOMgr_Err2String(sub);
   case DISKLIBERR_FILEIO:
      return FileIO_MsgError((FileIOResult)((err >> 12) & 0xF));
   case DISKLIBERR_SYSTEM:
      return Err_Errno2String((int)(err >> 16));
   case DISKLIBERR_CRYPTO:
      return CryptoError_ToMsgString((CryptoError)sub);
   case DISKLIBERR_KEYSAFE:
      return KeySafeError_ToMsgString((KeySafeError)sub);
   case DISKLIBERR_NBD:
      return NbdClient_Err2String(sub);
   case DISKLIBERR_BLKLST:
      /* A code from outside the server's range is reported, not trusted. */
      return (sub >= 1 && sub <= 26) ? BlkLstExtent_Err2String(sub)
                                     : "@&!*@*@(msg.blklst.invalid)invalid block list error code";
   case DISKLIBERR_HESK:
      return sub < ARRAYSIZE(heskErrTexts) ? heskErrTexts[sub] : "invalid HeskErr";
   default:
      // This bound has to precede the lookup, since the category byte can reach 255 while the
      // table ends at HESK.
      if (type > DISKLIBERR_HESK) {
         return "@&!*@*@(msg.disklib.invalid)Invalid Disklib error";
      }
      return diskLibErrTable[type].msg;
   }
}

const char *
DiskLib_Err2StringEnglish(DiskLibError err)
{
   const char *text = DiskLib_Err2String(err);
   // Texts without the seven-character marker, such as the HESK ones, pass through unchanged, as
   // does NULL. The length test keeps text + 8 from pointing beyond the terminator.
   if (text == NULL || strncmp(text, "@&!*@*@", 7) != 0 || strlen(text) < 8) {
      return text;
   }
   // Index 7 holds the opening parenthesis, so the search starts inside the id and stops at its
   // end; parentheses later in the message do no harm. The result points into the original string,
   // so it must not be freed.
   const char *close = strchr(text + 8, ')');
   return close != NULL ? close + 1 : text;
}

// The sub-code is ignored: two SYSTEM errors with different errno values share one name.
const char *
DiskLib_Err2Name(DiskLibError err)
{
   uint32_t type = err & 0xFF;
   return type > DISKLIBERR_HESK ? "UNKNOWN" : diskLibErrTable[type].name;
}
