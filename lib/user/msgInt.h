/*
 * Message internals shared with the module's own tests: the streams and the
 * "interactive" test of the built-in standard-stream prompts.
 */
#ifndef QARSEN_USER_MSGINT_H
#define QARSEN_USER_MSGINT_H

#include <stdio.h>

#include "misc/basicTypes.h"

/*
 * Replaces stdin/stdout/stderr of the built-in prompts; NULL streams restore
 * the standard ones.  interactive < 0 restores the terminal test (isatty of
 * the input), 0 or 1 forces it.
 */
void MsgSetStdioStreams(FILE *in, FILE *out, FILE *err, int interactive);

/*
 * TRUE when a translated format uses the same arguments, in type and order
 * (positional forms included), as the English one, has no %n and no width
 * or precision above 1024.
 */
Bool MsgFormatsCompatible(const char *english, const char *translated);

#endif
