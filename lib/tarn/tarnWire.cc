/*
 * Section codec of the connection protocol: every section as written and
 * as read.  Sections are strings ("tokens") of one pipe message; the token
 * "\n" is the break.  Entry paths travel relative to their section and
 * prefix-compressed against the previous entry of the same section.
 *
 * The peer is untrusted: numbers are parsed strictly, compressed prefixes
 * may not reach past the previous string, entry paths may not be absolute,
 * hold "." or ".." keys or leave their section, and actions outside the
 * defined ones are refused.  Any refusal is returned for the connection
 * layer to disconnect; nothing here asserts on peer input.
 */

#include <stdio.h>
#include <string.h>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCnxInt.h"
#include "user/log.h"

#define BREAK "\n"

/* Reader buffer limits, in characters (terminator excluded). */
enum {
   LIM_NAME = 63,
   LIM_ARG = 255,
   LIM_SUB_PATH = 255,
   LIM_END_PATH = 253,
   LIM_START = 15,
   LIM_NUM = 63,
   LIM_STR = 255,
   LIM_PREFIX = 9,
};

/* Schema entries carry few tags; a larger count is a malformed section. */
#define MAX_SCHEMA_TAGS 4096


Bool
TarnWire_ParseUint32(const char *s, uint32_t *out)
{
   if (s == NULL || *s == '\0') {
      return FALSE;
   }
   uint64_t v = 0;
   for (const char *p = s; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return FALSE;
      }
      v = v * 10 + (uint64_t)(*p - '0');
      if (v > 0xFFFFFFFFull) {
         return FALSE;
      }
   }
   *out = (uint32_t)v;
   return TRUE;
}


Bool
TarnWire_ParseInt32(const char *s, int32_t *out)
{
   if (s == NULL) {
      return FALSE;
   }
   Bool neg = *s == '-';
   uint32_t mag;
   if (!TarnWire_ParseUint32(neg ? s + 1 : s, &mag)) {
      return FALSE;
   }
   if (neg ? mag > 0x80000000u : mag > 0x7FFFFFFFu) {
      return FALSE;
   }
   *out = neg ? (int32_t)(0u - mag) : (int32_t)mag;
   return TRUE;
}


Bool
TarnWire_ParseSeq(const char *s, uint64_t *out)
{
   if (s == NULL || s[0] == '\0') {
      return FALSE;
   }
   uint64_t v = 0;
   for (size_t i = 0; s[i] != '\0'; i++) {
      int d = i < 16 ? TarnHexDigit(s[i]) : -1;
      if (d < 0) {
         return FALSE;
      }
      v = v << 4 | (uint64_t)d;
   }
   *out = v;
   return TRUE;
}


/*
 * TarnWire_JoinEntryPath with the section path's length known; the keys of
 * rel before from are taken as checked already (from is 0 or just behind
 * a '/').  *relLen becomes rel's length, found on the way.
 */
static TarnRet
JoinEntryPath(const char *sectPath, size_t sl, const char *rel, size_t from, size_t *relLen, char *absPath)
{
   if (sl == 0 || sectPath[0] != '/' || rel[0] == '/') {
      return TARN_E_INVALID_PATH;
   }
   /* Every key non-empty (a final slash ends the path), never "." or "..". */
   const char *k = rel + from;
   while (*k != '\0') {
      size_t kl = 0;
      while (k[kl] != '\0' && k[kl] != '/') {
         kl++;
      }
      if (kl == 0 || (kl == 1 && k[0] == '.') || (kl == 2 && k[0] == '.' && k[1] == '.')) {
         return TARN_E_INVALID_PATH;
      }
      k += kl;
      if (*k == '/') {
         k++;
      }
   }
   size_t rl = (size_t)(k - rel);
   *relLen = rl;
   size_t slash = sectPath[sl - 1] != '/' ? 1 : 0;
   if (sl + slash + rl > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }
   memcpy(absPath, sectPath, sl);
   absPath[sl] = '/';
   memcpy(absPath + sl + slash, rel, rl + 1);
   return TARN_S_OK;
}


TarnRet
TarnWire_JoinEntryPath(const char *sectPath, const char *rel, char *absPath)
{
   size_t rl;
   return JoinEntryPath(sectPath, strlen(sectPath), rel, 0, &rl, absPath);
}


/*
 * An absolute path of the peer: starts with '/', every key non-empty and
 * neither "." nor "..", within the path limit.
 */
static Bool
CleanAbsPath(const std::string &p)
{
   if (p.empty() || p[0] != '/' || p.size() > TARN_PATH_MAX_LEN) {
      return FALSE;
   }
   char tmp[TARN_PATH_SIZE];
   return p.size() == 1 || TarnWire_JoinEntryPath("/", p.c_str() + 1, tmp) == TARN_S_OK;
}


/* path equals base or lies below it (base ends with '/' or not). */
static Bool
RelToServed(const std::string &base, const std::string &path)
{
   std::string b = base;
   if (b.empty()) {
      return FALSE;
   }
   if (b.back() != '/') {
      b += '/';
   }
   return path.compare(0, b.size(), b) == 0 || path + "/" == b;
}


/* Positions of "##" keys: the offset just after the two '#'. */
static std::vector<size_t>
LocalIndexPositions(const std::string &p)
{
   std::vector<size_t> pos;
   for (size_t i = 0; i + 2 <= p.size(); i++) {
      if ((i == 0 || p[i - 1] == '/') && p[i] == '#' && p[i + 1] == '#') {
         pos.push_back(i + 2);
      }
   }
   return pos;
}


/* Copies a path without "##" keys as it is; FALSE when there are some. */
static Bool
CopyWithoutLocalIndices(const char *path, char *out, Bool *fits)
{
   if (strstr(path, "##") != NULL) {
      return FALSE;
   }
   size_t n = strlen(path);
   *fits = n <= TARN_PATH_MAX_LEN;
   if (*fits) {
      memcpy(out, path, n + 1);
   }
   return TRUE;
}


TarnRet
TarnWire_ExpandLocalIndices(const char *path, const char *cnxId, char *out)
{
   Bool fits;
   if (CopyWithoutLocalIndices(path, out, &fits)) {
      return fits ? TARN_S_OK : TARN_E_INVALID_PATH;
   }
   std::string p(path);
   std::vector<size_t> pos = LocalIndexPositions(p);
   for (size_t i = pos.size(); i-- > 0;) {
      p.insert(pos[i], cnxId);
   }
   if (p.size() > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }
   memcpy(out, p.c_str(), p.size() + 1);
   return TARN_S_OK;
}


Bool
TarnWire_ContractLocalIndices(const char *path, const char *cnxId, char *out)
{
   Bool fits;
   if (CopyWithoutLocalIndices(path, out, &fits)) {
      return fits;
   }
   std::string p(path);
   std::vector<size_t> pos = LocalIndexPositions(p);
   size_t idl = strlen(cnxId);
   for (size_t i = pos.size(); i-- > 0;) {
      if (p.compare(pos[i], idl, cnxId) != 0) {
         return FALSE;
      }
      p.erase(pos[i], idl);
   }
   if (p.size() > TARN_PATH_MAX_LEN) {
      return FALSE;
   }
   memcpy(out, p.c_str(), p.size() + 1);
   return TRUE;
}


namespace {

/* Reads the tokens of one section; prev is the compression register. */
struct Reader {
   ITarnPipe2 *pipe;
   std::string prev;
   const TarnWireTupleSink *sink = NULL;   /* takes TUPLES entries instead of the section */

   /* One token of at most lim characters. */
   TarnRet Tok(size_t lim, std::string *out)
   {
      char buf[LIM_STR + 2];
      ASSERT(lim <= LIM_STR);
      TarnRet r = pipe->ReadStr(pipe, buf, lim + 1);
      if (r < 0) {
         return r;
      }
      out->assign(buf);
      return TARN_S_OK;
   }

   /* A token of any length up to the message cap (values), read at its own size. */
   TarnRet LongTok(std::string *out)
   {
      /* Most values are short: read them in place, the rest at their own size. */
      char buf[512];
      TarnRet r = pipe->ReadStr(pipe, buf, sizeof buf);
      if (r != TARN_E_BUFFER_TOO_SMALL) {
         if (r >= 0) {
            out->assign(buf);
         }
         return r;
      }
      MemPool mp;
      MemPool_InitOnStdHeap(&mp);
      char *s = NULL;
      r = pipe->AllocReadStr(pipe, &mp, &s);
      if (r < 0) {
         return r;
      }
      out->assign(s != NULL ? s : "");
      mp.Free(&mp, s);
      return TARN_S_OK;
   }

   TarnRet Break()
   {
      std::string t;
      TarnRet r = Tok(LIM_STR, &t);
      if (r == TARN_E_BUFFER_TOO_SMALL) {
         return TARN_E_PIPE_BAD_TOKEN;
      }
      return r < 0 ? r : t == BREAK ? TARN_S_OK : TARN_E_PIPE_BAD_TOKEN;
   }

   /* Skips tokens up to and including the next break. */
   TarnRet SkipToBreak()
   {
      for (;;) {
         std::string t;
         TarnRet r = LongTok(&t);
         if (r < 0) {
            return r;
         }
         if (t == BREAK) {
            return TARN_S_OK;
         }
      }
   }

   TarnRet Compressed(std::string *out)
   {
      std::string nt, rest;
      TarnRet r = Tok(LIM_PREFIX, &nt);
      if (r < 0) {
         return r;
      }
      uint32_t n;
      if (!TarnWire_ParseUint32(nt.c_str(), &n) || n > prev.size()) {
         return TARN_E_PIPE_BAD_TOKEN;
      }
      if (n > LIM_STR) {
         return TARN_E_BUFFER_TOO_SMALL;
      }
      if ((r = Tok(LIM_STR - n, &rest)) < 0) {
         return r;
      }
      out->assign(prev, 0, n);
      out->append(rest);
      prev = *out;
      return TARN_S_OK;
   }

   TarnRet Uint(size_t lim, uint32_t *v)
   {
      std::string t;
      TarnRet r = Tok(lim, &t);
      if (r < 0) {
         return r;
      }
      return TarnWire_ParseUint32(t.c_str(), v) ? TARN_S_OK : TARN_E_PIPE_BAD_TOKEN;
   }

   TarnRet Int(size_t lim, int32_t *v)
   {
      std::string t;
      TarnRet r = Tok(lim, &t);
      if (r < 0) {
         return r;
      }
      return TarnWire_ParseInt32(t.c_str(), v) ? TARN_S_OK : TARN_E_PIPE_BAD_TOKEN;
   }

   TarnRet Paths(size_t lim, std::vector<std::string> *paths)
   {
      for (;;) {
         std::string t;
         TarnRet r = Tok(lim, &t);
         if (r < 0) {
            return r;
         }
         if (t == BREAK) {
            return TARN_S_OK;
         }
         if (!CleanAbsPath(t)) {
            return TARN_E_INVALID_PATH;
         }
         paths->push_back(t);
         if ((r = SkipToBreak()) < 0) {
            return r;
         }
      }
   }

   /* One token of at most lim characters into buf (lim + 1 bytes). */
   TarnRet TokIn(size_t lim, char *buf)
   {
      ASSERT(lim <= LIM_STR);
      TarnRet r = pipe->ReadStr(pipe, buf, lim + 1);
      return r < 0 ? r : TARN_S_OK;
   }

   /* Skips tokens up to and including the next break, reading short ones in place. */
   TarnRet SkipToBreakFast()
   {
      for (;;) {
         char buf[LIM_STR + 1];
         TarnRet r = pipe->ReadStr(pipe, buf, sizeof buf);
         if (r == TARN_E_BUFFER_TOO_SMALL) {
            std::string t;
            if ((r = LongTok(&t)) < 0) {
               return r;
            }
            continue;
         }
         if (r < 0) {
            return r;
         }
         if (strcmp(buf, BREAK) == 0) {
            return TARN_S_OK;
         }
      }
   }

   /*
    * Entries are read into fixed buffers, the compression register being the
    * previous entry's relative path: no string per token.
    */
   TarnRet Tuples(const std::string &sectPath, std::vector<TarnWireTuple> *out)
   {
      TarnWireTuple entry;
      char rel[LIM_STR + 1];
      size_t relLen = prev.size();
      memcpy(rel, prev.c_str(), relLen + 1);
      size_t checked = 0;           /* leading characters of rel joined already */
      for (;;) {
         char t[LIM_STR + 1];
         TarnRet r = TokIn(LIM_START, t);
         if (r < 0) {
            return r;
         }
         if (strcmp(t, BREAK) == 0) {
            prev.assign(rel, relLen);
            return TARN_S_OK;
         }
         TarnWireTuple &e = entry;
         if (!TarnWire_ParseInt32(t, &e.action) ||
             (e.action != TARN_WIRE_ACTION_SET && e.action != TARN_WIRE_ACTION_UNSET)) {
            return TARN_E_PIPE_BAD_TOKEN;
         }
         uint32_t n;
         if ((r = TokIn(LIM_PREFIX, t)) < 0) {
            return r;
         }
         if (!TarnWire_ParseUint32(t, &n) || n > relLen) {
            return TARN_E_PIPE_BAD_TOKEN;
         }
         if (n > LIM_STR) {
            return TARN_E_BUFFER_TOO_SMALL;
         }
         /* The shared prefix stays in place; the rest is read behind it (its length found by the join). */
         if ((r = TokIn(LIM_STR - n, rel + n)) < 0) {
            return r;
         }
         if ((r = TokIn(LIM_NUM, t)) < 0) {
            return r;
         }
         if (!TarnWire_ParseSeq(t, &e.seq)) {
            return TARN_E_PIPE_BAD_TOKEN;
         }
         /* Most values are short: read in place, the rest at their own size. */
         char shortValue[512];
         const char *value = shortValue;
         r = pipe->ReadStr(pipe, shortValue, sizeof shortValue);
         if (r == TARN_E_BUFFER_TOO_SMALL) {
            r = LongTok(&e.value);
            value = e.value.c_str();
         }
         if (r < 0 || (r = SkipToBreakFast()) < 0) {
            return r;
         }
         /* The keys this path shares whole with the one before are checked. */
         size_t from = n < checked ? n : checked;
         while (from > 0 && rel[from - 1] != '/') {
            from--;
         }
         char abs[TARN_PATH_SIZE];
         if ((r = JoinEntryPath(sectPath.c_str(), sectPath.size(), rel, from, &relLen, abs)) < 0) {
            return r;
         }
         checked = relLen;
         if (sink != NULL) {
            size_t absLen = sectPath.size() + (sectPath.back() != '/' ? 1 : 0) + relLen;
            if ((r = sink->fn(sink->data, e.action, abs, absLen, e.seq, value)) < 0) {
               return r;
            }
            continue;
         }
         if (value == shortValue) {
            e.value = shortValue;
         }
         e.path = abs;
         out->push_back(std::move(e));
      }
   }

   TarnRet Schema(const std::string &schemaPath, std::vector<TarnWireSchema> *out)
   {
      for (;;) {
         std::string t;
         TarnRet r = Tok(LIM_START, &t);
         if (r < 0) {
            return r;
         }
         if (t == BREAK) {
            return TARN_S_OK;
         }
         TarnWireSchema e;
         std::string rel;
         uint32_t ntags;
         if ((r = Compressed(&rel)) < 0 || (r = Uint(LIM_NUM, &e.flags)) < 0 ||
             (r = Int(LIM_NUM, &e.type)) < 0 || (r = Tok(LIM_STR, &e.defaultValue)) < 0 ||
             (r = Tok(LIM_STR, &e.baseRoot)) < 0 || (r = Tok(LIM_STR, &e.subRoot)) < 0 ||
             (r = Tok(LIM_STR, &e.xrefPath)) < 0 || (r = Uint(LIM_NUM, &ntags)) < 0) {
            return r;
         }
         if (ntags > MAX_SCHEMA_TAGS) {
            return TARN_E_PIPE_BAD_TOKEN;
         }
         for (uint32_t i = 0; i < ntags; i++) {
            std::string tag;
            if ((r = Tok(LIM_STR, &tag)) < 0) {
               return r;
            }
            if (tag == BREAK) {
               return TARN_E_PIPE_BAD_TOKEN;
            }
            e.tags.push_back(tag);
         }
         if ((r = SkipToBreak()) < 0) {
            return r;
         }
         char abs[TARN_PATH_SIZE];
         if ((r = TarnWire_JoinEntryPath(schemaPath.c_str(), rel.c_str(), abs)) < 0) {
            return r;
         }
         e.path = abs;
         out->push_back(std::move(e));
      }
   }
};


struct SectName {
   const char *name;
   uint32_t bit;
};

const SectName kSections[] = {
   { "PUBLISH", TARN_SECT_PUBLISH }, { "SUBSCRIBE", TARN_SECT_SUBSCRIBE },
   { "SCHEMA", TARN_SECT_SCHEMA },   { "TUPLES", TARN_SECT_TUPLES },
   { "STATUS", TARN_SECT_STATUS },   { "END", TARN_SECT_END },
   { "VERSION", TARN_SECT_VERSION },
};

} // namespace


static TarnRet
RecvBody(Reader &rd, TarnWireSection *sect)
{
   TarnRet r;
   switch (sect->which) {
   case TARN_SECT_PUBLISH:
      return rd.Break();
   case TARN_SECT_STATUS:
      if (!TarnWire_ParseInt32(sect->arg.c_str(), &sect->status)) {
         return TARN_E_PIPE_BAD_TOKEN;
      }
      return rd.Break();
   case TARN_SECT_VERSION: {
      std::string ma, mi;
      if ((r = rd.Tok(LIM_START, &ma)) < 0 || (r = rd.Tok(LIM_START, &mi)) < 0) {
         return r;
      }
      sect->versionOk = TarnWire_ParseUint32(ma.c_str(), &sect->version.major);
      if (!sect->versionOk) {
         sect->version.major = 0xFFFFFFFFu;
      }
      if (!TarnWire_ParseUint32(mi.c_str(), &sect->version.minor)) {
         sect->version.minor = 0xFFFFFFFFu;
         sect->versionOk = FALSE;
      }
      if ((r = rd.Break()) < 0) {
         return r;
      }
      return rd.Break();
   }
   case TARN_SECT_SUBSCRIBE:
      return rd.Paths(LIM_SUB_PATH, &sect->paths);
   case TARN_SECT_END:
      return rd.Paths(LIM_END_PATH, &sect->paths);
   case TARN_SECT_TUPLES:
      if (!CleanAbsPath(sect->arg)) {
         return TARN_E_INVALID_PATH;
      }
      return rd.Tuples(sect->arg, &sect->tuples);
   case TARN_SECT_SCHEMA: {
      if (!CleanAbsPath(sect->arg)) {
         return TARN_E_INVALID_PATH;
      }
      char schemaPath[TARN_PATH_SIZE];
      if (TarnUtil_GetSchemaPath(sect->arg.c_str(), schemaPath) != TARN_S_OK) {
         return TARN_E_INVALID_PATH;
      }
      return rd.Schema(schemaPath, &sect->schema);
   }
   default:
      return TARN_E_PIPE_BAD_TOKEN;
   }
}


/* The publisher serves path when it lies at or under one of its served paths. */
static Bool
Serves(const std::vector<std::string> *served, const std::string &path)
{
   if (served == NULL) {
      return FALSE;
   }
   for (const std::string &s : *served) {
      if (RelToServed(s, path)) {
         return TRUE;
      }
   }
   return FALSE;
}


TarnRet
TarnWire_RecvSectionEx(ITarnPipe2 *pipe, uint32_t mask, const TarnWireRecvOpts *opts,
                       TarnWireSection *sect)
{
   if (opts != NULL && opts->asPublisher) {
      /* Only a subscriber takes schema, status or publish from its peer. */
      mask &= ~(uint32_t)(TARN_SECT_SCHEMA | TARN_SECT_STATUS | TARN_SECT_PUBLISH);
   }
   TarnRet r = TarnWire_RecvSection(pipe, mask, sect);
   if (r < 0 || opts == NULL || !opts->asPublisher || sect->which != TARN_SECT_TUPLES) {
      return r;
   }
   if (!Serves(opts->servedPaths, sect->arg)) {
      Log("TarnCnxRecvSection failed: TUPLES (%d) %s\n", TARN_E_SUB, Tarn_GetErrorText(TARN_E_SUB));
      return TARN_E_SUB;
   }
   for (TarnWireTuple &t : sect->tuples) {
      char out[TARN_PATH_SIZE];
      if ((r = TarnWire_ExpandLocalIndices(t.path.c_str(), opts->cnxId != NULL ? opts->cnxId : "",
                                           out)) < 0) {
         Log("TarnCnxRecvSection failed: TUPLES (%d) %s\n", r, Tarn_GetErrorText(r));
         return r;
      }
      t.path = out;
   }
   return TARN_S_OK;
}


static TarnRet RecvSection(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect,
                           const TarnWireTupleSink *sink);


TarnRet
TarnWire_RecvSection(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect)
{
   return RecvSection(pipe, mask, sect, NULL);
}


TarnRet
TarnWire_RecvSectionSink(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect,
                         const TarnWireTupleSink *sink)
{
   return RecvSection(pipe, mask, sect, sink);
}


static TarnRet
RecvSection(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect, const TarnWireTupleSink *sink)
{
   Reader rd{ pipe, std::string() };
   rd.sink = sink;
   std::string name;
   *sect = TarnWireSection();
   TarnRet r = rd.Tok(LIM_NAME, &name);
   if (r >= 0) {
      r = TARN_E_PIPE_BAD_TOKEN;
      for (const SectName &s : kSections) {
         if (name == s.name) {
            sect->which = s.bit;
            r = (mask & s.bit) != 0 ? TARN_S_OK : TARN_E_PIPE_BAD_TOKEN;
         }
      }
   }
   if (r >= 0) {
      std::string arg;
      r = rd.Tok(LIM_ARG, &arg);
      if (r >= 0 && arg != BREAK) {
         sect->arg = arg;
         r = rd.SkipToBreak();
      }
   }
   if (r >= 0) {
      r = RecvBody(rd, sect);
   }
   if (r < 0) {
      Log("TarnCnxRecvSection failed: %s (%d) %s\n", name.c_str(), r, Tarn_GetErrorText(r));
   }
   return r;
}


/* Writing. */

namespace {

/* Decimal text of v in buf (at least 24 bytes), as "%lld" writes it. */
const char *
FormatNum(long long v, char *buf)
{
   char *e = buf + 23, *p = e;
   *p = '\0';
   unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
   do {
      *--p = (char)('0' + m % 10);
      m /= 10;
   } while (m != 0);
   if (v < 0) {
      *--p = '-';
   }
   return p;
}

struct Writer {
   ITarnPipe2 *pipe;
   std::string prev;
   TarnRet ret = TARN_S_OK;

   void Tok(const char *s)
   {
      if (ret >= 0) {
         TarnRet r = pipe->WriteStr(pipe, s);
         if (r < 0) {
            ret = r;
         }
      }
   }
   void Tok(const std::string &s) { Tok(s.c_str()); }
   void Num(long long v)
   {
      char buf[24];
      Tok(FormatNum(v, buf));
   }

   void Compressed(const char *s, size_t len)
   {
      size_t n = 0;
      while (n < prev.size() && n < len && prev[n] == s[n]) {
         n++;
      }
      Num((long long)n);
      Tok(s + n);
      prev.assign(s, len);
   }
   void Compressed(const std::string &s) { Compressed(s.c_str(), s.size()); }
};

/* base with a final '/', as RelOffset takes it. */
std::string
DirOf(const std::string &base)
{
   std::string b = base;
   if (b.empty() || b.back() != '/') {
      b += '/';
   }
   return b;
}

/*
 * Where the entry path relative to base starts in path (path's length when
 * path is base itself); -16 when it does not lie under it.  dir is
 * DirOf(base).
 */
TarnRet
RelOffset(const std::string &base, const std::string &dir, const std::string &path, size_t *off)
{
   if (path.compare(0, dir.size(), dir) == 0) {
      *off = dir.size();
      return TARN_S_OK;
   }
   if ((path.size() + 1 == dir.size() && dir.compare(0, path.size(), path) == 0) || path == base) {
      *off = path.size();
      return TARN_S_OK;
   }
   return TARN_E_INVALID_PATH;
}

} // namespace


TarnRet
TarnWire_SendVersionEx(ITarnPipe2 *pipe, const TarnPipeVersion *version)
{
   Writer w{ pipe, std::string() };
   w.Tok("VERSION");
   w.Tok(BREAK);
   w.Num(version->major);
   w.Num(version->minor);
   w.Tok(BREAK);
   w.Tok(BREAK);
   return w.ret;
}


TarnRet
TarnWire_SendVersion(ITarnPipe2 *pipe)
{
   TarnPipeVersion v = { TARN_WIRE_VERSION_MAJOR, TARN_WIRE_VERSION_MINOR };
   return TarnWire_SendVersionEx(pipe, &v);
}


TarnRet
TarnWire_SendStatus(ITarnPipe2 *pipe, TarnRet code)
{
   Writer w{ pipe, std::string() };
   w.Tok("STATUS");
   w.Num(code);
   w.Tok(BREAK);
   w.Tok(BREAK);
   return w.ret;
}


TarnRet
TarnWire_SendPublish(ITarnPipe2 *pipe)
{
   Writer w{ pipe, std::string() };
   w.Tok("PUBLISH");
   w.Tok(BREAK);
   w.Tok(BREAK);
   return w.ret;
}


TarnRet
TarnWire_SendPaths(ITarnPipe2 *pipe, const char *name, const std::vector<std::string> &paths)
{
   Writer w{ pipe, std::string() };
   w.Tok(name);
   w.Tok(BREAK);
   for (const std::string &p : paths) {
      w.Tok(p);
      w.Tok(BREAK);
   }
   w.Tok(BREAK);
   return w.ret;
}


TarnRet
TarnWire_SendTuples(ITarnPipe2 *pipe, const char *sectPath, const std::vector<TarnWireTuple> &tuples)
{
   std::string base(sectPath), dir = DirOf(base);
   std::vector<size_t> rels(tuples.size());
   for (size_t i = 0; i < tuples.size(); i++) {
      TarnRet r = RelOffset(base, dir, tuples[i].path, &rels[i]);
      if (r < 0) {
         return r;
      }
   }
   Writer w{ pipe, std::string() };
   w.Tok("TUPLES");
   w.Tok(sectPath);
   w.Tok(BREAK);
   for (size_t i = 0; i < tuples.size(); i++) {
      char seq[TARN_SEQ_TEXT_SIZE];
      TarnUnparseSeq(seq, tuples[i].seq);
      const std::string &p = tuples[i].path;
      w.Num(tuples[i].action);
      w.Compressed(p.c_str() + rels[i], p.size() - rels[i]);
      w.Tok(seq);
      w.Tok(tuples[i].value);
      w.Tok(BREAK);
   }
   w.Tok(BREAK);
   return w.ret;
}


/* Where the entry path starts in path (RelOffset), -16 when it does not lie under the section. */
static TarnRet
RefRelOffset(const TarnWireTupleWriter *w, const char *p, size_t len, size_t *off)
{
   const std::string &dir = w->dir;
   if (len >= dir.size() && memcmp(p, dir.data(), dir.size()) == 0) {
      *off = dir.size();
   } else if ((len + 1 == dir.size() && memcmp(dir.data(), p, len) == 0) ||
              (len == w->sectLen && memcmp(p, w->sectPath, len) == 0)) {
      *off = len;
   } else {
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}


void
TarnWire_TupleWriterBegin(TarnWireTupleWriter *w, ITarnPipe2 *pipe, const char *sectPath)
{
   w->pipe = pipe;
   w->sectPath = sectPath;
   w->sectLen = strlen(sectPath);
   w->dir = DirOf(sectPath);
   w->prev = "";
   w->prevLen = 0;
   Writer wr{ pipe, std::string() };
   wr.Tok("TUPLES");
   wr.Tok(sectPath);
   wr.Tok(BREAK);
   w->ret = wr.ret;
}


TarnRet
TarnWire_TupleWriterAdd(TarnWireTupleWriter *w, const TarnWireTupleRef *ref)
{
   size_t off;
   TarnRet r = RefRelOffset(w, ref->path, ref->pathLen, &off);
   if (r < 0 || w->ret < 0) {
      return r < 0 ? r : w->ret;
   }
   /* The compression register is the previous entry itself. */
   const char *rel = ref->path + off;
   size_t len = ref->pathLen - off;
   size_t same = 0;
   while (same < w->prevLen && same < len && w->prev[same] == rel[same]) {
      same++;
   }
   char seq[TARN_SEQ_TEXT_SIZE];
   TarnUnparseSeq(seq, ref->seq);
   Writer wr{ w->pipe, std::string() };
   wr.Num(ref->action);
   wr.Num((long long)same);
   if (rel[len] == '\0') {
      wr.Tok(rel + same);
   } else {
      /* A path cut from a longer one (an element's from its value's): its own terminated copy. */
      char tail[TARN_PATH_SIZE];
      size_t n = len - same < sizeof tail - 1 ? len - same : sizeof tail - 1;
      memcpy(tail, rel + same, n);
      tail[n] = '\0';
      wr.Tok(tail);
   }
   wr.Tok(seq);
   wr.Tok(ref->value);
   wr.Tok(BREAK);
   w->prev = rel;
   w->prevLen = len;
   return w->ret = wr.ret;
}


TarnRet
TarnWire_TupleWriterEnd(TarnWireTupleWriter *w)
{
   if (w->ret >= 0) {
      w->ret = w->pipe->WriteStr(w->pipe, BREAK);
   }
   return w->ret < 0 ? w->ret : TARN_S_OK;
}


TarnRet
TarnWire_SendTupleRefs(ITarnPipe2 *pipe, const char *sectPath, const TarnWireTupleRef *refs, size_t n)
{
   TarnWireTupleWriter w;
   w.sectPath = sectPath;
   w.sectLen = strlen(sectPath);
   w.dir = DirOf(sectPath);
   for (size_t i = 0; i < n; i++) {
      size_t off;
      TarnRet r = RefRelOffset(&w, refs[i].path, refs[i].pathLen, &off);
      if (r < 0) {
         return r;
      }
   }
   TarnWire_TupleWriterBegin(&w, pipe, sectPath);
   for (size_t i = 0; i < n && w.ret >= 0; i++) {
      (void)TarnWire_TupleWriterAdd(&w, &refs[i]);
   }
   return TarnWire_TupleWriterEnd(&w);
}


TarnRet
TarnWire_SendSchema(ITarnPipe2 *pipe, const char *sectPath, const char *schemaPath,
                    const std::vector<TarnWireSchema> &entries)
{
   std::string base(schemaPath), dir = DirOf(base);
   std::vector<size_t> rels(entries.size());
   for (size_t i = 0; i < entries.size(); i++) {
      TarnRet r = RelOffset(base, dir, entries[i].path, &rels[i]);
      if (r < 0) {
         return r;
      }
   }
   Writer w{ pipe, std::string() };
   w.Tok("SCHEMA");
   w.Tok(sectPath);
   w.Tok(BREAK);
   for (size_t i = 0; i < entries.size(); i++) {
      const TarnWireSchema &e = entries[i];
      w.Tok("0");
      w.Compressed(e.path.c_str() + rels[i], e.path.size() - rels[i]);
      w.Num(e.flags);
      w.Num(e.type);
      w.Tok(e.defaultValue);
      w.Tok(e.baseRoot);
      w.Tok(e.subRoot);
      w.Tok(e.xrefPath);
      w.Num((long long)e.tags.size());
      for (const std::string &t : e.tags) {
         w.Tok(t);
      }
      w.Tok(BREAK);
   }
   w.Tok(BREAK);
   return w.ret;
}
