/*
 * The SHA-1 message digest (FIPS 180-1).
 */
#ifndef QARSEN_USER_SHA1_H
#define QARSEN_USER_SHA1_H

#include <stddef.h>
#include <stdint.h>

#define SHA1_HASH_LEN 20

typedef struct SHA1_CTX {
   uint32_t state[5];
   uint32_t count[2];      /* message length in bits: [0] low, [1] high */
   unsigned char buffer[64];
} SHA1_CTX;

void SHA1Init(SHA1_CTX *context);
void SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len);
/* Writes the digest and wipes the context. */
void SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX *context);
/* Processes one 64-byte block. */
void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]);

#endif
