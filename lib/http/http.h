/*
 * HTTP GET: fetches one URL with an HTTP/1.0 GET, directly or through the
 * proxy named by the environment variable http_proxy, follows a bounded
 * number of redirections and copies the body into a caller's stream.
 * Blocks the calling thread; every step has a time-out.
 */
#ifndef QARSEN_HTTP_HTTP_H
#define QARSEN_HTTP_HTTP_H

#include <stdio.h>

#include "misc/basicTypes.h"

#define HTTP_MAX_REDIRECTS 5
#define HTTP_MAX_HEADER_BYTES (64 * 1024)
#define HTTP_DEFAULT_TIMEOUT_MS 30000

/*
 * TRUE when the body was written to out (then rewound).  gotResponse, when
 * given, is set on failure only: 1 when response headers had been read.
 */
Bool Http_GetData(const char *url, FILE *out, int *gotResponse);

/* Time-out in milliseconds for connecting and for each read or write. */
void Http_SetTimeout(int ms);

/* URL parsing, exposed for tests: scheme, host (new strings), port, path. */
Bool Http_ParseURL(const char *url, char **scheme, char **host, int *port, char **path);

#endif
