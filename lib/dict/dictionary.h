/*
 * Dictionaries: the contents of one configuration file of name = "value"
 * lines.  Every line read is kept, so writing back changes only lines whose
 * values changed and appends new settings at the end.  Values stay text until
 * asked for with a type.  Names are unique without regard to case.
 *
 * Writing goes to a new file beside the target that replaces it only when
 * complete, so a failed write leaves the old file whole.  Logging masks the
 * values of secret-looking names.
 */
#ifndef QARSEN_DICT_DICTIONARY_H
#define QARSEN_DICT_DICTIONARY_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

typedef enum {
   DICT_ANY = 0,
   DICT_STRING = 1,
   DICT_BOOL = 2,
   DICT_LONG = 3,       /* 32-bit signed */
   DICT_DOUBLE = 4,
   DICT_TRISTATE = 5,   /* 0 FALSE, 1 TRUE, -1 default */
} DictionaryType;

#define DICT_VERSIONSPEC 0x1000
#define DICT_PLAINTEXT   0x2000
#define DICT_TYPE_MASK   0x0FFF

typedef union Value {
   char *stringValue;
   Bool boolValue;
   int32_t longValue;
   double doubleValue;
} Value;

struct WriteLine;
struct DynBuf;
struct KeySafe;
struct CryptoKey;
struct KeyLocatorState;
struct KeySafeUserRing;

typedef struct Entry {
   char *name;
   DictionaryType type;
   Value value;
   Bool modified;
   int32_t defaultLevel;   /* 0 set, 1 default inserted by a read, else loader's level & 0xF */
   Bool versionSpec;
   Bool plainText;
   struct WriteLine *line;
   struct Entry *next;
} Entry;

typedef struct WriteLine {
   char *string;
   Entry *entry;
   struct WriteLine *next;
} WriteLine;

typedef struct Dictionary Dictionary;

/* Passed as pDefaultValue: the entry must exist. */
extern Value dictionaryNoDefault;

Dictionary *Dictionary_Create(void);
void Dictionary_Free(Dictionary *dict);
void Dictionary_Clear(Dictionary *dict);
void Dictionary_ClearKeepingKeys(Dictionary *dict);
Bool Dictionary_IsDefined(Dictionary *dict, const char *name);
Bool Dictionary_NotSet(Dictionary *dict, const char *name);
Value *Dictionary_Get(Dictionary *dict, const void *pDefaultValue, int type, const char *name);
const char *Dictionary_GetAsString(Dictionary *dict, const char *name);
void Dictionary_Set(Dictionary *dict, const void *pvalue, int type, const char *name);
void Dictionary_Unset(Dictionary *dict, const char *name);
void Dictionary_SetAll(Dictionary *dict, const char *prefix, int type, const void *pvalue);
Bool Dictionary_SetFromString(Dictionary *dict, const char *string);
Bool Dictionary_RestoreFromString(Dictionary *dict, const char *string);
Bool Dictionary_StringToBool(const char *s, Bool *error);
int32_t DictionaryStringToTriState(const char *s, Bool *error);
void Dictionary_MarkModified(Dictionary *dict, const char *name);
Bool Dictionary_NeedSave(Dictionary *dict);
void Dictionary_Update(Dictionary *oldDic, Dictionary *newDic);
typedef void (*DictionaryIterateFunc)(const char *name, const char *value, int index, void *prv);
int Dictionary_Iterate(Dictionary *dict, DictionaryIterateFunc f, void *prv, Bool doDefault);
void Dictionary_LogNotDefault(Dictionary *dict);
void Dictionary_Marshall(Dictionary *dict, char **buffer, size_t *size);
void Dictionary_MarshallModified(Dictionary *dict, char **buffer, size_t *size);

/* Whether a value of this name is a secret and is never logged. */
Bool Dictionary_IsSecretName(const char *name);

/* First entry and write line, for callers that walk the contents. */
Entry *Dictionary_FirstEntry(Dictionary *dict);
WriteLine *Dictionary_FirstWriteLine(Dictionary *dict);

Bool Dictionary_Load(Dictionary *dict, const char *filename, int defaultLevel);
/*
 * As Dictionary_Load (filename not NULL), and every byte read from the file
 * is appended to bytes: exactly the text the entries came from, for a
 * caller that must know what it loaded.  A file that does not open appends
 * nothing; one that does not parse leaves its bytes there all the same.
 */
Bool Dictionary_LoadKeep(Dictionary *dict, const char *filename, int defaultLevel,
                         struct DynBuf *bytes);
/*
 * As Dictionary_Load, but a name set again on a later line takes that line's
 * value instead of failing the load; each such line is logged as a warning.
 */
Bool Dictionary_LoadLastWins(Dictionary *dict, const char *filename, int defaultLevel);
/*
 * The names and values Dictionary_LoadLastWins and Dictionary_Iterate
 * (without defaults) would give from a new dictionary, to f in the same
 * order, without making one: for a reader that keeps nothing of the file
 * but its settings.  FALSE (f not called) where the load fails, with the
 * same messages and log lines.
 */
Bool Dictionary_ReadEach(const char *filename, DictionaryIterateFunc f, void *prv);
Bool Dictionary_Append(Dictionary *dict, const char *filename, int defaultLevel);
Bool Dictionary_LoadFromString(Dictionary *dict, const char *text, int defaultLevel,
                               Bool append);
Bool Dictionary_LoadAndUnlock(Dictionary *dict, const char *filename,
                              struct KeyLocatorState *keyLocatorState,
                              struct KeySafeUserRing *userRing, int defaultLevel);
Bool Dictionary_Write(Dictionary *dict, const char *filename);
/* As Dictionary_Write, but a symbolic link at filename is replaced, never written through. */
Bool Dictionary_WriteNoFollow(Dictionary *dict, const char *filename);
/*
 * As Dictionary_Write, but ready(data), called once the new file is written
 * whole and right before it replaces the old one, may still refuse: then
 * FALSE with the old file as it was and no message of the dictionary's.
 */
Bool Dictionary_WriteIf(Dictionary *dict, const char *filename, Bool (*ready)(void *data),
                        void *data);
Bool Dictionary_MakeExecutable(const char *filename);
void Dictionary_SetFileHeader(const char **comments, Dictionary *dict);
Bool Dictionary_PatchPathName(Dictionary *dict, const char *filename);
Bool Dictionary_SetExecPath(Dictionary *dict, const char *execPath);
char *Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *prefix,
                                const char *name);

Bool Dictionary_IsEncrypted(Dictionary *dict);
struct KeySafe *Dictionary_GetKeySafe(Dictionary *dict);
Bool Dictionary_Rekey(Dictionary *dict, struct KeySafeUserRing *userRing);
Bool Dictionary_Unlock(Dictionary *dict, struct KeyLocatorState *keyLocatorState,
                       struct KeySafeUserRing *userRing, int defaultLevel);

/* Accessors with printf-built names (cut at 1023 characters). */
char *Dict_GetAny(Dictionary *dict, const char *def, const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetAny(Dictionary *dict, const char *value, const char *fmt, ...) PRINTF_DECL(3, 4);
char *Dict_GetString(Dictionary *dict, const char *def, const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetString(Dictionary *dict, const char *value, const char *fmt, ...) PRINTF_DECL(3, 4);
Bool Dict_GetBool(Dictionary *dict, Bool def, const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetBool(Dictionary *dict, Bool value, const char *fmt, ...) PRINTF_DECL(3, 4);
int32_t Dict_GetLong(Dictionary *dict, int32_t def, const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetLong(Dictionary *dict, int32_t value, const char *fmt, ...) PRINTF_DECL(3, 4);
double Dict_GetDouble(Dictionary *dict, double def, const char *fmt, ...) PRINTF_DECL(3, 4);
void Dict_SetDouble(Dictionary *dict, double value, const char *fmt, ...) PRINTF_DECL(3, 4);

#endif
