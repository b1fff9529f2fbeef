/*
 * Builders and checkers of Kilnor message headers.
 */
#include "kilnorMsg/kilnorMsg.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"

// Fills the 15 bytes that requests and replies share. Both builders pass a zeroed buffer of at
// least their full header size; nothing is checked here.
static void
WritePrefix(uint8_t *msg, uint32_t headerLength, uint32_t bodyLength, uint8_t flags)
{
   KilnorMsg_Put32(msg, KILNOR_MSG_OFF_MAGIC, KILNOR_MSG_MAGIC);
   KilnorMsg_Put16(msg, KILNOR_MSG_OFF_VERSION, KILNOR_MSG_VERSION);
   KilnorMsg_Put32(msg, KILNOR_MSG_OFF_HEADER_LENGTH, headerLength);
   KilnorMsg_Put32(msg, KILNOR_MSG_OFF_BODY_LENGTH, bodyLength);
   msg[KILNOR_MSG_OFF_FLAGS] = flags;
}

uint8_t *
KilnorMsg_NewRequest(uint32_t totalSize, uint32_t opcode, uint32_t op, uint32_t argument)
{
   // Without this the subtraction below would wrap: a totalSize of 34 would record a body length
   // of 0xffffffff.
   ASSERT(totalSize >= KILNOR_MSG_REQUEST_HEADER_SIZE);
   uint8_t *msg = (uint8_t *)Util_SafeCalloc(1, totalSize);
   WritePrefix(msg, KILNOR_MSG_REQUEST_HEADER_SIZE, totalSize - KILNOR_MSG_REQUEST_HEADER_SIZE,
               KILNOR_MSG_FLAG_REQUEST);
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_OPCODE, opcode);
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_OPTIONS, 0);
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_MARK, 0xffffffffu);
   // The operation id travels as the cookie, which KilnorMsg_NewReply copies back so that the
   // sender can match the reply to its operation.
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_COOKIE, op);
   KilnorMsg_Put32(msg, KILNOR_MSG_REQ_OFF_ARGUMENT, argument);
   return msg;
}

uint8_t *
KilnorMsg_NewReply(const uint8_t *request, KilnorError errorCode, uint32_t value,
                   int32_t totalSize, uint32_t bodyLength, const void *body, uint32_t *outSize)
{
   // A length without bytes counts as no body: nothing is copied and the recorded length is 0,
   // though bodyLength still adds to the size when totalSize is not given.
   Bool withBody = bodyLength > 0 && body != NULL;
   // Computed in 64 bits because the sum can pass 32: a bodyLength of 0xfffffff0 plus 43 would
   // wrap to 27, and the header alone would overrun such a buffer.
   uint64_t size = totalSize > 0 ? (uint64_t)totalSize
                                 : (uint64_t)bodyLength + KILNOR_MSG_REPLY_HEADER_SIZE;
   /* A body that does not fit the given size would be written past the buffer. */
   ASSERT(size >= KILNOR_MSG_REPLY_HEADER_SIZE + (withBody ? (uint64_t)bodyLength : 0));
   // outSize is 32 bits wide, so a larger size would be reported truncated.
   ASSERT(size <= UINT32_MAX);
   uint8_t *msg = (uint8_t *)Util_SafeCalloc(1, (size_t)size);
   WritePrefix(msg, KILNOR_MSG_REPLY_HEADER_SIZE, withBody ? bodyLength : 0, 0);
   uint32_t cookie = 0;
   uint32_t argument = 0;
   // The request is read without a check, so it must hold a full 35-byte request header; its
   // argument ends at that last byte.
   if (request != NULL) {
      cookie = KilnorMsg_Get32(request, KILNOR_MSG_REQ_OFF_COOKIE);
      argument = KilnorMsg_Get32(request, KILNOR_MSG_REQ_OFF_ARGUMENT);
   }
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_COOKIE, cookie);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_ARGUMENT, argument);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_REPLY_FLAGS, 0);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_MARK, 0xffffffffu);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_ERROR, (uint32_t)errorCode);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_VALUE, value);
   KilnorMsg_Put32(msg, KILNOR_MSG_REP_OFF_RESERVED, 0);
   if (withBody) {
      memcpy(msg + KILNOR_MSG_REPLY_HEADER_SIZE, body, bodyLength);
   }
   if (outSize != NULL) {
      *outSize = (uint32_t)size;
   }
   return msg;
}

/* Magic and version valid, and the buffer holds more than minSize bytes. */
static Bool
PrefixValid(const void *buffer, uint32_t size, uint32_t minSize)
{
   // The pointer and size tests come first, so the field reads never touch a null or too short
   // buffer. The comparison is strict, which is why callers pass the needed size minus one.
   return buffer != NULL && size > minSize &&
          KilnorMsg_Get32(buffer, KILNOR_MSG_OFF_MAGIC) == KILNOR_MSG_MAGIC &&
          KilnorMsg_Get16(buffer, KILNOR_MSG_OFF_VERSION) == KILNOR_MSG_VERSION;
}

KilnorError
KilnorMsg_CheckHeader(const void *buffer, uint32_t size)
{
   // Accepts requests and replies alike: the header length field must be at least 15, and is not
   // compared with size. Flags and body length are not looked at.
   if (PrefixValid(buffer, size, KILNOR_MSG_PREFIX_SIZE - 1) &&
       KilnorMsg_Get32(buffer, KILNOR_MSG_OFF_HEADER_LENGTH) > KILNOR_MSG_PREFIX_SIZE - 1) {
      return KILNOR_OK;
   }
   return KILNOR_INVALID_MESSAGE_HEADER;
}

/* A full header of headerSize bytes whose request flag is as asked. */
static KilnorError
CheckFull(const void *buffer, uint32_t size, uint32_t headerSize, Bool request)
{
   // The header length must match exactly, 35 or 43. The != 0 turns the masked flag into 0 or 1 so
   // that it can be compared with request; other flag bits are ignored, and the body length is not
   // compared with size.
   if (PrefixValid(buffer, size, headerSize - 1) &&
       KilnorMsg_Get32(buffer, KILNOR_MSG_OFF_HEADER_LENGTH) == headerSize &&
       ((((const uint8_t *)buffer)[KILNOR_MSG_OFF_FLAGS] & KILNOR_MSG_FLAG_REQUEST) != 0) ==
          request) {
      return KILNOR_OK;
   }
   return KILNOR_INVALID_MESSAGE_HEADER;
}

KilnorError
KilnorMsg_CheckRequest(const void *buffer, uint32_t size)
{
   return CheckFull(buffer, size, KILNOR_MSG_REQUEST_HEADER_SIZE, TRUE);
}

KilnorError
KilnorMsg_CheckReply(const void *buffer, uint32_t size)
{
   return CheckFull(buffer, size, KILNOR_MSG_REPLY_HEADER_SIZE, FALSE);
}
