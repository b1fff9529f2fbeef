/*
 * Client metadata on the metadata handle of a script held in memory and of
 * its working copy.
 */
#include <string>

#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorVM.h"
#include "kilnorScriptFixture.h"

namespace {

void CountEvent(KilnorHandle, int, KilnorHandle, void *data)
{
   ++*(int *)data;
}

class MetadataTest : public KilnorScriptFixture {
protected:
   void SetUp() override
   {
      KilnorScriptFixture::SetUp();
      ASSERT_EQ(KilnorScript_Create(host_, NULL, 0, &script_), KILNOR_OK);
      ASSERT_EQ(KilnorHandle_BeginEdit(script_, 0, &copy_), KILNOR_OK);
      ASSERT_EQ(Kilnor_GetClientMetadataHandle(script_, &md_), KILNOR_OK);
      ASSERT_EQ(Kilnor_GetClientMetadataHandle(copy_, &mdCopy_), KILNOR_OK);
   }
   void TearDown() override
   {
      Kilnor_ReleaseHandle(mdCopy_);
      Kilnor_ReleaseHandle(md_);
      if (copy_ != 0) {
         KilnorHandle_AbortEdit(copy_);
         Kilnor_ReleaseHandle(copy_);
      }
      Kilnor_ReleaseHandle(script_);
      KilnorScriptFixture::TearDown();
   }
   int NumEvents(KilnorHandle md)
   {
      int n = -1;
      EXPECT_EQ(Kilnor_GetClientMetadataNumHistoryEvents(md, &n), KILNOR_OK);
      return n;
   }
   /* Event types of the history, oldest first. */
   std::string Types(KilnorHandle md)
   {
      std::string s;
      for (int i = 0; i < NumEvents(md); i++) {
         int type = -1;
         EXPECT_EQ(Kilnor_GetClientMetadataHistoryEvent(md, i, &type, NULL, NULL, NULL, NULL),
                   KILNOR_OK);
         s += std::to_string(type);
      }
      return s;
   }
   void AddEvents(int first, int count)
   {
      for (int i = first; i < first + count; i++) {
         ASSERT_EQ(Kilnor_AddClientMetadataHistoryEvent(mdCopy_, i, "ev", 10 * i, 10 * i + 1,
                                                        -i),
                   KILNOR_OK);
      }
   }

   KilnorHandle script_ = 0, copy_ = 0, md_ = 0, mdCopy_ = 0;
};

TEST_F(MetadataTest, FreshMetadataAndItsGroups)
{
   EXPECT_EQ(NumEvents(md_), 0);
   int max = -1;
   EXPECT_EQ(Kilnor_GetProperties(md_, KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, &max, 0),
             KILNOR_OK);
   EXPECT_EQ(max, 2);
   EXPECT_EQ(KilnorHandle_IsWorkingCopy(mdCopy_), TRUE);

   /* Open on an element without metadata adds the three groups; Rebind finds them again. */
   KilnorHandleRecord *rec = KilnorHandle_Find(script_, KILNOR_HANDLETYPE_SCRIPT, NULL);
   ASSERT_NE(rec, nullptr);
   KilnorFile *f = nullptr;
   ASSERT_EQ(KilnorFile_Create(NULL, NULL, KILNOR_HANDLETYPE_SCRIPT, &f), KILNOR_OK);
   oru::NodeLib::Node *el = nullptr, *group = nullptr, *inner = nullptr;
   ASSERT_EQ(KilnorFile_AddGroup(f, NULL, "VMScript", -1, &el), KILNOR_OK);
   KilnorHandle other = 0;
   ASSERT_EQ(KilnorClientMetadata_Open(f, el, rec, &other), KILNOR_OK);
   ASSERT_EQ(KilnorFile_FindGroup(f, el, "ClientMetaData", 0, &group), KILNOR_OK);
   EXPECT_EQ(KilnorFile_FindGroup(f, group, "clientMetaDataAttributes", 0, &inner), KILNOR_OK);
   EXPECT_EQ(KilnorFile_FindGroup(f, group, "HistoryEventList", 0, &inner), KILNOR_OK);
   EXPECT_EQ(KilnorClientMetadata_Rebind(other, f, el), KILNOR_OK);
   EXPECT_EQ(KilnorFile_CountChildren(f, el, "ClientMetaData"), 1);
   EXPECT_EQ(KilnorClientMetadata_Open(f, el, rec, NULL), KILNOR_INVALID_ARG);
   KilnorHandle_MarkDeleted(other);
   Kilnor_ReleaseHandle(other);
   KilnorFile_Release(f);
}

TEST_F(MetadataTest, HistoryKeepsTheNewestEvents)
{
   AddEvents(1, 3);
   EXPECT_EQ(Types(mdCopy_), "23");
   int type = 0, start = 0, stop = 0, result = 0;
   char *desc = nullptr;
   ASSERT_EQ(Kilnor_GetClientMetadataHistoryEvent(mdCopy_, 1, &type, &desc, &start, &stop,
                                                  &result),
             KILNOR_OK);
   EXPECT_EQ(type, 3);
   EXPECT_STREQ(desc, "ev");
   EXPECT_EQ(start, 30);
   EXPECT_EQ(stop, 31);
   EXPECT_EQ(result, -3);
   free(desc);
   EXPECT_EQ(Kilnor_GetClientMetadataHistoryEvent(mdCopy_, 2, &type, NULL, NULL, NULL, NULL),
             KILNOR_NOT_FOUND);
   EXPECT_EQ(Kilnor_GetClientMetadataHistoryEvent(mdCopy_, -1, NULL, NULL, NULL, NULL, NULL),
             KILNOR_NOT_FOUND);

   /* A larger limit keeps more; lowering it to 3 trims five events to two. */
   ASSERT_EQ(Kilnor_SetProperties(mdCopy_, KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, 10, 0),
             KILNOR_OK);
   AddEvents(4, 3);
   EXPECT_EQ(Types(mdCopy_), "23456");
   ASSERT_EQ(Kilnor_SetProperties(mdCopy_, KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, 3, 0),
             KILNOR_OK);
   EXPECT_EQ(Types(mdCopy_), "56");
   int max = 0;
   EXPECT_EQ(Kilnor_GetProperties(mdCopy_, KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, &max, 0),
             KILNOR_OK);
   EXPECT_EQ(max, 3);

   /* A null description is stored empty. */
   ASSERT_EQ(Kilnor_AddClientMetadataHistoryEvent(mdCopy_, 7, NULL, 0, 0, 0), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetClientMetadataHistoryEvent(mdCopy_, 2, NULL, &desc, NULL, NULL, NULL),
             KILNOR_OK);
   EXPECT_STREQ(desc, "");
   free(desc);

   EXPECT_EQ(Kilnor_ClearClientMetadataHistory(mdCopy_), KILNOR_OK);
   EXPECT_EQ(NumEvents(mdCopy_), 0);
}

TEST_F(MetadataTest, AttributesSetAppendRemove)
{
   int mdEvents = 0, ownerEvents = 0;
   ASSERT_EQ(Kilnor_RegisterEventCallback(mdCopy_, KILNOR_EVENT_PROPERTIES_CHANGED, CountEvent,
                                          &mdEvents),
             KILNOR_OK);
   ASSERT_EQ(Kilnor_RegisterEventCallback(copy_, KILNOR_EVENT_PROPERTIES_CHANGED, CountEvent,
                                          &ownerEvents),
             KILNOR_OK);
   ASSERT_EQ(Kilnor_SetClientMetadataAttribute(mdCopy_, "a", "abc"), KILNOR_OK);
   EXPECT_EQ(mdEvents, 1);
   EXPECT_EQ(ownerEvents, 1);
   ASSERT_EQ(Kilnor_AppendClientMetadataAttribute(mdCopy_, "a", "def"), KILNOR_OK);
   EXPECT_EQ(mdEvents, 1);   /* appending fires nothing */
   char *v = nullptr;
   ASSERT_EQ(Kilnor_GetClientMetadataAttribute(mdCopy_, "a", &v), KILNOR_OK);
   EXPECT_STREQ(v, "abcdef");
   free(v);
   EXPECT_EQ(Kilnor_AppendClientMetadataAttribute(mdCopy_, "none", "x"), KILNOR_NOT_FOUND);
   EXPECT_EQ(Kilnor_RemoveClientMetadataAttribute(mdCopy_, "a"), KILNOR_OK);
   EXPECT_EQ(Kilnor_RemoveClientMetadataAttribute(mdCopy_, "a"), KILNOR_NOT_FOUND);
   EXPECT_EQ(Kilnor_GetClientMetadataAttribute(mdCopy_, "a", &v), KILNOR_NOT_FOUND);
   EXPECT_EQ(v, nullptr);

   /* Names become element names: only XML names are taken. */
   for (const char *name : {"a b", "x>y", "1st", "-a", "", "a&b"}) {
      EXPECT_EQ(Kilnor_SetClientMetadataAttribute(mdCopy_, name, "v"), KILNOR_INVALID_ARG)
         << name;
   }
   EXPECT_EQ(Kilnor_SetClientMetadataAttribute(mdCopy_, "ns:a-b.c_1", "v"), KILNOR_OK);

   /* Bad handles and arguments. */
   EXPECT_EQ(Kilnor_SetClientMetadataAttribute(script_, "a", "b"), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_SetClientMetadataAttribute(mdCopy_, NULL, "b"), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetClientMetadataAttribute(mdCopy_, "a", NULL), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetClientMetadataNumHistoryEvents(mdCopy_, NULL), KILNOR_INVALID_ARG);
}

TEST_F(MetadataTest, ChangesOutsideAWorkingCopyAreRefused)
{
   EXPECT_EQ(Kilnor_SetClientMetadataAttribute(md_, "a", "b"), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(Kilnor_AppendClientMetadataAttribute(md_, "a", "b"), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(Kilnor_RemoveClientMetadataAttribute(md_, "a"), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(Kilnor_AddClientMetadataHistoryEvent(md_, 1, "x", 0, 0, 0), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(Kilnor_ClearClientMetadataHistory(md_), KILNOR_EDIT_WRONG_STATE);
   EXPECT_NE(Kilnor_SetProperties(md_, KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, 5, 0),
             KILNOR_OK);
   EXPECT_EQ(NumEvents(md_), 0);
}

TEST_F(MetadataTest, SpecialCharactersSurviveCommitAndReload)
{
   const std::string path = Path("s.xml");
   const char *value = "a < b && c > d";
   KilnorHandle s = 0, copy = 0, md = 0;
   ASSERT_EQ(KilnorScript_Create(host_, path.c_str(), 0, &s), KILNOR_OK);
   ASSERT_EQ(KilnorHandle_BeginEdit(s, 0, &copy), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(copy, &md), KILNOR_OK);
   ASSERT_EQ(Kilnor_SetClientMetadataAttribute(md, "note", value), KILNOR_OK);
   ASSERT_EQ(Kilnor_AddClientMetadataHistoryEvent(md, 4, value, 1, 2, 0), KILNOR_OK);
   Kilnor_ReleaseHandle(md);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   Kilnor_ReleaseHandle(s);

   std::string text = ReadText(path);
   EXPECT_EQ(text.find(value), std::string::npos) << text;   /* stored escaped */

   ASSERT_EQ(KilnorScript_Open(host_, path.c_str(), &s), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(s, &md), KILNOR_OK);
   char *v = nullptr;
   ASSERT_EQ(Kilnor_GetClientMetadataAttribute(md, "note", &v), KILNOR_OK);
   EXPECT_STREQ(v, value);
   free(v);
   ASSERT_EQ(Kilnor_GetClientMetadataHistoryEvent(md, 0, NULL, &v, NULL, NULL, NULL), KILNOR_OK);
   EXPECT_STREQ(v, value);
   free(v);
   Kilnor_ReleaseHandle(md);
   Kilnor_ReleaseHandle(s);
}

}  // namespace
