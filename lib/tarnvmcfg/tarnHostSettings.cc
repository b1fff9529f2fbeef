/*
 * Host settings file binding: the settings that apply to all VMs of a host,
 * to and from settingsState/val, with a generation number that refuses
 * requests prepared from an outdated load.
 *
 * The lockout password stays out of the tree: a load publishes
 * "$qs1$<salt>$<digest>" (SHA-1 over a random salt and the file's value)
 * instead, and an update that carries such a token back leaves the file's
 * password as it is.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "tarnvmcfg/tarnHostSettings.h"
#include "user/sha1.h"

// Both directions work relative to the context's current path: the misc settings come first, then
// a step down to ryx for the priority. The misc read closes by raising generationNo, and the misc
// write opens by comparing that number with the host's, before it touches a setting. The lockout
// password takes its own route between the row tables; one routine builds the token for publishing
// and for checking, which lets a reload recognise an unchanged password. Steps are chained on ret,
// so the first negative result skips the rest, and nothing here undoes the steps already taken.
#define TOKEN_PREFIX "$qs1$"
#define TOKEN_SALT_LEN 16

namespace {

/* Frees a string that may hold a password, zeroing it first. */
struct SecretStr {
   // Owned, allocated with malloc or strdup, and may stay NULL. The object must not be copied,
   // since both copies would free the same string.
   char *s = nullptr;
   ~SecretStr()
   {
      if (s != nullptr) {
         // Written through a volatile pointer because plain stores into memory about to be freed
         // may be optimised away. The wipe runs up to the terminator, so it covers the string and
         // not any spare room behind it.
         volatile char *p = s;
         while (*p != '\0') *p++ = '\0';
         free(s);
      }
   }
};

}

// out needs 2 * n + 1 bytes; the byte 0x3f becomes "3f". The digits must stay lower case: the
// token check refuses upper case, and tokens are compared byte for byte.
static void
ToHex(const unsigned char *in, size_t n, char *out)
{
   static const char digits[] = "0123456789abcdef";
   for (size_t i = 0; i < n; i++) {
      out[2 * i] = digits[in[i] >> 4];
      out[2 * i + 1] = digits[in[i] & 0xf];
   }
   out[2 * n] = '\0';
}

/* token = prefix, hex salt, "$", hex SHA-1(salt || password). */
static void
MakeToken(const unsigned char salt[TOKEN_SALT_LEN], const char *password, char *token,
          size_t size)
{
   SHA1_CTX sha;
   unsigned char digest[SHA1_HASH_LEN];
   char saltHex[2 * TOKEN_SALT_LEN + 1];
   char digestHex[2 * SHA1_HASH_LEN + 1];
   SHA1Init(&sha);
   SHA1Update(&sha, salt, TOKEN_SALT_LEN);
   SHA1Update(&sha, (const unsigned char *)password, strlen(password));
   SHA1Final(digest, &sha);
   ToHex(salt, TOKEN_SALT_LEN, saltHex);
   ToHex(digest, SHA1_HASH_LEN, digestHex);
   Str_Sprintf(token, size, "%s%s$%s", TOKEN_PREFIX, saltHex, digestHex);
   memset(digest, 0, sizeof digest);
   memset(&sha, 0, sizeof sha);
}

// Length without the terminator: 5 for the prefix, 32 for the salt, 1 for the "$" and 40 for the
// digest make 78. Buffers handed to MakeToken therefore hold TOKEN_LEN + 1 bytes.
#define TOKEN_LEN (sizeof TOKEN_PREFIX - 1 + 2 * TOKEN_SALT_LEN + 1 + 2 * SHA1_HASH_LEN)

Bool
TarnVmCfg_IsLockoutPasswordToken(const char *value)
{
   // The exact length is settled first, so the loop below can index up to TOKEN_LEN without
   // meeting the terminator.
   if (value == NULL || strlen(value) != TOKEN_LEN ||
       strncmp(value, TOKEN_PREFIX, sizeof TOKEN_PREFIX - 1) != 0) {
      return FALSE;
   }
   const char *p = value + sizeof TOKEN_PREFIX - 1;
   // i counts from behind the prefix, so of the 73 characters left, number 32 must be the "$"
   // between salt and digest and the others lower-case hex digits.
   for (size_t i = 0; i < TOKEN_LEN - (sizeof TOKEN_PREFIX - 1); i++) {
      char c = p[i];
      Bool ok = i == 2 * TOKEN_SALT_LEN ? c == '$'
                                        : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      if (!ok) {
         return FALSE;
      }
   }
   return TRUE;
}

Bool
TarnVmCfg_LockoutPasswordMatches(const char *treeValue, const char *candidate)
{
   // The form check also guards the decoding below: after it, the 32 characters behind the prefix
   // are known to be hex digits, so strtoul cannot meet a bad pair. An empty tree value, meaning
   // no password, matches no candidate.
   if (!TarnVmCfg_IsLockoutPasswordToken(treeValue) || candidate == NULL) {
      return FALSE;
   }
   unsigned char salt[TOKEN_SALT_LEN];
   const char *hex = treeValue + sizeof TOKEN_PREFIX - 1;
   for (size_t i = 0; i < TOKEN_SALT_LEN; i++) {
      char pair[3] = { hex[2 * i], hex[2 * i + 1], '\0' };
      salt[i] = (unsigned char)strtoul(pair, NULL, 16);
   }
   char token[TOKEN_LEN + 1];
   // Hashing the candidate with the salt taken from the tree's token gives the same text again
   // only when the password is the same; a fresh salt would never match.
   MakeToken(salt, candidate, token, sizeof token);
   /* Constant-time compare: the token is public, the candidate is not. */
   unsigned char diff = 0;
   for (size_t i = 0; i < TOKEN_LEN; i++) {
      diff |= (unsigned char)(token[i] ^ treeValue[i]);
   }
   return diff == 0;
}

static Bool
RandomSalt(unsigned char salt[TOKEN_SALT_LEN])
{
   // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
   // on from what it has: after 10 bytes it asks for the other 6. Any other error fails the whole
   // salt.
   size_t got = 0;
   while (got < TOKEN_SALT_LEN) {
      ssize_t n = getrandom(salt + got, TOKEN_SALT_LEN - got, 0);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      got += (size_t)n;
   }
   return TRUE;
}

/*
 * Publishes the file's password as a token; a tree that already holds a
 * token of the same password is left alone, so a reload makes no update.
 */
static TarnRet
ReadLockoutPassword(TarnCtx *ctx, CfgInterface *cfgIf)
{
   SecretStr file;
   file.s = cfgIf->GetString(cfgIf->cfgCtx, "", "lockout.password");
   // An empty or missing password is published as an empty string and not as a token, so the tree
   // still shows that none is set.
   if (file.s == NULL || *file.s == '\0') {
      return TarnCondSet(ctx, "lockoutPassword", "");
   }
   char *cur = NULL;
   // Comparing token texts would not do, because each new token has a new salt; the file's
   // password is checked against the salt already in the tree. If the tree has no value yet, cur
   // is no token and a new one is made.
   if (Tarn_AllocGet(ctx, NULL, "lockoutPassword", &cur) >= 0 &&
       TarnVmCfg_LockoutPasswordMatches(cur, file.s)) {
      free(cur);
      return TARN_S_OK;
   }
   free(cur);
   unsigned char salt[TOKEN_SALT_LEN];
   // Without a salt nothing is published, and the load fails here before the generation is raised.
   if (!RandomSalt(salt)) {
      return TARN_E_FAIL;
   }
   char token[TOKEN_LEN + 1];
   MakeToken(salt, file.s, token, sizeof token);
   return Tarn_Set(ctx, "lockoutPassword", token);
}

static TarnRet
WriteLockoutPassword(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   SecretStr tree;
   // Held in a SecretStr because an update may carry a new password in clear text here.
   TarnRet ret = Tarn_AllocGet(ctx, NULL, "lockoutPassword", &tree.s);
   if (ret < 0) {
      return ret;
   }
   if (TarnVmCfg_IsLockoutPasswordToken(tree.s)) {
      /* The value the load published (or an older one): never a password to store. */
      return TARN_S_OK;
   }
   // A node that is set but yields no string stands for an empty password, which is a request to
   // clear the file's one. A node that is not set at all falls through to the next test and leaves
   // the file alone.
   if (tree.s == NULL && Tarn_IsSet(ctx, "lockoutPassword") == TARN_S_OK) {
      tree.s = strdup("");
      if (tree.s == NULL) {
         return TARN_E_NO_MEMORY;
      }
   }
   if (tree.s == NULL) {
      return TARN_S_OK;
   }
   /* Compared here, not through TarnVmCfgCondSet: its copy of the file's value is not zeroed. */
   SecretStr file;
   file.s = cfgIf->GetString(cfgIf->cfgCtx, "", "lockout.password");
   if (!TarnVmCfgEqualStrings(file.s, tree.s)) {
      cfgIf->SetString(cfgIf->cfgCtx, tree.s, "lockout.password");
      *change = TRUE;
   }
   return TARN_S_OK;
}

/* Rows between the memory limit and the lockout password, and after it. */
static const TarnVmCfgRow lockoutRows[] = {
   { "minVmMemPct", "prefryx.minVmMemPct", 'I', NULL, 50, NULL, TRUE },
   { "lockoutEnabled", "lockout.enabled", 'B', NULL, FALSE, NULL, TRUE },
   { "lockoutCreateVM", "lockout.createVM", 'B', NULL, FALSE, NULL, TRUE },
   { "lockoutEditVM", "lockout.editVM", 'B', NULL, FALSE, NULL, TRUE },
   { "lockoutManageNetworks", "lockout.manageNetworks", 'B', NULL, FALSE, NULL, TRUE },
   { "lockoutPasswordHashed", "lockout.passwordHashed", 'B', NULL, FALSE, NULL, TRUE },
};
static const TarnVmCfgRow autoStartRows[] = {
   { "autoStartEnabled", "autoStart.enabled", 'B', NULL, TRUE, NULL, TRUE },
   { "autoStartDefaultStartDelay", "autoStart.defaultStartDelay", 'I', NULL, 180, NULL, TRUE },
   { "autoStartDefaultStopDelay", "autoStart.defaultStopDelay", 'I', NULL, 180, NULL, TRUE },
};
static const TarnVmCfgRow lazyRows[] = {
   { "ryx/snapshot/lazySave", "mainMem.partialLazySave", 'B', NULL, FALSE, NULL, TRUE },
   { "ryx/snapshot/lazyRestore", "mainMem.partialLazyRestore", 'B', NULL, FALSE, NULL, TRUE },
};

// The generation is raised as the last step, so a load that fails earlier leaves the old number in
// place.
TarnRet
TarnVmCfgDictReadMiscSettings(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnRet ret;
   // The limit is a choice node with a value below it: with the flag off and 2048 in the file,
   // allVMMemoryLimit becomes "sizeMb" and allVMMemoryLimit/sizeMb becomes 2048. With the flag on,
   // the number in the file is not read.
   if (cfgIf->GetBool(cfgIf->cfgCtx, TRUE, "prefryx.useRecommendedLockedMemSize")) {
      ret = TarnCondSet(ctx, "allVMMemoryLimit", "useDefault");
   } else {
      ret = TarnCondSet(ctx, "allVMMemoryLimit", "sizeMb");
      if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "allVMMemoryLimit/sizeMb", cfgIf,
                                          "prefryx.allVMMemoryLimit", 32);
   }
   if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, lockoutRows, ARRAYSIZE(lockoutRows));
   if (ret >= 0) ret = ReadLockoutPassword(ctx, cfgIf);
   if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, autoStartRows, ARRAYSIZE(autoStartRows));
   if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "autoStartDefaultContinueWhenToolsRun", cfgIf,
                                        "autoStart.DefaultContinueWhenToolsRun", TRUE);
   if (ret >= 0) ret = TarnVmCfgGet(ctx, "defaultVMPath", cfgIf, "defaultVMPath", NULL);
   if (ret >= 0) ret = TarnVmCfgReadRows(ctx, cfgIf, lazyRows, ARRAYSIZE(lazyRows));
   int32_t gen = 0;
   if (ret >= 0) ret = Tarn_GetInt(ctx, "generationNo", &gen);
   if (ret >= 0) ret = Tarn_SetInt(ctx, "generationNo", gen + 1);
   return ret;
}

/* TARN_E_STALE unless the subtree carries the host's current generation. */
static TarnRet
CheckGeneration(TarnCtx *ctx)
{
   char cur[TARN_PATH_SIZE];
   char host[TARN_PATH_SIZE];
   char hostGen[TARN_PATH_SIZE];
   int32_t gen = 0;
   int32_t hostGenNo = 0;
   TarnRet ret = Tarn_GetCurrentPath(ctx, cur);
   if (ret >= 0 && TarnUtil_GetPrefixPath(cur, "/host2/#/", host) < 0) {
      /* Settings kept elsewhere (a project's) have no host generation to match. */
      return TARN_S_OK;
   }
   // The first number is read relative to the current path, the second from the host's own
   // settings. For a request prepared at generation 7, a load in between makes the host's number 8
   // and the request stale.
   if (ret >= 0) ret = Tarn_GetInt(ctx, "generationNo", &gen);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(host, "settingsState/val/generationNo", hostGen);
   if (ret >= 0) ret = Tarn_GetInt(ctx, hostGen, &hostGenNo);
   if (ret < 0) {
      return ret;
   }
   return gen == hostGenNo ? TARN_S_OK : TARN_E_STALE;
}

TarnRet
TarnVmCfgDictWriteMiscSettings(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   // Has to come before the first setter, so that a stale request leaves the file settings
   // untouched.
   TarnRet ret = CheckGeneration(ctx);
   if (ret < 0) {
      return ret;
   }
   // Any value other than "useDefault" is handled as "sizeMb". In the default case only the flag
   // is written, and a limit already in the file stays there.
   if (Tarn_TestEqual(ctx, "allVMMemoryLimit", "useDefault") == TARN_S_OK) {
      cfgIf->SetBool(cfgIf->cfgCtx, TRUE, "prefryx.useRecommendedLockedMemSize");
   } else {
      cfgIf->SetBool(cfgIf->cfgCtx, FALSE, "prefryx.useRecommendedLockedMemSize");
      ret = TarnVmCfgSetInt(ctx, "allVMMemoryLimit/sizeMb", cfgIf, "prefryx.allVMMemoryLimit",
                            32, change);
   }
   *change = TRUE;
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, lockoutRows, ARRAYSIZE(lockoutRows),
                                          change);
   if (ret >= 0) ret = WriteLockoutPassword(ctx, cfgIf, change);
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, autoStartRows, ARRAYSIZE(autoStartRows),
                                          change);
   if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "autoStartDefaultContinueWhenToolsRun", cfgIf,
                                        "autoStart.defaultContinueWhenToolsRun", TRUE, change);
   if (ret >= 0) ret = TarnVmCfgWriteRows(ctx, cfgIf, lazyRows, ARRAYSIZE(lazyRows), change);
   if (ret >= 0) ret = TarnVmCfgSet(ctx, "defaultVMPath", cfgIf, "defaultVMPath", NULL, change);
   return ret;
}

// Works on the settings node as current path. The guard is taken first because the priority is
// read from ryx below that node, which moves the path.
TarnRet
TarnVmCfg_SettingsRead(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnVmCfgPathGuard guard(ctx);
   if (guard.Result() < 0) {
      NOT_IMPLEMENTED();
   }
   TarnRet ret = TarnVmCfgDictReadMiscSettings(ctx, cfgIf);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, "ryx");
   if (ret >= 0) ret = TarnVmCfgReadPriority(ctx, cfgIf);
   return ret;
}

TarnRet
TarnVmCfg_SettingsWrite(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   ASSERT(change != NULL);
   TarnVmCfgPathGuard guard(ctx);
   if (guard.Result() < 0) {
      NOT_IMPLEMENTED();
   }
   // A stale generation comes back from here, so the priority is not written either.
   TarnRet ret = TarnVmCfgDictWriteMiscSettings(ctx, cfgIf, change);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, "ryx");
   if (ret >= 0) ret = TarnVmCfgWritePriority(ctx, cfgIf, change);
   return ret;
}
