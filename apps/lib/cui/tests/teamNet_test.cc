/*
 * LAN segments: the preset table, the new-segment name, the check of the
 * segment editor's input, and segment objects over real segment handles
 * of a team made in a temporary directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../kilnor/tests/kilnorScriptFixture.h"
#include "cui/teamNet.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorTeam.h"

namespace {

TEST(TeamNetPresets, TableIndexesAndLookups)
{
   // Asked first, the count builds the table; asked again it adds nothing.
   EXPECT_EQ(cui::TeamNet::GetConnectionTypeCount(), 12);
   EXPECT_EQ(cui::TeamNet::GetConnectionTypeCount(), 12);
   EXPECT_EQ(cui::TeamNet::GetUnlimitedIndex(), 10);
   EXPECT_EQ(cui::TeamNet::GetCustomIndex(), 11);

   const struct {
      int bandwidth;
      int index;
   } finds[] = {{28, 0}, {1544, 5}, {100000, 9}, {-1, 10}, {0, 11}, {1000, 11}, {-2, 11}};
   for (const auto &f : finds) {
      EXPECT_EQ(cui::TeamNet::FindConnectionType(f.bandwidth), f.index) << f.bandwidth;
   }

   const cui::TeamNet::ConnectionTypeDescriptor *t1 = cui::TeamNet::GetConnectionTypeDescriptor(5);
   ASSERT_NE(t1, nullptr);
   EXPECT_EQ(t1->code, 1544);
   EXPECT_EQ(t1->bandwidth, 1544);
   EXPECT_EQ(t1->name, "Leased Line T1 (1.544 Mbps)");
   const cui::TeamNet::ConnectionTypeDescriptor *unlimited = cui::TeamNet::GetConnectionTypeDescriptor(10);
   ASSERT_NE(unlimited, nullptr);
   EXPECT_EQ(unlimited->code, -1);
   EXPECT_EQ(unlimited->name, "Unlimited");
   const cui::TeamNet::ConnectionTypeDescriptor *custom = cui::TeamNet::GetConnectionTypeDescriptor(11);
   ASSERT_NE(custom, nullptr);
   EXPECT_EQ(custom->code, 0);
   EXPECT_EQ(custom->name, "Custom");
   EXPECT_EQ(cui::TeamNet::GetConnectionTypeDescriptor(12), nullptr);
   EXPECT_EQ(cui::TeamNet::GetConnectionTypeDescriptor(-1), nullptr);

   EXPECT_EQ(cui::TeamNet::MakeNewName(1), "LAN 1");
   EXPECT_EQ(cui::TeamNet::MakeNewName(12), "LAN 12");
   EXPECT_EQ(cui::TeamNet::GetNameInUseText(),
             "The given name is already in use by another segment in this team. Please specify a different "
             "name.");
}

TEST(TeamNetValidate, NameFirstThenBandwidthThenPacketLoss)
{
   const std::string name = "Please specify a name for the segment.";
   const std::string bandwidth =
      "Please specify a bandwidth limit in the range of 0 to 10,000,000 kilobits (10 gigabits) per second, "
      "or choose \"Unlimited Bandwidth.\"";
   const std::string loss = "Please specify a packet loss in the range of 0% to 100%.";
   const struct {
      const char *name, *bandwidth, *loss;
      const std::string *error;   // null: accepted
   } cases[] = {
      {"", "-5", "2000", &name},
      {"", "0", "0", &name},
      {"LAN 1", "-1", "0", nullptr},
      {"LAN 1", "0", "1000", nullptr},
      {"LAN 1", "10000000", "0", nullptr},
      {"LAN 1", " +56kbps", "5%", nullptr},   // strtol: blanks, sign, stops at the first non-digit
      {"LAN 1", "", "0", nullptr},            // no digits read as 0
      {"LAN 1", "-2", "0", &bandwidth},
      {"LAN 1", "10000001", "0", &bandwidth},
      {"LAN 1", "4294967295", "0", &bandwidth},    // -1 only if narrowed before the check
      {"LAN 1", "4294967296", "0", &bandwidth},    // 0 likewise
      {"LAN 1", "99999999999999999999", "0", &bandwidth},
      {"LAN 1", "-99999999999999999999", "0", &bandwidth},
      {"LAN 1", "-1", "1001", &loss},
      {"LAN 1", "-1", "-1", &loss},
      {"LAN 1", "-1", "", &loss},
      {"LAN 1", "-1", "4294967296", &loss},
      {"LAN 1", "-1", "4294967295", &loss},
   };
   for (const auto &c : cases) {
      std::string error = "untouched";
      bool ok = cui::TeamNet::Validate(c.name, c.bandwidth, c.loss, &error);
      std::string what = std::string("'") + c.name + "' '" + c.bandwidth + "' '" + c.loss + "'";
      EXPECT_EQ(ok, c.error == nullptr) << what;
      EXPECT_EQ(error, c.error != nullptr ? *c.error : "untouched") << what;
      // Without a place for the text the answer is the same and nothing is written.
      EXPECT_EQ(cui::TeamNet::Validate(c.name, c.bandwidth, c.loss, nullptr), ok) << what;
   }
}

/* A team made in the temporary directory and its working copy, where segments are added. */
class TeamNetHandles : public KilnorScriptFixture {
protected:
   KilnorHandle team = 0;
   KilnorHandle copy = 0;

   void SetUp() override
   {
      KilnorScriptFixture::SetUp();
      ASSERT_EQ(Kilnor_CreateTeam(host_, (dir_ + "/t.rytm").c_str(), &team), KILNOR_OK);
      ASSERT_EQ(KilnorHandle_BeginEdit(team, 0, &copy), KILNOR_OK);
   }
   void TearDown() override
   {
      if (copy != 0) {
         EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
         Kilnor_ReleaseHandle(copy);
      }
      Kilnor_ReleaseHandle(team);
      KilnorScriptFixture::TearDown();
   }
   KilnorHandle NewSegment()
   {
      KilnorHandle s = 0;
      EXPECT_EQ(Kilnor_AddTeamLanSegment(copy, &s), KILNOR_OK);
      return s;
   }
};

TEST_F(TeamNetHandles, PropertiesGoThroughTheHandle)
{
   KilnorHandle s = NewSegment();
   cui::TeamNetRef net(new cui::TeamNet(s));
   Kilnor_ReleaseHandle(s);   // the segment holds its own reference
   EXPECT_EQ(net->GetHandle(), s);

   net->SetName("Backbone");
   net->SetBandwidth(1544);
   net->SetPacketLoss(25);
   EXPECT_EQ(net->GetName(), "Backbone");
   EXPECT_EQ(net->GetBandwidth(), 1544);
   EXPECT_EQ(net->GetPacketLoss(), 25);
   net->SetBandwidth(-1);
   EXPECT_EQ(net->GetBandwidth(), -1);

   // What the segment wrote is what Kilnor holds.
   char *name = nullptr;
   int bandwidth = 0;
   ASSERT_EQ(Kilnor_GetProperties(s, KILNOR_PROPERTY_LAN_NAME, &name, KILNOR_PROPERTY_LAN_BANDWIDTH,
                                  &bandwidth, 0),
             KILNOR_OK);
   EXPECT_STREQ(name, "Backbone");
   EXPECT_EQ(bandwidth, -1);
   free(name);
   char *pvn = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(s, KILNOR_PROPERTY_LAN_PVN, &pvn, 0), KILNOR_OK);
   EXPECT_EQ(net->GetPvnID(), pvn);
   EXPECT_FALSE(net->GetPvnID().empty());
   free(pvn);
}

TEST_F(TeamNetHandles, KilnorFailuresArriveWithTheirCode)
{
   KilnorHandle s = NewSegment();
   cui::TeamNetRef net(new cui::TeamNet(s));
   Kilnor_ReleaseHandle(s);
   // Once the editing copy is dropped its segments take no more values.
   ASSERT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
   Kilnor_ReleaseHandle(copy);
   copy = 0;
   int code = 0;
   try {
      net->SetBandwidth(64);
   } catch (const kilnor::Error &e) {
      code = e.GetCode();
      EXPECT_EQ(std::string(e.what()), kilnor::GetErrorText(code));
   }
   EXPECT_NE(code, 0);

   // A handle of another kind has none of the segment's properties.
   cui::TeamNetRef onTeam(new cui::TeamNet(team));
   try {
      onTeam->GetName();
      ADD_FAILURE() << "a team handle answered a segment's name";
   } catch (const kilnor::Error &e) {
      EXPECT_EQ(e.GetCode(), KILNOR_UNRECOGNIZED_PROPERTY);
   }
}

TEST_F(TeamNetHandles, ChangeEventsReachChangedUntilTheSegmentGoes)
{
   KilnorHandle s = NewSegment();
   auto *net = new cui::TeamNet(s);
   int changes = 0;
   net->changed.connect([&changes]() { changes++; });
   KilnorHandleRecord *rec = KilnorHandle_Find(s, KILNOR_HANDLETYPE_LAN_SEGMENT, nullptr);
   ASSERT_NE(rec, nullptr);
   ASSERT_EQ(KilnorHandle_FireEvent(rec, KILNOR_EVENT_PROPERTIES_CHANGED, 0), KILNOR_OK);
   EXPECT_EQ(changes, 1);
   ASSERT_EQ(KilnorHandle_FireEvent(rec, KILNOR_EVENT_JOB_COMPLETED, 0), KILNOR_OK);
   EXPECT_EQ(changes, 1);

   // The last reference unregisters: a later event finds no callback of the freed segment.
   net->Unref();
   EXPECT_EQ(KilnorHandle_CountEventCallbacks(rec, KILNOR_EVENT_PROPERTIES_CHANGED), 0);
   ASSERT_EQ(KilnorHandle_FireEvent(rec, KILNOR_EVENT_PROPERTIES_CHANGED, 0), KILNOR_OK);
   EXPECT_EQ(changes, 1);
   Kilnor_ReleaseHandle(s);
}

}  // namespace
