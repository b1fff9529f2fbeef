/*
 * One input through the translation check of message formats: the first
 * byte picks an English format with known arguments, the rest is the
 * "translation" from a message file.  Whatever the check accepts is then
 * formatted with the English arguments, so a format it wrongly lets through
 * shows up as a sanitizer fault.  Shared by the fuzz target and its test.
 */
#ifndef QARSEN_USER_TESTS_MSGFUZZBODY_H
#define QARSEN_USER_TESTS_MSGFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "string/str.h"
#include "user/msgInt.h"

typedef char *(*MsgFuzzFormatter)(const char *fmt);

struct MsgFuzzTemplate {
   const char *english;
   MsgFuzzFormatter format;
};

static inline char *MsgFuzzS(const char *f) { return Str_Asprintf(NULL, f, "text"); }
static inline char *MsgFuzzD(const char *f) { return Str_Asprintf(NULL, f, -42); }
static inline char *MsgFuzzSD(const char *f) { return Str_Asprintf(NULL, f, "disk", 7); }
static inline char *MsgFuzzLU(const char *f) { return Str_Asprintf(NULL, f, 123456789UL); }
static inline char *MsgFuzzStar(const char *f) { return Str_Asprintf(NULL, f, 3, "abcdef"); }
static inline char *MsgFuzzF(const char *f) { return Str_Asprintf(NULL, f, 2.5); }
static inline char *MsgFuzzP(const char *f) { return Str_Asprintf(NULL, f, (void *)f, 'c'); }
static inline char *MsgFuzzNone(const char *f) { return Str_Asprintf(NULL, f, 0); }

static const MsgFuzzTemplate msgFuzzTemplates[] = {
   {"Cannot open %s", MsgFuzzS},
   {"%d items", MsgFuzzD},
   {"%s has %d parts", MsgFuzzSD},
   {"%lu bytes", MsgFuzzLU},
   {"%.*s!", MsgFuzzStar},
   {"%.2f%%", MsgFuzzF},
   {"%p %c", MsgFuzzP},
   {"No arguments.", MsgFuzzNone},
};

static inline void MsgFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   const MsgFuzzTemplate &t =
      msgFuzzTemplates[data[0] % (sizeof msgFuzzTemplates / sizeof msgFuzzTemplates[0])];
   std::string translated((const char *)data + 1, size - 1);
   translated = translated.c_str();   /* a dictionary value ends at its first NUL */
   (void)MsgFormatsCompatible(translated.c_str(), translated.c_str());
   if (MsgFormatsCompatible(t.english, translated.c_str())) {
      free(t.format(translated.c_str()));
   }
}

#endif
