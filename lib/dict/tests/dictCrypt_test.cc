// Encrypted dictionaries: written with a key safe, read back and unlocked.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "dict/dictionary.h"
#include "keySafe/keySafe.h"
#include "user/msg.h"

namespace {

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. The caller
// destroys the ring.
KeySafeUserRing *
PasswordRing(const char *password)
{
   KeySafeUserRing *ring = NULL;
   EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);
#ifdef QARSEN_WEB
   // In this build the password is passed with an explicit length.
   EXPECT_EQ(KeySafeUserRing_AddPassword(ring, password, strlen(password)),
             KEYSAFE_ERROR_SUCCESS);
#else
   EXPECT_EQ(KeySafeUserRing_AddPassword(ring, password), KEYSAFE_ERROR_SUCCESS);
#endif
   return ring;
}

std::string
ReadAll(const std::string &path)
{
   // A file that does not open reads as empty, so a check that some text is absent would pass on
   // it too.
   std::string out;
   FILE *f = fopen(path.c_str(), "r");
   if (f == nullptr) {
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
   }
   fclose(f);
   return out;
}

}  // namespace

TEST(DictCrypt, RoundTripKeepsPlainPartAndHidesTheRest)
{
   // A writable array, since mkdtemp puts the final name into it.
   char tmpl[] = "/tmp/qarsen-dictcrypt-XXXXXX";
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   std::string path = std::string(tmpl) + "/vm.cfg";

   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(d, "secret.value = TopSecretText\nother = 2\n", 0,
                                         FALSE));
   const char *header[] = { "# header", NULL };
   Dictionary_SetFileHeader(header, d);
   const char *version = "8";
   // Set takes the address of the value, here of a char pointer. The flag added to the type keeps
   // this entry readable in the encrypted file.
   Dictionary_Set(d, &version, DICT_STRING | DICT_VERSIONSPEC, "config.version");
   const char *name = "visible";
   Dictionary_Set(d, &name, DICT_STRING | DICT_PLAINTEXT, "display.name");
   KeySafeUserRing *ring = PasswordRing("correct horse");
   // From here on a write seals the entries that carry neither flag.
   ASSERT_TRUE(Dictionary_Rekey(d, ring));
   EXPECT_TRUE(Dictionary_IsEncrypted(d));
   ASSERT_TRUE(Dictionary_Write(d, path.c_str()));
   Dictionary_Free(d);

   std::string file = ReadAll(path);
   // Position 0 means the file begins with the header, then the version, then the plain entry. It
   // also shows that the file was read, which the absence checks below depend on.
   EXPECT_EQ(file.find("# header\nconfig.version = \"8\"\ndisplay.name = \"visible\"\n"), 0u);
   EXPECT_NE(file.find("encryption.keySafe = \""), std::string::npos);
   EXPECT_NE(file.find("encryption.data = \""), std::string::npos);
   EXPECT_EQ(file.find("TopSecretText"), std::string::npos);
   // Names of sealed settings must be hidden as well as their values.
   EXPECT_EQ(file.find("other"), std::string::npos);

   // Loaded without a key it stays locked; a wrong password does not open it.
   Dictionary *r = Dictionary_Create();
   // Loading a locked file succeeds; only the missing key safe shows that it is not open yet.
   ASSERT_TRUE(Dictionary_Load(r, path.c_str(), 0));
   EXPECT_TRUE(Dictionary_IsEncrypted(r));
   EXPECT_EQ(Dictionary_GetKeySafe(r), nullptr);
   EXPECT_FALSE(Dictionary_Unlock(r, NULL, NULL, 0));
   KeySafeUserRing *wrong = PasswordRing("wrong");
   // A failed unlock must leave the dictionary locked but intact, as the right ring is tried next
   // on the same object.
   EXPECT_FALSE(Dictionary_Unlock(r, NULL, wrong, 0));
   EXPECT_EQ(Dictionary_GetKeySafe(r), nullptr);
   ASSERT_TRUE(Dictionary_Unlock(r, NULL, ring, 0));
   EXPECT_NE(Dictionary_GetKeySafe(r), nullptr);
   EXPECT_STREQ(Dictionary_GetAsString(r, "secret.value"), "TopSecretText");
   EXPECT_STREQ(Dictionary_GetAsString(r, "other"), "2");
   EXPECT_STREQ(Dictionary_GetAsString(r, "config.version"), "8");
   // Unlocking replaces the sealed entry by the settings it held.
   EXPECT_FALSE(Dictionary_IsDefined(r, "encryption.data"));

   // Written again it stays encrypted and opens again.
   ASSERT_TRUE(Dictionary_Write(r, path.c_str()));
   // The write before this had no ring to work with: the key safe obtained by unlocking was enough
   // to seal the file again.
   Dictionary_Free(r);
   r = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadAndUnlock(r, path.c_str(), NULL, ring, 0));
   EXPECT_STREQ(Dictionary_GetAsString(r, "secret.value"), "TopSecretText");
   EXPECT_EQ(ReadAll(path).find("TopSecretText"), std::string::npos);

   // Re-keyed without a ring the file is plain again.
   ASSERT_TRUE(Dictionary_Rekey(r, NULL));
   EXPECT_FALSE(Dictionary_IsEncrypted(r));
   ASSERT_TRUE(Dictionary_Write(r, path.c_str()));
   // Finding the text now also proves that the earlier searches would have seen it had it been
   // there.
   EXPECT_NE(ReadAll(path).find("TopSecretText"), std::string::npos);
   Dictionary_Free(r);

   KeySafeUserRing_Destroy(ring);
   KeySafeUserRing_Destroy(wrong);
   // Drops messages posted by the refused unlocks, so they do not reach a later test.
   Msg_Reset(FALSE);
   std::string cmd = std::string("rm -rf '") + tmpl + "'";
   ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(DictCrypt, RekeyOfALockedDictionaryDropsTheSealedEntries)
{
   Dictionary *d = Dictionary_Create();
   // Neither value is a usable key safe or sealed text; the names alone make the dictionary count
   // as encrypted.
   ASSERT_TRUE(Dictionary_LoadFromString(d, "encryption.keySafe = x\nencryption.data = y\n",
                                         0, FALSE));
   EXPECT_TRUE(Dictionary_IsEncrypted(d));
   // No unlock came before, so the sealed settings cannot be recovered, yet the call succeeds and
   // removes the encryption entries.
   EXPECT_TRUE(Dictionary_Rekey(d, NULL));
   EXPECT_FALSE(Dictionary_IsDefined(d, "encryption.keySafe"));
   EXPECT_FALSE(Dictionary_IsEncrypted(d));
   Dictionary_Free(d);
}
