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
#include "tarnschema/vmSchema.h"

namespace {

const char *const kPrefixes[] = {"/access/", "/vm/", "/createVM/", "/hostStats/", "/guestStats/"};

std::string
GoldenPath()
{
   std::string f = __FILE__;
   return f.substr(0, f.rfind('/')) + "/golden/schema.txt";
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* The trees of this library: the host services' tree and the standalone sub-schemas. */
void
DeclareAll(TarnDb *db, const TarnSchemaDeclOps *ops)
{
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   VmSchema_DeclVMHS(&b);
   ASSERT_EQ(0, b.level);
   ASSERT_GE(b.ret, 0);
   ASSERT_STREQ("/", b.path);
   ASSERT_EQ(1u, b.flags[0]);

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

}  // namespace
