/*
 * A recording stand-in for the database's declaration calls, for the
 * schema tests: it keeps the schema as a sorted map with the database's
 * rules (parent first, equal entries accepted whatever their flags, typed
 * defaults, derived copies) and logs every call, so that a test can check
 * both the steps a routine makes and the tree it leaves.
 */
#ifndef QARSEN_TARNSCHEMA_TESTS_FAKEDECL_H
#define QARSEN_TARNSCHEMA_TESTS_FAKEDECL_H

#include <map>
#include <string>
#include <vector>

#include "tarnschema/declTableInt.h"

struct FakeEntry {
   uint32_t flags = 0;
   int type = 0;
   bool hasDefault = false;
   std::string def;
   std::vector<std::string> tags;
   std::string xref;   /* absolute schema path of the target */
};

struct FakeSchema {
   std::map<std::string, FakeEntry> entries;
   std::vector<std::string> calls;    /* "tuple /a/b/ 7", "push /a/", ... */
   std::vector<std::pair<int, TarnRet>> errors;  /* (line, code) reported */
   TarnRet failAt = 0;                /* make the call that declares this path fail */
   std::string failPath;
};

/* Installs a fresh fake for the life of the object (one at a time); entries start with "/". */
class FakeDeclScope {
public:
   FakeDeclScope();
   ~FakeDeclScope();
   FakeSchema &schema();
private:
   const TarnSchemaDeclOps *old_;
   FakeSchema *prev_;
};

/* Resolves rel against an absolute path ending in "/"; false when invalid. */
bool FakeResolve(const std::string &base, const std::string &rel, std::string *out);

/* One line per entry: path TYPE "default"|- flags [{tags}] [-> target]. */
std::string FakeDump(const FakeSchema &s, const std::string &prefix);
std::string SchemaTypeName(int type);

#endif
