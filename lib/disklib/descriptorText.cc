/*
 * The normal text form of a descriptor: the two line readers, the line
 * grammars, the parser that turns lines into a DescriptorInfo, and the
 * writer that turns the record back into text.
 *
 * The parser is written once against GetLineFunction so that a file, an
 * embedded descriptor area and a decrypted buffer share it.  It has no line
 * length limit; only detection bounds its lines.
 */
#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

// Converts between descriptor text and DescriptorInfo. A GetLineFunction delivers allocated lines;
// ParseText strips their ends and passes them to ParseOneLine, which tries each as an extent line
// and then as a key line, while ParseState tracks repeats and total capacity.
// DescriptorOpenGetLine adds what an open needs beyond the text: it obtains a cipher context if
// the text held encryption keys, then opens the extents. DescriptorReadNormal stops after the
// parse. ComposeNormalDescFile prints the record in a form that the same grammars read back.
#define LGPFX "DISKLIB-DSCPTR: "

// Indexed directly by type code, so the order of the strings has to follow the enumeration; a type
// added to one needs its place in the other.
static const char *const createTypeKeywords[CREATETYPE_LAST + 1] = {
   "",
   "custom",
   "monolithicSparse",
   "monolithicFlat",
   "legacySparse",
   "legacyPlain",
   "legacySafeRaw",
   "twoGbMaxExtentSparse",
   "twoGbMaxExtentFlat",
   "fullDevice",
   "partitionedDevice",
   "zolt",
   "zoltSparse",
   "zoltLegacy",
};

const char *
DiskLibCreateTypeKeyword(DiskLibCreateType type)
{
   ASSERT((unsigned)type <= CREATETYPE_LAST);
   return createTypeKeywords[type];
}

DiskLibCreateType
DiskLibCreateTypeFromKeyword(const char *name)
{
   // Starts past CREATETYPE_FIRST, which stands for "no type yet" and is also the result for an
   // unknown name. SetCreateType relies on that to tell a bad keyword from a good one.
   for (int i = CREATETYPE_FIRST + 1; i <= CREATETYPE_LAST; i++) {
      if (strcasecmp(name, createTypeKeywords[i]) == 0) {
         return (DiskLibCreateType)i;
      }
   }
   return CREATETYPE_FIRST;
}

/* The writer's keywords, by type code; TYPE_HESK has none. */
static const char *const extentTypeKeywords[] = {
   "SPARSE", "FLAT", "ZERO", "ZOLT", "VPCSPARSE", "NBD", "VPCFLAT", "LEGACYZOLT",
   "ZOLTSPARSE", "EMPTY",
};

/*
 * The keywords the parser accepts: every one the writer uses but
 * LEGACYZOLT, which no kind opens, and HESK, which it never writes.
 */
static const struct {
   // Compared without regard to case by LookupExtentType.
   const char *word;
   DiskLibExtentType type;
} parsedExtentTypes[] = {
   { "SPARSE", TYPE_SPARSE },
   { "FLAT", TYPE_FLAT },
   { "ZERO", TYPE_ZERO },
   { "ZOLT", TYPE_ZOLT },
   { "VPCSPARSE", TYPE_VPCSPARSE },
   { "NBD", TYPE_NBD },
   { "VPCFLAT", TYPE_VPCFLAT },
   { "ZOLTSPARSE", TYPE_ZOLTSPARSE },
   { "EMPTY", TYPE_BLKLST },
   { "HESK", TYPE_HESK },
};

const char *
DescriptorExtentTypeKeyword(DiskLibExtentType type)
{
   // Handled before the range check because the test kind's keyword does not come from the table.
   if (type == TYPE_TESTKIND) {
      return DiskLibExtentTestKindKeyword();
   }
   ASSERT((unsigned)type < ARRAYSIZE(extentTypeKeywords));
   return extentTypeKeywords[type];
}

const char *
DescriptorPermKeyword(DiskLibPermission perm)
{
   switch (perm) {
   case PERM_RDONLY:
      return "RDONLY";
   case PERM_RW:
      return "RW";
   case PERM_NOACCESS:
      return "NOACCESS";
   default:
      // The parser does not know this word: a line written with it is no extent line, and without
      // an '=' it is refused as wrongly formatted.
      return "XXX";
   }
}

// Reads a line from the file, treating offset 0 as a plain descriptor file without a bound and any
// other offset as an embedded area. The caller frees the line after success.
StdIO_Status
FileGetLine(void *getLineData, char **line)
{
   FileGetLineData *data = (FileGetLineData *)getLineData;
   const DescriptorInfo *d = data->descFile;
   if (d->offset == 0) {
      return StdIO_ReadNextLine(data->file, line, 0, NULL);
   }

   /*
    * An embedded text ends with its area; the zeros behind it are not
    * parsed.  A line longer than what is left of the area cannot end inside
    * it, so reading stops there rather than pulling in the extent's data.
    */
   uint64_t areaEnd = d->offset + d->length;
   // The end is exclusive. With offset 512 and length 1024 the area ends at 1536: at position 1500
   // at most 36 bytes may be read, at 1536 the text is over.
   off_t pos = ftello(data->file);
   if (pos < 0 || (uint64_t)pos >= areaEnd) {
      return StdIO_EOF;
   }
   StdIO_Status status = StdIO_ReadNextLine(data->file, line, areaEnd - (uint64_t)pos, NULL);
   if (status != StdIO_Success) {
      return status;
   }
   // Checked again after the read: a line that took the position beyond the area is freed and
   // reported as the end of input. One that ends exactly at the area's end is kept.
   pos = ftello(data->file);
   if (pos < 0 || (uint64_t)pos > areaEnd) {
      free(*line);
      *line = NULL;
      return StdIO_EOF;
   }
   return StdIO_Success;
}

// Copies the next line out of the buffer and moves data->start behind it. The buffer itself is not
// changed and needs no terminating NUL, because each test compares with data->end before looking
// at a byte.
StdIO_Status
BufferGetLine(void *getLineData, char **line)
{
   BufferGetLineData *data = (BufferGetLineData *)getLineData;
   const char *p = data->start;
   if (p >= data->end || *p == '\0') {
      /* A NUL ends the input: a reader that stopped in front of it would never move again. */
      data->start = data->end;
      return StdIO_EOF;
   }
   while (p < data->end && *p != '\0' && *p != '\r' && *p != '\n') {
      p++;
   }
   // Takes a single end character, so "a\r\nb" comes out as "a\r", "\n" and "b". The middle piece
   // is empty once ParseText has stripped it.
   if (p < data->end && (*p == '\r' || *p == '\n')) {
      p++;
   }
   // The length includes the end character, so a blank line still has length 1 and start moves
   // forward on each successful call.
   size_t len = (size_t)(p - data->start);
   char *copy = (char *)Util_SafeMalloc(len + 1);
   memcpy(copy, data->start, len);
   copy[len] = '\0';
   data->start = p;
   *line = copy;
   return StdIO_Success;
}

static Bool
IsBlank(char c)
{
   return c == ' ' || c == '\t';
}

static char *
SkipBlanks(char *p)
{
   while (IsBlank(*p)) {
      p++;
   }
   return p;
}

static void
TrimTrailingBlanks(char *s)
{
   size_t n = strlen(s);
   // The test of n comes first, so a string of blanks shrinks to an empty one without reading in
   // front of it.
   while (n > 0 && IsBlank(s[n - 1])) {
      s[--n] = '\0';
   }
}

// Splits "id = value" in place: the results point into line and live only as long as it does. On
// failure the line may already have been cut at its '='.
Bool
DescriptorParseLine(char *line, char **outId, char **outValue)
{
   // The first '=' separates, so a value may contain more of them: "k=a=b" gives "k" and "a=b".
   char *eq = strchr(line, '=');
   if (eq == NULL) {
      return FALSE;
   }
   *eq = '\0';
   char *id = SkipBlanks(line);
   char *value = SkipBlanks(eq + 1);
   if (*value == '"' || *value == '\'') {
      // Searching from the right keeps inner quotes, so "x"y" within outer quotes survives as
      // written, and text after the closing quote is dropped. A lone quote finds no partner and is
      // refused.
      char *close = strrchr(value + 1, *value);
      if (close == NULL) {
         return FALSE;
      }
      *close = '\0';
      value++;
   }
   // Done after the quotes are removed, so blanks just before a closing quote are trimmed too,
   // while blanks after the opening quote stay.
   TrimTrailingBlanks(id);
   TrimTrailingBlanks(value);
   *outId = id;
   *outValue = value;
   return TRUE;
}

// Three outcomes are needed so that a malformed extent gets its own message and is not retried as
// a key line, where it would be reported as something else.
typedef enum ExtentLineResult {
   EXTENT_LINE_NO,              /* not an extent line: try it as a key line */
   EXTENT_LINE_YES,
   EXTENT_LINE_BAD_SIZE,        /* an extent line whose size is not a positive count */
} ExtentLineResult;

static size_t
WordLength(const char *p)
{
   size_t n = 0;
   while (p[n] != '\0' && p[n] != '\n' && !IsBlank(p[n])) {
      n++;
   }
   return n;
}

static Bool
LookupExtentType(const char *word, size_t n, DiskLibExtentType *type)
{
   for (size_t i = 0; i < ARRAYSIZE(parsedExtentTypes); i++) {
      // Lengths are compared first, since the word is not terminated in place and a prefix must
      // not match: "ZOLT" is not taken for "ZOLTSPARSE".
      if (strlen(parsedExtentTypes[i].word) == n &&
          strncasecmp(word, parsedExtentTypes[i].word, n) == 0) {
         *type = parsedExtentTypes[i].type;
         return TRUE;
      }
   }
   // The lookup of a test kind wants a terminated string, hence the copy of just the word.
   std::string keyword(word, n);
   if (DiskLibExtentFindTestKind(keyword.c_str()) != NULL) {
      *type = TYPE_TESTKIND;
      return TRUE;
   }
   return FALSE;
}

// Reads permission, size, type and an optional rest. 'RW 2048 SPARSE "a.vmdk"' gives PERM_RW,
// 2048, TYPE_SPARSE and '"a.vmdk"' with its quotes. The outputs are written only for
// EXTENT_LINE_YES, and the caller then owns the rest.
static ExtentLineResult
ParseExtentLine(const char *line, DiskLibExtentType *outType, DiskLibPermission *outPerm,
                SectorType *outSize, char **outExtentLine)
{
   const char *p = line;
   while (IsBlank(*p)) {
      p++;
   }

   size_t n = WordLength(p);
   // The permission must be followed by a blank. "CID=12345678" ends without one and is left to
   // the key grammar at once.
   if (!IsBlank(p[n])) {
      return EXTENT_LINE_NO;
   }
   DiskLibPermission perm;
   if (n == 6 && strncasecmp(p, "RDONLY", 6) == 0) {
      perm = PERM_RDONLY;
   } else if (n == 2 && strncasecmp(p, "RW", 2) == 0) {
      perm = PERM_RW;
   } else if (n == 8 && strncasecmp(p, "NOACCESS", 8) == 0) {
      perm = PERM_NOACCESS;
   } else {
      return EXTENT_LINE_NO;
   }
   p += n;
   while (IsBlank(*p)) {
      p++;
   }

   /* Signed, as written by every generation; the whole token is consumed. */
   char *numEnd;
   // strtoll does not reset errno on success, so a stale ERANGE would otherwise look like an
   // overflow.
   errno = 0;
   long long size = strtoll(p, &numEnd, 10);
   Bool sizeOverflow = errno == ERANGE;
   // No digits at all means this is not an extent line, so it gets a second chance as a key line.
   if (numEnd == p) {
      return EXTENT_LINE_NO;
   }
   p += WordLength(p);
   while (IsBlank(*p)) {
      p++;
   }

   n = WordLength(p);
   DiskLibExtentType type;
   if (!LookupExtentType(p, n, &type)) {
      return EXTENT_LINE_NO;
   }
   // Judged only after the type is recognised: "RW 0 FLAT" is surely an extent with a bad size,
   // while "RW 0 other" is handed on as no extent line. The check also makes the later cast to an
   // unsigned count lossless.
   if (sizeOverflow || size <= 0) {
      return EXTENT_LINE_BAD_SIZE;
   }
   p += n;

   // Stays NULL when the line stops right after the type; trailing blanks alone give an empty
   // string instead.
   char *rest = NULL;
   if (*p != '\0' && *p != '\n') {
      while (IsBlank(*p)) {
         p++;
      }
      size_t len = strcspn(p, "\n");
      rest = (char *)Util_SafeMalloc(len + 1);
      memcpy(rest, p, len);
      rest[len] = '\0';
   }
   *outType = type;
   *outPerm = perm;
   *outSize = (SectorType)size;
   *outExtentLine = rest;
   return EXTENT_LINE_YES;
}

Bool
DescriptorParseExtentLine(const char *line, DiskLibExtentType *outType,
                          DiskLibPermission *outPerm, SectorType *outSize,
                          char **outExtentLine)
{
   // Callers outside the parser get a plain yes or no, so a bad size and a line of another sort
   // look the same to them.
   return ParseExtentLine(line, outType, outPerm, outSize, outExtentLine) ==
          EXTENT_LINE_YES;
}

/* The largest disk whose byte offsets still fit 64 bits. */
#define DESCRIPTOR_MAX_CAPACITY (UINT64_MAX >> DISKLIB_SECTOR_SHIFT)

/* What the parse has seen so far, for the "Multiple ..." checks. */
typedef struct ParseState {
   // These three have flags because their value cannot show whether a line was seen. For version,
   // create type, parent hint and key safe the field in the record serves as the mark.
   Bool seenCID;
   Bool seenParentCID;
   Bool seenKeyID;
   // Sum of the accepted extent sizes; it never exceeds DESCRIPTOR_MAX_CAPACITY.
   SectorType capacity;
} ParseState;

// Only the pointer is stored, and ParseText logs it later, so the text must outlive the call; the
// callers pass string literals or pass on ones they were given.
static DiskLibError
Invalid(const char **why, const char *text)
{
   *why = text;
   return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
}

// Shared by "createType" and "ddb.createType", so a text that has both is refused just like one
// that repeats either.
static DiskLibError
SetCreateType(DescriptorInfo *descFile, const char *value, const char **why)
{
   if (descFile->createType != CREATETYPE_FIRST) {
      return Invalid(why, "Multiple create types specified.");
   }
   DiskLibCreateType type = DiskLibCreateTypeFromKeyword(value);
   if (type == CREATETYPE_FIRST) {
      return Invalid(why, "Invalid create type.");
   }
   descFile->createType = type;
   return DISKLIBERR_SUCCESS;
}

// Serves the key in both its places, as SetCreateType does. The value is duplicated because it
// points into a line that ParseText frees.
static DiskLibError
SetParentHint(DescriptorInfo *descFile, const char *value, const char **why)
{
   if (descFile->parentFileNameHint != NULL) {
      return Invalid(why, "Multiple parents specified.");
   }
   descFile->parentFileNameHint = Util_SafeStrdup(value);
   return DISKLIBERR_SUCCESS;
}

/* One content ID line; a second one of the same key is refused. */
static DiskLibError
ScanContentID(const char *value, Bool *seen, DiskContentID *dest, const char *multipleText,
              const char *invalidText, const char **why)
{
   if (*seen) {
      return Invalid(why, multipleText);
   }
   // At most eight hexadecimal digits are taken, matching the %08x the writer uses.
   if (sscanf(value, "%8x", dest) != 1) {
      return Invalid(why, invalidText);
   }
   *seen = TRUE;
   return DISKLIBERR_SUCCESS;
}

// Files one key and value into the record. Keys are matched without regard to case, and a failure
// sets *why to the reason that gets logged.
static DiskLibError
ParseKeyLine(DescriptorInfo *descFile, ParseState *state, const char *id,
             const char *value, const char **why)
{
   if (strcasecmp(id, "version") == 0) {
      if (descFile->version != 0) {
         return Invalid(why, "Multiple descriptor versions specified.");
      }
      if (sscanf(value, "%d", &descFile->version) != 1) {
         return Invalid(why, "Invalid version string.");
      }
      // Has its own error code, so callers can tell a descriptor that is too new from a damaged
      // one.
      if (descFile->version > 2) {
         *why = "Descriptor version too new.";
         return DiskLib_MakeError(DISKLIBERR_UNSUPPORTEDDISKVERSION, 0);
      }
   } else if (strcasecmp(id, "CID") == 0) {
      return ScanContentID(value, &state->seenCID, &descFile->CID, "Multiple CIDs specified.",
                           "CID invalid", why);
   } else if (strcasecmp(id, "parentCID") == 0) {
      return ScanContentID(value, &state->seenParentCID, &descFile->parentCID,
                           "Multiple parentCIDs specified.", "parent CID invalid", why);
   } else if (strcasecmp(id, "createType") == 0) {
      return SetCreateType(descFile, value, why);
   } else if (strcasecmp(id, "parentFileNameHint") == 0) {
      return SetParentHint(descFile, value, why);
   } else if (strcasecmp(id, "keyID") == 0) {
      if (state->seenKeyID) {
         return Invalid(why, "Multiple key IDs specified.");
      }
      state->seenKeyID = TRUE;
      DiskKeyID keyID;
      // Unlike the content IDs, a value that cannot be read is no error: the record keeps the
      // keyID it had.
      if (sscanf(value, "%8x", &keyID) == 1) {
         descFile->keyID = keyID;
      }
   } else if (strcasecmp(id, "encryptionKeys") == 0) {
      if (descFile->dataKeySafe != NULL) {
         return Invalid(why, "Multiple encryption keys specified.");
      }
      KeySafeError ksErr = KeySafe_Import(value, strlen(value), &descFile->dataKeySafe);
      if (ksErr != KEYSAFE_ERROR_SUCCESS) {
         // Reset so that the pointer cannot be taken for a loaded key safe, which
         // DescriptorOpenGetLine would try to unlock.
         descFile->dataKeySafe = NULL;
         *why = "Error parsing encryption keys.";
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
      }
   } else if (strncasecmp(id, "ddb.", 4) == 0) {
      const char *key = id + 4;
      if (strcasecmp(key, "createType") == 0) {
         // The key was found in its place among the database entries. Marking the record as
         // changed notes that its text differs from what the writer would produce, which puts this
         // key in the header.
         descFile->hasChanged = TRUE;
         return SetCreateType(descFile, value, why);
      }
      if (strcasecmp(key, "parentFileName") == 0) {
         descFile->hasChanged = TRUE;
         return SetParentHint(descFile, value, why);
      }
      // Stored without the "ddb." prefix, which the writer puts back.
      DDBEntryAdd(descFile->ddb, key, value);
   } else {
      // Logged but not stored, so the line is absent from the text when the record is written
      // again.
      Log(LGPFX "Unrecognized ddb entry. ID='%s' Val='%s'\n", id, value);
   }
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
ParseOneLine(DescriptorInfo *descFile, ParseState *state, char *line, const char **why)
{
   if (DescriptorIsSkippedLine(line)) {
      return DISKLIBERR_SUCCESS;
   }

   ExtentDescriptor ed;
   // Tried before the key grammar because an extent's file name may contain '='. 'RW 100 FLAT
   // "a=b"' would otherwise be split inside the name.
   switch (ParseExtentLine(line, &ed.type, &ed.perm, &ed.size, &ed.extentLine)) {
   case EXTENT_LINE_YES:
      // Written as a subtraction so that it cannot wrap. If the limit were 100 and 90 were already
      // counted, a size of 10 would pass and 11 would be refused.
      if (ed.size > DESCRIPTOR_MAX_CAPACITY - state->capacity) {
         // The entry has not joined the record yet, so nobody else would free its line.
         free(ed.extentLine);
         return Invalid(why, "Extent sizes exceed the largest disk capacity.");
      }
      state->capacity += ed.size;
      descFile->extentDescriptor = (ExtentDescriptor *)Util_SafeRealloc(
         descFile->extentDescriptor, (descFile->numExtents + 1) * sizeof(ExtentDescriptor));
      // The structure is copied with its extentLine, so from here the record owns that string.
      descFile->extentDescriptor[descFile->numExtents++] = ed;
      return DISKLIBERR_SUCCESS;
   case EXTENT_LINE_BAD_SIZE:
      return Invalid(why, "Invalid extent size.");
   case EXTENT_LINE_NO:
      break;
   }

   char *id;
   char *value;
   if (!DescriptorParseLine(line, &id, &value)) {
      return Invalid(why, "Wrong line format.");
   }
   return ParseKeyLine(descFile, state, id, value, why);
}

/* Unlocks the record's key safe, imports its keys and finds the context for keyID. */
static DiskLibError
ObtainCipherCtx(DescriptorInfo *descFile, uint32_t diskOpenFlags, KeySafeUserRing *userRing,
                DiskLibDataKeys *dataKeys, DiskLibCipherCtx **outCtx, const char **why)
{
   // Without a user ring the safe cannot be unlocked, but that counts as a missing key rather than
   // a failure: dataKeys may already hold the key from elsewhere.
   KeySafeError ksErr = userRing != NULL
                           ? KeySafe_Unlock(NULL, descFile->dataKeySafe, userRing)
                           : KEYSAFE_ERROR_NEED_KEY;
   if (ksErr == KEYSAFE_ERROR_SUCCESS) {
      const uint8_t *data;
      size_t dataSize;
      int imported = 0;
      if (dataKeys != NULL &&
          KeySafe_GetData(descFile->dataKeySafe, &data, &dataSize) == KEYSAFE_ERROR_SUCCESS) {
         imported = DiskLibDataKeysImport(dataKeys, data, dataSize);
      }
      // Importing nothing is only logged, since the lookup below decides whether a usable key
      // exists.
      if (imported == 0) {
         Log(LGPFX "no keys successfully imported\n");
      }
      // Locked again as soon as the import is done; data came from the unlocked safe and is not
      // used after this.
      KeySafe_Lock(descFile->dataKeySafe);
   } else if (ksErr != KEYSAFE_ERROR_NEED_KEY) {
      *why = " Failed to interpret encryption keys.";
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
   }

   *outCtx = dataKeys != NULL ? DiskLibDataKeysGetCipherCtx(dataKeys, descFile->keyID) : NULL;
   // An open without I/O may go on with no context, so the caller can get success together with a
   // NULL one. For any other open the missing key is an error.
   if (*outCtx == NULL && !(diskOpenFlags & DISKLIB_OPEN_NOIO)) {
      *why = " Encryption key not available.";
      return DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0);
   }
   return DISKLIBERR_SUCCESS;
}

/* The record from the lines, its extents unopened; a failure is logged. */
static DiskLibError
ParseText(GetLineFunction getLineFunction, void *getLineData, DescriptorInfo *descFile)
{
   // The database must exist beforehand, as "ddb." lines are added to it straight away.
   ASSERT(descFile != NULL && descFile->ddb != NULL);
   ParseState state = {};
   const char *why = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   char *line;

   /* A read error ends the input like its end does. */
   while (getLineFunction(getLineData, &line) == StdIO_Success) {
      /*
       * The buffer reader leaves a line its end, the file reader does not:
       * a value that kept it would break its line in the text written back.
       */
      size_t len = strlen(line);
      // The newline goes first so that a carriage return in front of it becomes the last
      // character: "x\r\n" ends up as "x".
      if (len > 0 && line[len - 1] == '\n') {
         line[--len] = '\0';
      }
      if (len > 0 && line[len - 1] == '\r') {
         line[--len] = '\0';
      }
      err = ParseOneLine(descFile, &state, line, &why);
      // Released before the result is looked at, so the failure path has no line to clean up.
      // Nothing in the record may point into it.
      free(line);
      if (!DiskLib_IsSuccess(err)) {
         if (why == NULL) {
            why = "Possible invalid line in descriptor";
         }
         goto fail;
      }
   }

   if (descFile->numExtents == 0) {
      err = Invalid(&why, "Descriptor file contains no extents.");
      goto fail;
   }
   // A missing create type is filled in from where the text lives, embedded or in a file of its
   // own, and the record is marked as changed because the text does not say so.
   if (descFile->createType == CREATETYPE_FIRST) {
      descFile->hasChanged = TRUE;
      descFile->createType = descFile->offset != 0 ? CREATETYPE_MONOLITHICSPARSE
                                                   : CREATETYPE_2GBMAXEXTENTSPARSE;
   }
   // Comes after the default above, which may just have chosen this type. If the text names
   // "old.vmdk" but the file is now "new.vmdk", the first extent's line becomes '"new.vmdk"'. The
   // loop's failure on zero extents guarantees that entry 0 exists.
   if (descFile->createType == CREATETYPE_MONOLITHICSPARSE) {
      /* The file holds its own extent, whatever name the text gives it. */
      char *base = NULL;
      File_GetPathName(descFile->fileName, NULL, &base);
      ExtentDescriptor *first = &descFile->extentDescriptor[0];
      free(first->extentLine);
      first->extentLine = Str_Asprintf(NULL, "\"%s\"", base);
      ASSERT_MEM_ALLOC(first->extentLine);
      free(base);
   }
   return DISKLIBERR_SUCCESS;

fail:
   Log(LGPFX "Failed to parse %sdescriptor file in normal mode: %s\n",
       DescriptorEmbeddedWord(descFile), why);
   return err;
}

// Parses, finds the cipher context and opens the extents, in that order, since the extents need
// both the table and the context. On failure the caller's *cipherCtx is left as it was.
DiskLibError
DescriptorOpenGetLine(GetLineFunction getLineFunction, void *getLineData,
                      DescriptorInfo *descFile, uint32_t diskOpenFlags,
                      KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                      DiskLibObject **newExtentObjList, DiskLibCipherCtx **cipherCtx)
{
   ASSERT(newExtentObjList != NULL);
   DiskLibError err = ParseText(getLineFunction, getLineData, descFile);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // A context passed in by the caller is the starting value and is used if the text brings no
   // encryption keys of its own.
   DiskLibCipherCtx *ctx = cipherCtx != NULL ? *cipherCtx : NULL;
   Bool ownCtx = FALSE;
   if (descFile->dataKeySafe != NULL) {
      const char *why = NULL;
      err = ObtainCipherCtx(descFile, diskOpenFlags, userRing, dataKeys, &ctx, &why);
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Failed to parse %sdescriptor file in normal mode: %s\n",
             DescriptorEmbeddedWord(descFile), why);
         return err;
      }
      // Records that ctx was obtained here and must be released or passed on; a context that came
      // from the caller is never released in this function.
      ownCtx = TRUE;
   }
   err = DescriptorOpenExtents(descFile, diskOpenFlags, ctx, newExtentObjList);
   if (!DiskLib_IsSuccess(err)) {
      // The extents did not open, so only a context obtained here is given back.
      if (ownCtx) {
         DiskLibCipherCtxRelease(ctx);
      }
      return err;
   }
   // With an output pointer the caller takes over the context. Without one nobody could release it
   // later, so it is dropped here once the extents are open.
   if (cipherCtx != NULL) {
      *cipherCtx = ctx;
   } else if (ownCtx) {
      DiskLibCipherCtxRelease(ctx);
   }
   return DISKLIBERR_SUCCESS;
}

/* The descriptor's file at the text's start, or NULL with *err. */
static FILE *
OpenText(const DescriptorInfo *descFile, DiskLibError *err)
{
   FILE *f = fopen(descFile->fileName, "r");
   if (f == NULL) {
      *err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32_t)errno);
      return NULL;
   }
   if (fseeko(f, (off_t)descFile->offset, SEEK_SET) != 0) {
      *err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32_t)errno);
      fclose(f);
      return NULL;
   }
   return f;
}

// The text file is needed only while lines are read, and is closed here on success and failure
// alike.
DiskLibError
DescriptorOpenNormal(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                     KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                     DiskLibObject **newExtentObjList, DiskLibCipherCtx **cipherCtx)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   FILE *f = OpenText(descFile, &err);
   if (f == NULL) {
      return err;
   }
   FileGetLineData data = { f, descFile };
   err = DescriptorOpenGetLine(FileGetLine, &data, descFile, diskOpenFlags, userRing, dataKeys,
                               newExtentObjList, cipherCtx);
   fclose(f);
   return err;
}

// Fills the record without opening extents or unlocking keys. Encryption keys in the text are
// still imported into dataKeySafe.
DiskLibError
DescriptorReadNormal(DescriptorInfo *descFile)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   FILE *f = OpenText(descFile, &err);
   if (f == NULL) {
      return err;
   }
   FileGetLineData data = { f, descFile };
   err = ParseText(FileGetLine, &data, descFile);
   fclose(f);
   return err;
}

// Parses text that is already in memory. The reader copies each line, so the record does not refer
// to the buffer afterwards.
DiskLibError
DescriptorOpenBuffer(const char *buffer, size_t bufSize, DescriptorInfo *descFile,
                     uint32_t diskOpenFlags, KeySafeUserRing *userRing,
                     DiskLibDataKeys *dataKeys, DiskLibObject **newExtentObjList,
                     DiskLibCipherCtx **cipherCtx)
{
   BufferGetLineData data = { buffer, buffer + bufSize };
   return DescriptorOpenGetLine(BufferGetLine, &data, descFile, diskOpenFlags, userRing,
                                dataKeys, newExtentObjList, cipherCtx);
}

static void
AppendF(DynBuf *b, const char *fmt, ...) PRINTF_DECL(2, 3);

// Formats into a temporary string and appends that. Running out of memory ends in
// ASSERT_MEM_ALLOC, so callers have no result to check.
static void
AppendF(DynBuf *b, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   size_t len;
   char *s = Str_Vasprintf(&len, fmt, ap);
   va_end(ap);
   ASSERT_MEM_ALLOC(s);
   Bool ok = DynBuf_Append(b, s, len);
   free(s);
   ASSERT_MEM_ALLOC(ok);
}

// Appends the complete text to b in the order header, extents, database. The extent objects are
// not consulted; all of it comes from the record.
DiskLibError
ComposeNormalDescFile(DescriptorInfo *descFile, DiskLibObject *extentObjList, DynBuf *b)
{
   (void)extentObjList;
   // The export is the one step that can return an error, so it runs before the first append and
   // leaves b untouched if it fails.
   char *keys = NULL;
   if (descFile->dataKeySafe != NULL) {
      size_t keysSize;
      KeySafeError ksErr = KeySafe_Export(descFile->dataKeySafe, &keys, &keysSize);
      if (ksErr != KEYSAFE_ERROR_SUCCESS) {
         return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
      }
   }

   // IDs are padded to eight digits, so 0x1a becomes 0000001a, which ScanContentID reads back as
   // the same number.
   AppendF(b, "# Disk DescriptorFile\nversion=%d\nCID=%08x\nparentCID=%08x\ncreateType=\"%s\"\n",
           descFile->version, descFile->CID, descFile->parentCID,
           DiskLibCreateTypeKeyword(descFile->createType));
   // Zero means no key was named, and the line is left out.
   if (descFile->keyID != 0) {
      AppendF(b, "keyID=%08x\n", descFile->keyID);
   }
   if (keys != NULL) {
      AppendF(b, "encryptionKeys=\"%s\"\n", keys);
      free(keys);
   }
   if (descFile->parentFileNameHint != NULL) {
      AppendF(b, "parentFileNameHint=\"%s\"\n", descFile->parentFileNameHint);
   } else {
      AppendF(b, "\n");
   }
   AppendF(b, "# Extent description\n");

   for (int32_t i = 0; i < descFile->numExtents; i++) {
      const ExtentDescriptor *ed = &descFile->extentDescriptor[i];
      // The extent line is printed as it stands because it already carries its quotes; a missing
      // one leaves just the blank after the type.
      AppendF(b, "%s %" PRIu64 " %s %s\n", DescriptorPermKeyword(ed->perm), ed->size,
              DescriptorExtentTypeKeyword(ed->type),
              ed->extentLine != NULL ? ed->extentLine : "");
   }

   AppendF(b, "\n# The Disk Data Base \n#DDB\n\n");
   char **ids = DDBEnumerate(descFile->ddb);
   // The array ends with a NULL entry. Each name and value is a separate allocation freed in its
   // round, and the array itself goes after the loop.
   for (char **id = ids; *id != NULL; id++) {
      char *value = DDBGet(descFile->ddb, *id);
      AppendF(b, "ddb.%s = \"%s\"\n", *id, value);
      free(value);
      free(*id);
   }
   free(ids);
   return DISKLIBERR_SUCCESS;
}
