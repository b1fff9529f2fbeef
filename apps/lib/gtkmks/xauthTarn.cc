/*
 * The records are kept in one table per process, each distinct record
 * (kind and data) once, marked 2 when it is the display's best record and 1
 * otherwise; a store writes the 2s first.  Only the records of the display
 * the console runs on are kept: a record for another display number or
 * another host would hand the display program a key it has no use for.
 * The data bytes are never logged.
 */
#include "gtkmks/xauthTarn.h"
#include "gtkmks/xauthTarnInt.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "misc/panic.h"
#include "user/log.h"

#include <X11/Xauth.h>
#include <X11/Xlib.h>

namespace {

struct XAuthEntry {
   char *kind;
   int length;
   char *data;
};

GHashTable *entries;   // XAuthEntry * -> mark

const char *const kKinds[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
const int kKindLengths[] = {19, 18};

guint XAuthTarnHash(gconstpointer p)
{
   const XAuthEntry *e = static_cast<const XAuthEntry *>(p);
   if (e->kind == nullptr || e->data == nullptr) {
      return 0;
   }
   guint h = g_str_hash(e->kind);
   for (int i = 0; i < e->length; i++) {
      h += (guint)(gint)(signed char)e->data[i];
   }
   return h;
}

gboolean XAuthTarnEqual(gconstpointer a, gconstpointer b)
{
   const XAuthEntry *x = static_cast<const XAuthEntry *>(a);
   const XAuthEntry *y = static_cast<const XAuthEntry *>(b);
   return x->kind != nullptr && x->data != nullptr && y->kind != nullptr && y->data != nullptr &&
          strcmp(x->kind, y->kind) == 0 && x->length == y->length &&
          memcmp(x->data, y->data, (size_t)x->length) == 0;
}

void XAuthTarnFreeEntry(gpointer p)
{
   XAuthEntry *e = static_cast<XAuthEntry *>(p);
   if (e->data != nullptr) {
      memset(e->data, 0, (size_t)e->length);
   }
   g_free(e->kind);
   g_free(e->data);
   g_free(e);
}

XAuthEntry *XAuthTarnNewEntry(const char *name, int nameLength, const char *data, int length)
{
   XAuthEntry *e = g_new0(XAuthEntry, 1);
   e->kind = g_strndup(name, (gsize)nameLength);
   e->length = length;
   e->data = static_cast<char *>(g_memdup2(data, (gsize)length));
   return e;
}

/* The display the records must be for, as the X library names it. */
struct XAuthDisplay {
   std::string name;
   std::string host;       // empty for a local display
   std::string number;
   unsigned short family = FamilyWild;
   bool local = false;     // the records name this machine by its host name
   std::string inetAddr;   // a numeric host's address bytes
   unsigned short inetFamily = 0;
};

std::string XAuthTarnHostName()
{
   char buf[256];
   if (gethostname(buf, sizeof buf - 1) != 0) {
      return "";
   }
   buf[sizeof buf - 1] = '\0';
   return buf;
}

XAuthDisplay XAuthTarnParseDisplay()
{
   XAuthDisplay d;
   const char *name = XDisplayName(nullptr);
   d.name = name != nullptr ? name : "";
   size_t colon = d.name.find(':');
   if (colon == std::string::npos) {
      d.host = d.name;
   } else {
      d.host = d.name.substr(0, colon);
      d.number = d.name.substr(colon + 1);
      size_t dot = d.number.find('.');
      if (dot != std::string::npos) {
         d.number.erase(dot);
      }
   }
   std::string self = XAuthTarnHostName();
   if (d.host == "unix") {
      d.host.clear();
   }
   unsigned char addr[16];
   if (d.host.empty() || d.host == "localhost" || d.host == self ||
       d.host.compare(0, 4, "127.") == 0 || d.host == "::1") {
      // The X library looks a local display up by the machine's name.
      if (!self.empty()) {
         d.host = self;
         d.family = FamilyLocal;
         d.local = true;
      }
   } else if (inet_pton(AF_INET, d.host.c_str(), addr) == 1) {
      d.inetAddr.assign((const char *)addr, 4);
      d.inetFamily = FamilyInternet;
   } else if (inet_pton(AF_INET6, d.host.c_str(), addr) == 1) {
      d.inetAddr.assign((const char *)addr, 16);
      d.inetFamily = FamilyInternet6;
   }
   return d;
}

bool XAuthTarnIsForDisplay(const Xauth *r, const XAuthDisplay &d)
{
   if (d.number.size() != r->number_length ||
       (r->number_length != 0 && memcmp(d.number.data(), r->number, r->number_length) != 0)) {
      return false;
   }
   if (r->family == FamilyWild) {
      return true;
   }
   std::string addr(r->address != nullptr ? r->address : "", r->address_length);
   if (r->family == FamilyLocal) {
      return addr == d.host;
   }
   return d.inetFamily != 0 && r->family == d.inetFamily && addr == d.inetAddr;
}

/* The best record for the display, or null. */
XAuthEntry *XAuthTarnGuessDisplay(const XAuthDisplay &d)
{
   Log("XAuth Display Guess: '%s' - '%s:%s'\n", d.name.c_str(), d.host.c_str(), d.number.c_str());
   const char *kinds[2] = {kKinds[0], kKinds[1]};
   int lengths[2] = {kKindLengths[0], kKindLengths[1]};
   Xauth *best = XauGetBestAuthByAddr(d.family, (unsigned short)d.host.size(), d.host.c_str(),
                                      (unsigned short)d.number.size(), d.number.c_str(), 2,
                                      const_cast<char **>(kinds), lengths);
   if (best == nullptr) {
      return nullptr;
   }
   XAuthEntry *e = nullptr;
   if (best->name != nullptr && best->data != nullptr) {
      e = XAuthTarnNewEntry(best->name, best->name_length, best->data, best->data_length);
      Log("XAuth AuthType Guess: '%s'\n", e->kind);
   }
   XauDisposeAuth(best);
   return e;
}

void XAuthTarnReadFile()
{
   const char *file = XauFileName();
   FILE *f = file != nullptr ? fopen(file, "rb") : nullptr;
   if (f == nullptr) {
      return;
   }
   XAuthDisplay d = XAuthTarnParseDisplay();
   XAuthEntry *best = XAuthTarnGuessDisplay(d);
   while (Xauth *r = XauReadAuth(f)) {
      if (r->name == nullptr || r->data == nullptr) {
         Log("XAuth NULL type/data: %p / %p\n", (void *)r->name, (void *)r->data);
      } else if (memchr(r->name, '\0', r->name_length) != nullptr) {
         // Its kind would reach the display program cut short, as another kind.
         Log("XAuth: a record's kind holds a NUL byte; left out\n");
      } else if (XAuthTarnIsForDisplay(r, d)) {
         XAuthEntry *e = XAuthTarnNewEntry(r->name, r->name_length, r->data, r->data_length);
         if (g_hash_table_lookup(entries, e) != nullptr) {
            XAuthTarnFreeEntry(e);
         } else {
            int mark = best != nullptr && XAuthTarnEqual(e, best) ? 2 : 1;
            g_hash_table_insert(entries, e, GINT_TO_POINTER(mark));
         }
      }
      XauDisposeAuth(r);
   }
   fclose(f);
   if (best != nullptr) {
      XAuthTarnFreeEntry(best);
   }
}

void XAuthTarnAddToken(TarnCtx *ctx, const XAuthEntry *e)
{
   Log("XAuth add token '%s'/%d\n", e->kind, e->length);
   char elem[TARN_PATH_SIZE];
   if (Tarn_NewArrayIndex(ctx, "view/auth/#", elem) < 0) {
      return;
   }
   std::string base = elem;
   if (base.empty() || base.back() != '/') {
      base += '/';
   }
   if (Tarn_Set(ctx, (base + "type").c_str(), e->kind) >= 0) {
      (void)Tarn_SetBinary(ctx, (base + "data").c_str(), (const uint8_t *)e->data,
                           (size_t)e->length);
   }
}

struct XAuthTarnWrite {
   TarnCtx *ctx;
   int mark;
};

}  // namespace

void XAuthTarnForget(void)
{
   if (entries != nullptr) {
      g_hash_table_destroy(entries);
      entries = nullptr;
   }
}

gboolean XAuthTarn_Store(TarnCtx *ctx)
{
   ASSERT(ctx != nullptr);
   if (entries == nullptr) {
      entries = g_hash_table_new_full(XAuthTarnHash, XAuthTarnEqual, XAuthTarnFreeEntry, nullptr);
      XAuthTarnReadFile();
   }
   TarnRet ret = Tarn_Unset(ctx, "view/auth/");
   if (ret < 0) {
      Log("XAuth: unsetting view/auth/ failed: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   for (int mark = 2; mark >= 1; mark--) {
      XAuthTarnWrite w = {ctx, mark};
      g_hash_table_foreach(entries, [](gpointer key, gpointer value, gpointer data) {
         XAuthTarnWrite *w = static_cast<XAuthTarnWrite *>(data);
         if (GPOINTER_TO_INT(value) == w->mark) {
            XAuthTarnAddToken(w->ctx, static_cast<XAuthEntry *>(key));
         }
      }, &w);
   }
   return TRUE;
}

void XAuthTarn_Withdraw(TarnCtx *ctx)
{
   TarnRet ret = Tarn_Unset(ctx, "view/auth/");
   if (ret < 0) {
      Log("XAuth: unsetting view/auth/ failed: %s\n", Tarn_GetErrorText(ret));
   }
}
