/*
 * One input as the account store file (~/.oru-passwd) through the store,
 * with HOME at a directory of the process's own (made once, removed at
 * exit).  What must hold for any bytes: a store the loader refuses is
 * refused by every operation (its exception passes through, freed here)
 * and never rewritten; of one it reads, the accounts read before a change
 * read the same after it, a value set reads back byte for byte, a removed
 * one is gone, and a certificate set reads back.  Every file the store
 * writes is in HOME.  The certificate paths the input itself names are not
 * read: any file may be named there.  Shared by the fuzz target and the
 * module's unit test.
 */
#ifndef QARSEN_OBJUTIL_TESTS_ACCOUNTSTOREFUZZBODY_H
#define QARSEN_OBJUTIL_TESTS_ACCOUNTSTOREFUZZBODY_H

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "objutil/oruAccount.h"

#define ORU_ACCOUNT_FUZZ_FAIL(...) \
   do { fprintf(stderr, "accountStore: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace accountfuzz {

/* The process's HOME for the store, set once. */
inline const std::string &
Home()
{
   static peers::TempDir dir;
   static std::string home = (setenv("HOME", dir.path.c_str(), 1), dir.path);
   return home;
}

/* Names in HOME other than "." and "..". */
inline std::set<std::string>
Listing()
{
   std::set<std::string> names;
   DIR *d = opendir(Home().c_str());
   for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      std::string n = e->d_name;
      if (n != "." && n != "..") {
         names.insert(n);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   return names;
}

/* An operation's answer, or that it threw (the exception freed). */
template <typename F>
inline bool
Try(F f, bool *threw)
{
   try {
      return f();
   } catch (oru::Throwable *e) {
      delete e;
      *threw = true;
      return false;
   }
}

/* The account's value, "<false>" when there is none, "<threw>" when the store is refused. */
inline std::string
Get(oru::Crypto::AccountStore *s, const char *name)
{
   oru::String out;
   bool threw = false;
   bool ok = Try([&] { return s->GetAccount(name, nullptr, out); }, &threw);
   return threw ? "<threw>" : ok ? std::string(out.Chars() != nullptr ? out.Chars() : "",
                                               (size_t)out.Length())
                                 : "<false>";
}

/* Returns whether the store read the input. */
inline bool
FuzzOne(const uint8_t *data, size_t size)
{
   const std::string store = Home() + "/.oru-passwd";
   const std::string input((const char *)data, size);
   for (const std::string &n : Listing()) {
      unlink((Home() + "/" + n).c_str());
   }
   if (!peers::WriteFile(store, input)) {
      ORU_ACCOUNT_FUZZ_FAIL("cannot write %s", store.c_str());
   }
   std::unique_ptr<oru::Crypto::AccountStore> s(oru::Crypto::NewAccountStore());

   // Names the input may hold: the key is the name less its first character.
   const char *const names[] = { "xalice", "xbob", "y_z", "zA-1" };
   std::vector<std::string> before;
   for (const char *n : names) {
      before.push_back(Get(s.get(), n));
   }
   bool refused = before[0] == "<threw>";
   for (const std::string &b : before) {
      if ((b == "<threw>") != refused) {
         ORU_ACCOUNT_FUZZ_FAIL("the same file read and refused");
      }
   }
   const std::string value("v\0\x01\xff<&\"", 7);
   bool threw = false;
   bool set = Try([&] {
      return s->SetAccount("xalice", nullptr, oru::String(oru::String::BORROW, value.data(),
                                                          (int)value.size()));
   }, &threw);
   if (refused) {
      if (!threw || peers::ReadFile(store) != input) {
         ORU_ACCOUNT_FUZZ_FAIL("a refused store was %s", threw ? "rewritten" : "written to");
      }
      return false;
   }
   if (!set || threw || Get(s.get(), "xalice") != value) {
      ORU_ACCOUNT_FUZZ_FAIL("a value set reads back as \"%s\"", Get(s.get(), "xalice").c_str());
   }
   for (size_t i = 1; i < before.size(); i++) {
      if (Get(s.get(), names[i]) != before[i]) {
         ORU_ACCOUNT_FUZZ_FAIL("%s changed with another account's value", names[i]);
      }
   }
   threw = false;
   if (!Try([&] { return s->RemoveAccount("yalice"); }, &threw) || Get(s.get(), "xalice") != "<false>" ||
       Get(s.get(), "xbob") != before[1]) {
      ORU_ACCOUNT_FUZZ_FAIL("a removal took the wrong account");
   }
   const std::string cert("\x30\x82\0\x01", 4);
   char *got = nullptr;
   int length = -1;
   threw = false;
   if (!Try([&] { return s->SetCertificate("hostCert", cert.data(), (int)cert.size()); }, &threw) ||
       !Try([&] { return s->GetCertificate("hostCert", got, length); }, &threw) ||
       std::string(got, (size_t)length) != cert) {
      ORU_ACCOUNT_FUZZ_FAIL("a certificate set does not read back");
   }
   delete[] got;
   for (const std::string &n : Listing()) {
      if (n != ".oru-passwd" && n != "hostCert") {
         ORU_ACCOUNT_FUZZ_FAIL("the store left %s", n.c_str());
      }
   }
   return true;
}

/* Stores as the store writes them, one the loader refuses, and odd entries. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      { "empty", "" },
      { "accounts", "<oru><AccountInfo><alice>2c30</alice><bob>3e3f</bob></AccountInfo></oru>" },
      { "certificate",
        "<oru><AccountInfo><bob>3e3f</bob></AccountInfo><CertInfo><hostCert>7374</hostCert>"
        "</CertInfo></oru>" },
      { "odd-values",
        "<oru><AccountInfo><alice>2c3</alice><bob>zz</bob><_></_><A-1>5C5c</A-1></AccountInfo>"
        "<AccountInfo><bob>00</bob></AccountInfo></oru>" },
      { "other-root", "<?xml version=\"1.0\"?><other/><oru/>" },
      { "split-entry", "<oru><AccountInfo><alice>2c<x/>30</alice><bob>3e&amp;3f</bob></AccountInfo></oru>" },
      { "refused", "<oru><AccountInfo><alice>2c30</bob></oru>" },
   };
}

}  // namespace accountfuzz

#endif
