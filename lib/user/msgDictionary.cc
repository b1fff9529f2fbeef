/*
 * Extra message files added to a locale's messages.  The file is parsed on
 * its own first, so a broken file leaves the current messages as they were
 * instead of adding the lines before the fault.
 */
#include "user/msg.h"

#include "dict/dictionary.h"
#include "user/log.h"

Bool
Msg_LoadMessageDictionary(const char *locale, const char *fileName)
{
   if (fileName == NULL) {
      return FALSE;
   }
   Dictionary *probe = Dictionary_Create();
   if (probe == NULL) {
      return FALSE;
   }
   Bool ok = Dictionary_Load(probe, fileName, 0);
   Dictionary_Free(probe);
   if (!ok) {
      Msg_Reset(TRUE);
      Warning("Cannot load message dictionary \"%s\".\n", fileName);
      return FALSE;
   }
   return Msg_LoadMessageFile(locale, fileName);
}
