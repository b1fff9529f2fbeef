/*
 * One fuzz input as a client's session identifier (the cookie's value as
 * the module gets it, cut at its first NUL) through ModTarnSession_ParseId,
 * and as the scramble key file's bytes through ModTarnSession_ReadScrambleKey.
 * An accepted identifier's key is all of it up to its last ":", holds a ":"
 * itself and formats back into an identifier that parses to the same key;
 * an accepted key file holds the 12 letters and line ends only, in less
 * than 64 bytes.  Shared by
 * the fuzz target and its unit test.
 */
#ifndef QARSEN_MOD_TARN_TESTS_SESSIONKEYFUZZBODY_H
#define QARSEN_MOD_TARN_TESTS_SESSIONKEYFUZZBODY_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "mod_tarn/sessionKey.h"
#include "../../../tests/peers/peerUtil.h"

namespace sessionkeyfuzz {

#define SESSIONKEY_FUZZ_CHECK(cond) do { if (!(cond)) abort(); } while (0)

inline void
CheckId(const char *id)
{
   char key[MODTARN_SESSION_KEY_SIZE + 1];
   memset(key, 0x5a, sizeof key);
   key[MODTARN_SESSION_KEY_SIZE] = '\0';
   int r = ModTarnSession_ParseId(id, key);
   const char *last = strrchr(id, ':');
   size_t len = last != NULL ? (size_t)(last - id) : 0;
   bool keyHasColon = last != NULL && memchr(id, ':', len) != NULL;
   if (last == NULL) {
      SESSIONKEY_FUZZ_CHECK(r == 1);
   } else if (len >= MODTARN_SESSION_KEY_SIZE || !keyHasColon) {
      SESSIONKEY_FUZZ_CHECK(r == 2);
   } else {
      SESSIONKEY_FUZZ_CHECK(r == 0);
   }
   if (r != 0) {
      return;
   }
   SESSIONKEY_FUZZ_CHECK(strlen(key) == len && memcmp(key, id, len) == 0);
   char again[MODTARN_SESSION_KEY_SIZE + 16], back[MODTARN_SESSION_KEY_SIZE];
   SESSIONKEY_FUZZ_CHECK(ModTarnSession_FormatId(key, MODTARN_SESSION_NEVER, again, sizeof again));
   SESSIONKEY_FUZZ_CHECK(ModTarnSession_ParseId(again, back) == 0 && strcmp(back, key) == 0);
}

/* The key file in a directory of this process's, private as the daemon keeps it. */
inline std::string
KeyPath()
{
   static peers::TempDir dir;
   if (!dir.made) {
      abort();
   }
   return dir / "key";
}

inline void
CheckKeyFile(const uint8_t *data, size_t size)
{
   const std::string path = KeyPath();
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   SESSIONKEY_FUZZ_CHECK(fd >= 0);
   SESSIONKEY_FUZZ_CHECK(size == 0 || write(fd, data, size) == (ssize_t)size);
   close(fd);
   char key[MODTARN_SCRAMBLE_KEY_LEN + 1];
   Bool ok = ModTarnSession_ReadScrambleKey(path.c_str(), key);
   size_t n = size;
   while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r')) {
      n--;
   }
   bool letters = n == MODTARN_SCRAMBLE_KEY_LEN && size < 64;
   for (size_t i = 0; letters && i < n; i++) {
      letters = (data[i] >= 'a' && data[i] <= 'z') || (data[i] >= 'A' && data[i] <= 'Z');
   }
   SESSIONKEY_FUZZ_CHECK((ok != FALSE) == letters);
   SESSIONKEY_FUZZ_CHECK(ok ? memcmp(key, data, n) == 0 && key[n] == '\0' : key[0] == '\0');
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::string id((const char *)data, size);
   CheckId(id.c_str());
   CheckKeyFile(data, size);
}

/* Identifiers as the module formats them, the malformed kinds, and key files. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   std::vector<std::pair<std::string, std::string>> seeds;
   char key[MODTARN_SESSION_KEY_SIZE], id[MODTARN_SESSION_KEY_SIZE + 16];
   if (ModTarnSession_BuildKey("alice", 1700000000, key) &&
       ModTarnSession_FormatId(key, ModTarnSession_Expiry(1700000000, 3600), id, sizeof id)) {
      seeds.emplace_back("id-hour", id);
   }
   if (ModTarnSession_BuildKey("root", 1, key) &&
       ModTarnSession_FormatId(key, MODTARN_SESSION_NEVER, id, sizeof id)) {
      seeds.emplace_back("id-never", id);
   }
   seeds.insert(seeds.end(), { { "empty", "" }, { "colon", ":" }, { "no-colon", "nocolon" },
                               { "one-colon", "one:colon" }, { "colons", "a:b:c:d" },
                               { "key-file", "AbCdEfGhIjKl\n" }, { "key-file-crlf", "AbCdEfGhIjKl\r\n" },
                               { "long-key", std::string(MODTARN_SESSION_KEY_SIZE, 'k') + ":1:2" } });
   return seeds;
}

}  // namespace sessionkeyfuzz

#endif
