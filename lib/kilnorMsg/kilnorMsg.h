/*
 * Kilnor messages: the binary requests and replies exchanged with a VM
 * process on its control socket and with the remote proxy.  A message is a
 * fixed little-endian header followed by an optional body:
 *
 *    prefix  (15 bytes)  magic, version, header length, body length, flags
 *    request (35 bytes)  prefix, opcode, options, 0xffffffff, cookie, argument
 *    reply   (43 bytes)  prefix, cookie, argument, 0, 0xffffffff, error, value, 0
 *
 * Fields are read and written byte by byte at the offsets below, so a buffer
 * needs no alignment.  The cookie is the 32-bit id of the asynchronous
 * operation that sent the request; a reply carries it back unchanged.
 * Buffers handed out are malloc'ed; the caller frees them.
 */
#ifndef QARSEN_KILNORMSG_KILNORMSG_H
#define QARSEN_KILNORMSG_KILNORMSG_H

#include <stdint.h>

#include "kilnorMsg/kilnorError.h"

#define KILNOR_MSG_MAGIC 0xd00d0001u
#define KILNOR_MSG_VERSION 2
#define KILNOR_MSG_FLAG_REQUEST 0x1

/* Prefix, common to requests and replies. */
#define KILNOR_MSG_OFF_MAGIC 0          /* u32 */
#define KILNOR_MSG_OFF_VERSION 4        /* u16 */
#define KILNOR_MSG_OFF_HEADER_LENGTH 6  /* u32 */
#define KILNOR_MSG_OFF_BODY_LENGTH 10   /* u32 */
#define KILNOR_MSG_OFF_FLAGS 14         /* u8 */
#define KILNOR_MSG_PREFIX_SIZE 15

/* Request header. */
#define KILNOR_MSG_REQ_OFF_OPCODE 15
#define KILNOR_MSG_REQ_OFF_OPTIONS 19
#define KILNOR_MSG_REQ_OFF_MARK 23      /* 0xffffffff */
#define KILNOR_MSG_REQ_OFF_COOKIE 27
#define KILNOR_MSG_REQ_OFF_ARGUMENT 31
#define KILNOR_MSG_REQUEST_HEADER_SIZE 35

/* Reply header. */
#define KILNOR_MSG_REP_OFF_COOKIE 15
#define KILNOR_MSG_REP_OFF_ARGUMENT 19
#define KILNOR_MSG_REP_OFF_REPLY_FLAGS 23  /* 0 as built; the VM may set bit 0 */
#define KILNOR_MSG_REP_OFF_MARK 27      /* 0xffffffff */
#define KILNOR_MSG_REP_OFF_ERROR 31
#define KILNOR_MSG_REP_OFF_VALUE 35
#define KILNOR_MSG_REP_OFF_RESERVED 39  /* 0 */
#define KILNOR_MSG_REPLY_HEADER_SIZE 43

static_assert(KILNOR_MSG_OFF_FLAGS + 1 == KILNOR_MSG_PREFIX_SIZE, "prefix is 15 bytes");
static_assert(KILNOR_MSG_REQ_OFF_ARGUMENT + 4 == KILNOR_MSG_REQUEST_HEADER_SIZE,
              "request header is 35 bytes");
static_assert(KILNOR_MSG_REP_OFF_RESERVED + 4 == KILNOR_MSG_REPLY_HEADER_SIZE,
              "reply header is 43 bytes");

/* Little-endian field access at any byte offset. */
static inline uint32_t
KilnorMsg_Get32(const void *msg, uint32_t offset)
{
   const uint8_t *p = (const uint8_t *)msg + offset;
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint16_t
KilnorMsg_Get16(const void *msg, uint32_t offset)
{
   const uint8_t *p = (const uint8_t *)msg + offset;
   return (uint16_t)(p[0] | p[1] << 8);
}

static inline void
KilnorMsg_Put32(void *msg, uint32_t offset, uint32_t value)
{
   uint8_t *p = (uint8_t *)msg + offset;
   p[0] = (uint8_t)value;
   p[1] = (uint8_t)(value >> 8);
   p[2] = (uint8_t)(value >> 16);
   p[3] = (uint8_t)(value >> 24);
}

static inline void
KilnorMsg_Put16(void *msg, uint32_t offset, uint16_t value)
{
   uint8_t *p = (uint8_t *)msg + offset;
   p[0] = (uint8_t)value;
   p[1] = (uint8_t)(value >> 8);
}

/*
 * A zero-filled request of totalSize bytes (at least the 35-byte header)
 * with body length totalSize - 35; the caller writes the body at offset 35.
 * Allocation failure is fatal.
 */
uint8_t *KilnorMsg_NewRequest(uint32_t totalSize, uint32_t opcode, uint32_t op,
                              uint32_t argument);

/*
 * A reply to request (cookie and argument copied; 0 when request is null)
 * of totalSize bytes, or bodyLength + 43 when totalSize <= 0.  The body is
 * copied to offset 43 and its length recorded only when bodyLength > 0 and
 * body is given; it must fit in totalSize.  outSize (may be null) receives
 * the allocated size.
 */
uint8_t *KilnorMsg_NewReply(const uint8_t *request, KilnorError errorCode, uint32_t value,
                            int32_t totalSize, uint32_t bodyLength, const void *body,
                            uint32_t *outSize);

/* 0, or KILNOR_INVALID_MESSAGE_HEADER for a buffer that is not such a header. */
KilnorError KilnorMsg_CheckHeader(const void *buffer, uint32_t size);
KilnorError KilnorMsg_CheckRequest(const void *buffer, uint32_t size);
KilnorError KilnorMsg_CheckReply(const void *buffer, uint32_t size);

#endif
