/*
 * The single-line text form of key locators.
 *
 *   text = "qarsen:key" "/" node;  node = type "/" body
 *   list: "(" [node {"," node}] ")";  pair: "(" node "," mac "," base64 ")"
 *
 * Every separator ('/', ',', '(', ')') is escaped inside fields, so the
 * reader splits without quoting rules.  Nesting is bounded so that a hostile
 * text cannot exhaust the stack.
 */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "keyLocator/keyLocator.h"
#include "keyLocator/keyLocatorInt.h"
#include "misc/base64.h"
#include "misc/panic.h"

#define PREFIX "qarsen:key"
#define NULL_MARKER "<QARSEN-NULL>"
#define EMPTY_MARKER "<QARSEN-EMPTYSTRING>"
#define MAX_DEPTH 32

static const char *const typeNames[] = {
   NULL, "null", "rawkey", "phrase", "ldap", "script", "role", "list", "pair",
};
static const char *const roleNames[] = {"obfuscation", "adminIdent", "adminRecovery"};

const char *KeyLocatorTypeName(KeyLocatorType type)
{
   ASSERT(type >= KEY_LOCATOR_NULL && type <= KEY_LOCATOR_PAIR);
   return typeNames[type];
}

const char *KeyLocatorRoleName(KeyLocatorRole role)
{
   if ((int)role < 0 || (size_t)role >= sizeof roleNames / sizeof roleNames[0]) {
      return NULL;
   }
   return roleNames[role];
}

/*
 * Texts can carry wrapped keys, and a growing string leaves its earlier
 * buffers behind: every buffer is wiped when it is released.
 */
template <typename T>
struct WipingAllocator {
   typedef T value_type;
   WipingAllocator() = default;
   template <typename U>
   WipingAllocator(const WipingAllocator<U> &) {}
   T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
   void deallocate(T *p, size_t n)
   {
      Crypto_Zero(p, n * sizeof(T));
      std::allocator<T>().deallocate(p, n);
   }
   template <typename U>
   bool operator==(const WipingAllocator<U> &) const { return true; }
   template <typename U>
   bool operator!=(const WipingAllocator<U> &) const { return false; }
};

typedef std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> Text;

/*
 * Writing.
 */
static void AppendEscaped(Text &out, const void *data, size_t size)
{
   static const char hex[] = "0123456789abcdef";
   const unsigned char *p = (const unsigned char *)data;
   for (size_t i = 0; i < size; i++) {
      if (isascii(p[i]) && isalnum(p[i])) {
         out += (char)p[i];
      } else {
         out += '%';
         out += hex[p[i] >> 4];
         out += hex[p[i] & 15];
      }
   }
}

static void AppendField(Text &out, const void *data, size_t size)
{
   if (data == NULL) {
      out += NULL_MARKER;
   } else if (size == 0) {
      out += EMPTY_MARKER;
   } else {
      AppendEscaped(out, data, size);
   }
}

static void AppendText(Text &out, const char *text)
{
   AppendField(out, text, text != NULL ? strlen(text) : 0);
}

static KeyLocatorError WriteNode(Text &out, const KeyLocator *l)
{
   const char *name = KeyLocatorTypeName(l->type);
   AppendEscaped(out, name, strlen(name));
   out += '/';
   const KeyLocatorIndirect *r = KeyLocator_GetIndirect(l);
   if (r != NULL) {
      AppendText(out, r->uniqueId);
      out += '/';
   }
   switch (l->type) {
   case KEY_LOCATOR_NULL:
      AppendEscaped(out, EMPTY_MARKER, strlen(EMPTY_MARKER));
      break;
   case KEY_LOCATOR_RAWKEY: {
      char *text = NULL;
      size_t size = 0;
      if (CryptoKey_Export(l->u.key, KeyLocator_GetKeyWrappingPassword(), &text, &size) !=
          CRYPTO_ERROR_SUCCESS) {
         return KEY_LOCATOR_ERROR_CRYPTO;
      }
      AppendField(out, text, size);
      Util_ZeroFree(text, size);
      break;
   }
   case KEY_LOCATOR_PHRASE:
      AppendField(out, r->params, r->paramsSize);
      break;
   case KEY_LOCATOR_LDAP: {
      char number[16];
      snprintf(number, sizeof number, "%d", (int)r->number);
      AppendText(out, r->text1);
      out += '/';
      AppendText(out, r->text2);
      out += '/';
      AppendText(out, number);
      out += '/';
      AppendText(out, r->flag ? "TRUE" : "FALSE");
      out += '/';
      AppendText(out, r->text3);
      break;
   }
   case KEY_LOCATOR_SCRIPT:
      AppendText(out, r->name);
      out += '/';
      AppendField(out, r->data, r->dataSize);
      break;
   case KEY_LOCATOR_ROLE: {
      const char *role = KeyLocatorRoleName(r->role);
      ASSERT(role != NULL);
      AppendText(out, role);
      break;
   }
   case KEY_LOCATOR_LIST: {
      out += '(';
      Bool first = TRUE;
      for (KeyLocator *m = KeyLocator_FirstListItem(l); m != NULL;
           m = KeyLocator_NextListItem(l, m)) {
         if (!first) {
            out += ',';
         }
         first = FALSE;
         KeyLocatorError err = WriteNode(out, m);
         if (err != KEY_LOCATOR_SUCCESS) {
            return err;
         }
      }
      out += ')';
      break;
   }
   case KEY_LOCATOR_PAIR: {
      const KeyLocatorPair *p = l->u.pair;
      if (p->mac == NULL || p->locator == NULL) {
         return KEY_LOCATOR_ERROR_CRYPTO;
      }
      out += '(';
      KeyLocatorError err = WriteNode(out, p->locator);
      if (err != KEY_LOCATOR_SUCCESS) {
         return err;
      }
      out += ',';
      AppendText(out, CryptoKeyedHash_ToString(p->mac));
      out += ',';
      char *b64 = NULL;
      if (!Base64_EncodeAlloc(p->data != NULL ? (const void *)p->data : "", p->dataSize,
                              &b64)) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      AppendText(out, b64);
      free(b64);
      out += ')';
      break;
   }
   default:
      NOT_REACHED();
   }
   return KEY_LOCATOR_SUCCESS;
}

KeyLocatorError KeyLocator_Export(const KeyLocator *locator, char **text)
{
   ASSERT(locator != NULL && text != NULL);
   *text = NULL;
   try {
      Text out = PREFIX "/";
      KeyLocatorError err = WriteNode(out, locator);
      if (err == KEY_LOCATOR_SUCCESS) {
         *text = strdup(out.c_str());
         if (*text == NULL) {
            err = KEY_LOCATOR_ERROR_NOMEM;
         }
      }
      // The text can hold a wrapped key: wipe the working copy.
      Crypto_Zero(&out[0], out.size());
      return err;
   } catch (const std::bad_alloc &) {
      return KEY_LOCATOR_ERROR_NOMEM;
   }
}

/*
 * Reading.  A Cursor is a range of the text; fields are read from its front.
 */
namespace {

struct Cursor {
   const char *p;
   const char *end;
};

int HexValue(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   c = (char)tolower((unsigned char)c);
   return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* A field's decoded value; absent marks the null marker. */
struct Field {
   Text value;
   bool absent = false;
};

bool ReadToken(Cursor &c, char sep, bool allowNull, Field &f)
{
   if (c.p >= c.end) {
      return false;
   }
   const char *stop = c.p;
   while (stop < c.end && (sep == '\0' || *stop != sep)) {
      stop++;
   }
   if (stop == c.p) {
      return false;
   }
   f.value.clear();
   f.absent = false;
   for (const char *q = c.p; q < stop; q++) {
      if (*q != '%') {
         f.value += *q;
         continue;
      }
      int hi, lo;
      if (stop - q < 3 || (hi = HexValue(q[1])) < 0 || (lo = HexValue(q[2])) < 0) {
         return false;
      }
      f.value += (char)(hi * 16 + lo);
      q += 2;
   }
   if (strcasecmp(f.value.c_str(), NULL_MARKER) == 0 && f.value.size() == strlen(NULL_MARKER)) {
      if (!allowNull) {
         return false;
      }
      f.absent = true;
      f.value.clear();
   } else if (f.value.size() == strlen(EMPTY_MARKER) &&
              strcasecmp(f.value.c_str(), EMPTY_MARKER) == 0) {
      f.value.clear();
   }
   c.p = stop < c.end ? stop + 1 : stop;
   return true;
}

/* The content of a parenthesised group; the separator after ')' is consumed. */
bool ReadGroup(Cursor &c, char sep, Cursor &content)
{
   if (c.p >= c.end || *c.p != '(') {
      return false;
   }
   int depth = 0;
   const char *q = c.p;
   for (; q < c.end; q++) {
      if (*q == '(') {
         depth++;
      } else if (*q == ')' && --depth == 0) {
         break;
      }
   }
   if (q >= c.end) {
      return false;
   }
   content.p = c.p + 1;
   content.end = q;
   const char *after = q + 1;
   if (after < c.end) {
      if (*after != sep) {
         return false;
      }
      after++;
   }
   c.p = after;
   size_t n = (size_t)(content.end - content.p);
   if (n == strlen(EMPTY_MARKER) && strncasecmp(content.p, EMPTY_MARKER, n) == 0) {
      content.p = content.end;
   }
   return true;
}

char *DupField(const Field &f)
{
   if (f.absent) {
      return NULL;
   }
   char *s = (char *)malloc(f.value.size() + 1);
   if (s != NULL) {
      memcpy(s, f.value.data(), f.value.size());
      s[f.value.size()] = '\0';
   }
   return s;
}

KeyLocatorError ReadNode(Cursor &c, bool nested, int depth, KeyLocator **out);

KeyLocatorError ReadBody(Cursor &c, char last, int depth, KeyLocator *l)
{
   Field f;
   KeyLocatorIndirect *r = KeyLocator_GetIndirect(l);
   if (r != NULL) {
      if (!ReadToken(c, '/', false, f)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      if ((r->uniqueId = DupField(f)) == NULL) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
   }
   switch (l->type) {
   case KEY_LOCATOR_NULL:
      if (!ReadToken(c, last, false, f) || !f.value.empty()) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      return KEY_LOCATOR_SUCCESS;
   case KEY_LOCATOR_RAWKEY: {
      if (!ReadToken(c, last, false, f)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      CryptoKey *key = NULL;
      CryptoError err = CryptoKey_Import(f.value.data(), f.value.size(),
                                         KeyLocator_GetKeyWrappingPassword(), &key);
      Crypto_Zero(&f.value[0], f.value.size());
      if (err != CRYPTO_ERROR_SUCCESS) {
         return KEY_LOCATOR_ERROR_CRYPTO;
      }
      l->u.key = key;
      return KEY_LOCATOR_SUCCESS;
   }
   case KEY_LOCATOR_PHRASE: {
      if (!ReadToken(c, last, false, f)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      char *params = DupField(f);
      if (params == NULL) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      r->params = (uint8_t *)params;
      r->paramsSize = (uint32_t)strlen(params);
      return KEY_LOCATOR_SUCCESS;
   }
   case KEY_LOCATOR_LDAP: {
      Field t1, t2, num, flag, t3;
      if (!ReadToken(c, '/', true, t1) || !ReadToken(c, '/', true, t2) ||
          !ReadToken(c, '/', false, num) || !ReadToken(c, '/', false, flag) ||
          !ReadToken(c, last, false, t3)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      if (strcasecmp(flag.value.c_str(), "TRUE") == 0) {
         r->flag = TRUE;
      } else if (strcasecmp(flag.value.c_str(), "FALSE") == 0) {
         r->flag = FALSE;
      } else {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      r->number = (int32_t)strtol(num.value.c_str(), NULL, 10);
      r->text1 = DupField(t1);
      r->text2 = DupField(t2);
      r->text3 = DupField(t3);
      if ((!t1.absent && r->text1 == NULL) || (!t2.absent && r->text2 == NULL) ||
          r->text3 == NULL) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      return KEY_LOCATOR_SUCCESS;
   }
   case KEY_LOCATOR_SCRIPT: {
      Field name, data;
      if (!ReadToken(c, '/', false, name) || !ReadToken(c, last, true, data)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      r->name = DupField(name);
      if (r->name == NULL) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      if (!data.absent) {
         char *d = DupField(data);
         if (d == NULL) {
            return KEY_LOCATOR_ERROR_NOMEM;
         }
         r->data = (uint8_t *)d;
         r->dataSize = (uint32_t)strlen(d) + 1;   // kept as a NUL-terminated text
      }
      return KEY_LOCATOR_SUCCESS;
   }
   case KEY_LOCATOR_ROLE: {
      if (!ReadToken(c, last, false, f)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      for (int i = 0; i < 3; i++) {
         if (f.value.size() == strlen(roleNames[i]) &&
             strcasecmp(f.value.c_str(), roleNames[i]) == 0) {
            r->role = (KeyLocatorRole)i;
            return KEY_LOCATOR_SUCCESS;
         }
      }
      return KEY_LOCATOR_ERROR_BAD_TEXT;
   }
   case KEY_LOCATOR_LIST: {
      Cursor content;
      if (!ReadGroup(c, last, content)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      while (content.p < content.end) {
         KeyLocator *member = NULL;
         KeyLocatorError err = ReadNode(content, true, depth + 1, &member);
         if (err != KEY_LOCATOR_SUCCESS) {
            return err;
         }
         KeyLocator_AppendListItem(l, member);
      }
      return KEY_LOCATOR_SUCCESS;
   }
   case KEY_LOCATOR_PAIR: {
      Cursor content;
      if (!ReadGroup(c, last, content)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      KeyLocatorPair *p = l->u.pair;
      KeyLocatorError err = ReadNode(content, true, depth + 1, &p->locator);
      if (err != KEY_LOCATOR_SUCCESS) {
         return err;
      }
      Field mac, data;
      if (!ReadToken(content, ',', false, mac) || !ReadToken(content, '\0', false, data)) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      if (CryptoKeyedHash_FromString(mac.value.c_str(), &p->mac) != CRYPTO_ERROR_SUCCESS) {
         return KEY_LOCATOR_ERROR_CRYPTO;
      }
      size_t size = 0;
      if (!Base64_DecodeAlloc(data.value.c_str(), &p->data, &size) || size > UINT32_MAX) {
         return KEY_LOCATOR_ERROR_NOMEM;
      }
      p->dataSize = (uint32_t)size;
      return KEY_LOCATOR_SUCCESS;
   }
   default:
      NOT_REACHED();
   }
}

KeyLocatorError ReadNode(Cursor &c, bool nested, int depth, KeyLocator **out)
{
   *out = NULL;
   if (depth > MAX_DEPTH) {
      return KEY_LOCATOR_ERROR_BAD_TEXT;
   }
   Field name;
   if (!ReadToken(c, '/', false, name)) {
      return KEY_LOCATOR_ERROR_BAD_TEXT;
   }
   int type = 0;
   for (int t = KEY_LOCATOR_NULL; t <= KEY_LOCATOR_PAIR; t++) {
      if (name.value.size() == strlen(typeNames[t]) &&
          strcasecmp(name.value.c_str(), typeNames[t]) == 0) {
         type = t;
      }
   }
   if (type == 0) {
      return KEY_LOCATOR_ERROR_BAD_TEXT;
   }
   KeyLocator *l = NULL;
   KeyLocatorError err = KeyLocatorAlloc((KeyLocatorType)type, &l);
   if (err != KEY_LOCATOR_SUCCESS) {
      return err;
   }
   err = ReadBody(c, nested ? ',' : '/', depth, l);
   if (err != KEY_LOCATOR_SUCCESS) {
      if (l->type == KEY_LOCATOR_RAWKEY && l->u.key == NULL) {
         l->type = KEY_LOCATOR_NULL;   // nothing to release yet
      }
      KeyLocator_Free(l);
      return err;
   }
   *out = l;
   return KEY_LOCATOR_SUCCESS;
}

} // namespace

KeyLocatorError KeyLocator_Import(const char *text, KeyLocator **locator)
{
   ASSERT(text != NULL && locator != NULL);
   *locator = NULL;
   try {
      Cursor c = {text, text + strlen(text)};
      Field prefix;
      if (!ReadToken(c, '/', false, prefix) || prefix.value.size() != strlen(PREFIX) ||
          strcasecmp(prefix.value.c_str(), PREFIX) != 0) {
         return KEY_LOCATOR_ERROR_BAD_TEXT;
      }
      return ReadNode(c, false, 0, locator);
   } catch (const std::bad_alloc &) {
      return KEY_LOCATOR_ERROR_NOMEM;
   }
}
