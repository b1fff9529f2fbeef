/*
 * Tarn path syntax: joining, splitting, absolute and relative forms, schema
 * form, prefix matching and the array-key predicates.
 *
 * Every producer builds into a local buffer through PathBuilder, which
 * refuses to grow past TARN_PATH_MAX_LEN, and copies to the caller's buffer
 * last; so an output buffer may alias an input and a too-long result never
 * touches memory beyond the buffer.
 */
#include <string.h>

#include "tarn/tarnPathInt.h"

namespace {

// Invariant: len never exceeds TARN_PATH_MAX_LEN and buf stays terminated. Once ok turns false it
// stays false and later pieces are dropped even if they would fit, so Emit cannot hand out a path
// with a piece missing from its middle.
struct PathBuilder {
   char buf[TARN_PATH_SIZE];
   size_t len = 0;
   bool ok = true;

   PathBuilder() { buf[0] = '\0'; }

   void Append(const char *s, size_t n)
   {
      if (!ok) {
         return;
      }
      // Comparing n with the room left, not len + n with the limit, cannot wrap, because len is at
      // most the limit.
      if (n > TARN_PATH_MAX_LEN - len) {
         ok = false;
         return;
      }
      memcpy(buf + len, s, n);
      len += n;
      buf[len] = '\0';
   }
   void Append(const char *s) { Append(s, strlen(s)); }
   void AppendChar(char c) { Append(&c, 1); }
   bool EndsWithSlash() const { return len > 0 && buf[len - 1] == '/'; }

   /* Copies into out (TARN_PATH_SIZE bytes); NULL when the result was too long. */
   const char *Emit(char *out) const
   {
      // On failure out is left as it was.
      if (!ok) {
         return NULL;
      }
      memmove(out, buf, len + 1);
      return out;
   }
};

bool
EndsWithSlash(const char *s)
{
   size_t n = strlen(s);
   return n > 0 && s[n - 1] == '/';
}

// strnlen stops at TARN_PATH_SIZE bytes, so an overlong string is not scanned to its end.
bool
FitsPath(const char *s)
{
   return strnlen(s, TARN_PATH_SIZE) <= TARN_PATH_MAX_LEN;
}

/* Start of the last key (a final "/" ignored) and its length. */
const char *
LastKey(const char *path, size_t *keyLen)
{
   size_t n = strlen(path);
   // For "/a/b/" the result points at "b/" with length 1. The key is not terminated at its end, so
   // callers have to go by the length.
   if (n > 0 && path[n - 1] == '/') {
      n--;
   }
   size_t start = n;
   while (start > 0 && path[start - 1] != '/') {
      start--;
   }
   *keyLen = n - start;
   return path + start;
}

// The result may be one of the producer's own inputs returned as is, and so never measured; that
// is why the length is checked here and the copy allows overlap.
TarnRet
CopyOut(const char *result, char *out)
{
   if (result == NULL || !FitsPath(result)) {
      return TARN_E_INVALID_PATH;
   }
   if (result != out) {
      memmove(out, result, strlen(result) + 1);
   }
   return TARN_S_OK;
}

}  // namespace


// The parent keeps its final "/" and the key loses its own: "/a/#3/" gives "/a/" and "#3", while a
// lone "a" gives "" and "a". The root, an empty path and NULL have nothing to split and give FALSE
// with both buffers untouched.
Bool
TarnSplitPath(const char *path, char *parentBuf, char *keyBuf)
{
   if (path == NULL || path[0] == '\0' || strcmp(path, "/") == 0 || !FitsPath(path)) {
      return FALSE;
   }
   char tmp[TARN_PATH_SIZE];
   size_t n = strlen(path);
   memcpy(tmp, path, n + 1);
   if (tmp[n - 1] == '/') {
      tmp[--n] = '\0';
   }
   char *slash = strrchr(tmp, '/');
   const char *key = slash != NULL ? slash + 1 : tmp;
   size_t keyLen = strlen(key);
   // The key has to be copied out first: it lies in tmp just past the slash, where the cut below
   // writes its terminator.
   memmove(keyBuf, key, keyLen + 1);
   if (slash != NULL) {
      slash[1] = '\0';
   } else {
      tmp[0] = '\0';
   }
   memmove(parentBuf, tmp, strlen(tmp) + 1);
   return TRUE;
}


// "/a/b/" gives "/a/". A relative single key such as "a/" gives an empty string, which is not a
// failure; NULL is kept for the root, empty, NULL and overlong paths.
const char *
TarnGetParentPath(const char *path, char *pathBuf)
{
   if (path == NULL || path[0] == '\0' || strcmp(path, "/") == 0 || !FitsPath(path)) {
      return NULL;
   }
   /* TarnSplitPath's parent, without copying the key out. */
   size_t n = strlen(path);
   if (path[n - 1] == '/') {
      n--;
   }
   while (n > 0 && path[n - 1] != '/') {
      n--;
   }
   // Callers step up in place with path and pathBuf the same, so the copy must allow overlap.
   memmove(pathBuf, path, n);
   pathBuf[n] = '\0';
   return pathBuf;
}


// Gives a path ending in "/", except that two empty inputs give an empty string. The result is not
// always in pathBuf: an absolute pathRel that already ends in "/" is returned itself, so callers
// must use the returned pointer.
const char *
TarnGetAbsPath(const char *pathBase, const char *pathRel, char *pathBuf)
{
   if (pathRel != NULL && pathRel[0] == '/') {
      if (!FitsPath(pathRel)) {
         return NULL;
      }
      if (EndsWithSlash(pathRel)) {
         return pathRel;
      }
      PathBuilder b;
      b.Append(pathRel);
      b.AppendChar('/');
      return b.Emit(pathBuf);
   }

   /*
    * The common case, a key or a relative path below a base, is one
    * concatenation (the general path below copies through two buffers).
    */
   if (pathBase != NULL && pathBase[0] != '\0' && pathRel != NULL && pathRel[0] != '\0' &&
       !(pathRel[0] == '.' && pathRel[1] == '.' && (pathRel[2] == '/' || pathRel[2] == '\0')) &&
       (pathRel < pathBuf || pathRel >= pathBuf + TARN_PATH_SIZE)) {
      size_t nb = strnlen(pathBase, TARN_PATH_SIZE);
      if (nb > TARN_PATH_MAX_LEN) {
         return NULL;
      }
      size_t nr = strlen(pathRel);
      // sb and sr are 1 where a "/" has to be added: "/a" and "b" need 2+1+1+1 = 5 characters for
      // "/a/b/".
      size_t sb = pathBase[nb - 1] != '/';
      size_t sr = pathRel[nr - 1] != '/';
      if (nr > TARN_PATH_MAX_LEN || nb + sb + nr + sr > TARN_PATH_MAX_LEN) {
         return NULL;
      }
      // pathBase may be pathBuf itself. A pathRel that starts inside pathBuf was kept out by the
      // condition above, as this write could destroy it before it is read.
      memmove(pathBuf, pathBase, nb);
      char *d = pathBuf + nb;
      if (sb) {
         *d++ = '/';
      }
      memcpy(d, pathRel, nr);
      d += nr;
      if (sr) {
         *d++ = '/';
      }
      *d = '\0';
      return pathBuf;
   }

   // The ".." steps shorten the base in place, so they work on a copy.
   char base[TARN_PATH_SIZE];
   bool haveBase = pathBase != NULL;
   if (haveBase) {
      if (!FitsPath(pathBase)) {
         return NULL;
      }
      memcpy(base, pathBase, strlen(pathBase) + 1);
   }
   const char *rel = pathRel != NULL ? pathRel : "";

   /* Only a leading run of ".." keys steps up. */
   while (rel[0] == '.' && rel[1] == '.' && (rel[2] == '/' || rel[2] == '\0')) {
      // Stepping above the root fails instead of stopping there: from "/a/", "../../x" reaches "/"
      // and then gets NULL.
      if (!haveBase || TarnGetParentPath(base, base) == NULL) {
         return NULL;
      }
      rel += rel[2] == '/' ? 3 : 2;
   }

   PathBuilder b;
   if (haveBase && base[0] != '\0') {
      b.Append(base);
      if (!b.EndsWithSlash()) {
         b.AppendChar('/');
      }
   }
   b.Append(rel);
   // With base "/a/b/", "../c" ends as "/a/c/" and ".." alone as "/a/".
   if (b.len > 0 && !b.EndsWithSlash()) {
      b.AppendChar('/');
   }
   return b.Emit(pathBuf);
}


// Drops the leading keys both paths share, then writes one "../" for each key left in the base,
// followed by the rest of pathAbs: "/a/x/" seen from "/a/b/c/" is "../../x/". Equal paths ending
// in "/" give an empty string when isXref is FALSE. Without a base, or when pathAbs is not
// absolute, pathAbs itself is returned and pathBuf is not written.
const char *
TarnGetRelPathEx(const char *pathAbs, const char *pathBase, char *pathBuf, Bool isXref)
{
   if (pathAbs == NULL) {
      return NULL;
   }
   if (pathBase == NULL || pathAbs[0] != '/') {
      return pathAbs;
   }
   if (!FitsPath(pathAbs) || !FitsPath(pathBase)) {
      return NULL;
   }

   /* A base without its final "/" still names the same node. */
   char base[TARN_PATH_SIZE + 1];
   size_t baseLen = strlen(pathBase);
   memcpy(base, pathBase, baseLen + 1);
   if (baseLen > 0 && base[baseLen - 1] != '/') {
      base[baseLen++] = '/';
      base[baseLen] = '\0';
   }

   const char *a = pathAbs + 1;
   const char *p = base[0] == '/' ? base + 1 : base;

   /* Consume common keys, each compared together with its "/". */
   for (;;) {
      const char *aSlash = strchr(a, '/');
      const char *pSlash = strchr(p, '/');
      // A last key without its "/" is never taken as common: "/a/b" seen from "/a/b/" gives
      // "../b".
      if (aSlash == NULL || pSlash == NULL) {
         break;
      }
      size_t aKey = aSlash - a + 1;
      size_t pKey = pSlash - p + 1;
      if (aKey != pKey || memcmp(a, p, aKey) != 0) {
         break;
      }
      // Keeps the target's last key in the result. For "/a/b/" seen from "/a/b/c/" the plain form
      // is "../", this one "../../b/".
      if (isXref && a[aKey] == '\0') {
         break;
      }
      a += aKey;
      p += pKey;
   }

   PathBuilder b;
   for (const char *s = p; *s != '\0'; s++) {
      if (*s == '/') {
         b.Append("../", 3);
      }
   }
   b.Append(a);
   return b.Emit(pathBuf);
}


const char *
TarnGetRelPath(const char *pathAbs, const char *pathBase, char *pathBuf)
{
   return TarnGetRelPathEx(pathAbs, pathBase, pathBuf, FALSE);
}


const char *
TarnGetXrefPath(const char *pathAbs, const char *pathBase, char *pathBuf)
{
   return TarnGetRelPathEx(pathAbs, pathBase, pathBuf, TRUE);
}


// Cuts the index after "#" or "##": "/a/#3/b/##k/" becomes "/a/#/b/##/". A path without "#" is
// returned itself, with no length check and pathBuf unwritten, so use the returned pointer. After
// NULL, pathBuf may hold an unterminated part.
const char *
TarnGetSchemaPath(const char *path, char *pathBuf)
{
   if (path == NULL) {
      return NULL;
   }
   const char *hash = strchr(path, '#');
   if (hash == NULL) {
      return path;
   }
   /*
    * Every lookup by path comes here, so one pass without a staging copy
    * or a length taken first (paths are short): the schema form is never
    * longer than path, so writing it over pathBuf cannot overtake the
    * reading even when pathBuf is path.  NULL when it would not fit.
    */
   size_t head = (size_t)(hash - path);
   if (head > TARN_PATH_MAX_LEN) {
      return NULL;
   }
   memmove(pathBuf, path, head);
   char *d = pathBuf, *limit = pathBuf + TARN_PATH_MAX_LEN;
   d += head;
   for (const char *s = hash; *s != '\0';) {
      // limit is the last place the terminator may go, so each write is preceded by this test.
      // Only output counts: a long index that is cut away does not make the path too long.
      if (d == limit) {
         return NULL;
      }
      char c = *s++;
      *d++ = c;
      if (c != '#') {
         continue;
      }
      if (*s == '#') {
         if (d == limit) {
            return NULL;
         }
         *d++ = *s++;
      }
      while (*s != '\0' && *s != '/') {
         s++;
      }
   }
   *d = '\0';
   return pathBuf;
}


// "0" is the byte right after "/", so every key that starts with "/a/" sorts before "/a0" and no
// other key falls between them. The last character is replaced whatever it is, so path must end in
// "/"; the root gives "0", which sorts after all absolute paths.
const char *
TarnGetPathOmega(const char *path, char *pathBuf)
{
   if (path == NULL || path[0] == '\0' || !FitsPath(path)) {
      return NULL;
   }
   size_t n = strlen(path);
   memmove(pathBuf, path, n + 1);
   pathBuf[n - 1] = '0';
   return pathBuf;
}


// Both roots are taken relative to path, and what path has below the sub root is moved under the
// base root. With path "/a/sub/#3/" and roots "../../base/" and "../../sub/", these become
// "/a/base/" and "/a/sub/", the rest is "#3/", and the result is "/a/base/#3/".
const char *
TarnGetBasePath(const char *baseRoot, const char *subRoot, const char *path, char *pathBuf)
{
   char absBase[TARN_PATH_SIZE];
   char absSub[TARN_PATH_SIZE];
   char rel[TARN_PATH_SIZE];
   const char *b = TarnGetAbsPath(path, baseRoot, absBase);
   const char *s = TarnGetAbsPath(path, subRoot, absSub);
   if (b == NULL || s == NULL) {
      return NULL;
   }
   // An absolute root comes back as the caller's own string, not in absBase.
   if (b != absBase) {
      memcpy(absBase, b, strlen(b) + 1);
   }
   const char *r = TarnGetRelPath(path, s, rel);
   if (r == NULL) {
      return NULL;
   }
   if (r != rel) {
      if (!FitsPath(r)) {
         return NULL;
      }
      memmove(rel, r, strlen(r) + 1);
   }
   const char *result = TarnGetAbsPath(absBase, rel, pathBuf);
   if (result == NULL) {
      return NULL;
   }
   if (result != pathBuf) {
      memmove(pathBuf, result, strlen(result) + 1);
   }
   return pathBuf;
}


// "#" counts only at the start of a key: "/a/b#1/" is static, "/a/#1/" is not.
Bool
TarnIsStaticPath(const char *path)
{
   if (path == NULL) {
      return TRUE;
   }
   for (const char *s = path; *s != '\0'; s++) {
      if (*s == '#' && (s == path || s[-1] == '/')) {
         return FALSE;
      }
   }
   return TRUE;
}


// FALSE when some key is a bare "#" or "##": "/a/#3/" passes, "/a/#/b/" does not.
Bool
TarnIsInstancePath(const char *path)
{
   if (path == NULL) {
      return TRUE;
   }
   const char *key = path;
   for (;;) {
      const char *end = strchr(key, '/');
      size_t n = end != NULL ? (size_t)(end - key) : strlen(key);
      if ((n == 1 && key[0] == '#') || (n == 2 && key[0] == '#' && key[1] == '#')) {
         return FALSE;
      }
      if (end == NULL) {
         return TRUE;
      }
      key = end + 1;
   }
}


// Looks at the last key alone and accepts both forms: "/a/#3/" and "/a/##k/" are TRUE, "/a/#3/b/"
// is FALSE.
Bool
TarnIsPathArrayIndex(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return FALSE;
   }
   size_t n;
   const char *key = LastKey(path, &n);
   return n >= 1 && key[0] == '#';
}


Bool
TarnIsPathLocalArrayIndex(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return FALSE;
   }
   size_t n;
   const char *key = LastKey(path, &n);
   return n >= 2 && key[0] == '#' && key[1] == '#';
}


// Points into path, just past the first "/##": "/a/##7/b/" gives "7/b/". The slash is required, so
// a relative "##7/" gives NULL.
const char *
TarnUtilFindLocalArrayPos(const char *path)
{
   if (path == NULL) {
      return NULL;
   }
   const char *s = strstr(path, "/##");
   return s != NULL ? s + 3 : NULL;
}


// Compares bytes, not keys: "/a/" matches "/a/b/" and also "/a", but a prefix written "/a" would
// match "/ab/" too.
Bool
TarnIsPrefix(const char *prefix, const char *str)
{
   if (prefix == NULL || str == NULL) {
      return FALSE;
   }
   size_t n = strlen(prefix);
   if (strncmp(prefix, str, n) == 0) {
      return TRUE;
   }
   /* The prefix's own node written without its final character. */
   return n > 0 && strlen(str) == n - 1 && strncmp(prefix, str, n - 1) == 0;
}


Bool
TarnIsSuffix(const char *suffix, const char *path)
{
   if (suffix == NULL || path == NULL) {
      return FALSE;
   }
   size_t ns = strlen(suffix);
   size_t np = strlen(path);
   // The length test must come first, or np - ns would wrap.
   return ns <= np && memcmp(path + np - ns, suffix, ns) == 0;
}


// One final "/" on either side is ignored, so "/a" equals "/a/" and "" equals "/". NULL equals
// only NULL.
Bool
TarnIsPathEqual(const char *path1, const char *path2)
{
   if (path1 == NULL || path2 == NULL) {
      return path1 == path2;
   }
   size_t n1 = strlen(path1);
   size_t n2 = strlen(path2);
   if (n1 > 0 && path1[n1 - 1] == '/') {
      n1--;
   }
   if (n2 > 0 && path2[n2 - 1] == '/') {
      n2--;
   }
   return n1 == n2 && memcmp(path1, path2, n1) == 0;
}


TarnRet
TarnUtil_GetAbsPath(const char *rootPath, const char *relPath, char *absPath)
{
   char tmp[TARN_PATH_SIZE];
   return CopyOut(TarnGetAbsPath(rootPath, relPath, tmp), absPath);
}


TarnRet
TarnUtil_GetRelPath(const char *absPath, const char *rootPath, char *relPath)
{
   char tmp[TARN_PATH_SIZE];
   return CopyOut(TarnGetRelPath(absPath, rootPath, tmp), relPath);
}


TarnRet
TarnUtil_GetParentPath(const char *path, char *parentPath)
{
   char tmp[TARN_PATH_SIZE];
   return CopyOut(TarnGetParentPath(path, tmp), parentPath);
}


TarnRet
TarnUtil_GetTupleKey(const char *path, char *tupleKey)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   if (!TarnSplitPath(path, parent, key)) {
      return TARN_E_INVALID_PATH;
   }
   memcpy(tupleKey, key, strlen(key) + 1);
   return TARN_S_OK;
}


TarnRet
TarnUtil_GetSchemaPath(const char *path, char *schemaPath)
{
   char tmp[TARN_PATH_SIZE];
   return CopyOut(TarnGetSchemaPath(path, tmp), schemaPath);
}


// Walks both paths together and copies from path as far as schemaPath reaches, keeping the real
// indexes: "/a/#3/b/c/" with "/a/#/b/" gives "/a/#3/b/". If path ends first, all of it is the
// result and the call still succeeds. A mismatch is TARN_E_INVALID_ARG, and prefixPath is written
// only on success.
TarnRet
TarnUtil_GetPrefixPath(const char *path, const char *schemaPath, char *prefixPath)
{
   if (path == NULL || schemaPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   if (!FitsPath(path)) {
      return TARN_E_INVALID_PATH;
   }
   PathBuilder b;
   const char *p = path;
   const char *s = schemaPath;
   while (*s != '\0' && *p != '\0') {
      if (*p == '/') {
         if (*s != '/') {
            return TARN_E_INVALID_ARG;
         }
         b.AppendChar('/');
         p++;
         s++;
      } else if (*p == '#' && (p == path || p[-1] == '/')) {
         if (*s != '#') {
            return TARN_E_INVALID_ARG;
         }
         while (*p != '\0' && *p != '/') {
            b.AppendChar(*p++);
         }
         // path's whole index was copied above, while the schema side has only its one or two "#"
         // to pass; both then stand at the end of their key.
         s += s[1] == '#' ? 2 : 1;
      } else {
         if (*p != *s) {
            return TARN_E_INVALID_ARG;
         }
         b.AppendChar(*p++);
         s++;
      }
   }
   return b.Emit(prefixPath) != NULL ? TARN_S_OK : TARN_E_INVALID_PATH;
}


Bool
TarnUtil_IsPathArrayIndex(const char *path)
{
   return TarnIsPathArrayIndex(path);
}


Bool
TarnUtil_IsPathLocalArrayIndex(const char *path)
{
   return TarnIsPathLocalArrayIndex(path);
}
