/*
 * Base64, standard alphabet, with padding, no line breaks.
 */
#ifndef QARSEN_MISC_BASE64_H
#define QARSEN_MISC_BASE64_H

#include "misc/basicTypes.h"

/* Needs EncodedLength bytes of target (room for the NUL); FALSE with 0 otherwise. */
Bool Base64_Encode(const void *src, size_t srclength, char *target, size_t targsize,
                   size_t *dataLength);
/* Decodes NUL-terminated src; white space skipped, stops at the first '='. */
Bool Base64_Decode(const char *src, void *target, size_t targsize, size_t *dataLength);
Bool Base64_ValidEncoding(const char *src, size_t srclength);
/* Encoded size including the NUL. */
size_t Base64_EncodedLength(const void *src, size_t srclength);
size_t Base64_DecodedLength(const char *src, size_t srclength);
/* New NUL-terminated encoding in *target (NULL on failure). */
Bool Base64_EncodeAlloc(const void *data, size_t dataLength, char **target);
/* New decoded block and its size (NULL, 0 on failure). */
Bool Base64_DecodeAlloc(const char *src, uint8_t **target, size_t *size);

#endif
