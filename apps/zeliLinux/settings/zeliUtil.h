/*
 * Small path helpers of the procedural pages, for paths of any host: the
 * delimiter is the host's ('/' or '\\').
 */
#ifndef QARSEN_ZELILINUX_ZELIUTIL_H
#define QARSEN_ZELILINUX_ZELIUTIL_H

#include <glib.h>

G_BEGIN_DECLS

/*
 * *result gets a new copy of path (freed with g_free) with its "." parts
 * dropped and each ".." taken away with the part before it.  Empty parts
 * in the middle stay (a//b).  With '/' a leading delimiter is kept, once,
 * and a result with nothing left is "/"; with '\\' leading delimiters go.
 * Purely textual: no file system is consulted.  A NULL path gives NULL.
 */
void ZELIUtil_NormalizePath(const char *path, char delimiter, char **result);

G_END_DECLS

#endif
