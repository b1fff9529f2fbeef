/*
 * The web sessions' keys, identifiers and expiry times.  An identifier is
 * the key, ":" and the expiry as an unsigned decimal; the key itself ends
 * in ":" and the creation time, so a valid identifier holds two ":".
 */
#ifndef QARSEN_MOD_TARN_SESSIONKEY_H
#define QARSEN_MOD_TARN_SESSIONKEY_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "misc/basicTypes.h"

#define MODTARN_SESSION_KEY_SIZE 512
#define MODTARN_SESSION_NEVER ((int32_t)-1)

/*
 * The key of a new session of username made now, in key (MODTARN_SESSION_KEY_SIZE
 * bytes).  FALSE when the random source fails or the key would not fit:
 * a key is never cut.
 */
Bool ModTarnSession_BuildKey(const char *username, int64_t now, char *key);

/*
 * The expiry of a session of length seconds (-1: never) validated at now.
 * Clamped below the "never" value and to what a Tarn INT holds, so that a
 * long length cannot wrap into a past time or into "never".
 */
int32_t ModTarnSession_Expiry(int64_t now, int32_t length);

/* Whether a session expiring at expiry is live at now (unsigned compare). */
Bool ModTarnSession_IsLive(int64_t now, int32_t expiry);

/* The identifier for key and expiry; FALSE when it does not fit size. */
Bool ModTarnSession_FormatId(const char *key, int32_t expiry, char *id, size_t size);

/*
 * The key of an identifier into key (MODTARN_SESSION_KEY_SIZE bytes):
 * 0, or 1 when the identifier has no ":" and 2 when its key has none
 * (or does not fit).
 */
int ModTarnSession_ParseId(const char *id, char *key);

/*
 * Whether two keys are the same, looking at every character of equal-length
 * keys whatever they hold, so that the time taken does not tell how much of
 * a guessed key was right.
 */
Bool ModTarnSession_SameKey(const char *a, const char *b);

/*
 * Client text as the log may hold it: control characters, DEL, bytes above
 * it and the backslash written as escapes ("\r", "\n", "\t", "\\",
 * "\xHH"), so that a client cannot break or colour a log line.
 */
std::string ModTarnSession_LogText(const char *text);

/*
 * A client's identifier as the log may hold it: its key part (all up to the
 * last ":", or all of it when there is none) only as its length, the rest
 * escaped.  A cut identifier's key may still open a session.
 */
std::string ModTarnSession_LogId(const char *id);

/*
 * The password scrambling key (12 letters, the server daemon's own) from
 * path into key (13 bytes).  Refused unless path is a regular file, not a
 * link, owned by root or this process's user, and neither readable by
 * others nor writable by its group; the file is the letters and line ends
 * only, under 64 bytes.
 */
#define MODTARN_SCRAMBLE_KEY_LEN 12
Bool ModTarnSession_ReadScrambleKey(const char *path, char *key);

#endif
