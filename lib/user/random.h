/*
 * Cryptographically strong random bytes from the kernel.
 */
#ifndef QARSEN_USER_RANDOM_H
#define QARSEN_USER_RANDOM_H

#include <stddef.h>

#include "misc/basicTypes.h"

/* Fills buffer with size bytes from /dev/urandom; FALSE on any failure. */
Bool Random_Crypto(size_t size, void *buffer);

#endif
