/*
 * The declared trees compared, entry by entry, with a reviewed dump
 * (golden/schema.txt): once through the recording stand-in and once in a
 * real database, so that both the steps and the database's reading of them
 * are pinned.  Set TARNSCHEMA_GOLDEN_UPDATE=1 to rewrite the file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fakeDecl.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnschema/vmSchema.h"

namespace {

/* The provider's trees in its order (the second VM tree sorts inside /appdata/), then the sub-schemas. */
const char *const kPrefixes[] = {"/user/", "/appdata/", "/host2/", "/access/", "/vm/", "/proj/",
                                 "/hotfix/", "/createVM/", "/hostStats/", "/guestStats/"};

std::string
GoldenPath()
{
   return QARSEN_SOURCE_ROOT "/lib/tarnschema/tests/golden/schema.txt";
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/*
 * The trees of this library: the provider's whole schema as it declares it
 * at start, the project and hot-fix trees included, and the standalone
 * sub-schemas.
 */
void
DeclareAll(TarnDb *db, const TarnSchemaDeclOps *ops)
{
   int level = -1;
   ASSERT_GE(VmhsSchema_DeclProviderEx(db, FALSE, &level), 0);
   ASSERT_EQ(0, level);
   _TarnDeclBlock b;
   struct { const char *key; uint32_t flags; DeclRoutine fn; } more[] = {
      {"createVM", 7, TarnSchema_DeclCreateVM},
      {"hostStats", 1, TarnSchema_DeclHostStats},
      {"guestStats", 1, TarnSchema_DeclGuestStats},
   };
   for (auto &m : more) {
      ASSERT_GE(ops->tuple(db, "/", m.key, m.flags, TARN_TYPE_NONE, nullptr), 0);
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, (std::string("/") + m.key).c_str(), m.flags));
      m.fn(&b);
      ASSERT_GE(b.ret, 0) << m.key;
      ASSERT_EQ(0, b.level);
      ASSERT_EQ(m.flags, b.flags[0]);
   }
}

void
CompareWithGolden(const std::string &dump)
{
   if (getenv("TARNSCHEMA_GOLDEN_UPDATE") != nullptr) {
      std::ofstream(GoldenPath()) << dump;
   }
   std::string want = ReadFile(GoldenPath());
   ASSERT_FALSE(want.empty()) << GoldenPath();
   if (dump == want) {
      return;
   }
   std::istringstream a(dump), b(want);
   std::string la, lb;
   int n = 1;
   while (true) {
      bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
      if (ea && eb) {
         break;
      }
      ASSERT_EQ(lb, la) << "first difference at line " << n;
      n++;
   }
}

TEST(SchemaGolden, StepsMatchReviewedDump)
{
   FakeDeclScope fake;
   const TarnSchemaDeclOps *ops = TarnSchemaSetDeclOps(nullptr);
   TarnSchemaSetDeclOps(ops);
   DeclareAll(nullptr, ops);
   EXPECT_TRUE(fake.schema().errors.empty());
   std::string dump;
   for (const char *p : kPrefixes) {
      dump += FakeDump(fake.schema(), p);
   }
   CompareWithGolden(dump);
}

/*
 * The same through the database.  The paths come from recording the calls
 * (a derive copies what was declared below its base); every entry is read
 * back from the database, and the database's own count shows that no
 * entry was left out of the dump.
 */
std::set<std::string> gPaths;

std::string
Abs(const char *cur, const char *rel)
{
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(0, TarnUtil_GetAbsPath(cur, rel, buf)) << cur << " " << rel;
   return buf;
}

TarnRet
RecTuple(TarnDb *db, const char *cur, const char *key, uint32_t flags, TarnDeclType type,
         const char *def)
{
   gPaths.insert(Abs(cur, key));
   return _TarndeclTuple(db, cur, key, flags, type, def);
}

TarnRet
RecXref(TarnDb *db, const char *cur, const char *key, uint32_t flags, const char *target)
{
   gPaths.insert(Abs(cur, key));
   return _TarndeclXref(db, cur, key, flags, target);
}

TarnRet
RecDerive(TarnDb *db, const char *cur, const char *key, const char *base)
{
   std::string sub = Abs(cur, key), from = Abs(sub.c_str(), base);
   std::set<std::string> copies;
   for (auto it = gPaths.lower_bound(from); it != gPaths.end() && it->compare(0, from.size(), from) == 0; ++it) {
      copies.insert(sub + it->substr(from.size()));
   }
   gPaths.insert(copies.begin(), copies.end());
   return _TarndeclDerive(db, cur, key, base);
}

const TarnSchemaDeclOps kRecOps = {
   _TarndeclSetCurPath, _TarndeclPushKey, _TarndeclPopKey, RecTuple,
   RecXref, RecDerive, _TarndeclSetSchemaFlags, _TarndeclError,
};

std::string
DbDump(TarnDb *db, const std::string &prefix)
{
   std::string out;
   for (auto it = gPaths.lower_bound(prefix); it != gPaths.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      TarnRet ret = Tarn_GetSchema(db, it->c_str(), &si);
      if (ret < 0) {
         out += *it + " MISSING " + std::to_string(ret) + "\n";
         continue;
      }
      out += *it + " " + SchemaTypeName(si.dataType) + " " +
             (si.defaultValue != nullptr ? "\"" + std::string(si.defaultValue) + "\"" : std::string("-")) +
             " " + std::to_string(si.flags);
      if (si.enumTagsSize > 0) {
         out += " {";
         for (int32_t i = 0; i < si.enumTagsSize; i++) {
            out += (i ? "," : "") + std::string(si.enumTags[i]);
         }
         out += "}";
      }
      if (si.dataType == TARN_TYPE_XREF) {
         out += " -> " + Abs(it->c_str(), si.xrefPath != nullptr ? si.xrefPath : "");
      }
      out += "\n";
      Tarn_FreeSchemaInfoMembers(db, &si);
   }
   return out;
}

TEST(SchemaGolden, DatabaseHoldsReviewedDump)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   gPaths.clear();
   const TarnSchemaDeclOps *old = TarnSchemaSetDeclOps(&kRecOps);
   DeclareAll(db, &kRecOps);
   TarnSchemaSetDeclOps(old);
   for (auto &m : {"/createVM/", "/hostStats/", "/guestStats/"}) {
      gPaths.insert(m);
   }
   std::string dump;
   for (const char *p : kPrefixes) {
      std::string part = DbDump(db, p);
      dump += part;
      int lines = 0;
      for (char c : part) {
         lines += c == '\n';
      }
      EXPECT_EQ(Tarn_GetDbNodeCount(db, p, TRUE), lines) << p;
   }
   /* The database is the truth here; the update hook writes from the stand-in's test. */
   if (getenv("TARNSCHEMA_GOLDEN_UPDATE") == nullptr) {
      CompareWithGolden(dump);
   }

   /* A second run over the same place changes nothing. */
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   VmSchema_DeclVMHS(&b);
   EXPECT_GE(b.ret, 0);
   EXPECT_EQ(0, b.level);
   gPaths.clear();
   Tarn_ReleaseDb(db);
}

}  // namespace
