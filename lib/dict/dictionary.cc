/*
 * Dictionaries.  Entries keep creation order; write lines keep the file's
 * lines so a rewrite changes only what changed.  Invariant: an entry has at
 * most one write line, and a write line's entry points back at it.
 */
#include "dict/dictionary.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dict/dictInt.h"
#include "dict/dictll.h"
#include "err/err.h"
#include "file/file.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "misc/textArena.h"
#include "misc/util.h"
#include "user/log.h"
#include "user/msg.h"

// Keeps named settings in memory and in text files. Entries form a list in creation order, with a
// hash table on lower-cased names for lookup, and a second list holds the file's lines. Loading
// turns each line into an untyped entry plus its write line; the first typed read converts the
// text, and BuildText later merges unchanged lines with changed entries for DictWrite to store. An
// entry's level decides its fate: 0 is an explicit setting that belongs in the file, 1 is a
// default that counts as not set, and 2 marks one given by Dictionary_SetFromString.
#define DICT_PRODUCT_NAME "Qarsen Host Console"

// Only its address matters: passed as the default to Dictionary_Get, it says that the entry must
// exist, and a missing one fails an assertion.
Value dictionaryNoDefault;

static DictionaryWriteFn writeFn = write;

void
DictionarySetWriteFn(DictionaryWriteFn fn)
{
   writeFn = fn != NULL ? fn : write;
}

// The table's keys all go through here, which makes lookups ignore case while an entry's own name
// keeps its spelling. The cast keeps bytes above 127 from reaching tolower as negative values.
static std::string
LowerName(const char *name)
{
   std::string s(name);
   for (char &c : s) {
      c = (char)tolower((unsigned char)c);
   }
   return s;
}

static Entry *
Lookup(Dictionary *dict, const char *name)
{
   auto it = dict->hashtable->find(LowerName(name));
   return it == dict->hashtable->end() ? NULL : it->second;
}

static Bool
TypeHasString(DictionaryType t)
{
   return t == DICT_ANY || t == DICT_STRING;
}

// Only text values own memory. The entry's type and name must still be valid here, since they
// decide whether and how the text is freed, so callers change or free those afterwards. The
// pointer is reset, which makes a second call harmless.
static void
FreeValue(Entry *e)
{
   if (TypeHasString(e->type)) {
      if (e->value.stringValue != NULL && Dictionary_IsSecretName(e->name)) {
         Util_ZeroFree(e->value.stringValue, strlen(e->value.stringValue));
      } else {
         free(e->value.stringValue);
      }
      e->value.stringValue = NULL;
   }
}

Bool
Dictionary_IsSecretName(const char *name)
{
   if (name == NULL) {
      return FALSE;
   }
   size_t len = strlen(name);
   // The name must end in ".key": "disk.KEY" is secret, while "monkey" is not. A match leads to
   // wiping before release and to hiding the value in the log.
   if (len >= 4 && strcasecmp(name + len - 4, ".key") == 0) {
      return TRUE;
   }
   if (strncasecmp(name, "encryption.", 11) == 0) {
      return TRUE;
   }
   return strcasestr(name, "password") != NULL;
}

Dictionary *
Dictionary_Create(void)
{
   // calloc gives empty lists, cleared flags and no keys. It runs no constructors, which is why
   // the hash table is a pointer created separately.
   Dictionary *d = (Dictionary *)calloc(1, sizeof *d);
   ASSERT_MEM_ALLOC(d);
   d->hashtable = new std::unordered_map<std::string, Entry *>();
   d->hashtable->reserve(512);
   return d;
}

static void
DictionaryFreeKeys(Dictionary *dict)
{
   if (dict->keySafe != NULL || dict->key != NULL) {
      DictionaryReleaseKeys(dict);
   }
}

static void
ClearContents(Dictionary *dict)
{
   // The table goes first, as its values point at the entries freed below. Each loop fetches next
   // before freeing the node.
   dict->hashtable->clear();
   dict->needSaveForSure = FALSE;
   dict->readStopped = FALSE;
   dict->oldExecFlags[0] = '\0';
   for (Entry *e = dict->firstEntry, *next; e != NULL; e = next) {
      next = e->next;
      FreeValue(e);
      free(e->name);
      free(e);
   }
   for (WriteLine *l = dict->firstWriteLine, *next; l != NULL; l = next) {
      next = l->next;
      free(l->string);
      free(l);
   }
   dict->firstEntry = dict->lastEntry = NULL;
   dict->firstWriteLine = dict->lastWriteLine = NULL;
}

void
Dictionary_Clear(Dictionary *dict)
{
   ASSERT(dict != NULL);
   ClearContents(dict);
   DictionaryFreeKeys(dict);
}

// The keys survive, so a dictionary that was open stays so, and what is put in next is encrypted
// when written.
void
Dictionary_ClearKeepingKeys(Dictionary *dict)
{
   ASSERT(dict != NULL);
   ClearContents(dict);
}

void
Dictionary_Free(Dictionary *dict)
{
   // NULL is accepted. Dictionary_Clear also releases the keys, so only the table and the struct
   // are left to free.
   if (dict != NULL) {
      Dictionary_Clear(dict);
      delete dict->hashtable;
      free(dict);
   }
}

Entry *
Dictionary_FirstEntry(Dictionary *dict)
{
   return dict->firstEntry;
}

WriteLine *
Dictionary_FirstWriteLine(Dictionary *dict)
{
   return dict->firstWriteLine;
}

// Appends at the tail to keep creation order, and copies name. Callers look the name up first: a
// second entry under the same name would take over the table slot and hide the first.
static Entry *
NewEntry(Dictionary *dict, const char *name, DictionaryType type, int level)
{
   Entry *e = (Entry *)calloc(1, sizeof *e);
   ASSERT_MEM_ALLOC(e);
   e->name = Util_SafeStrdup(name);
   e->type = type;
   e->defaultLevel = level & 0xF;
   if (dict->lastEntry != NULL) {
      dict->lastEntry->next = e;
   } else {
      dict->firstEntry = e;
   }
   dict->lastEntry = e;
   (*dict->hashtable)[LowerName(name)] = e;
   return e;
}

// Takes ownership of text, which is freed with the line. With an entry, both directions of the
// link are set here; a NULL entry makes the line plain text that is written back as it stands.
static WriteLine *
AppendWriteLine(Dictionary *dict, char *text, Entry *entry)
{
   WriteLine *l = (WriteLine *)calloc(1, sizeof *l);
   ASSERT_MEM_ALLOC(l);
   l->string = text;
   l->entry = entry;
   if (entry != NULL) {
      entry->line = l;
   }
   if (dict->lastWriteLine != NULL) {
      dict->lastWriteLine->next = l;
   } else {
      dict->firstWriteLine = l;
   }
   dict->lastWriteLine = l;
   return l;
}

Bool
Dictionary_IsDefined(Dictionary *dict, const char *name)
{
   return Lookup(dict, name) != NULL;
}

Bool
Dictionary_NotSet(Dictionary *dict, const char *name)
{
   Entry *e = Lookup(dict, name);
   // A default stored by Dictionary_Get has level 1, so merely reading a setting does not make it
   // count as set.
   return e == NULL || e->defaultLevel == 1;
}

// An empty string is true, so a bare name without a value switches the setting on. *error is set
// on unknown text but never cleared, so the caller has to start it at FALSE.
Bool
Dictionary_StringToBool(const char *s, Bool *error)
{
   static const char *const yes[] = { "", "true", "t", "yes", "y", "on", "1" };
   static const char *const no[] = { "false", "f", "no", "n", "off", "0" };
   for (const char *w : yes) {
      if (strcasecmp(s, w) == 0) {
         return TRUE;
      }
   }
   for (const char *w : no) {
      if (strcasecmp(s, w) == 0) {
         return FALSE;
      }
   }
   *error = TRUE;
   return FALSE;
}

int32_t
DictionaryStringToTriState(const char *s, Bool *error)
{
   // Three words mean "leave it to the program" and give -1. Other text must be a boolean word and
   // gives 1 or 0.
   if (strcasecmp(s, "default") == 0 || strcasecmp(s, "dontcare") == 0 ||
       strcasecmp(s, "auto") == 0) {
      return -1;
   }
   Bool err = FALSE;
   Bool b = Dictionary_StringToBool(s, &err);
   if (err) {
      *error = TRUE;
      return 0;
   }
   return b ? 1 : 0;
}

/*
 * Integers as the 32-bit platform read them: values up to 0xFFFFFFFF wrap
 * to negative like its unsigned fallback did; anything outside the 32-bit
 * range is too large rather than silently cut.
 */
static int32_t
StringToLong(const char *s, Bool *notInteger, Bool *tooBig)
{
   char *end;
   errno = 0;
   // Base 0 accepts hex and octal too: "0x10" is 16 and "010" is 8. Text left after the number, as
   // in "12abc", makes it no integer.
   long long v = strtoll(s, &end, 0);
   if (end == s || *end != '\0') {
      *notInteger = TRUE;
      return 0;
   }
   if (errno == ERANGE || v < INT32_MIN || v > (long long)UINT32_MAX) {
      *tooBig = TRUE;
      return 0;
   }
   // The cast wraps the upper half of the unsigned range: 4294967295 becomes -1, while 4294967296
   // was already refused as too large.
   return (int32_t)(uint32_t)v;
}

/* Gives an untyped entry the type, converting its text. */
static void
ConvertEntry(Entry *e, DictionaryType type)
{
   // The entry must still be untyped, with its value held as text. NULL text converts like an
   // empty string.
   char *text = e->value.stringValue;
   const char *t = text != NULL ? text : "";
   Bool error = FALSE;
   Value v;
   memset(&v, 0, sizeof v);

   switch (type) {
   case DICT_ANY:
      return;
   case DICT_STRING:
      // An untyped value is text already, so only the tag changes and the string stays where it
      // is.
      e->type = DICT_STRING;
      return;
   case DICT_BOOL:
      v.boolValue = Dictionary_StringToBool(t, &error);
      // Bad text is reported but does not stop the conversion: the entry takes the new type with
      // FALSE as its value, so the message is not repeated on the next read.
      if (error) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.notBoolean)Value `%s' for variable `%s' "
                  "is not a valid boolean value.\n", t, e->name);
      }
      break;
   case DICT_TRISTATE:
      v.longValue = DictionaryStringToTriState(t, &error);
      if (error) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.notTristate)Value `%s' for variable `%s' "
                  "is not a valid tristate value.\n", t, e->name);
      }
      break;
   case DICT_LONG: {
      Bool tooBig = FALSE;
      v.longValue = StringToLong(t, &error, &tooBig);
      if (error) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.notInteger)Value `%s' for variable `%s' "
                  "is not a valid integer value.\n", t, e->name);
      } else if (tooBig) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.integerTooBig)Value `%s' for variable "
                  "`%s' is too large.\n", t, e->name);
      }
      break;
   }
   case DICT_DOUBLE: {
      char *end;
      v.doubleValue = strtod(t, &end);
      if (end == t || *end != '\0') {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.notFloat)Value `%s' for variable `%s' is "
                  "not a valid floating-point value.\n", t, e->name);
      }
      break;
   }
   default:
      NOT_REACHED();
   }
   // The order is fixed: t points into the old text, so the messages come first, and FreeValue
   // looks at the old type, so the type changes after it.
   FreeValue(e);
   e->type = type;
   e->value = v;
}

// src points at a value of the given type, so for text it is the address of a char pointer. Text
// is duplicated. The old content of dst is overwritten without being freed, so it must be empty or
// already released.
static void
CopyIn(Value *dst, const void *src, DictionaryType type)
{
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      dst->stringValue = Util_SafeStrdup(*(const char *const *)src);
      break;
   case DICT_BOOL:
      dst->boolValue = *(const Bool *)src;
      break;
   case DICT_LONG:
   case DICT_TRISTATE:
      dst->longValue = *(const int32_t *)src;
      break;
   case DICT_DOUBLE:
      dst->doubleValue = *(const double *)src;
      break;
   default:
      NOT_REACHED();
   }
}

static Bool
ValuesDiffer(const Value *a, const Value *b, DictionaryType type)
{
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      // NULL and an empty string count as different; two NULLs are equal.
      if (a->stringValue == NULL || b->stringValue == NULL) {
         return a->stringValue != b->stringValue;
      }
      return strcmp(a->stringValue, b->stringValue) != 0;
   case DICT_BOOL:
      // Any nonzero value is true, so 1 and 2 do not count as a change.
      return (a->boolValue != 0) != (b->boolValue != 0);
   case DICT_LONG:
   case DICT_TRISTATE:
      return a->longValue != b->longValue;
   case DICT_DOUBLE:
      // NaN never equals itself, so it is treated as changed whenever it is stored.
      return isnan(a->doubleValue) || isnan(b->doubleValue) || a->doubleValue != b->doubleValue;
   default:
      return TRUE;
   }
}

Value *
Dictionary_Get(Dictionary *dict, const void *pDefaultValue, int type, const char *name)
{
   ASSERT(dict != NULL && name != NULL);
   // The upper bits of type carry flags such as DICT_PLAINTEXT; the mask leaves the bare type.
   DictionaryType t = (DictionaryType)(type & DICT_TYPE_MASK);
   Entry *e = Lookup(dict, name);

   if (e != NULL) {
      if (e->type != t) {
         // Only an untyped entry can take a type on reading. Asking for a boolean where the entry
         // is already an integer trips this assertion.
         ASSERT_BUG(5939, e->type == DICT_ANY);
         ConvertEntry(e, t);
      }
      // The result points into the entry, so it is good only until the entry is set, retyped or
      // removed.
      return &e->value;
   }
   ASSERT(pDefaultValue != &dictionaryNoDefault);
   // A missing entry is created from the default at level 1. The next read finds it and no longer
   // looks at its own default, and writing leaves it out.
   e = NewEntry(dict, name, t, 1);
   CopyIn(&e->value, pDefaultValue, t);
   return &e->value;
}

static char *
LongText(const char *fmt, double d, int32_t l, Bool isDouble)
{
   // One shared buffer: the text lasts until the next number is formatted, so a caller that needs
   // two values has to copy the first.
   static char buf[1000];
   if (isDouble) {
      snprintf(buf, sizeof buf, fmt, d);
   } else {
      snprintf(buf, sizeof buf, fmt, l);
   }
   return buf;
}

/* The entry's value as text (numbers in a static buffer). */
static const char *
EntryAsString(const Entry *e)
{
   switch (e->type) {
   case DICT_ANY:
   case DICT_STRING:
      return e->value.stringValue;
   case DICT_BOOL:
      return e->value.boolValue ? "true" : "false";
   case DICT_LONG:
      return LongText("%d", 0, e->value.longValue, FALSE);
   case DICT_DOUBLE:
      return LongText("%g", e->value.doubleValue, 0, TRUE);
   case DICT_TRISTATE:
      return e->value.longValue == 1 ? "true" : e->value.longValue == -1 ? "default" : "false";
   default:
      return NULL;
   }
}

// Does not convert or create anything: an untyped entry gives its raw text, and an unknown name
// gives NULL. Text belongs to the entry, and numbers sit in the shared buffer.
const char *
Dictionary_GetAsString(Dictionary *dict, const char *name)
{
   Entry *e = Lookup(dict, name);
   return e != NULL ? EntryAsString(e) : NULL;
}

/* The text a file holds for the entry. */
static std::string
FileText(const Entry *e)
{
   // Unlike EntryAsString this returns its own copy and spells booleans in capitals, the form used
   // in files and marshalled buffers. A NULL string becomes empty text.
   char buf[64];
   switch (e->type) {
   case DICT_ANY:
   case DICT_STRING:
      return e->value.stringValue != NULL ? e->value.stringValue : "";
   case DICT_BOOL:
      return e->value.boolValue ? "TRUE" : "FALSE";
   case DICT_TRISTATE:
      return e->value.longValue == 1 ? "TRUE" : e->value.longValue == -1 ? "DEFAULT" : "FALSE";
   case DICT_LONG:
      snprintf(buf, sizeof buf, "%i", e->value.longValue);
      return buf;
   case DICT_DOUBLE:
      snprintf(buf, sizeof buf, "%g", e->value.doubleValue);
      return buf;
   default:
      return "";
   }
}

/* Stores a value into an existing entry; TRUE when it changed. */
static Bool
StoreValue(Entry *e, const void *pvalue, DictionaryType t)
{
   // An untyped entry first takes the caller's type, so that the comparison below is between
   // values and not spellings: storing 16 over the text "0x10" is no change.
   if (e->type == DICT_ANY && t != DICT_ANY) {
      ConvertEntry(e, t);
   }
   Value nv;
   memset(&nv, 0, sizeof nv);
   if (t == DICT_ANY && e->type != DICT_ANY) {
      /* Text given to a typed entry takes the entry's type. */
      Entry tmp;
      // The temporary entry lets ConvertEntry parse the new text. It borrows e's name for the
      // error messages and does not own it.
      memset(&tmp, 0, sizeof tmp);
      tmp.name = e->name;
      tmp.type = DICT_ANY;
      tmp.value.stringValue = Util_SafeStrdup(*(const char *const *)pvalue);
      ConvertEntry(&tmp, e->type);
      nv = tmp.value;
      if (TypeHasString(e->type)) {
         nv.stringValue = tmp.value.stringValue;
      }
   } else if (t != e->type) {
      /*
       * A typed value of another type: read it as the caller's type (reading
       * it as the entry's would misread the memory) and retype the entry.
       */
      CopyIn(&nv, pvalue, t);
      // The value is copied before the old one is freed, and the old type is still in place when
      // FreeValue reads it. A change of type always counts as a change.
      FreeValue(e);
      e->type = t;
      e->value = nv;
      return TRUE;
   } else {
      CopyIn(&nv, pvalue, e->type);
   }
   // The comparison has to come before the old value is released. As nv holds its own copy of any
   // text, storing an entry's own string back into it works.
   Bool differ = ValuesDiffer(&e->value, &nv, e->type);
   FreeValue(e);
   e->value = nv;
   return differ;
}

void
Dictionary_Set(Dictionary *dict, const void *pvalue, int type, const char *name)
{
   // pvalue is the address of the value, for text too, so it may not be NULL; Dict_SetString shows
   // the pattern with &value.
   ASSERT(dict != NULL && name != NULL && pvalue != NULL);
   DictionaryType t = (DictionaryType)(type & DICT_TYPE_MASK);
   Entry *e = Lookup(dict, name);
   Bool changed;

   if (e != NULL) {
      changed = StoreValue(e, pvalue, t);
   } else {
      e = NewEntry(dict, name, t, 0);
      CopyIn(&e->value, pvalue, t);
      changed = TRUE;
   }
   // Setting a value makes it explicit even if it equals the default. In that case it is not
   // marked modified, so an existing line keeps its exact text.
   e->defaultLevel = 0;
   if (type & DICT_PLAINTEXT) {
      e->plainText = TRUE;
   }
   // A version entry gets its own mark instead of modified, so setting it does not by itself make
   // Dictionary_NeedSave return TRUE.
   if (type & DICT_VERSIONSPEC) {
      e->versionSpec = TRUE;
   } else if (changed) {
      e->modified = TRUE;
   }
}

static void
RemoveWriteLine(Dictionary *dict, WriteLine *line)
{
   WriteLine *prev = NULL;
   // The list is singly linked, so the walk carries prev along to unlink the node and to move the
   // tail back when the last line goes.
   for (WriteLine *l = dict->firstWriteLine; l != NULL; prev = l, l = l->next) {
      if (l == line) {
         if (prev != NULL) {
            prev->next = l->next;
         } else {
            dict->firstWriteLine = l->next;
         }
         if (dict->lastWriteLine == l) {
            dict->lastWriteLine = prev;
         }
         free(l->string);
         free(l);
         return;
      }
   }
}

static void
RemoveEntry(Dictionary *dict, Entry *e)
{
   Entry *prev = NULL;
   for (Entry *x = dict->firstEntry; x != NULL; prev = x, x = x->next) {
      if (x == e) {
         if (prev != NULL) {
            prev->next = x->next;
         } else {
            dict->firstEntry = x->next;
         }
         if (dict->lastEntry == x) {
            dict->lastEntry = prev;
         }
         break;
      }
   }
   // The name is needed for the table key and again by FreeValue for the secrecy check, so it is
   // freed after both.
   dict->hashtable->erase(LowerName(e->name));
   if (e->line != NULL) {
      RemoveWriteLine(dict, e->line);
   }
   FreeValue(e);
   free(e->name);
   free(e);
}

void
Dictionary_Unset(Dictionary *dict, const char *name)
{
   Entry *e;
   // RemoveEntry erases the name from the table, so the loop ends once nothing is found; an
   // unknown name is no error.
   while ((e = Lookup(dict, name)) != NULL) {
      RemoveEntry(dict, e);
   }
}

void
Dictionary_SetAll(Dictionary *dict, const char *prefix, int type, const void *pvalue)
{
   DictionaryType t = (DictionaryType)(type & DICT_TYPE_MASK);
   size_t plen = strlen(prefix);
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      // An entry that already has another type is passed over, so the bulk set never changes a
      // settled type; untyped ones are converted by StoreValue.
      if (strncmp(e->name, prefix, plen) != 0 || (e->type != t && e->type != DICT_ANY)) {
         continue;
      }
      StoreValue(e, pvalue, t);
      e->modified = TRUE;
      e->defaultLevel = 0;
   }
}

static Bool
DictionaryInternalSetFromString(Dictionary *dict, const char *string, int defaultLevel,
                                Bool preventRedefinition, Bool setModified)
{
   // Splits at the first equals sign: "a=b=c" sets a to "b=c". Without one the value is empty,
   // which reads as TRUE for a boolean. Blanks are not trimmed.
   const char *eq = strchr(string, '=');
   std::string name = eq != NULL ? std::string(string, (size_t)(eq - string)) : string;
   const char *value = eq != NULL ? eq + 1 : "";
   Entry *e = Lookup(dict, name.c_str());

   if (e != NULL) {
      if (preventRedefinition) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.dictionary.alreadyDefined.string)Variable `%s' is "
                  "already defined.\n", name.c_str());
         return FALSE;
      }
      // The text is passed as DICT_ANY, so an entry that already has a type parses it and keeps
      // that type.
      StoreValue(e, &value, DICT_ANY);
      e->defaultLevel = defaultLevel;
   } else {
      e = NewEntry(dict, name.c_str(), DICT_ANY, defaultLevel);
      e->value.stringValue = Util_SafeStrdup(value);
   }
   if (setModified) {
      e->modified = TRUE;
   }
   return TRUE;
}

Bool
Dictionary_SetFromString(Dictionary *dict, const char *string)
{
   // Level 2 and no modified mark: the setting is in force, but BuildText does not add it to the
   // file as a new entry. An existing name is refused.
   return DictionaryInternalSetFromString(dict, string, 2, TRUE, FALSE);
}

Bool
Dictionary_RestoreFromString(Dictionary *dict, const char *string)
{
   // Level 0 and marked modified, overwriting what is there: the value is treated as a real change
   // to be saved.
   return DictionaryInternalSetFromString(dict, string, 0, FALSE, TRUE);
}

void
Dictionary_MarkModified(Dictionary *dict, const char *name)
{
   Entry *e = Lookup(dict, name);
   if (e != NULL) {
      // Both fields are needed: BuildText rewrites an entry's line from its value only if it is
      // modified and at level 0.
      e->modified = TRUE;
      e->defaultLevel = 0;
   }
}

// needSaveForSure covers changes that no entry shows, such as a cleared #! line.
Bool
Dictionary_NeedSave(Dictionary *dict)
{
   if (dict->needSaveForSure) {
      return TRUE;
   }
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->modified) {
         return TRUE;
      }
   }
   return FALSE;
}

void
Dictionary_Update(Dictionary *oldDic, Dictionary *newDic)
{
   for (Entry *n = newDic->firstEntry; n != NULL; n = n->next) {
      Entry *o = Lookup(oldDic, n->name);
      // CopyIn wants the address of the value in its own type, so the source is chosen by whether
      // the entry holds text.
      const void *src = TypeHasString(n->type) ? (const void *)&n->value.stringValue
                                               : (const void *)&n->value;
      if (o == NULL) {
         o = NewEntry(oldDic, n->name, n->type, 0);
         CopyIn(&o->value, src, n->type);
         continue;
      }
      // If one side is untyped it takes the other's type. That can convert an entry of newDic, so
      // newDic is not read-only here.
      if (o->type == DICT_ANY && n->type != DICT_ANY) {
         ConvertEntry(o, n->type);
      } else if (n->type == DICT_ANY && o->type != DICT_ANY) {
         ConvertEntry(n, o->type);
         src = TypeHasString(n->type) ? (const void *)&n->value.stringValue
                                      : (const void *)&n->value;
      }
      if (o->type != n->type) {
         Warning("type mismatch updating %s -- not changing\n", n->name);
         continue;
      }
      FreeValue(o);
      CopyIn(&o->value, src, o->type);
      o->defaultLevel = 0;
      o->modified = TRUE;
   }
}

int
Dictionary_Iterate(Dictionary *dict, DictionaryIterateFunc f, void *prv, Bool doDefault)
{
   // index counts the entries passed to f, not those skipped as defaults, so the result is the
   // number of calls. Numbers reach f in the shared buffer, so f must copy text it keeps, and it
   // must not remove the entry it is called for.
   int index = 0;
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->defaultLevel == 1 && !doDefault) {
         continue;
      }
      const char *text = EntryAsString(e);
      f(e->name, text != NULL ? text : "", index, prv);
      index++;
   }
   return index;
}

void
Dictionary_LogNotDefault(Dictionary *dict)
{
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->defaultLevel == 1) {
         continue;
      }
      /* Secrets never reach the log, whether or not the file is encrypted. */
      if (Dictionary_IsSecretName(e->name)) {
         Log("DICT %25s = <not printed>\n", e->name);
         continue;
      }
      switch (e->type) {
      case DICT_ANY:
      case DICT_STRING:
         Log("DICT %25s = %s\n", e->name, e->value.stringValue != NULL ? e->value.stringValue : "");
         break;
      case DICT_BOOL:
         Log("DICT %25s = %s\n", e->name, e->value.boolValue ? "TRUE" : "FALSE");
         break;
      case DICT_LONG:
      case DICT_TRISTATE:
         Log("DICT %25s = %i\n", e->name, e->value.longValue);
         break;
      case DICT_DOUBLE:
         Log("DICT %25s = %g\n", e->name, e->value.doubleValue);
         break;
      default:
         Log("DICT %25s = <unknown parameter type>\n", e->name);
         break;
      }
   }
}

static void
Marshall(Dictionary *dict, char **buffer, size_t *size, Bool modifiedOnly)
{
   std::string out;
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      // The modified form leaves out only untouched defaults; a value loaded at level 0 is
      // included even if it has not changed.
      if (modifiedOnly && !e->modified && e->defaultLevel == 1) {
         continue;
      }
      // Each entry is its name, a NUL and a marker byte: 1 for a NULL string, or 0 followed by the
      // text and its NUL. Name "a" with value "1" takes 5 bytes, with NULL 3.
      out.append(e->name);
      out.push_back('\0');
      if (TypeHasString(e->type) && e->value.stringValue == NULL) {
         out.push_back('\1');
      } else {
         out.push_back('\0');
         out.append(FileText(e));
         out.push_back('\0');
      }
   }
   *size = out.size();
   *buffer = NULL;
   // An empty dictionary gives a NULL buffer with size 0.
   if (!out.empty()) {
      *buffer = (char *)Util_SafeMalloc(out.size());
      memcpy(*buffer, out.data(), out.size());
   }
}

void
Dictionary_Marshall(Dictionary *dict, char **buffer, size_t *size)
{
   Marshall(dict, buffer, size, FALSE);
}

void
Dictionary_MarshallModified(Dictionary *dict, char **buffer, size_t *size)
{
   Marshall(dict, buffer, size, TRUE);
}

/*
 * One line of a file or of decrypted text, lineLen bytes long; FALSE with
 * loading to stop on a syntax error.  A line holding a NUL byte is one: it
 * is kept as a string, so what follows the NUL would be lost on a write.
 * A name set again is an error, unless laterWins: then the later line
 * replaces the entry's name, value and write line, and the earlier line
 * stays as plain text.
 */
static Bool
DictionaryReadLine(Dictionary *dict, char *line, size_t lineLen, char *name, char *value,
                   int defaultLevel, Bool laterWins, Bool *error)
{
   dict->currentLine++;
   // A length mismatch means a NUL byte inside the line. Dropping the name sends it down the
   // syntax error path below.
   if (strlen(line) != lineLen) {
      free(name);
      name = NULL;
   } else if (name == NULL) {
      const char *p = line;
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      // Blank lines and comments are kept without an entry, so a rewrite puts them back in place.
      // line now belongs to the list.
      if (*p == '\0' || *p == '#') {
         AppendWriteLine(dict, line, NULL);
         free(value);
         return TRUE;
      }
   }
   if (name == NULL) {
      Msg_Append("@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                 "error.\n", dict->currentFile, dict->currentLine);
      free(line);
      free(value);
      *error = TRUE;
      // Tells a load cut short from one that only met duplicates: there *error is set too, but
      // reading goes on.
      dict->readStopped = TRUE;
      return FALSE;
   }
   Entry *known = Lookup(dict, name);
   if (known != NULL && laterWins) {
      Warning("File \"%s\" line %d: `%s' is set again; the later value is used.\n",
              dict->currentFile, dict->currentLine, name);
      // FreeValue has to see the old name and type, so it runs before they are replaced. The entry
      // keeps its place in the list and its table key, as both spellings have the same lower-case
      // form.
      FreeValue(known);
      free(known->name);
      known->name = name;
      known->type = DICT_ANY;
      known->value.stringValue = value;
      known->defaultLevel = defaultLevel & 0xF;
      if (known->line != NULL) {
         // The old line loses its link, so one entry never has two lines and a change is written
         // to the later one.
         known->line->entry = NULL;
      }
      AppendWriteLine(dict, line, known);
      return TRUE;
   }
   if (known != NULL) {
      Msg_Append("@&!*@*@(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable `%s' "
                 "is already defined.\n", dict->currentFile, dict->currentLine, name);
      // The first definition stays in force. The repeated line is kept as plain text so that a
      // rewrite does not lose it.
      AppendWriteLine(dict, line, NULL);
      free(name);
      free(value);
      *error = TRUE;
      return TRUE;
   }
   Entry *e = NewEntry(dict, name, DICT_ANY, defaultLevel);
   e->value.stringValue = value;
   AppendWriteLine(dict, line, e);
   free(name);
   return TRUE;
}

/* Reads decrypted or stored text line by line (used by the unlock). */
Bool
DictionaryReadText(Dictionary *dict, const char *text, size_t size, int defaultLevel)
{
   Bool error = FALSE;
   const char *p = text;
   const char *end = text + size;
   dict->currentFile = "<encrypted>";
   dict->currentLine = 0;
   while (p != NULL && p < end) {
      char *line, *name, *value;
      const char *start = p;
      p = DictLL_ParseLine(p, (size_t)(end - p), &line, &name, &value);
      if (p == NULL) {
         break;
      }
      // Counts the bytes consumed, less the newline if there was one: 8 bytes with a newline make
      // a line of 7. DictionaryReadLine compares this with strlen to find NUL bytes.
      size_t lineLen = (size_t)(p - start) - (p[-1] == '\n' ? 1 : 0);
      if (!DictionaryReadLine(dict, line, lineLen, name, value, defaultLevel, FALSE, &error)) {
         break;
      }
   }
   dict->currentFile = NULL;
   dict->currentLine = 0;
   return !error;
}

/* The file of a load ("-" is standard input), or FALSE with the reason posted. */
static Bool
DictionaryOpen(const char *filename, FILE **out, Bool *isStdin)
{
   *isStdin = strcmp(filename, "-") == 0;
   if (*isStdin) {
      *out = stdin;
      return TRUE;
   }
   struct stat st;
   if (stat(filename, &st) != 0) {
      Msg_Append("@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about "
                 "file \"%s\": %s.\n", filename, Err_ErrString());
      return FALSE;
   }
   // Opening a directory for reading can succeed and fail only at the first read, so it is refused
   // here with a clear message.
   if (S_ISDIR(st.st_mode)) {
      Msg_Append("@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n",
                 filename);
      return FALSE;
   }
   int fd = open(filename, O_RDONLY | O_CLOEXEC);
   FILE *f = fd >= 0 ? fdopen(fd, "r") : NULL;
   if (f == NULL) {
      // The message comes before the close, which could overwrite the errno it reports.
      Msg_Append("@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                 filename, Err_ErrString());
      if (fd >= 0) {
         close(fd);
      }
      return FALSE;
   }
   *out = f;
   return TRUE;
}

/* The lines of f into dict, shown as name in the messages. */
static Bool
DictionaryLoadStream(Dictionary *dict, FILE *f, const char *name, int defaultLevel,
                     Bool laterWins)
{
   // currentFile doubles as a mark that a load is running, so loads into one dictionary must not
   // nest. It is reset on the way out, whatever ended the loop.
   ASSERT(dict->currentFile == NULL);
   dict->currentFile = name;
   dict->currentLine = 0;

   Bool error = FALSE;
   for (;;) {
      char *line, *name, *value;
      size_t lineLen;
      int r = DictLLReadLineCounted(f, &line, &lineLen, &name, &value);
      if (r == 0) {
         Msg_Append("@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                    dict->currentFile, dict->currentLine, Err_ErrString());
         error = TRUE;
         break;
      }
      // Result 1 is the end of the file, with no line to release; 0 was a read error.
      if (r == 1) {
         break;
      }
      if (!DictionaryReadLine(dict, line, lineLen, name, value, defaultLevel, laterWins,
                              &error)) {
         break;
      }
   }
   dict->currentFile = NULL;
   dict->currentLine = 0;
   return !error;
}

static Bool
DictionaryLoad(Dictionary *dict, const char *filename, int defaultLevel, Bool clear,
               Bool laterWins)
{
   ASSERT(dict != NULL);
   if (filename == NULL) {
      // No file name means no file to read: the dictionary is emptied if asked, and the call
      // succeeds.
      if (clear) {
         Dictionary_Clear(dict);
      }
      return TRUE;
   }
   FILE *f;
   Bool isStdin;
   // The file is opened before anything is cleared, so a missing or unreadable path leaves the old
   // contents in place.
   if (!DictionaryOpen(filename, &f, &isStdin)) {
      return FALSE;
   }
   if (clear) {
      Dictionary_Clear(dict);
   }
   Bool ok = DictionaryLoadStream(dict, f, isStdin ? "<stdin>" : filename, defaultLevel,
                                  laterWins);
   if (!isStdin) {
      fclose(f);
   }
   return ok;
}

/*
 * The file is read whole first and the lines are taken from that copy, so
 * that what the caller keeps is exactly what the entries came from.
 */
Bool
Dictionary_LoadKeep(Dictionary *dict, const char *filename, int defaultLevel, DynBuf *bytes)
{
   ASSERT(dict != NULL && filename != NULL && bytes != NULL);
   FILE *f;
   Bool isStdin;
   if (!DictionaryOpen(filename, &f, &isStdin)) {
      return FALSE;
   }
   const char *shown = isStdin ? "<stdin>" : filename;
   // bytes may already hold data, so parsing begins where this file's bytes start.
   size_t start = DynBuf_GetSize(bytes);
   char block[8192];
   size_t n;
   Bool ok = TRUE;
   while (ok && (n = fread(block, 1, sizeof block, f)) > 0) {
      ok = DynBuf_Append(bytes, block, n);
   }
   if (ok && ferror(f)) {
      Msg_Append("@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n", shown, 0,
                 Err_ErrString());
      ok = FALSE;
   }
   if (!isStdin) {
      fclose(f);
   }
   if (!ok) {
      return FALSE;
   }
   // The old contents go only after the whole file has been read, so a read error halfway does not
   // touch the dictionary.
   Dictionary_Clear(dict);
   size_t size = DynBuf_GetSize(bytes) - start;
   // An empty file is an empty dictionary. fmemopen may refuse a size of zero, so it is not called
   // for that.
   if (size == 0) {
      return TRUE;
   }
   FILE *copy = fmemopen((char *)DynBuf_Get(bytes) + start, size, "r");
   ASSERT_MEM_ALLOC(copy);
   ok = DictionaryLoadStream(dict, copy, shown, defaultLevel, FALSE);
   fclose(copy);
   return ok;
}

Bool
Dictionary_Load(Dictionary *dict, const char *filename, int defaultLevel)
{
   return DictionaryLoad(dict, filename, defaultLevel, TRUE, FALSE);
}

Bool
Dictionary_LoadLastWins(Dictionary *dict, const char *filename, int defaultLevel)
{
   return DictionaryLoad(dict, filename, defaultLevel, TRUE, TRUE);
}

/*
 * DictionaryLoad with later lines winning, into nothing but the names and
 * values: one line buffer for the whole file, and no entry, write line or
 * copy of a line kept.
 */
Bool
Dictionary_ReadEach(const char *filename, DictionaryIterateFunc f, void *prv)
{
   if (filename == NULL) {
      return TRUE;
   }
   FILE *in;
   Bool isStdin;
   if (!DictionaryOpen(filename, &in, &isStdin)) {
      return FALSE;
   }
   const char *shown = isStdin ? "<stdin>" : filename;
   TextArena arena;
   /* Each entry in the order of first definition: its name and value. */
   struct Setting {
      const char *name;
      const char *value;
   };
   std::vector<Setting> entries;
   /* Entry numbers by lower-cased name (the names in the arena). */
   std::unordered_map<std::string_view, size_t> byName;
   /*
    * getline's lines from the file read in large blocks, split in place: a
    * line is the bytes up to a LF, or the rest at the end; a read error
    * ends the lines after any bytes read before it, then is reported.
    */
   std::vector<char> block(65536);
   size_t begin = 0;
   size_t end = 0;
   Bool atEnd = FALSE;
   Bool readFailed = FALSE;
   int readErrno = 0;
   auto nextLine = [&](char **line, size_t *len) -> int {
      for (;;) {
         // Only the bytes from begin to end are unread. The line handed out points into block and
         // is overwritten or moved by later calls, so whatever must last is copied to the arena.
         char *nl = (char *)memchr(block.data() + begin, '\n', end - begin);
         if (nl != NULL) {
            *line = block.data() + begin;
            *len = (size_t)(nl - *line) + 1;
            begin += *len;
            return 1;
         }
         if (atEnd || readFailed) {
            // A last line without a newline is handed out first; the call after it finds nothing
            // left and returns 0 for the end or -1 for an error.
            if (begin == end) {
               return readFailed ? -1 : 0;
            }
            *line = block.data() + begin;
            *len = end - begin;
            begin = end;
            return 1;
         }
         /* Room for a whole line and its NUL: the partial line moves to the front. */
         memmove(block.data(), block.data() + begin, end - begin);
         end -= begin;
         begin = 0;
         // Doubling keeps long lines cheap: if the first 65535 bytes hold no newline, the block
         // grows to 131072 and reading continues behind them.
         if (block.size() - end < 4096) {
            block.resize(2 * block.size());
         }
         // One byte stays free so that the NUL written after a last line without a newline still
         // lands inside the block.
         size_t want = block.size() - end - 1;
         size_t got = fread(block.data() + end, 1, want, in);
         end += got;
         /* fread stops short only at the end or an error. */
         if (got < want) {
            if (ferror(in)) {
               readFailed = TRUE;
               readErrno = errno;
            } else {
               atEnd = TRUE;
            }
         }
      }
   };
   int lineNo = 0;
   Bool ok = TRUE;
   for (;;) {
      /* StdIO_ReadNextLine's line: CR LF or LF stripped, NUL bytes counted. */
      errno = 0;
      char *line;
      size_t len;
      int got = nextLine(&line, &len);
      if (got <= 0) {
         if (got < 0) {
            // The errno of the failed read was saved at once, since handing out the remaining line
            // may have changed it since.
            errno = readErrno != 0 ? readErrno : EIO;
            Msg_Append("@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                       shown, lineNo, Err_ErrString());
            ok = FALSE;
         }
         break;
      }
      if (len > 0 && line[len - 1] == '\n') {
         len--;
         if (len > 0 && line[len - 1] == '\r') {
            len--;
         }
      }
      line[len] = '\0';
      lineNo++;
      const char *name, *value;
      size_t nameLen, valueLen;
      // A NUL byte inside the line makes strlen stop short of len, and the line is then a syntax
      // error even if it starts like a comment.
      Bool whole = strlen(line) == len;
      if (!whole || !DictLLFindAssignment(line, &name, &nameLen, &value, &valueLen)) {
         const char *p = line;
         while (*p == ' ' || *p == '\t') {
            p++;
         }
         if (whole && (*p == '\0' || *p == '#')) {
            continue;
         }
         Msg_Append("@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                    "error.\n", shown, lineNo);
         ok = FALSE;
         break;
      }
      const char *nameCopy = arena.Put(name, nameLen);
      const char *valueCopy;
      // Without a '|' the value holds no escapes and can be copied as it stands, which saves an
      // allocation for ordinary values.
      if (memchr(value, '|', valueLen) == NULL) {
         valueCopy = arena.Put(value, valueLen);
      } else {
         size_t size;
         char *plain = DictLL_UnescapeValue(value, valueLen, &size);
         valueCopy = arena.Put(plain, size);
         free(plain);
      }
      // A second copy of the name, lowered in place, serves as the table key. It has to outlive
      // the block's contents, as the key is only a view.
      char *low = arena.Put(name, nameLen);
      for (size_t i = 0; i < nameLen; i++) {
         low[i] = (char)tolower((unsigned char)low[i]);
      }
      auto found = byName.emplace(std::string_view(low, nameLen), entries.size());
      if (!found.second) {
         Warning("File \"%s\" line %d: `%s' is set again; the later value is used.\n", shown,
                 lineNo, nameCopy);
         Setting &e = entries[found.first->second];
         // The later name and value replace the earlier ones, but the position stays: a, b, then A
         // gives A first and b second.
         e.name = nameCopy;
         e.value = valueCopy;
         continue;
      }
      entries.push_back({nameCopy, valueCopy});
   }
   if (!isStdin) {
      fclose(in);
   }
   // f is called only after the whole file has been read without error, so a caller never sees
   // half of it.
   if (!ok) {
      return FALSE;
   }
   int index = 0;
   for (const Setting &e : entries) {
      f(e.name, e.value, index++, prv);
   }
   return TRUE;
}

Bool
Dictionary_Append(Dictionary *dict, const char *filename, int defaultLevel)
{
   return DictionaryLoad(dict, filename, defaultLevel, FALSE, FALSE);
}

Bool
Dictionary_LoadFromString(Dictionary *dict, const char *text, int defaultLevel, Bool append)
{
   ASSERT(dict != NULL && text != NULL);
   if (!append) {
      Dictionary_Clear(dict);
   }
   Bool error = FALSE;
   const char *p = text;
   dict->currentFile = "<string>";
   dict->currentLine = 0;
   while (*p != '\0') {
      size_t len = strcspn(p, "\n");
      const char *next = p[len] == '\n' ? p + len + 1 : p + len;
      /* A carriage return before the newline is not part of the line. */
      size_t lineLen = len > 0 && p[len - 1] == '\r' ? len - 1 : len;
      char *line, *name, *value;
      if (lineLen == 0) {
         line = Util_SafeStrdup("");
         name = value = NULL;
      } else {
         DictLL_ParseLine(p, lineLen, &line, &name, &value);
      }
      p = next;
      if (name == NULL) {
         /* Every line of such a text must be an assignment. */
         dict->currentLine++;
         free(line);
         // The error is remembered but reading goes on, so the later assignments are still stored
         // although the result is FALSE.
         error = TRUE;
         continue;
      }
      if (!DictionaryReadLine(dict, line, lineLen, name, value, defaultLevel, FALSE, &error)) {
         break;
      }
   }
   dict->currentFile = NULL;
   dict->currentLine = 0;
   return !error;
}

Bool
Dictionary_LoadAndUnlock(Dictionary *dict, const char *filename,
                         struct KeyLocatorState *keyLocatorState,
                         struct KeySafeUserRing *userRing, int defaultLevel)
{
   // The unlock is tried even if the load failed, because a load that only met a duplicate still
   // leaves usable contents. Both must succeed for TRUE.
   Bool loaded = Dictionary_Load(dict, filename, defaultLevel);
   Bool unlocked = Dictionary_Unlock(dict, keyLocatorState, userRing, defaultLevel);
   return loaded && unlocked;
}

void
DictionaryAppendLine(std::string *out, const char *name, const char *value)
{
   DynBuf b;
   DynBuf_Init(&b);
   Bool ok = DictLL_WriteLine(&b, name, value);
   ASSERT_MEM_ALLOC(ok);
   out->append((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b));
   DynBuf_Destroy(&b);
}

void
DictionaryZeroString(std::string *s)
{
   // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
   // not read again.
   volatile char *p = s->empty() ? NULL : &(*s)[0];
   for (size_t i = 0; i < s->size(); i++) {
      p[i] = 0;
   }
   s->clear();
}

/* Builds the file's text; FALSE when encryption fails. */
static Bool
BuildText(Dictionary *dict, std::string *plain, std::string *body)
{
   WriteLine *l = dict->firstWriteLine;
   // The comments at the top stay readable even in an encrypted file. The loop stops at the first
   // other line, and the code below continues from there.
   for (; l != NULL && l->string[0] == '#'; l = l->next) {
      DictionaryAppendLine(plain, NULL, l->string);
   }
   if (l == NULL || dict->keySafe != NULL) {
      // Version entries come right after the comments, ahead of other entries. An encrypted file
      // always gets them here; a plain one only if it has no lines beyond its comments.
      for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (e->versionSpec) {
            DictionaryAppendLine(plain, e->name, FileText(e).c_str());
         }
      }
   }
   if (dict->keySafe != NULL) {
      for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (e->plainText && !e->versionSpec) {
            DictionaryAppendLine(plain, e->name, FileText(e).c_str());
         }
      }
   }
   // From here on the text goes to body if it is to be encrypted, or straight on to plain.
   std::string &out = dict->keySafe != NULL ? *body : *plain;
   Bool lastEmpty = TRUE;
   Bool anyLine = FALSE;
   for (; l != NULL; l = l->next) {
      Entry *e = l->entry;
      if (dict->keySafe != NULL && e != NULL && (e->plainText || e->versionSpec)) {
         continue;   /* already in the plain part */
      }
      // Only a changed explicit entry is written afresh. Otherwise the original line is repeated,
      // which keeps the file's spacing and spelling.
      if (e != NULL && e->modified && e->defaultLevel == 0) {
         DictionaryAppendLine(&out, e->name, FileText(e).c_str());
      } else {
         DictionaryAppendLine(&out, NULL, l->string);
      }
      lastEmpty = l->string[0] == '\0' && !(e != NULL && e->modified && e->defaultLevel == 0);
      anyLine = TRUE;
   }
   if (!anyLine) {
      // With no lines copied, the end of plain decides: empty, or ending in two newlines, means no
      // separator is needed.
      lastEmpty = plain->empty() || (plain->size() >= 2 && plain->compare(plain->size() - 2, 2, "\n\n") == 0);
      if (dict->keySafe != NULL) {
         lastEmpty = TRUE;
      }
   }
   Bool first = TRUE;
   for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
      // What follows are new entries at level 0 that have no line yet. Defaults and level 2
      // settings are left out.
      if (e->line != NULL || e->defaultLevel != 0 || e->versionSpec || e->plainText) {
         continue;
      }
      // One blank line sets the first new entry apart from the text above it, unless that already
      // ends blank.
      if (first && !lastEmpty) {
         out.push_back('\n');
      }
      first = FALSE;
      DictionaryAppendLine(&out, e->name, FileText(e).c_str());
   }
   if (dict->keySafe != NULL) {
      // The body to encrypt is never empty: a lone newline stands in for it.
      if (body->empty()) {
         body->push_back('\n');
      }
      std::string enc;
      Bool ok = DictionaryEncryptData(dict, body->data(), body->size(), &enc);
      // After the swap body holds the encrypted lines. The plain text is wiped before ok is looked
      // at, so it goes on failure too.
      body->swap(enc);
      DictionaryZeroString(&enc);   /* enc now holds the plain text */
      if (!ok) {
         body->clear();
         return FALSE;
      }
   } else if (plain->empty()) {
      plain->push_back('\n');
   }
   return TRUE;
}

static Bool
WriteAllFd(int fd, const std::string &data)
{
   size_t done = 0;
   while (done < data.size()) {
      // write may take only part of the data, so done moves on and the rest is offered again.
      ssize_t n = writeFn(fd, data.data() + done, data.size() - done);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      if (n == 0) {
         // A write of zero bytes sets no errno, so one is supplied for the message and the loop
         // cannot spin.
         errno = EIO;
         return FALSE;
      }
      done += (size_t)n;
   }
   return TRUE;
}

/*
 * The new contents replace the file only once written and flushed
 * (File_SafeWriteOpen): a failure at any point leaves the old file whole.
 * A symbolic link is written through when followLink, else replaced.
 */
static Bool
DictWrite(Dictionary *dict, const char *filename, Bool followLink, Bool (*ready)(void *),
          void *readyData)
{
   ASSERT(dict != NULL && filename != NULL);
   std::string plain, body;
   FileSafeWrite w;
   int fd = followLink ? File_SafeWriteOpen(filename, 0666, &w)
                       : File_SafeWriteOpenNoFollow(filename, 0666, &w);
   if (fd < 0) {
      Msg_Append("@&!*@*@(msg.dictionary.open)Cannot open configuration file \"%s\": %s.\n",
                 filename, Err_ErrString());
      return FALSE;
   }
   if (!BuildText(dict, &plain, &body)) {
      // Once the temporary is open, a failure before the commit has to abort it, so that the old
      // file stays and the temporary does not.
      File_SafeWriteAbort(&w);
      return FALSE;
   }
   if (!WriteAllFd(fd, plain) || (!body.empty() && !WriteAllFd(fd, body))) {
      Msg_Append("@&!*@*@(msg.dictionary.write)Error writing to configuration file \"%s\": "
                 "%s.\n", filename, Err_ErrString());
      File_SafeWriteAbort(&w);
      return FALSE;
   }
   // The ready callback, if there is one, gets the last word on replacing the file. A refusal is
   // not reported here, unlike the other failures.
   switch (File_SafeWriteCommitIf(&w, ready, readyData)) {
   case FILE_SAFEWRITE_OK:
      return TRUE;
   case FILE_SAFEWRITE_REFUSED:
      return FALSE;   /* the caller's to say */
   case FILE_SAFEWRITE_SYNC_FAILED:
      Msg_Append("@&!*@*@(msg.dictionary.close)Error closing configuration file \"%s\": "
                 "%s.\n", filename, Err_ErrString());
      return FALSE;
   case FILE_SAFEWRITE_RENAME_FAILED:
      break;
   }
   Msg_Append("@&!*@*@(msg.dictionary.write)Error writing to configuration file \"%s\": "
              "%s.\n", filename, Err_ErrString());
   return FALSE;
}

Bool
Dictionary_Write(Dictionary *dict, const char *filename)
{
   return DictWrite(dict, filename, TRUE, NULL, NULL);
}

Bool
Dictionary_WriteNoFollow(Dictionary *dict, const char *filename)
{
   return DictWrite(dict, filename, FALSE, NULL, NULL);
}

Bool
Dictionary_WriteIf(Dictionary *dict, const char *filename, Bool (*ready)(void *data),
                   void *data)
{
   return DictWrite(dict, filename, TRUE, ready, data);
}

Bool
Dictionary_MakeExecutable(const char *filename)
{
   struct stat st;
   if (stat(filename, &st) != 0) {
      Log("Cannot stat configuration file %s: %s\n", filename, Err_ErrString());
      return FALSE;
   }
   mode_t mode = st.st_mode & 07777;
   // Gives execute permission to whoever may read: shifting the read bits by two turns 0644 into
   // 0755 and 0600 into 0700.
   mode |= (mode & 0444) >> 2;
   if (chmod(filename, mode) != 0) {
      Log("Cannot change mode of file %s: %s\n", filename, Err_ErrString());
      return FALSE;
   }
   return TRUE;
}

void
Dictionary_SetFileHeader(const char **comments, Dictionary *dict)
{
   WriteLine *l = dict->firstWriteLine;
   size_t n = 0;
   Bool same = TRUE;
   for (; comments[n] != NULL; n++) {
      // same turns FALSE at the first difference or when the lines run out, but the loop continues
      // because n must reach the full count.
      if (same && (l == NULL || strcmp(l->string, comments[n]) != 0)) {
         same = FALSE;
      }
      if (l != NULL) {
         l = l->next;
      }
   }
   if (same) {
      return;
   }
   // Each line is put in front of the list, so going backwards leaves comments[0] on top. Existing
   // lines stay below.
   for (size_t i = n; i-- > 0;) {
      WriteLine *nl = (WriteLine *)calloc(1, sizeof *nl);
      ASSERT_MEM_ALLOC(nl);
      nl->string = Util_SafeStrdup(comments[i]);
      nl->next = dict->firstWriteLine;
      dict->firstWriteLine = nl;
      if (dict->lastWriteLine == NULL) {
         dict->lastWriteLine = nl;
      }
   }
}

Bool
Dictionary_PatchPathName(Dictionary *dict, const char *filename)
{
   WriteLine *l = dict->firstWriteLine;
   if (l == NULL || strncmp(l->string, "#!", 2) != 0) {
      return FALSE;
   }
   const char *p = l->string + 2;
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p != '/') {
      return FALSE;
   }
   const char *pathEnd = p + strcspn(p, " \t");
   std::string path(p, (size_t)(pathEnd - p));
   // The flags include the blank before them and need room for their NUL, so at most 99 characters
   // fit in the 100-byte field.
   if (strlen(pathEnd) >= sizeof dict->oldExecFlags) {
      dict->oldExecFlags[0] = '\0';
      Msg_Post(MSG_INFO, "@&!*@*@(msg.dictionary.usermustpatch)File \"%s\" contains an invalid "
               "path to the %s executable. You must manually edit the file and correct the "
               "path.\n", filename, DICT_PRODUCT_NAME);
      return TRUE;
   }
   // Saved even if the path turns out to be good. From "#!/bin/app -x" the path is "/bin/app" and
   // the flags are " -x".
   strcpy(dict->oldExecFlags, pathEnd);
   struct stat st;
   if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
      return FALSE;
   }
   int answer = Msg_Question(Msg_YesNoButtons, 1, "@&!*@*@(msg.dictionary.patchexecline)File "
                             "\"%s\" contains an invalid path to the %s executable. Do you "
                             "want to correct the path?\n", filename, DICT_PRODUCT_NAME);
   if (answer != 0) {
      return FALSE;
   }
   // With the line emptied, Dictionary_SetExecPath no longer finds a #! line and can add a new
   // one. No entry changes, so the save has to be forced.
   l->string[0] = '\0';
   dict->needSaveForSure = TRUE;
   return TRUE;
}

Bool
Dictionary_SetExecPath(Dictionary *dict, const char *execPath)
{
   if (dict->firstWriteLine != NULL && strncmp(dict->firstWriteLine->string, "#!", 2) == 0) {
      return FALSE;
   }
   WriteLine *nl = (WriteLine *)calloc(1, sizeof *nl);
   ASSERT_MEM_ALLOC(nl);
   // The saved flags follow the new path directly, as they bring their own blank: "/opt/app" and "
   // -x" give "#!/opt/app -x".
   std::string text = std::string("#!") + execPath + dict->oldExecFlags;
   nl->string = Util_SafeStrdup(text.c_str());
   nl->next = dict->firstWriteLine;
   dict->firstWriteLine = nl;
   if (dict->lastWriteLine == NULL) {
      dict->lastWriteLine = nl;
   }
   return TRUE;
}

char *
Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *prefix,
                          const char *name)
{
   char *key = NULL;
   if (asprintf(&key, "%s.%s", prefix, name) < 0) {
      Warning("Dictionary_DeriveFileName couldn't alloc dict name\n");
      return NULL;
   }
   const char *def = NULL;
   // An unknown key is created as a default with a NULL value, so missing and empty settings both
   // end in NULL below. The value belongs to the entry and is not freed here.
   char *value = *(char **)Dictionary_Get(dict, &def, DICT_STRING, key);
   free(key);
   if (value == NULL || *value == '\0') {
      return NULL;
   }
   char *result = Util_DeriveFileName(path, value, NULL);
   if (result == NULL) {
      Warning("Dictionary_DeriveFileName couldn't get filename\n");
   }
   return result;
}

Bool
Dictionary_IsEncrypted(Dictionary *dict)
{
   // An open dictionary has its safe in memory and no longer has the two entries; a locked one has
   // both entries and no safe.
   return dict->keySafe != NULL ||
          (Dictionary_IsDefined(dict, "encryption.data") &&
           Dictionary_IsDefined(dict, "encryption.keySafe"));
}

struct KeySafe *
Dictionary_GetKeySafe(Dictionary *dict)
{
   return dict->keySafe;
}

/* Printf-named accessors. */
#define DICT_NAME(buf, fmt)                   \
   char buf[1024];                            \
   do {                                       \
      va_list ap;                             \
      va_start(ap, fmt);                      \
      vsnprintf(buf, sizeof buf, fmt, ap);    \
      va_end(ap);                             \
   } while (0)

char *
Dict_GetAny(Dictionary *dict, const char *def, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   // Returns the entry's own text, not a copy, and works only while the entry is untyped. Names
   // are formatted into 1024 bytes, and longer ones are cut.
   return Dictionary_Get(dict, &def, DICT_ANY, name)->stringValue;
}

void
Dict_SetAny(Dictionary *dict, const char *value, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   Dictionary_Set(dict, &value, DICT_ANY, name);
}

char *
Dict_GetString(Dictionary *dict, const char *def, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   // Returns a copy the caller must free, so it stays good when the entry changes.
   return Util_SafeStrdup(Dictionary_Get(dict, &def, DICT_STRING, name)->stringValue);
}

void
Dict_SetString(Dictionary *dict, const char *value, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   Dictionary_Set(dict, &value, DICT_STRING, name);
}

Bool
Dict_GetBool(Dictionary *dict, Bool def, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   // The default is passed by address, and its C type has to match the DICT type, because CopyIn
   // reads that memory as the type named.
   return Dictionary_Get(dict, &def, DICT_BOOL, name)->boolValue;
}

void
Dict_SetBool(Dictionary *dict, Bool value, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   Dictionary_Set(dict, &value, DICT_BOOL, name);
}

int32_t
Dict_GetLong(Dictionary *dict, int32_t def, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   return Dictionary_Get(dict, &def, DICT_LONG, name)->longValue;
}

void
Dict_SetLong(Dictionary *dict, int32_t value, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   Dictionary_Set(dict, &value, DICT_LONG, name);
}

double
Dict_GetDouble(Dictionary *dict, double def, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   return Dictionary_Get(dict, &def, DICT_DOUBLE, name)->doubleValue;
}

void
Dict_SetDouble(Dictionary *dict, double value, const char *fmt, ...)
{
   DICT_NAME(name, fmt);
   Dictionary_Set(dict, &value, DICT_DOUBLE, name);
}
