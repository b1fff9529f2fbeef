/*
 * User authentication of the web module against the system's accounts:
 * the password database, and the shadow file where it keeps the hash.
 */
#ifndef QARSEN_AUTH_AUTH_H
#define QARSEN_AUTH_AUTH_H

#include <pwd.h>

/*
 * The account's entry when pass is its password, else NULL.  The entry is
 * static storage, good until the next call.  An account whose hash is in
 * the shadow file needs root rights to check; without them it is refused.
 * Refused too: an account past its shadow expiry day, or whose password
 * passed its maximum age by more than the inactivity period.  Every call
 * hashes once, an unknown or locked account too, with the method and cost
 * of the accounts themselves, so that its time does not tell which
 * accounts exist.
 */
struct passwd *Auth_AuthenticateUser(const char *user, const char *pass);
/* Nothing to release: the entry is static. */
void Auth_CloseToken(struct passwd *token);

/*
 * Test seam: read accounts from these files in the formats of the password
 * and shadow files instead of the system's (NULL: the system's).
 */
void Auth_SetAccountFiles(const char *passwdFile, const char *shadowFile);
/* Test seam: the password hashes computed so far. */
unsigned long Auth_HashCount(void);
/*
 * Test seam: the setting (method, cost, salt) the last refusal without a
 * usable account hashed with: an account's own, or the system's default.
 */
const char *Auth_LastDummySetting(void);

#endif
