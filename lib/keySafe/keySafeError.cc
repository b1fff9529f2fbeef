/*
 * Key-safe error codes and texts, in both builds.
 */
#include <string.h>

#include "keySafe/keySafe.h"
#include "misc/panic.h"

#ifdef QARSEN_WEB
const struct KeySafeErrorRecord KeySafeErrorRecords[KEYSAFE_ERROR_COUNT] = {
   {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8},
};

static const char *const errorTexts[KEYSAFE_ERROR_COUNT] = {
   "The operation completed successfully.",
   "Memory exhausted.",
   "Cryptography failed.",
   "Required key was not supplied.",
   "Import data format not recognized.",
   "Unknown error.",
   "Operation not valid on locked key safe.",
   "Key safe contains no access keys.",
   "I/O error.",
};

int KeySafeError_ToInteger(KeySafeError error)
{
   ASSERT(error != NULL);
   return error->index;
}

KeySafeError KeySafeError_FromInteger(int value)
{
   if (value < 0 || value >= KEYSAFE_ERROR_COUNT) {
      return KEYSAFE_ERROR_UNKNOWN_ERROR;
   }
   return &KeySafeErrorRecords[value];
}

const char *KeySafeError_ToString(KeySafeError error)
{
   int i = KeySafeError_ToInteger(error);
   return i >= 0 && i < KEYSAFE_ERROR_COUNT ? errorTexts[i] : "Unknown cryptographic error.";
}
#else
static const char *const errorMsgs[KEYSAFE_ERROR_COUNT] = {
   "@&!*@*@(msg.keysafe.success)The operation completed successfully",
   "@&!*@*@(msg.keysafe.mem)Memory exhausted",
   "@&!*@*@(msg.keysafe.failed)Cryptography failed",
   "@&!*@*@(msg.keysafe.needKey)Required key was not supplied",
   "@&!*@*@(msg.keysafe.badFormat)Import data format not recognized",
   "@&!*@*@(msg.keysafe.unknown)Unknown error",
   "@&!*@*@(msg.keysafe.locked)Operation not valid on locked key safe",
   "@&!*@*@(msg.keysafe.empty)Key safe contains no locators",
   "@&!*@*@(msg.keysafe.io)I/O error",
   "@&!*@*@(msg.keysafe.locator)Key locator error",
   "@&!*@*@(msg.keysafe.param)Bad parameter",
};

int KeySafeError_ToInteger(KeySafeError error)
{
   return error;
}

KeySafeError KeySafeError_FromInteger(int value)
{
   return value < 0 || value >= KEYSAFE_ERROR_COUNT ? KEYSAFE_ERROR_UNKNOWN_ERROR : value;
}

const char *KeySafeError_ToMsgString(KeySafeError error)
{
   if (error < 0 || error >= KEYSAFE_ERROR_COUNT) {
      return "@&!*@*@(msg.keysafe.inval)Unknown KeySafe error";
   }
   return errorMsgs[error];
}

const char *KeySafeError_ToString(KeySafeError error)
{
   const char *msg = KeySafeError_ToMsgString(error);
   const char *close = strchr(msg, ')');
   return close != NULL ? close + 1 : msg;
}
#endif
