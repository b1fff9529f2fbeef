/*
 * The recording stand-in for the declaration calls (see fakeDecl.h).
 */
#include "fakeDecl.h"

#include <stdlib.h>
#include <string.h>

// Keeps a schema in memory and offers the declaration calls as an operations table that works on
// it. A FakeDeclScope creates the schema, makes it current through gFake and installs the table;
// its destructor puts back what was there before, so nested scopes must end in reverse order. The
// declaring calls log themselves first, then resolve their path with FakeResolve and add entries
// through FakeAdd, which applies the rules. FakeDump turns the resulting map into text that tests
// can compare.
static FakeSchema *gFake;

// Splits the joined path into keys and builds it up again, which drops doubled slashes and ".".
// From "/s/req/#/val/" with "../../../val" the last three keys go, leaving s, and val is added:
// "/s/val/". A ".." at the root fails, and out is written only on success.
bool
FakeResolve(const std::string &base, const std::string &rel, std::string *out)
{
   std::vector<std::string> keys;
   std::string all = rel.size() > 0 && rel[0] == '/' ? rel : base + rel;
   size_t i = 0;
   while (i < all.size()) {
      size_t j = all.find('/', i);
      if (j == std::string::npos) {
         j = all.size();
      }
      std::string k = all.substr(i, j - i);
      if (k == "..") {
         if (keys.empty()) {
            return false;
         }
         keys.pop_back();
      } else if (!k.empty() && k != ".") {
         keys.push_back(k);
      }
      i = j + 1;
   }
   std::string p = "/";
   for (const std::string &k : keys) {
      p += k + "/";
   }
   if (p.size() > TARN_PATH_MAX_LEN) {
      return false;
   }
   *out = p;
   return true;
}

static TarnRet
FakeMove(char *path, const char *rel, const char *what)
{
   std::string out;
   gFake->calls.push_back(std::string(what) + " " + path + " " + rel);
   if (!FakeResolve(path, rel, &out)) {
      return TARN_E_INVALID_PATH;
   }
   // The caller's buffer must hold TARN_PATH_MAX_LEN + 1 bytes: FakeResolve limits the length, and
   // the closing zero is copied too.
   memcpy(path, out.c_str(), out.size() + 1);
   return 0;
}

static TarnRet FakeSetCurPath(char *path, const char *np) { return FakeMove(path, np, "cd"); }
static TarnRet FakePush(char *path, const char *key) { return FakeMove(path, key, "push"); }
static TarnRet FakePop(char *path)
{
   if (strcmp(path, "/") == 0) {
      return TARN_E_INVALID_PATH;
   }
   return FakeMove(path, "../", "pop");
}

static bool
ValidDefault(const FakeEntry &e)
{
   if (!e.hasDefault) {
      return true;
   }
   const std::string &d = e.def;
   switch (e.type) {
   case TARN_TYPE_INT: {
      // strtoll would stop at once on an empty string with end at the closing zero, which looks
      // like success, so that case is refused first. For "12x" end is left at the x and the
      // default is refused.
      if (d.empty()) {
         return false;
      }
      char *end;
      strtoll(d.c_str(), &end, 10);
      return *end == '\0';
   }
   case TARN_TYPE_BOOL:
      return d == "0" || d == "1";
   case TARN_TYPE_ENUM:
      for (const std::string &t : e.tags) {
         if (t == d) {
            return true;
         }
      }
      return false;
   default:
      return true;
   }
}

static bool
SameEntry(const FakeEntry &a, const FakeEntry &b)
{
   return a.type == b.type && a.hasDefault == b.hasDefault && a.def == b.def &&
          a.tags == b.tags && a.xref == b.xref;
}

static TarnRet
FakeAdd(const std::string &path, const FakeEntry &e)
{
   FakeSchema &s = *gFake;
   // The planned failure comes before the other checks, so it also strikes a path that already
   // exists.
   if (!s.failPath.empty() && path == s.failPath) {
      return s.failAt;
   }
   auto it = s.entries.find(path);
   if (it != s.entries.end()) {
      // For an equal entry the stored one is kept, flags included, and the answer 1 tells it from
      // a new entry.
      return SameEntry(it->second, e) ? 1 : TARN_E_SCHEMA_MISMATCH;
   }
   std::string parent;
   if (!FakeResolve(path, "..", &parent) || s.entries.count(parent) == 0) {
      return TARN_E_NOT_FOUND;
   }
   if (!ValidDefault(e)) {
      return TARN_E_TYPE_MISMATCH;
   }
   s.entries[path] = e;
   return 0;
}

static TarnRet
FakeTuple(TarnDb *, const char *curPath, const char *key, uint32_t flags, TarnDeclType type,
          const char *def)
{
   std::string path;
   gFake->calls.push_back(std::string("tuple ") + curPath + key + "/ " + std::to_string(flags));
   if (!FakeResolve(curPath, key, &path)) {
      return TARN_E_INVALID_PATH;
   }
   FakeEntry e;
   e.flags = flags;
   // The type argument carries either a small type number or the address of a null-ended tag list;
   // values above 0xffff are taken as addresses.
   if (type > 0xffff) {
      e.type = TARN_TYPE_ENUM;
      for (const char *const *t = (const char *const *)type; *t != nullptr; t++) {
         e.tags.push_back(*t);
      }
   } else {
      e.type = (int)type;
   }
   // Keeps a key without a default apart from one whose default is an empty string.
   e.hasDefault = def != nullptr;
   e.def = def != nullptr ? def : "";
   return FakeAdd(path, e);
}

static TarnRet
FakeXref(TarnDb *, const char *curPath, const char *key, uint32_t flags, const char *target)
{
   std::string path;
   gFake->calls.push_back(std::string("xref ") + curPath + key + "/ " + std::to_string(flags));
   if (!FakeResolve(curPath, key, &path)) {
      return TARN_E_INVALID_PATH;
   }
   FakeEntry e;
   e.flags = flags;
   e.type = TARN_TYPE_XREF;
   // The target is resolved from the new key's own path, not from the current one. Whether it
   // exists is not checked.
   if (!FakeResolve(path, target, &e.xref)) {
      return TARN_E_INVALID_ARG;
   }
   return FakeAdd(path, e);
}

static TarnRet
FakeDerive(TarnDb *, const char *curPath, const char *key, const char *basePath)
{
   std::string sub, base;
   gFake->calls.push_back(std::string("derive ") + curPath + key + "/ " + basePath);
   if (!FakeResolve(curPath, key, &sub) || !FakeResolve(sub, basePath, &base)) {
      return TARN_E_INVALID_PATH;
   }
   // The copies are collected before they are added. If the new key lies below the base, entries
   // added during the walk would turn up in it and be copied again.
   std::vector<std::pair<std::string, FakeEntry>> copies;
   // The sorted map keeps a subtree together, with a parent ahead of its children as FakeAdd
   // needs. The closing slash in "/s/val/" keeps a neighbour such as "/s/value/" out.
   for (auto it = gFake->entries.lower_bound(base);
        it != gFake->entries.end() && it->first.compare(0, base.size(), base) == 0; ++it) {
      copies.emplace_back(sub + it->first.substr(base.size()), it->second);
   }
   for (auto &c : copies) {
      // A refused copy ends the copying, but the answer is still 0, as it is for a base with no
      // entries.
      if (FakeAdd(c.first, c.second) < 0) {
         break;
      }
   }
   return 0;
}

static TarnRet
FakeSetSchemaFlags(TarnDb *, const char *curPath, const char *key, uint32_t flags)
{
   std::string path;
   gFake->calls.push_back(std::string("flags ") + curPath + key + "/ " + std::to_string(flags));
   if (!FakeResolve(curPath, key, &path)) {
      return 0;
   }
   for (auto it = gFake->entries.lower_bound(path);
        it != gFake->entries.end() && it->first.compare(0, path.size(), path) == 0; ++it) {
      it->second.flags = flags;
   }
   return 0;
}

static TarnRet
FakeError(const char *, int line, TarnRet ret)
{
   if (ret < 0) {
      gFake->errors.emplace_back(line, ret);
   }
   return ret;
}

static const TarnSchemaDeclOps kFakeOps = {
   FakeSetCurPath, FakePush, FakePop, FakeTuple, FakeXref, FakeDerive, FakeSetSchemaFlags, FakeError,
};

FakeDeclScope::FakeDeclScope()
{
   // The root entry is put in by hand, because FakeAdd would find no parent for the first key
   // without it.
   prev_ = gFake;
   gFake = new FakeSchema;
   FakeEntry root;
   root.flags = 1;
   gFake->entries["/"] = root;
   old_ = TarnSchemaSetDeclOps(&kFakeOps);
}

FakeDeclScope::~FakeDeclScope()
{
   // The operations are switched back before the schema is freed, so no call can reach it
   // afterwards.
   TarnSchemaSetDeclOps(old_);
   delete gFake;
   gFake = prev_;
}

FakeSchema &
FakeDeclScope::schema()
{
   return *gFake;
}

std::string
SchemaTypeName(int type)
{
   static const char *const names[] = {"none", "STR", "INT", "BOOL", "ENUM", "XREF", "ONEOF", "BASE64"};
   return type >= 0 && type <= 7 ? names[type] : "type" + std::to_string(type);
}

std::string
FakeDump(const FakeSchema &s, const std::string &prefix)
{
   std::string out;
   for (auto it = s.entries.lower_bound(prefix);
        it != s.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      const FakeEntry &e = it->second;
      out += it->first + " " + SchemaTypeName(e.type) + " " +
             (e.hasDefault ? "\"" + e.def + "\"" : std::string("-")) + " " + std::to_string(e.flags);
      if (!e.tags.empty()) {
         out += " {";
         for (size_t i = 0; i < e.tags.size(); i++) {
            out += (i ? "," : "") + e.tags[i];
         }
         out += "}";
      }
      if (e.type == TARN_TYPE_XREF) {
         out += " -> " + e.xref;
      }
      out += "\n";
   }
   return out;
}
