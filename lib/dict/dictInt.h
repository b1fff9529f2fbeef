/*
 * Dictionary internals shared by the module's files and its tests.
 */
#ifndef QARSEN_DICT_DICTINT_H
#define QARSEN_DICT_DICTINT_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <unordered_map>

#include "dict/dictionary.h"

struct Dictionary {
   Entry *firstEntry;
   Entry *lastEntry;
   WriteLine *firstWriteLine;
   WriteLine *lastWriteLine;
   const char *currentFile;       /* set while a load runs */
   int currentLine;
   Bool needSaveForSure;
   char oldExecFlags[100];
   std::unordered_map<std::string, Entry *> *hashtable;   /* lower-cased name -> entry */
   struct KeySafe *keySafe;
   struct CryptoKey *key;
   Bool readStopped;              /* a load stopped at a bad line: the lines after it were not read */
};

/* Seam for tests: the write(2) the file writer uses. */
typedef ssize_t (*DictionaryWriteFn)(int fd, const void *buf, size_t count);
void DictionarySetWriteFn(DictionaryWriteFn fn);

/* Encryption halves (dictCrypt.cc). */
Bool DictionaryEncryptData(Dictionary *dict, const char *data, size_t size, std::string *out);
/* Destroys the key safe and frees the data key. */
void DictionaryReleaseKeys(Dictionary *dict);
/*
 * Appends one line as DictLL_WriteLine builds it.  A line that cannot be
 * built (the buffer cannot grow) panics: leaving it out would lose it.
 */
void DictionaryAppendLine(std::string *out, const char *name, const char *value);
/* Zeroes the bytes (they may be plain text of secrets), then empties. */
void DictionaryZeroString(std::string *s);
/*
 * DictLL_ReadLine that also gives the number of bytes read for the line: a
 * NUL byte inside it makes that larger than the length of the line's text.
 */
int DictLLReadLineCounted(FILE *stream, char **line, size_t *lineLen, char **name,
                          char **value);
/*
 * Where the name and the value (still escaped) of an assignment line lie in
 * it, as DictLL_ParseLine reads them; FALSE when the line is no assignment.
 */
Bool DictLLFindAssignment(const char *line, const char **name, size_t *nameLen, const char **value,
                          size_t *valueLen);
/* Reads stored or decrypted text line by line into dict at defaultLevel. */
Bool DictionaryReadText(Dictionary *dict, const char *text, size_t size, int defaultLevel);

#endif
