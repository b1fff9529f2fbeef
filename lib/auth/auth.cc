/*
 * Authentication against the system's accounts with its password hash.
 */
#include "auth/auth.h"

#include <crypt.h>
#include <shadow.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

std::string passwdFile;
std::string shadowFile;

/* The returned entry: our own copy, so no lookup buffer outlives the call. */
struct Account {
   std::string name, passwd, gecos, dir, shell;
   struct passwd pw;
} account;

void Wipe(std::string *s)
{
   if (!s->empty()) {
      explicit_bzero(&(*s)[0], s->size());
   }
   s->clear();
}

bool LookUpPasswd(const char *user, std::string *hash)
{
   struct passwd *pw = NULL;
   FILE *f = NULL;
   if (passwdFile.empty()) {
      setpwent();
      pw = getpwnam(user);
   } else if ((f = fopen(passwdFile.c_str(), "re")) != NULL) {
      while ((pw = fgetpwent(f)) != NULL && strcmp(pw->pw_name, user) != 0) {
      }
   }
   if (pw != NULL) {
      account.name = pw->pw_name;
      *hash = pw->pw_passwd != NULL ? pw->pw_passwd : "";
      account.gecos = pw->pw_gecos != NULL ? pw->pw_gecos : "";
      account.dir = pw->pw_dir != NULL ? pw->pw_dir : "";
      account.shell = pw->pw_shell != NULL ? pw->pw_shell : "";
      account.pw.pw_uid = pw->pw_uid;
      account.pw.pw_gid = pw->pw_gid;
   }
   if (f != NULL) {
      fclose(f);
   } else if (passwdFile.empty()) {
      endpwent();
   }
   return pw != NULL;
}

/* The shadow entry's dates, in days since the epoch; -1 where a field is empty. */
struct Aging {
   long lastChange = -1, maxAge = -1, inactive = -1, expire = -1;
};

/* The hash kept in the shadow file, with its dates; only root may read it. */
bool LookUpShadow(const char *user, std::string *hash, Aging *aging)
{
   if (geteuid() != 0) {
      return false;
   }
   struct spwd *sp = NULL;
   FILE *f = NULL;
   if (shadowFile.empty()) {
      setspent();
      sp = getspnam(user);
   } else if ((f = fopen(shadowFile.c_str(), "re")) != NULL) {
      while ((sp = fgetspent(f)) != NULL && strcmp(sp->sp_namp, user) != 0) {
      }
   }
   if (sp != NULL) {
      *hash = sp->sp_pwdp != NULL ? sp->sp_pwdp : "";
      if (sp->sp_pwdp != NULL) {
         explicit_bzero(sp->sp_pwdp, strlen(sp->sp_pwdp));
      }
      aging->lastChange = sp->sp_lstchg;
      aging->maxAge = sp->sp_max;
      aging->inactive = sp->sp_inact;
      aging->expire = sp->sp_expire;
   }
   if (f != NULL) {
      fclose(f);
   } else if (shadowFile.empty()) {
      endspent();
   }
   return sp != NULL;
}

/* Compares without stopping at the first difference. */
bool SameHash(const char *a, const std::string &b)
{
   size_t n = strlen(a);
   unsigned char diff = n != b.size();
   for (size_t i = 0; i < n && i < b.size(); i++) {
      diff |= (unsigned char)(a[i] ^ b[i]);
   }
   return diff == 0;
}

/*
 * Refused as the system's own login refuses it: the account's expiry day
 * has come, or its password passed its maximum age longer ago than the
 * inactivity period allows.
 */
bool OutOfDate(const Aging &a)
{
   long today = (long)(time(NULL) / (24 * 60 * 60));
   if (a.expire >= 0 && today >= a.expire) {
      return true;
   }
   return a.lastChange > 0 && a.maxAge >= 0 && a.inactive >= 0 &&
          today > a.lastChange + a.maxAge + a.inactive;
}

unsigned long hashCount;

/*
 * The setting a refused account is hashed with, so that an unknown or
 * locked name costs what a wrong password costs: the system's default
 * method, with a fixed salt (nothing here is kept or compared).
 */
const char *DummySetting()
{
   static char setting[CRYPT_GENSALT_OUTPUT_SIZE];
   if (setting[0] == '\0') {
      static const char salt[16] = "webDummySaltOne";
      if (crypt_gensalt_rn(NULL, 0, salt, sizeof salt, setting, sizeof setting) == NULL ||
          setting[0] == '*') {
         snprintf(setting, sizeof setting, "$6$webDummySalt$");
      }
   }
   return setting;
}

/* One hash of pass with the setting; whether it gives stored. */
bool Hashes(const char *pass, const char *setting, const std::string *stored)
{
   struct crypt_data *data = new struct crypt_data();
   const char *result = crypt_r(pass, setting, data);
   hashCount++;
   bool match = stored != NULL && result != NULL && result[0] != '*' && SameHash(result, *stored);
   explicit_bzero(data, sizeof *data);
   delete data;
   return match;
}

}  // namespace

unsigned long Auth_HashCount(void)
{
   return hashCount;
}

void Auth_SetAccountFiles(const char *passwdPath, const char *shadowPath)
{
   passwdFile = passwdPath != NULL ? passwdPath : "";
   shadowFile = shadowPath != NULL ? shadowPath : "";
}

struct passwd *Auth_AuthenticateUser(const char *user, const char *pass)
{
   if (user == NULL || pass == NULL) {
      return NULL;
   }
   /*
    * Every refusal costs one hash, as a wrong password does, so the time
    * taken says nothing about which accounts exist or are usable.
    */
   std::string hash;
   Aging aging;
   bool usable = LookUpPasswd(user, &hash);
   if (usable && hash == "x") {
      usable = LookUpShadow(user, &hash, &aging);
   }
   /* An empty field would let any password in; "!" and "*" are locked accounts. */
   usable = usable && !hash.empty() && hash[0] != '!' && hash[0] != '*';
   bool match = usable ? Hashes(pass, hash.c_str(), &hash) : Hashes("dummy word", DummySetting(), NULL);
   Wipe(&hash);
   if (!match || OutOfDate(aging)) {
      return NULL;
   }
   account.passwd = "x";
   account.pw.pw_name = &account.name[0];
   account.pw.pw_passwd = &account.passwd[0];
   account.pw.pw_gecos = &account.gecos[0];
   account.pw.pw_dir = &account.dir[0];
   account.pw.pw_shell = &account.shell[0];
   return &account.pw;
}

void Auth_CloseToken(struct passwd *token)
{
   (void)token;
}
