/*
 * Key locators: the text form's grammar and markers, resolution through a
 * resolver and the key cache, and the cache's limits and export.
 */
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyLocator/keyLocator.h"
#include "user/log.h"

namespace {

struct Loc {
   KeyLocator *l = NULL;
   ~Loc() { KeyLocator_Free(l); }
};

std::string Export(const KeyLocator *l)
{
   char *text = NULL;
   EXPECT_EQ(KeyLocator_Export(l, &text), KEY_LOCATOR_SUCCESS);
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}

void SetId(KeyLocator *l, const char *id)
{
   KeyLocatorIndirect *r = KeyLocator_GetIndirect(l);
   free(r->uniqueId);
   r->uniqueId = strdup(id);
}

/* A resolver that answers from a script of replies and counts its calls. */
struct Replies {
   std::vector<std::string> answers;
   size_t next = 0;
   int calls = 0;
};

Bool Resolve(KeyLocatorState *, void *data, const KeyLocatorIndirect *, char **buf,
             size_t *size)
{
   Replies *r = (Replies *)data;
   r->calls++;
   if (r->next >= r->answers.size()) {
      return FALSE;
   }
   const std::string &a = r->answers[r->next++];
   *buf = (char *)malloc(a.size() + 1);
   memcpy(*buf, a.c_str(), a.size() + 1);
   *size = a.size();
   return TRUE;
}

CryptoKey *NewKey()
{
   CryptoKey *k = NULL;
   EXPECT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &k), CRYPTO_ERROR_SUCCESS);
   return k;
}

bool SameKey(CryptoKey *a, CryptoKey *b)
{
   const uint8_t *da, *db;
   size_t na, nb;
   CryptoKey_GetKeyData(a, &da, &na);
   CryptoKey_GetKeyData(b, &db, &nb);
   return na == nb && memcmp(da, db, na) == 0;
}

} // namespace

TEST(KeyLocatorText, WrittenForms)
{
   Loc list, role, null;
   ASSERT_EQ(KeyLocator_CreateList(&list.l), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(Export(list.l), "qarsen:key/list/()");
   Loc back;
   ASSERT_EQ(KeyLocator_Import("qarsen:key/list/()", &back.l), KEY_LOCATOR_SUCCESS);
   EXPECT_TRUE(KeyLocator_IsEmptyList(back.l));

   ASSERT_EQ(KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_ADMIN_RECOVERY, &role.l),
             KEY_LOCATOR_SUCCESS);
   SetId(role.l, "AbCd0123+/==");
   EXPECT_EQ(Export(role.l), "qarsen:key/role/AbCd0123%2b%2f%3d%3d/adminRecovery");

   ASSERT_EQ(KeyLocator_CreateNull(&null.l), KEY_LOCATOR_SUCCESS);
   KeyLocator *r2 = NULL, *n2 = NULL;
   KeyLocator_Copy(role.l, &r2);
   KeyLocator_Copy(null.l, &n2);
   KeyLocator_AppendListItem(list.l, r2);
   KeyLocator_AppendListItem(list.l, n2);
   std::string text = Export(list.l);
   EXPECT_EQ(text, "qarsen:key/list/(role/AbCd0123%2b%2f%3d%3d/adminRecovery,"
                   "null/%3cQARSEN%2dEMPTYSTRING%3e)");
   Loc parsed;
   ASSERT_EQ(KeyLocator_Import(text.c_str(), &parsed.l), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(Export(parsed.l), text);
   KeyLocator *first = KeyLocator_FirstListItem(parsed.l);
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(KeyLocator_GetType(first), KEY_LOCATOR_ROLE);
   EXPECT_EQ(KeyLocator_GetIndirect(first)->role, KEY_LOCATOR_ROLE_ADMIN_RECOVERY);
   EXPECT_EQ(KeyLocator_GetType(KeyLocator_NextListItem(parsed.l, first)), KEY_LOCATOR_NULL);
   EXPECT_EQ(KeyLocator_NextListItem(parsed.l, KeyLocator_LastListItem(parsed.l)), nullptr);

   Loc ci;
   EXPECT_EQ(KeyLocator_Import("QARSEN:KEY/NULL/%3Cqarsen%2DemptyString%3E", &ci.l),
             KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(KeyLocator_GetType(ci.l), KEY_LOCATOR_NULL);
}

TEST(KeyLocatorText, FieldsRoundTrip)
{
   Loc ldap, script, phrase, pair;
   ASSERT_EQ(KeyLocator_CreateLinkToLdap(NULL, NULL, -5, TRUE, "base\xe9", &ldap.l),
             KEY_LOCATOR_SUCCESS);
   std::string t = Export(ldap.l);
   EXPECT_NE(t.find("/<QARSEN-NULL>/<QARSEN-NULL>/%2d5/TRUE/base%e9"), std::string::npos) << t;
   Loc l2;
   ASSERT_EQ(KeyLocator_Import(t.c_str(), &l2.l), KEY_LOCATOR_SUCCESS);
   KeyLocatorIndirect *r = KeyLocator_GetIndirect(l2.l);
   EXPECT_EQ(r->text1, nullptr);
   EXPECT_EQ(r->text2, nullptr);
   EXPECT_EQ(r->number, -5);
   EXPECT_TRUE(r->flag);
   EXPECT_STREQ(r->text3, "base\xe9");
   EXPECT_STREQ(r->uniqueId, KeyLocator_GetIndirect(ldap.l)->uniqueId);
   Loc copy;
   ASSERT_EQ(KeyLocator_Copy(ldap.l, &copy.l), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(KeyLocator_GetIndirect(copy.l)->number, -5);
   EXPECT_TRUE(KeyLocator_GetIndirect(copy.l)->flag);

   ASSERT_EQ(KeyLocator_CreateLinkToScript("run.sh", NULL, 0, &script.l), KEY_LOCATOR_SUCCESS);
   t = Export(script.l);
   EXPECT_EQ(t.substr(t.size() - 13), "<QARSEN-NULL>");
   Loc s2;
   ASSERT_EQ(KeyLocator_Import(t.c_str(), &s2.l), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(KeyLocator_GetIndirect(s2.l)->data, nullptr);
   EXPECT_EQ(KeyLocator_GetIndirect(s2.l)->dataSize, 0u);

   ASSERT_EQ(KeyLocator_CreateLinkToPhrase(&phrase.l), KEY_LOCATOR_SUCCESS);
   std::string params((const char *)KeyLocator_GetIndirect(phrase.l)->params,
                      KeyLocator_GetIndirect(phrase.l)->paramsSize);
   EXPECT_EQ(params.rfind("pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:rounds=1000:salt=", 0), 0u);

   // A pair of a rawkey: the key travels wrapped with the key-wrapping password.
   CryptoKey *k = NewKey();
   Loc raw;
   ASSERT_EQ(KeyLocator_CreateRawKey(k, &raw.l), KEY_LOCATOR_SUCCESS);
   ASSERT_EQ(KeyLocator_CreatePair(raw.l, k, "sealed", 6, &pair.l), KEY_LOCATOR_SUCCESS);
   t = Export(pair.l);
   EXPECT_EQ(t.rfind("qarsen:key/pair/(rawkey/type%3dwrappedData", 0), 0u) << t;
   Loc p2;
   ASSERT_EQ(KeyLocator_Import(t.c_str(), &p2.l), KEY_LOCATOR_SUCCESS);
   CryptoKey *got = NULL;
   ASSERT_EQ(KeyLocator_GetRawKey(KeyLocator_GetPair(p2.l)->locator, &got), KEY_LOCATOR_SUCCESS);
   EXPECT_TRUE(SameKey(got, k));
   uint8_t *data = NULL;
   size_t size = 0;
   ASSERT_EQ(KeyLocator_UnwrapPair(NULL, p2.l, got, FALSE, &data, &size), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(std::string((char *)data, size), "sealed");
   free(data);
   CryptoKey_Free(got);
   CryptoKey_Free(k);
}

TEST(KeyLocatorText, MalformedTexts)
{
   const char *bad[] = {
      "",
      "qarsen:keys/null/%3cQARSEN%2dEMPTYSTRING%3e",
      "qarsen:key/nothing/x",
      "qarsen:key/null/%3",
      "qarsen:key/null/abc%4",
      "qarsen:key/null/abc",
      "qarsen:key/list/(null/%3cQARSEN%2dEMPTYSTRING%3e",
      "qarsen:key/list/()x",
      "qarsen:key/role/id/nobody",
      "qarsen:key/role/<QARSEN-NULL>/obfuscation",
      "qarsen:key/ldap/id/a/b/1/maybe/c",
      "qarsen:key/pair/(null/%3cQARSEN%2dEMPTYSTRING%3e,HMAC-SHA-1)",
      "qarsen:key/list/((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((())))",
   };
   for (const char *t : bad) {
      KeyLocator *l = (KeyLocator *)1;
      EXPECT_EQ(KeyLocator_Import(t, &l), KEY_LOCATOR_ERROR_BAD_TEXT) << t;
      EXPECT_EQ(l, nullptr);
   }
   KeyLocator *l = NULL;
   EXPECT_EQ(KeyLocator_Import("qarsen:key/pair/(null/%3cQARSEN%2dEMPTYSTRING%3e,MD5,AAAA)", &l),
             KEY_LOCATOR_ERROR_CRYPTO);
   EXPECT_EQ(KeyLocator_Import("qarsen:key/rawkey/type%3dkey", &l), KEY_LOCATOR_ERROR_CRYPTO);
}

TEST(KeyLocatorText, SeededMutations)
{
   CryptoKey *k = NewKey();
   Loc list, raw, phrase, pair, role;
   KeyLocator_CreateList(&list.l);
   KeyLocator_CreateRawKey(k, &raw.l);
   KeyLocator_CreateLinkToPhrase(&phrase.l);
   KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_OBFUSCATION, &role.l);
   KeyLocator_CreatePair(phrase.l, k, "d", 1, &pair.l);
   KeyLocator *c = NULL;
   KeyLocator_Copy(pair.l, &c);
   KeyLocator_AppendListItem(list.l, c);
   KeyLocator_Copy(role.l, &c);
   KeyLocator_AppendListItem(list.l, c);
   std::string seed = Export(list.l);
   CryptoKey_Free(k);
   std::mt19937 rng(9246);
   const char alphabet[] = "/,()%<>3cQ";
   for (int round = 0; round < 500; round++) {
      std::string s = seed;
      for (int e = 0; e < 1 + (int)(rng() % 3); e++) {
         size_t pos = rng() % s.size();
         if (rng() % 2) {
            s[pos] = alphabet[rng() % (sizeof alphabet - 1)];
         } else {
            s.erase(pos, 1 + rng() % 5);
         }
      }
      KeyLocator *l = NULL;
      if (KeyLocator_Import(s.c_str(), &l) == KEY_LOCATOR_SUCCESS) {
         char *again = NULL;
         if (KeyLocator_Export(l, &again) == KEY_LOCATOR_SUCCESS) {
            KeyLocator *l2 = NULL;
            EXPECT_EQ(KeyLocator_Import(again, &l2), KEY_LOCATOR_SUCCESS) << again;
            KeyLocator_Free(l2);
            free(again);
         }
         KeyLocator_Free(l);
      }
   }
}

TEST(KeyLocatorResolve, ResolverAndCache)
{
   Loc null, phrase;
   KeyLocator_CreateNull(&null.l);
   KeyLocator_CreateLinkToPhrase(&phrase.l);
   CryptoKey *key = NULL;
   EXPECT_EQ(KeyLocator_GetKey(NULL, null.l, FALSE, NULL, NULL, &key),
             KEY_LOCATOR_ERROR_WRONG_TYPE);
   EXPECT_EQ(KeyLocator_GetKey(NULL, phrase.l, FALSE, NULL, NULL, &key),
             KEY_LOCATOR_ERROR_NO_RESOLVER);

   Replies none;
   EXPECT_EQ(KeyLocator_GetKey(NULL, phrase.l, FALSE, Resolve, &none, &key),
             KEY_LOCATOR_ERROR_RESOLVER_FAILED);
   Loc role;
   KeyLocator_CreateLinkToRole(KEY_LOCATOR_ROLE_ADMIN_IDENT, &role.l);
   Replies empty;
   empty.answers = {""};
   EXPECT_EQ(KeyLocator_GetKey(NULL, role.l, FALSE, Resolve, &empty, &key),
             KEY_LOCATOR_ERROR_BAD_TEXT);

   // role -> phrase text -> pass phrase; the derived key matches PBKDF2 of it.
   Replies chain;
   chain.answers = {Export(phrase.l), "pass phrase"};
   ASSERT_EQ(KeyLocator_GetKey(NULL, role.l, FALSE, Resolve, &chain, &key), KEY_LOCATOR_SUCCESS);
   CryptoKey *direct = NULL;
   Replies pw;
   pw.answers = {"pass phrase"};
   ASSERT_EQ(KeyLocator_GetKey(NULL, phrase.l, FALSE, Resolve, &pw, &direct),
             KEY_LOCATOR_SUCCESS);
   EXPECT_TRUE(SameKey(key, direct));
   CryptoKey_Free(key);
   CryptoKey_Free(direct);

   // With the cache a phrase asks its resolver once.
   KeyLocatorState *state = NULL;
   Replies once;
   once.answers = {"pw"};
   ASSERT_TRUE(KeyLocator_AllocState(Resolve, &once, &state));
   KeyLocatorCache_Enable(state);
   CryptoKey *k1 = NULL, *k2 = NULL;
   ASSERT_EQ(KeyLocator_GetKey(state, phrase.l, TRUE, NULL, NULL, &k1), KEY_LOCATOR_SUCCESS);
   ASSERT_EQ(KeyLocator_GetKey(state, phrase.l, TRUE, NULL, NULL, &k2), KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(once.calls, 1);
   EXPECT_EQ(k1, k2);
   CryptoKey_Free(k1);
   CryptoKey_Free(k2);

   // A resolver that leads back to its own locator ends.
   Replies loop;
   for (int i = 0; i < 40; i++) {
      loop.answers.push_back(Export(role.l));
   }
   EXPECT_NE(KeyLocator_GetKey(NULL, role.l, FALSE, Resolve, &loop, &key), KEY_LOCATOR_SUCCESS);
   KeyLocator_FreeState(state);
}

TEST(KeyLocatorCache, LimitsAndExport)
{
   KeyLocatorState *state = NULL;
   ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &state));
   CryptoKey *k = NewKey();
   EXPECT_EQ(KeyLocatorCacheAdd(state, TRUE, "a", k), KEY_LOCATOR_ERROR_CACHE_DISABLED);
   EXPECT_EQ(KeyLocatorCacheFind(state, TRUE, "a"), nullptr);
   char *text = NULL;
   size_t size = 0;
   EXPECT_EQ(KeyLocatorCache_Export(state, &text, &size), KEY_LOCATOR_ERROR_CACHE_DISABLED);
   EXPECT_EQ(KeyLocatorCache_Import(state, "size=0", 6), KEY_LOCATOR_ERROR_CACHE_DISABLED);

   KeyLocatorCache_Enable(state);
   ASSERT_EQ(KeyLocatorCache_Export(state, &text, &size), KEY_LOCATOR_SUCCESS);
   EXPECT_STREQ(text, "size=0");
   free(text);

   std::vector<CryptoKey *> keys;
   for (int i = 0; i < 51; i++) {
      keys.push_back(NewKey());
      ASSERT_EQ(KeyLocatorCacheAdd(state, TRUE, ("id" + std::to_string(i)).c_str(), keys[i]),
                KEY_LOCATOR_SUCCESS);
   }
   EXPECT_EQ(state->cacheCount, 50);
   EXPECT_EQ(KeyLocatorCacheFind(state, TRUE, "id0"), nullptr) << "oldest evicted";
   EXPECT_EQ(KeyLocatorCacheFind(state, TRUE, "ID50"), keys[50]);
   EXPECT_EQ(KeyLocatorCacheAdd(state, TRUE, "ID7", k), KEY_LOCATOR_ERROR_CACHE_DUPLICATE);

   ASSERT_EQ(KeyLocatorCache_Export(state, &text, &size), KEY_LOCATOR_SUCCESS);
   std::string exported(text, size);
   free(text);
   KeyLocatorCache_Clear(state);
   EXPECT_EQ(KeyLocatorCacheFind(state, TRUE, "id50"), nullptr);
   ASSERT_EQ(KeyLocatorCache_Import(state, exported.c_str(), exported.size()),
             KEY_LOCATOR_SUCCESS);
   EXPECT_EQ(state->cacheCount, 50);
   EXPECT_TRUE(SameKey(KeyLocatorCacheFind(state, TRUE, "id1"), keys[1]));
   // Import reverses the order: the oldest exported is now the newest.
   ASSERT_EQ(KeyLocatorCache_Export(state, &text, &size), KEY_LOCATOR_SUCCESS);
   EXPECT_NE(std::string(text).find("uniqueId0=id1:"), std::string::npos);
   free(text);

   std::string tooMany = "size=51";
   EXPECT_EQ(KeyLocatorCache_Import(state, tooMany.c_str(), tooMany.size()),
             KEY_LOCATOR_ERROR_BAD_CACHE);
   EXPECT_EQ(state->cacheCount, 0);
   std::string missing = "size=1:expKey0=AAAA";
   EXPECT_EQ(KeyLocatorCache_Import(state, missing.c_str(), missing.size()),
             KEY_LOCATOR_ERROR_BAD_CACHE);

   for (CryptoKey *key : keys) {
      CryptoKey_Free(key);
   }
   CryptoKey_Free(k);
   KeyLocator_FreeState(state);
}
