/*
 * One fuzz input through the X authority records a screen publishes: the
 * input's first line is the display name, the rest the authority file.
 * The records are stored into the VM's mks/view/auth/ as for the display
 * program.  Whatever the file holds, the store must succeed, and every
 * record published must be one of the file's (as the file's layout reads:
 * family, address, number, kind, data, each counted field big-endian) for
 * the display's number, of a kind and data it holds, published once.
 * Shared by fuzz/xauthRecords.cc and the seeded-mutation test; the caller
 * gives a context at a VM's mks/ node and the file's path, and sets
 * XAUTHORITY to it.
 */
#ifndef QARSEN_GTKMKS_TESTS_XAUTHFUZZBODY_H
#define QARSEN_GTKMKS_TESTS_XAUTHFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtkmks/xauthTarn.h"
#include "gtkmks/xauthTarnInt.h"
#include "tarn/tarnCtx.h"

#define XAUTH_FUZZ_FAIL(...) \
   do { fprintf(stderr, "xauthRecords: " __VA_ARGS__); abort(); } while (0)

namespace xauthFuzz {

/* The (kind, data) pairs of the file's whole records for display number. */
inline std::set<std::pair<std::string, std::string>>
Records(const std::string &file, const std::string &number)
{
   std::set<std::pair<std::string, std::string>> out;
   size_t at = 0;
   auto field = [&](std::string *f) {
      if (file.size() - at < 2) {
         return false;
      }
      size_t n = ((size_t)(uint8_t)file[at] << 8) | (uint8_t)file[at + 1];
      if (file.size() - at - 2 < n) {
         return false;
      }
      f->assign(file, at + 2, n);
      at += 2 + n;
      return true;
   };
   for (;;) {
      std::string family, address, num, kind, data;
      if (file.size() - at < 2) {
         return out;
      }
      at += 2;
      if (!field(&address) || !field(&num) || !field(&kind) || !field(&data)) {
         return out;
      }
      if (num == number) {
         out.emplace(kind, data);
      }
   }
}

inline std::vector<std::pair<std::string, std::string>>
Published(TarnCtx *ctx)
{
   std::vector<std::pair<std::string, std::string>> out;
   char e[TARN_PATH_SIZE];
   for (TarnRet r = Tarn_GetFirstChild(ctx, "view/auth/", e); r == TARN_S_OK;
        r = Tarn_GetNextSibling(ctx, e, e)) {
      std::string entry = e;
      if (entry.back() != '/') {
         entry += '/';
      }
      if (entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "/#/") == 0) {
         continue;   // the schema's element
      }
      char type[256] = "";
      std::vector<uint8_t> data(65536);
      size_t len = data.size();
      if (Tarn_Get(ctx, (entry + "type").c_str(), type, sizeof type) < 0 ||
          Tarn_GetBinary(ctx, (entry + "data").c_str(), data.data(), &len) < 0) {
         XAUTH_FUZZ_FAIL("%s cannot be read back\n", entry.c_str());
      }
      out.emplace_back(type, std::string((const char *)data.data(), len));
   }
   return out;
}

inline void
FuzzOne(TarnCtx *ctx, const std::string &path, const uint8_t *data, size_t size)
{
   std::string in((const char *)data, size);
   size_t nl = in.find('\n');
   std::string display = in.substr(0, nl);
   std::string file = nl == std::string::npos ? "" : in.substr(nl + 1);
   if (display.find('\0') != std::string::npos) {
      return;   // no environment value holds one
   }
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
      XAUTH_FUZZ_FAIL("cannot write %s\n", path.c_str());
   }
   setenv("DISPLAY", display.c_str(), 1);
   XAuthTarnForget();
   if (!XAuthTarn_Store(ctx)) {
      XAUTH_FUZZ_FAIL("the store failed\n");
   }
   std::string number;
   size_t colon = display.find(':');
   if (colon != std::string::npos) {
      number = display.substr(colon + 1, display.find('.', colon + 1) - colon - 1);
   }
   std::set<std::pair<std::string, std::string>> records = Records(file, number);
   std::set<std::pair<std::string, std::string>> seen;
   for (const auto &p : Published(ctx)) {
      if (records.count(p) == 0) {
         XAUTH_FUZZ_FAIL("published a %s record the file holds none of for :%s\n",
                         p.first.c_str(), number.c_str());
      }
      if (!seen.insert(p).second) {
         XAUTH_FUZZ_FAIL("published a %s record twice\n", p.first.c_str());
      }
   }
   XAuthTarn_Withdraw(ctx);
   XAuthTarnForget();
}

/* A record as the file lays it out. */
inline std::string
Record(uint16_t family, const std::string &address, const std::string &number,
       const std::string &kind, const std::string &data)
{
   std::string r;
   auto u16 = [&](size_t v) {
      r += (char)(v >> 8);
      r += (char)(v & 0xff);
   };
   u16(family);
   for (const std::string *f : {&address, &number, &kind, &data}) {
      u16(f->size());
      r += *f;
   }
   return r;
}

inline std::vector<std::pair<std::string, std::string>>
Seeds(const std::string &hostName)
{
   const std::string cookie("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
   const std::string key(
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
   return {
      {"both-kinds", ":5\n" + Record(256, hostName, "5", "MIT-MAGIC-COOKIE-1", cookie) +
                        Record(256, hostName, "5", "XDM-AUTHORIZATION-1", key)},
      {"wild-and-others", ":5.1\n" + Record(0xffff, "", "5", "MIT-MAGIC-COOKIE-1", cookie) +
                             Record(256, hostName, "6", "MIT-MAGIC-COOKIE-1", key) +
                             Record(256, "otherhost", "5", "MIT-MAGIC-COOKIE-1", key)},
      {"inet", "127.0.0.1:9\n" + Record(0, std::string("\x7f\x00\x00\x01", 4), "9",
                                        "MIT-MAGIC-COOKIE-1", cookie) +
                  Record(256, hostName, "9", "MIT-MAGIC-COOKIE-1", key)},
      {"short-record", ":5\n" + Record(256, hostName, "5", "MIT-MAGIC-COOKIE-1", cookie)
                                   .substr(0, 20)},
   };
}

}  // namespace xauthFuzz

#endif
