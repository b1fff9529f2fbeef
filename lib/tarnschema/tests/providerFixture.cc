/*
 * The shared provider fixtures (see providerFixture.h).
 */
#include "providerFixture.h"

#include "tarn/tarnCtx.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"

void
ProviderDb::SetUp()
{
   Log_SetQuietWarnings(TRUE);
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   int level;
   ASSERT_EQ(0, VmhsSchema_DeclProviderEx(db, !withProjects, &level));
   ASSERT_EQ(0, Tarn_AllocCtx(db, &ctx));
   Populate();
}

void
ProviderDb::TearDown()
{
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
   Log_SetQuietWarnings(FALSE);
}

std::string
ProviderDb::Read(TarnCtx *c, const std::string &path)
{
   char buf[256];
   return Tarn_Get(c, path.c_str(), buf, sizeof buf) >= 0 ? buf : "<none>";
}

static void
Pump(void *data)
{
   ProviderPeer *f = (ProviderPeer *)data;
   (void)TarnCnx_Drain(f->db, f->pubPath);
}

void
ProviderPeer::SetUp()
{
   ProviderDb::SetUp();
   ASSERT_EQ(0, Tarn_AllocDb(&subDb));
   ASSERT_EQ(0, Tarn_AllocCtx(subDb, &subCtx));
   TarnWire_AllocMemPipePair(&subEnd, &pubEnd);
   TarnWire_MemPipeSetPump(subEnd, Pump, this);
   ASSERT_EQ(0, TarnCnx_AddOnPipe2(db, TARN_CNX_PUB, pubEnd, NULL, NULL, 0, pubPath));
   ASSERT_EQ(0, TarnCnx_AddOnPipe2(subDb, TARN_CNX_SUB, subEnd, NULL, NULL, 0, subPath));
   for (const char *t : subscriptions) {
      ASSERT_EQ(0, TarnCnx_Subscribe(subDb, subPath, t, t)) << t;
   }
}

void
ProviderPeer::TearDown()
{
   (void)Tarn_RemoveConnection(subDb, NULL);
   (void)Tarn_RemoveConnection(db, NULL);
   subEnd->Release(subEnd);
   pubEnd->Release(pubEnd);
   Tarn_FreeCtx(subCtx);
   Tarn_ReleaseDb(subDb);
   ProviderDb::TearDown();
}

void
ProviderPeer::Sync()
{
   (void)TarnCnx_Drain(db, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
}

std::string
ProviderPeer::NewEntry(const char *array)
{
   char entry[TARN_PATH_SIZE];
   EXPECT_EQ(0, Tarn_NewArrayIndex(subCtx, array, entry)) << array;
   return entry;
}

std::string
ProviderPeer::PubSide(const std::string &parent)
{
   char child[TARN_PATH_SIZE];
   std::string last;
   for (TarnRet r = Tarn_GetFirstChild(ctx, parent.c_str(), child); r == 0;
        r = Tarn_GetNextSibling(ctx, child, child)) {
      last = child;
   }
   EXPECT_FALSE(last.empty()) << parent;
   return last;
}

std::vector<std::pair<std::string, TarnRet>> gDeclAnswers;

static TarnRet
AnsTuple(TarnDb *db, const char *cur, const char *key, uint32_t flags, TarnDeclType type, const char *def)
{
   TarnRet r = _TarndeclTuple(db, cur, key, flags, type, def);
   gDeclAnswers.emplace_back(std::string(cur) + key, r);
   return r;
}

static TarnRet
AnsXref(TarnDb *db, const char *cur, const char *key, uint32_t flags, const char *target)
{
   TarnRet r = _TarndeclXref(db, cur, key, flags, target);
   gDeclAnswers.emplace_back(std::string(cur) + key, r);
   return r;
}

const TarnSchemaDeclOps kDeclAnswerOps = {
   _TarndeclSetCurPath, _TarndeclPushKey, _TarndeclPopKey, AnsTuple,
   AnsXref, _TarndeclDerive, _TarndeclSetSchemaFlags, _TarndeclError,
};
