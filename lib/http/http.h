/*
 * HTTP GET: fetches one URL with an HTTP/1.0 GET, directly or through the
 * proxy named by the environment variable http_proxy, follows a bounded
 * number of redirections and copies the body into a caller's stream.
 * Blocks the calling thread; every step has a time-out.
 */
#ifndef QARSEN_HTTP_HTTP_H
#define QARSEN_HTTP_HTTP_H

#include <stdio.h>

#include <string>

#include "misc/basicTypes.h"

#define HTTP_MAX_REDIRECTS 5
#define HTTP_MAX_HEADER_BYTES (64 * 1024)
/* The largest body taken: the answers fetched are a few lines. */
#define HTTP_MAX_BODY_BYTES (64 * 1024)
#define HTTP_DEFAULT_TIMEOUT_MS 30000

/*
 * TRUE when the body was written to out (then rewound).  gotResponse, when
 * given, is set on failure only: 1 when response headers had been read,
 * HTTP_BODY_TOO_LONG when the body passed HTTP_MAX_BODY_BYTES.
 */
#define HTTP_BODY_TOO_LONG 2
Bool Http_GetData(const char *url, FILE *out, int *gotResponse);

/* Time-out in milliseconds for connecting and for each read or write. */
void Http_SetTimeout(int ms);
int Http_GetTimeout(void);

/* What Http_ReadResponse read. */
typedef struct HttpResponse {
   int status;          /* of the status line, 0 when it had none */
   Bool gotResponse;    /* the server answered (bytes or the end of the stream) */
   Bool redirect;       /* a 3xx with a "Location: " header: go to location */
   Bool tooLong;        /* the body passed HTTP_MAX_BODY_BYTES */
   std::string location;
   std::string error;   /* why it failed, for the log */
} HttpResponse;

/*
 * One response from a connected descriptor: the status line, headers up to
 * HTTP_MAX_HEADER_BYTES and then the body up to the end of the stream,
 * copied to out (then rewound).  A body longer than HTTP_MAX_BODY_BYTES
 * fails as soon as the bound is passed, with no more than the bound in out.  TRUE with the body in out, or with
 * redirect set and nothing written; FALSE with error set.  A status line
 * must read "HTTP/<version> <3 digits>"; a status of 400 or more fails.
 * Exposed for tests.
 */
Bool Http_ReadResponse(int fd, FILE *out, HttpResponse *r);

/* URL parsing, exposed for tests: scheme, host (new strings), port, path. */
Bool Http_ParseURL(const char *url, char **scheme, char **host, int *port, char **path);

#endif
