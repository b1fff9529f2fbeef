/*
 * Authentication against the system's accounts with its password hash.
 */
#include "auth/auth.h"

#include <crypt.h>
#include <shadow.h>
#include <stdio.h>
#include <string.h>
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

/* The hash kept in the shadow file; only root may read it. */
bool LookUpShadow(const char *user, std::string *hash)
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
      explicit_bzero(sp->sp_pwdp, strlen(sp->sp_pwdp));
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

}  // namespace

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
   std::string hash;
   if (!LookUpPasswd(user, &hash)) {
      return NULL;
   }
   if (hash == "x" && !LookUpShadow(user, &hash)) {
      Wipe(&hash);
      return NULL;
   }
   /* An empty field would let any password in; "!" and "*" are locked accounts. */
   if (hash.empty() || hash[0] == '!' || hash[0] == '*') {
      Wipe(&hash);
      return NULL;
   }

   struct crypt_data *data = new struct crypt_data();
   const char *result = crypt_r(pass, hash.c_str(), data);
   bool match = result != NULL && result[0] != '*' && SameHash(result, hash);
   explicit_bzero(data, sizeof *data);
   delete data;
   Wipe(&hash);
   if (!match) {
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
