/*
 * Dictionary internals shared by the module's files and its tests.
 */
#ifndef QARSEN_DICT_DICTINT_H
#define QARSEN_DICT_DICTINT_H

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
};

/* Seam for tests: the write(2) the file writer uses. */
typedef ssize_t (*DictionaryWriteFn)(int fd, const void *buf, size_t count);
void DictionarySetWriteFn(DictionaryWriteFn fn);

/* Encryption halves, implemented where the crypto layer is available. */
Bool DictionaryEncryptData(Dictionary *dict, const char *data, size_t size, std::string *out);

#endif
