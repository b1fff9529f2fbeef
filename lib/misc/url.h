/*
 * Web info URLs for help on a numbered topic, with optional appended query
 * values (the log file and core location) for support requests.
 */
#ifndef QARSEN_MISC_URL_H
#define QARSEN_MISC_URL_H

#include "misc/basicTypes.h"

#define URL_APPEND_LOG_FILE 1
#define URL_APPEND_CORE_LOCATION 2

/* index 0..2 (above panics); value copied, NULL clears. */
void URL_SetAppend(unsigned int index, const char *value);
void URL_Destroy(void);
/* Escapes every byte but ASCII letters and digits as %XX into out (cut to outlength). */
void URL_EncodeURL(const char *in, char *out, size_t outlength);
/* New URL of topic id, NULL for an unknown topic or on allocation failure. */
char *URL_Get(int id, Bool append);
/* Base address of the web info site; overridable by the build (QARSEN_WEBINFO_BASE). */
const char *URL_GetBase(void);

#endif
