/*
 * The command-status watcher on a database of the test's own, whose
 * command and request statuses are plain text, so that any text can be
 * answered: a node is written, watched before its commit as the pages do,
 * and a second context plays the host.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "zeliLinux/settings/zeliMsg.h"

namespace {

const char kCmds[] = "/t/util/cmd/";
const char kState[] = "/t/state/";

/* One emission as a slot saw it. */
struct Seen {
   int status;
   int percent;
   std::string path;
   bool hasErr;
   std::string errText;
};

bool DeclareTree(TarnDb *db)
{
   static const struct {
      const char *path;
      TarnDataType type;
      const char *def;
   } rows[] = {
      {"/t/", TARN_TYPE_NONE, nullptr},
      {"/t/util/", TARN_TYPE_NONE, nullptr},
      {"/t/util/cmd/", TARN_TYPE_NONE, nullptr},
      {"/t/util/cmd/##/", TARN_TYPE_NONE, nullptr},
      {"/t/util/cmd/##/op/", TARN_TYPE_STR, nullptr},
      {"/t/util/cmd/##/status/", TARN_TYPE_STR, nullptr},
      {"/t/util/cmd/##/status/inProgress/", TARN_TYPE_NONE, nullptr},
      {"/t/util/cmd/##/status/inProgress/percentDone/", TARN_TYPE_INT, "-1"},
      {"/t/util/cmd/##/status/error/", TARN_TYPE_NONE, nullptr},
      {"/t/util/cmd/##/status/error/errCode/", TARN_TYPE_INT, "-1"},
      {"/t/util/cmd/##/status/error/errMsg/", TARN_TYPE_STR, nullptr},
      {"/t/state/", TARN_TYPE_NONE, nullptr},
      {"/t/state/req/", TARN_TYPE_NONE, nullptr},
      {"/t/state/req/#/", TARN_TYPE_NONE, nullptr},
      {"/t/state/req/#/val/", TARN_TYPE_STR, nullptr},
      {"/t/state/req/#/status/", TARN_TYPE_STR, nullptr},
      {"/t/state/req/#/status/progress/", TARN_TYPE_INT, "0"},
      {"/t/state/req/#/status/error/", TARN_TYPE_NONE, nullptr},
      {"/t/state/req/#/status/error/text/", TARN_TYPE_STR, nullptr},
      {"/t/state/req/#/status/error/event/", TARN_TYPE_STR, nullptr},
      {"/t/state/req/#/status/error/id/", TARN_TYPE_STR, nullptr},
   };
   for (const auto &r : rows) {
      TarnSchemaInfo info = {};
      info.flags = 7;
      info.dataType = r.type;
      info.defaultValue = const_cast<char *>(r.def);
      if (Tarn_AddSchema(db, r.path, &info) < 0) {
         ADD_FAILURE() << r.path;
         return false;
      }
   }
   return true;
}

struct CmdWatcher : ::testing::Test {
   peers::LogCapture log;
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;    /* the page's */
   TarnCtx *host = nullptr;   /* the host's */
   ZELIMsgSignal *watcher = nullptr;
   std::vector<Seen> seen;
   /* Run by the recording slot after it recorded, when set. */
   std::function<void(ZELIMsg *)> then;

   void SetUp() override
   {
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      ASSERT_TRUE(DeclareTree(db));
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(Tarn_AllocCtx(db, &host), 0);
      watcher = ZELIMsgSignal_New(ctx);
      g_object_ref_sink(watcher);
   }

   void TearDown() override
   {
      if (watcher != nullptr) {
         g_object_unref(watcher);
      }
      Tarn_FreeCtx(host);
      Tarn_FreeCtx(ctx);
      peers::PumpMainIdle();
      Tarn_ReleaseDb(db);
   }

   static intptr_t Record(ZELIMsg *msg, CmdWatcher *self)
   {
      EXPECT_TRUE(ZELI_IS_MSG(msg));
      EXPECT_EQ(msg->value, 0);
      self->seen.push_back({msg->status, msg->percent, msg->path != nullptr ? msg->path : "",
                            msg->errText != nullptr, msg->errText != nullptr ? msg->errText : ""});
      if (self->then) {
         self->then(msg);
      }
      return 0;
   }

   /* A new command (or request) written, watched and committed; its absolute path. */
   std::string Issue(bool command)
   {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      std::string array = command ? std::string(kCmds) + "##" : std::string(kState) + "req/#/";
      EXPECT_EQ(Tarn_NewArrayIndex(ctx, array.c_str(), idx), 0);
      EXPECT_EQ(Tarn_GetAbsPath(ctx, idx, abs), 0);
      std::string node = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      EXPECT_EQ(Tarn_BeginTransaction(ctx), 0);
      EXPECT_EQ(Tarn_Set(ctx, (node + (command ? "op/" : "val/")).c_str(), "ls"), 0);
      VSignal *signal = ZELIMsgSignal_WatchCmd(watcher, node.c_str());
      EXPECT_NE(signal, nullptr);
      VSlot *slot = VSlot_NewCallback(VSLOT_FN(Record));
      VSlot_Bind(slot, 1, (intptr_t)this);
      VSignal_Connect(signal, slot);
      EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), 0);
      return node;
   }

   /* The host's answer: (key below the node, value) in one commit each, waiting for its emission. */
   typedef std::vector<std::pair<std::string, std::string>> Step;
   void Answer(const std::string &node, const std::vector<Step> &steps)
   {
      for (const Step &step : steps) {
         size_t before = seen.size();
         ASSERT_EQ(Tarn_BeginTransaction(host), 0);
         for (const auto &kv : step) {
            ASSERT_EQ(Tarn_Set(host, (node + kv.first).c_str(), kv.second.c_str()), 0) << kv.first;
         }
         ASSERT_EQ(Tarn_EndTransaction(host, TRUE), 0);
         EXPECT_TRUE(peers::PumpMainUntil([&] { return seen.size() > before; })) << step[0].second;
      }
      peers::PumpMainIdle();
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(ctx, path.c_str()) == TARN_S_OK; }
};

TEST_F(CmdWatcher, CommandStatusesInAnyCaseAndTheEndedNodesRemoved)
{
   const char kUnknown[] = "unknown error";
   typedef std::vector<Step> Steps;
   const struct {
      const char *what;
      Steps steps;
      std::vector<int> codes;
      int percent;        /* of the first emission */
      const char *err;    /* of the last, null for none */
      bool kept;
   } cases[] = {
      {"progress, done",
       {{{"status/", "inProgress"}, {"status/inProgress/percentDone/", "40"}}, {{"status/", "done"}}},
       {1, 2}, 40, nullptr, false},
      {"any case", {{{"status/", "INPROGRESS"}}, {{"status/", "Progress"}}, {{"status/", "DONE"}}},
       {1, 1, 2}, -1, nullptr, false},
      {"an unknown text, then done", {{{"status/", "queued"}}, {{"status/", "done"}}}, {0, 2}, 0, nullptr, false},
      {"canceled", {{{"status/", "Canceled"}}}, {3}, 0, nullptr, true},
      {"stale", {{{"status/", "stale"}}}, {4}, 0, nullptr, false},
      {"error",
       {{{"status/", "error"}, {"status/error/errCode/", "-55"}, {"status/error/errMsg/", "No such disk"}}},
       {5}, 0, "No such disk", false},
      {"error without errMsg", {{{"status/", "ERROR"}, {"status/error/errCode/", "-1"}}}, {5}, 0, kUnknown, false},
      {"error with an empty errMsg", {{{"status/", "error"}, {"status/error/errMsg/", ""}}}, {5}, 0, kUnknown,
       false},
   };
   for (const auto &c : cases) {
      seen.clear();
      std::string node = Issue(true);
      Answer(node, c.steps);
      std::vector<int> codes;
      for (const Seen &s : seen) {
         codes.push_back(s.status);
         EXPECT_EQ(s.path, node) << c.what;
      }
      EXPECT_EQ(codes, c.codes) << c.what;
      if (seen.empty()) {
         continue;
      }
      if (c.codes[0] == 1) {
         EXPECT_EQ(seen[0].percent, c.percent) << c.what;
      }
      EXPECT_EQ(seen.back().hasErr, c.err != nullptr) << c.what;
      EXPECT_EQ(seen.back().errText, c.err != nullptr ? c.err : "") << c.what;
      EXPECT_EQ(IsSet(node), c.kept) << c.what;
   }
}

TEST_F(CmdWatcher, RequestStatusesAndADoneRequestUnset)
{
   typedef std::vector<Step> Steps;
   const struct {
      const char *what;
      Steps steps;
      std::vector<int> codes;
      int percent;
      const char *err;   /* null for none */
      bool kept;
   } cases[] = {
      {"progress, done", {{{"status/", "progress"}, {"status/progress/", "20"}}, {{"status/", "done"}}}, {1, 2},
       20, nullptr, false},
      {"error with its text", {{{"status/", "error"}, {"status/error/text/", "Out of range"}}}, {5}, 0,
       "Out of range", false},
      {"error with an event only", {{{"status/", "error"}, {"status/error/event/", "msg.badValue"}}}, {5}, 0,
       "msg.badValue", false},
      {"error with an id only", {{{"status/", "error"}, {"status/error/id/", "42"}}}, {5}, 0, "42", false},
      {"error without a text", {{{"status/", "error"}}}, {5}, 0, nullptr, false},
      {"canceled", {{{"status/", "canceled"}}}, {3}, 0, nullptr, true},
   };
   for (const auto &c : cases) {
      seen.clear();
      std::string node = Issue(false);
      Answer(node, c.steps);
      std::vector<int> codes;
      for (const Seen &s : seen) {
         codes.push_back(s.status);
      }
      EXPECT_EQ(codes, c.codes) << c.what << ": the removal is no status of its own";
      if (seen.empty()) {
         continue;
      }
      if (c.codes[0] == 1) {
         EXPECT_EQ(seen[0].percent, c.percent) << c.what;
      }
      EXPECT_EQ(seen.back().hasErr, c.err != nullptr) << c.what;
      EXPECT_EQ(seen.back().errText, c.err != nullptr ? c.err : "") << c.what;
      EXPECT_EQ(IsSet(node), c.kept) << c.what;
   }
   EXPECT_EQ(log.Count("ZELIMsgSignalOnTarn: unable to read info from path"), 1);
}

/* A record a slot keeps outlives the emission, and its context stays readable after the watcher's owner let go. */
TEST_F(CmdWatcher, AKeptRecordOutlivesTheWatcher)
{
   ZELIMsg *kept = nullptr;
   then = [&](ZELIMsg *msg) { kept = ZELI_MSG(g_object_ref(msg)); };
   std::string node = Issue(false);
   Answer(node, {{{"status/", "canceled"}}});
   ASSERT_NE(kept, nullptr);
   g_object_unref(watcher);
   watcher = nullptr;
   EXPECT_EQ(kept->path, node);
   char val[TARN_PATH_SIZE] = "";
   EXPECT_EQ(Tarn_Get(kept->ctx, (node + "val/").c_str(), val, sizeof val), 0);
   EXPECT_STREQ(val, "ls");
   g_object_unref(kept);
}

/* The owner's last reference dropped by a slot during the emission: the node is still removed (ASan). */
TEST_F(CmdWatcher, TheWatcherReleasedDuringItsEmission)
{
   then = [&](ZELIMsg *) {
      g_object_unref(watcher);
      watcher = nullptr;
   };
   std::string node = Issue(true);
   Answer(node, {{{"status/", "done"}}});
   EXPECT_EQ(watcher, nullptr);
   EXPECT_FALSE(IsSet(node));
}

/* Destroyed while a command runs: its slots go with it and nothing more is emitted. */
TEST_F(CmdWatcher, ADestroyedWatcherEmitsNothing)
{
   std::string node = Issue(true);
   gtk_object_destroy(GTK_OBJECT(watcher));
   ASSERT_EQ(Tarn_Set(host, (node + "status/").c_str(), "done"), 0);
   peers::PumpMainIdle();
   EXPECT_TRUE(seen.empty());
   EXPECT_TRUE(IsSet(node));
   EXPECT_EQ(ZELIMsgSignal_WatchCmd(watcher, node.c_str()), nullptr);
}

TEST_F(CmdWatcher, AWatchThatCannotBeMadeIsNull)
{
   ZELIMsgSignal *broken = ZELIMsgSignal_New(nullptr);
   g_object_ref_sink(broken);
   EXPECT_EQ(log.Count("ZELIMsgSignal_New: error initializing TARN: "), 1);
   EXPECT_EQ(ZELIMsgSignal_WatchCmd(broken, "/t/util/cmd/##1/"), nullptr);
   EXPECT_EQ(log.Count("ZELIMsgSignal_WatchCmd: "), 1);
   g_object_unref(broken);

   // A node watched twice keeps its one signal, however its path is written.
   VSignal *first = ZELIMsgSignal_WatchCmd(watcher, "/t/util/cmd/##77/");
   EXPECT_NE(first, nullptr);
   EXPECT_EQ(ZELIMsgSignal_WatchCmd(watcher, "t/util/cmd/##77"), first);
}

} // namespace
