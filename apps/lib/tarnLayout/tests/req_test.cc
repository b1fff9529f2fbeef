/*
 * Requests and database requests against the scripted server: the host's
 * settings state and the connection's mount state.
 */
#include "tarnLayoutTest.h"

namespace rpctest {
namespace {

typedef RpcTest ReqTest;

const char kSettingsReqs[] = "/host2/#1/settingsState/req/#/";
const std::string kNew = std::string(kSettings) + "new/";
const std::string kMinPct = std::string(kSettings) + "val/minVmMemPct/";

/* A request for new host settings with the recorder and, when asked, a retry slot. */
Req
NewSettingsReq(tarnLayout::rpc::Mgr *mgr, Recorder *rec, bool retry, int minPct = 40)
{
   Req r = mgr->NewReq(kSettingsReqs);
   r["val/minVmMemPct/"] = minPct;
   r["val/allVMMemoryLimit/"] = std::string("sizeMb");
   r["val/allVMMemoryLimit/sizeMb/"] = 512;
   rec->WatchReq(r);
   if (retry) {
      r->retrySignal.connect([rec]() { rec->Add("retry"); });
   }
   return r;
}

TEST_F(ReqTest, FreeNewCommitsTheValuesWithNew)
{
   server->ScriptRequests(kSettings, peers::Script().Progress(50).Done());
   Recorder rec;
   std::string entry;
   {
      Req r = NewSettingsReq(mgr.get(), &rec, false);
      r->Invoke();
      entry = r->GetPath();
      EXPECT_EQ(rec.events, (Events{"sent"}));
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 50", "done", "completed"}));
   /* The server found the wanted values when new/ named the request. */
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].entry, entry);
   EXPECT_EQ(server->Seen()[0].values.at("val/minVmMemPct/"), "40");
   EXPECT_EQ(server->Seen()[0].values.at("val/allVMMemoryLimit/sizeMb/"), "512");
   server->PumpIdle();
   EXPECT_EQ(Read(kMinPct), "40");
   EXPECT_FALSE(ConsoleHas(entry)) << log.Text();
   EXPECT_FALSE(server->IsSet(entry));
   EXPECT_FALSE(server->IsSet(kNew));
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
}

TEST_F(ReqTest, OccupiedNewWaitsThenAsksForRetry)
{
   server->OccupyNew(kSettings);
   server->PumpIdle();
   Recorder rec;
   std::string entry;
   {
      Req r = NewSettingsReq(mgr.get(), &rec, true);
      r->Invoke();
      entry = r->GetPath();
   }
   EXPECT_EQ(rec.events, (Events{"sent"}));
   EXPECT_EQ(mgr->GetNumPendingReqs(), 1u);
   server->PumpIdle();
   /* Nothing of it was written. */
   EXPECT_EQ(rec.events, (Events{"sent"}));
   EXPECT_FALSE(server->IsSet(entry));
   EXPECT_EQ(server->Get(kMinPct), "0");

   server->ReleaseNew(kSettings);
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "retry", "completed"}));
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
   EXPECT_FALSE(server->IsSet(entry));
}

TEST_F(ReqTest, OccupiedNewWithoutRetryThrowsStale)
{
   server->OccupyNew(kSettings);
   server->PumpIdle();
   Recorder rec;
   Req r = NewSettingsReq(mgr.get(), &rec, false);
   try {
      r->Invoke();
      ADD_FAILURE() << "sent over another request";
   } catch (const tarn::Error &e) {
      EXPECT_EQ(e.GetCode(), TARN_E_STALE);
   }
   EXPECT_TRUE(rec.events.empty());
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
   server->PumpIdle();
   EXPECT_FALSE(server->IsSet(r->GetPath()));
}

/* An empty new/ is free for sending; a waiting request waits for new/ to go. */
TEST_F(ReqTest, EmptyNewIsFreeButAWaiterWaitsForItsUnset)
{
   server->Set(kNew, "");
   server->PumpIdle();
   server->ScriptRequests(kSettings, peers::Script().Done());
   Recorder sent;
   NewSettingsReq(mgr.get(), &sent, false)->Invoke();
   ASSERT_TRUE(PumpUntil([&] { return sent.Completed(); }));
   EXPECT_EQ(sent.events, (Events{"sent", "done", "completed"}));

   server->OccupyNew(kSettings);
   server->PumpIdle();
   Recorder waiting;
   NewSettingsReq(mgr.get(), &waiting, true)->Invoke();
   server->Set(kNew, "");
   server->PumpIdle();
   EXPECT_EQ(waiting.events, (Events{"sent"}));
   server->Unset(kNew);
   ASSERT_TRUE(PumpUntil([&] { return waiting.Completed(); }));
   EXPECT_EQ(waiting.events, (Events{"sent", "retry", "completed"}));
}

/*
 * The server's own request took new/ after the console last looked: the
 * commit is refused as stale, the clearing step finds new/ taken (or is
 * itself stale) and the request ends with a retry once new/ is free.
 */
TEST_F(ReqTest, StaleCommitWithRetryEndsThroughTheClearingStep)
{
   server->OccupyNew(kSettings);
   Recorder rec;
   NewSettingsReq(mgr.get(), &rec, true)->Invoke();
   EXPECT_EQ(rec.events, (Events{"sent"}));
   server->PumpIdle();
   EXPECT_EQ(rec.events, (Events{"sent"}));
   server->ReleaseNew(kSettings);
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "retry", "completed"}));
   EXPECT_EQ(server->Get(kMinPct), "0");
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
}

TEST_F(ReqTest, StaleCommitWithoutRetryFails)
{
   server->OccupyNew(kSettings);
   Recorder rec;
   NewSettingsReq(mgr.get(), &rec, false)->Invoke();
   EXPECT_EQ(rec.events, (Events{"sent", "error -20 Stale data", "completed"}));
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
}

/* How the owner ends a request, and what the console makes of it. */
TEST_F(ReqTest, OwnersEnds)
{
   struct Case {
      peers::Script script;
      Events events;
   };
   const Case cases[] = {
      {peers::Script().Canceled(), {"sent", "error -48 Operation cancelled", "completed"}},
      {peers::Script().Progress(30).Error("the host is busy"),
       {"sent", "progress 30", "error -1 the host is busy", "completed"}},
      /* A removal is seen by the status watch once there is a status to remove. */
      {peers::Script().Progress(20).Remove(), {"sent", "progress 20", "error -48 Operation cancelled", "completed"}},
   };
   for (const Case &c : cases) {
      server->ScriptRequests(kSettings, c.script);
      Recorder rec;
      NewSettingsReq(mgr.get(), &rec, false)->Invoke();
      ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); })) << ::testing::PrintToString(rec.events);
      EXPECT_EQ(rec.events, c.events);
      /* The owner left new/ free for the next. */
      server->PumpIdle();
      EXPECT_FALSE(server->IsSet(kNew));
   }
   EXPECT_EQ(log.Count("tarnLayout::rpc::ReqImpl::OnTarnStatus: status unset\n"), 1);
   EXPECT_EQ(server->Get(kMinPct), "0");
}

TEST_F(ReqTest, CancelThroughTheTree)
{
   server->ScriptRequests(kSettings,
                          peers::Script().AllowCancel(true).Progress(10).AwaitCancel().Canceled());
   Recorder rec;
   {
      Req r = NewSettingsReq(mgr.get(), &rec, false);
      r->progressSignal.connect([](Req q, int) {
         if (q->AllowCancel()) {
            q->Cancel();
         }
      });
      r->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 10", "error -48 Operation cancelled", "completed"}));
}

/* Mount requests, which the console's database serves for its connection. */
struct DbReqTest : RpcTest {
   Req NewMount(Recorder *rec, const std::string &remote, const std::string &local)
   {
      Req r = mgr->NewDbReq(server->ConsoleCnxPath() + "type/sub/mountState/req/#/");
      std::string item = r["val/path/#/"].NewArrayIndex();
      r[item + "local/"] = local;
      r[item + "remote/"] = remote;
      rec->WatchReq(r);
      return r;
   }
};

TEST_F(DbReqTest, MountIsDone)
{
   Recorder rec;
   {
      Req r = NewMount(&rec, "/db/info/", "/rmtDb/#1/info/");
      EXPECT_FALSE(r->AllowCancel());
      EXPECT_THROW(r->Cancel(), tarn::Error);
      r->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "done", "completed"}));
   char cnx[TARN_PATH_SIZE] = "";
   EXPECT_EQ(Tarn_GetPubConnection(server->ConsoleDb(), "/rmtDb/#1/info/", cnx), 0);
   EXPECT_EQ(cnx, server->ConsoleCnxPath());
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
}

TEST_F(DbReqTest, RefusedMountCarriesTheIntegerCode)
{
   Recorder rec;
   NewMount(&rec, "/nowhere/", "/rmtDb/#1/info/")->Invoke();
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   ASSERT_EQ(rec.errors.size(), 1u);
   EXPECT_LT(rec.errors[0].GetCode(), -1);
   EXPECT_EQ(rec.events.back(), "completed");
   char cnx[TARN_PATH_SIZE] = "";
   EXPECT_EQ(Tarn_GetPubConnection(server->ConsoleDb(), "/rmtDb/#1/info/", cnx), 1);
}

}  // namespace
}  // namespace rpctest
