/*
 * LAN segment handles on a team file made here (no team handle involved):
 * the "Network" element, its properties and the settings records, checked
 * against python3 struct packing.
 */
#include <stdio.h>

#include <string>

#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnorScriptFixture.h"
#include "uuid/uuid.h"

namespace {

class LanTest : public KilnorScriptFixture {
protected:
   void SetUp() override
   {
      KilnorScriptFixture::SetUp();
      path_ = Path("t.rytm");
      KilnorFile *f = nullptr;
      ASSERT_EQ(KilnorFile_Create(NULL, path_.c_str(), KILNOR_HANDLETYPE_VMTEAM, &f), KILNOR_OK);
      oru::NodeLib::Node *team = nullptr;
      ASSERT_EQ(KilnorFile_AddGroup(f, NULL, "VMTeam", -1, &team), KILNOR_OK);
      ASSERT_EQ(KilnorFile_AddGroup(f, team, "NetworkList", -1, &networks_), KILNOR_OK);
      team_ = KilnorHandle_Create(KILNOR_HANDLETYPE_VMTEAM, f, NULL, NULL);
      KilnorFile_Release(f);
      ASSERT_NE(team_, nullptr);
   }
   void TearDown() override
   {
      for (KilnorHandle s : segments_) {
         Kilnor_ReleaseHandle(s);
      }
      Kilnor_ReleaseHandle(team_->id);
      KilnorScriptFixture::TearDown();
   }
   KilnorFile *File() { return team_->objectFile; }
   oru::NodeLib::Node *NewElement()
   {
      oru::NodeLib::Node *el = nullptr;
      EXPECT_EQ(KilnorFile_AddGroup(File(), networks_, "Network", -1, &el), KILNOR_OK);
      return el;
   }
   /* A new segment that takes writes, as one added to a team's working copy. */
   KilnorHandle NewSegment()
   {
      KilnorHandle s = 0;
      EXPECT_EQ(KilnorLanSegment_Create(team_, NewElement(), &s), KILNOR_OK);
      EXPECT_EQ(KilnorHandle_AttachWorkingCopy(0, s), KILNOR_OK);
      segments_.push_back(s);
      return s;
   }
   static std::string Python(const std::string &expr)
   {
      std::string cmd = "python3 -c 'import struct,sys; sys.stdout.write((" + expr + ").hex())'";
      FILE *p = popen(cmd.c_str(), "r");
      std::string out;
      char buf[1024];
      size_t n;
      while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
         out.append(buf, n);
      }
      if (p != nullptr) {
         pclose(p);
      }
      return out;
   }
   static std::string Hex(const uint8_t *data, uint32_t size)
   {
      std::string s;
      char b[3];
      for (uint32_t i = 0; i < size; i++) {
         snprintf(b, sizeof b, "%02x", data[i]);
         s += b;
      }
      return s;
   }
   static std::string PackExpr(const std::string &pvn, int bandwidth, int loss)
   {
      return "struct.pack(\"<IIBi64sIIIIIIIIII\", 1, 117, 0, -1, b\"" + pvn + "\", " +
             std::to_string(bandwidth) + ", " + std::to_string(bandwidth) + ", " +
             std::to_string(bandwidth) + ", 1, " + std::to_string(loss) + ", 1, 1, 0, 0, 0)";
   }

   std::string path_;
   KilnorHandleRecord *team_ = nullptr;
   oru::NodeLib::Node *networks_ = nullptr;
   std::vector<KilnorHandle> segments_;
};

TEST_F(LanTest, NewSegmentElementHoldsMetadataAndPvn)
{
   KilnorHandle s = NewSegment();
   char *pvn = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(s, KILNOR_PROPERTY_LAN_PVN, &pvn, 0), KILNOR_OK);
   EXPECT_EQ(strlen(pvn), 47u);
   uint8_t bin[UUID_SIZE];
   EXPECT_TRUE(UUID_ConvertToBin(bin, pvn));
   KilnorLanSegment *seg = static_cast<KilnorLanSegment *>(
      KilnorHandle_Find(s, KILNOR_HANDLETYPE_LAN_SEGMENT, NULL)->object);
   EXPECT_EQ(memcmp(seg->pvn, bin, UUID_SIZE), 0);

   /* On disk: a line break, the metadata, a line break and the PVN. */
   ASSERT_EQ(KilnorFile_Save(File()), KILNOR_OK);
   std::string text = ReadText(path_);
   size_t at = text.find("<Network>");
   ASSERT_NE(at, std::string::npos) << text;
   std::string element = text.substr(text.find('>', at) + 1);
   EXPECT_EQ(element.rfind("\n<ClientMetaData", 0), 0u) << element;
   size_t end = element.find("</ClientMetaData>");
   ASSERT_NE(end, std::string::npos);
   EXPECT_EQ(element.compare(end + 17, 5, "\n<PVN"), 0) << element;
   EXPECT_NE(element.find(std::string(">") + pvn + "<"), std::string::npos);
   free(pvn);

   int bandwidth = -1, loss = -1;
   EXPECT_EQ(Kilnor_GetProperties(s, KILNOR_PROPERTY_LAN_BANDWIDTH, &bandwidth,
                                  KILNOR_PROPERTY_LAN_PACKET_LOSS, &loss, 0),
             KILNOR_OK);
   EXPECT_EQ(bandwidth, 0);
   EXPECT_EQ(loss, 0);
   KilnorHandle md = 0;
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(s, &md), KILNOR_OK);
   EXPECT_EQ(KilnorHandle_GetType(md), KILNOR_HANDLETYPE_CLIENT_METADATA);
   Kilnor_ReleaseHandle(md);
}

TEST_F(LanTest, OpenReadsThePvnOfAnElement)
{
   const struct {
      const char *pvn;   /* null: none stored */
      KilnorError expected;
   } cases[] = {
      {"56 4d 2b 0e 6a 7f 1c 3d-8e 9f 0a 1b 2c 3d 4e 5f", KILNOR_OK},
      {"x", KILNOR_INVALID_PROPERTY_VALUE},
      {NULL, KILNOR_NOT_FOUND},
   };
   for (const auto &c : cases) {
      oru::NodeLib::Node *el = NewElement();
      if (c.pvn != NULL) {
         ASSERT_EQ(KilnorFile_SetString(File(), el, "PVN", 0, c.pvn), KILNOR_OK);
      }
      KilnorHandle s = 0;
      EXPECT_EQ(KilnorLanSegment_Open(team_, el, &s), c.expected) << (c.pvn ? c.pvn : "none");
      if (s != 0) {
         segments_.push_back(s);
         /* The metadata groups were added to the element. */
         EXPECT_EQ(KilnorFile_CountChildren(File(), el, "ClientMetaData"), 1);
      }
   }
   EXPECT_EQ(segments_.size(), 1u);
   EXPECT_EQ(KilnorHandles_GetActiveCount(), 4);   /* host, team, segment, its metadata */
   EXPECT_EQ(KilnorLanSegment_Open(team_, NewElement(), NULL), KILNOR_INVALID_ARG);
}

TEST_F(LanTest, PvnMustFitTheSettingsField)
{
   KilnorHandle s = NewSegment();
   const std::string fits(63, 'a'), tooLong(64, 'a');
   EXPECT_EQ(Kilnor_SetProperties(s, KILNOR_PROPERTY_LAN_PVN, tooLong.c_str(), 0),
             KILNOR_INVALID_PROPERTY_VALUE);
   EXPECT_EQ(Kilnor_SetProperties(s, KILNOR_PROPERTY_LAN_PVN, fits.c_str(), 0), KILNOR_OK);
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_LAN_PVN), fits);
}

TEST_F(LanTest, SettingsRecordsMatchTheirPackedForm)
{
   KilnorHandle a = NewSegment(), b = NewSegment();
   const char *pvnA = "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff";
   ASSERT_EQ(Kilnor_SetProperties(a, KILNOR_PROPERTY_LAN_PVN, pvnA, KILNOR_PROPERTY_LAN_BANDWIDTH,
                                  100000, KILNOR_PROPERTY_LAN_PACKET_LOSS, 5,
                                  KILNOR_PROPERTY_LAN_NAME, "lab", 0),
             KILNOR_OK);
   std::string pvnB = StringProperty(b, KILNOR_PROPERTY_LAN_PVN);

   KilnorHandle list[] = {a, b};
   int count = 0;
   uint8_t *data = nullptr;
   uint32_t size = 0;
   ASSERT_EQ(KilnorLanSegment_BuildSettings(list, 2, &count, &data, &size), KILNOR_OK);
   EXPECT_EQ(count, 2);
   ASSERT_EQ(size, 234u);
   EXPECT_EQ(Hex(data, size),
             Python(PackExpr(pvnA, 100000, 5) + " + " + PackExpr(pvnB, 0, 0)));
   free(data);

   /* A PVN too long for the record, written behind the setter's back, is left out. */
   KilnorHandleRecord *rec = KilnorHandle_Find(b, KILNOR_HANDLETYPE_LAN_SEGMENT, NULL);
   ASSERT_EQ(KilnorFile_SetString(File(), static_cast<oru::NodeLib::Node *>(rec->fileGroup), "PVN",
                                  0, std::string(80, 'b').c_str()),
             KILNOR_OK);
   EXPECT_EQ(KilnorLanSegment_BuildSettings(list, 2, &count, &data, &size),
             KILNOR_INVALID_PROPERTY_VALUE);
   EXPECT_EQ(count, 1);
   EXPECT_EQ(size, 117u);
   free(data);
}

KilnorHandleRecord *sentTeam;
KilnorHandle sentJob;
KilnorError RecordSend(KilnorHandleRecord *team, KilnorHandle job)
{
   sentTeam = team;
   sentJob = job;
   return KILNOR_OK;
}

TEST_F(LanTest, FinishCommitHandsSettingsToTheTeam)
{
   KilnorHandle s = NewSegment();
   KilnorHandleRecord *rec = KilnorHandle_Find(s, KILNOR_HANDLETYPE_LAN_SEGMENT, NULL);
   ASSERT_NE(rec, nullptr);
   kilnorTeamSendLanSettingsHook = RecordSend;
   EXPECT_EQ(rec->typeOps->FinishCommit(rec), KILNOR_OK);
   kilnorTeamSendLanSettingsHook = nullptr;
   EXPECT_EQ(sentTeam, team_);
   EXPECT_NE(sentJob, 0);
   EXPECT_EQ(sentJob, rec->commitWatcher);
}

}  // namespace
