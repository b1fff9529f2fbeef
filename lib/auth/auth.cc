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
std::string lastDummySetting;

/*
 * The setting part (method, cost, salt) of a stored hash: what crypt reads
 * of it.  "" when the field is no hash of a method this system has.
 */
std::string SettingOf(const std::string &hash)
{
   std::string setting;
   if (hash.compare(0, 2, "$2") == 0) {
      setting = hash.substr(0, 29);   /* $2b$NN$ and 22 characters of salt, then the hash */
   } else if (hash[0] == '$') {
      setting = hash.substr(0, hash.rfind('$') + 1);
   } else if (hash[0] == '_') {
      setting = hash.substr(0, 9);
   } else {
      setting = hash.substr(0, 2);
   }
   int check = crypt_checksalt(setting.c_str());
   return check == CRYPT_SALT_OK || check == CRYPT_SALT_METHOD_LEGACY ? setting : "";
}

/* Whether a stored field can be checked: empty lets any password in; "!" and "*" lock. */
bool Usable(const std::string &hash)
{
   return !hash.empty() && hash[0] != '!' && hash[0] != '*';
}

/* The system's default method with a fixed salt. */
std::string DefaultSetting()
{
   char setting[CRYPT_GENSALT_OUTPUT_SIZE];
   static const char salt[16] = "webDummySaltOne";
   if (crypt_gensalt_rn(NULL, 0, salt, sizeof salt, setting, sizeof setting) == NULL ||
       setting[0] == '*') {
      return "$6$webDummySalt$";
   }
   return setting;
}

/*
 * The setting a refusal without a usable account hashes with, so that it
 * costs what a wrong password costs: the method, cost and salt of the
 * first account with a usable hash (an upgraded system keeps each
 * account's old method until its password changes, so the system's
 * default may cost many times more or less), or the default method when
 * none has one.  Nothing hashed with it is kept or compared.
 */
std::string DummySetting()
{
   std::string setting;
   auto consider = [&](const char *field) {
      std::string hash = field != NULL ? field : "";
      if (Usable(hash) && hash != "x") {
         setting = SettingOf(hash);
      }
      Wipe(&hash);
   };
   /* The shadow file holds every account's hash; only root may read it. */
   bool shadow = geteuid() == 0;
   const std::string &file = shadow ? shadowFile : passwdFile;
   FILE *f = NULL;
   if (!file.empty() && (f = fopen(file.c_str(), "re")) == NULL) {
      return DefaultSetting();
   }
   if (shadow) {
      if (f == NULL) {
         setspent();
      }
      for (struct spwd *sp; setting.empty() && (sp = f != NULL ? fgetspent(f) : getspent()) != NULL;) {
         consider(sp->sp_pwdp);
         if (sp->sp_pwdp != NULL) {
            explicit_bzero(sp->sp_pwdp, strlen(sp->sp_pwdp));
         }
      }
      if (f == NULL) {
         endspent();
      }
   } else {
      if (f == NULL) {
         setpwent();
      }
      for (struct passwd *pw; setting.empty() && (pw = f != NULL ? fgetpwent(f) : getpwent()) != NULL;) {
         consider(pw->pw_passwd);
      }
      if (f == NULL) {
         endpwent();
      }
   }
   if (f != NULL) {
      fclose(f);
   }
   return setting.empty() ? DefaultSetting() : setting;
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

const char *Auth_LastDummySetting(void)
{
   return lastDummySetting.c_str();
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
   usable = usable && Usable(hash);
   bool match = false;
   if (usable) {
      match = Hashes(pass, hash.c_str(), &hash);
   } else {
      lastDummySetting = DummySetting();
      (void)Hashes("dummy word", lastDummySetting.c_str(), NULL);
   }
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
