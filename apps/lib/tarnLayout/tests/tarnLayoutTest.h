/*
 * The RPC objects against the scripted server: a console database joined to
 * a server database over a Tarn pipe, the host /host2/#1/ and the VM /vm/#1/
 * mounted, and a manager on a context of the console's main loop.  Recorder
 * writes down the signals of one operation in the order they came.
 */
#ifndef QARSEN_TARNLAYOUT_TESTS_TARNLAYOUTTEST_H
#define QARSEN_TARNLAYOUT_TESTS_TARNLAYOUTTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../../../tests/peers/scriptedServer.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnschema/tarnSchema.h"

namespace rpctest {

using tarnLayout::rpc::Cmd;
using tarnLayout::rpc::Job;
using tarnLayout::rpc::Req;

const char kHost[] = "/host2/#1/";
const char kVm[] = "/vm/#1/";
const char kVmCmds[] = "/vm/#1/cmd/";
const char kSettings[] = "/host2/#1/settingsState/";
const char kTestCmds[] = "/test/cmd/";
const char kTestJobs[] = "/test/job/";

/*
 * Trees of the tests' own, declared on both sides: a command array whose
 * status/ is plain text (so a server can answer outside the protocol) and
 * whose elements are ordinary, not local, array elements (so their removal
 * as local-array elements fails), with the operation "ping" and its output
 * pong/; and a job array with in/x/ and out/y/ besides the request status.
 */
inline bool
DeclareTestTrees(TarnDb *db)
{
   struct Row {
      const char *path;
      TarnDataType type;
      const char *def;
   };
   static const Row rows[] = {
      {"/test/", TARN_TYPE_NONE, nullptr},
      {"/test/cmd/", TARN_TYPE_NONE, nullptr},
      {"/test/cmd/#/", TARN_TYPE_NONE, nullptr},
      {"/test/cmd/#/op/", TARN_TYPE_ONEOF, nullptr},
      {"/test/cmd/#/op/ping/", TARN_TYPE_NONE, nullptr},
      {"/test/cmd/#/op/ping/out/", TARN_TYPE_NONE, nullptr},
      {"/test/cmd/#/op/ping/out/pong/", TARN_TYPE_STR, nullptr},
      {"/test/cmd/#/status/", TARN_TYPE_STR, nullptr},
      {"/test/cmd/#/cancel/", TARN_TYPE_BOOL, "0"},
      {"/test/cmd/#/allowCancel/", TARN_TYPE_BOOL, "0"},
      {"/test/job/", TARN_TYPE_NONE, nullptr},
      {"/test/job/#/", TARN_TYPE_NONE, nullptr},
      {"/test/job/#/in/", TARN_TYPE_NONE, nullptr},
      {"/test/job/#/in/x/", TARN_TYPE_STR, nullptr},
      {"/test/job/#/out/", TARN_TYPE_NONE, nullptr},
      {"/test/job/#/out/y/", TARN_TYPE_STR, nullptr},
      {"/test/job/#/run/", TARN_TYPE_BOOL, "0"},
   };
   for (const Row &r : rows) {
      TarnSchemaInfo info = {};
      info.flags = 7;
      info.dataType = r.type;
      info.defaultValue = const_cast<char *>(r.def);
      if (Tarn_AddSchema(db, r.path, &info) < 0) {
         return false;
      }
   }
   _TarnDeclBlock b;
   if (TarnSchema_InitDeclBlock(&b, db, "/test/job/#/", 7) < 0) {
      return false;
   }
   TarnSchema_DeclReqStatus(&b);
   return b.ret >= 0;
}

struct RpcTest : ::testing::Test {
   peers::LogCapture log;
   std::unique_ptr<peers::ScriptedServer> server;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;

   virtual peers::ScriptedServerOptions Options()
   {
      peers::ScriptedServerOptions o;
      o.declareMore = DeclareTestTrees;
      return o;
   }

   void SetUp() override
   {
      server.reset(new peers::ScriptedServer(Options()));
      server->Mount("/test/", "/test/");
      ctx = tarn::CtxRef(new tarn::Context(server->ConsoleDb(), peers::GtkPoll(), nullptr));
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
   }

   void TearDown() override
   {
      mgr.reset();
      ctx = tarn::CtxRef();
      server.reset();
   }

   bool PumpUntil(const std::function<bool()> &done) { return server->PumpUntil(done, 5000); }

   /* The console's view of a node. */
   std::string Read(const std::string &path)
   {
      char *v = nullptr;
      EXPECT_GE(Tarn_AllocGet(server->ConsoleCtx(), nullptr, path.c_str(), &v), 0) << path;
      std::string s = v != nullptr ? v : "";
      free(v);
      return s;
   }
   bool ConsoleHas(const std::string &path) { return Tarn_IsSet(server->ConsoleCtx(), path.c_str()) == 0; }
};

/* The signals of one operation as text: "progress 50", "done", "error -48 text", "completed". */
struct Recorder : sigc::trackable {
   std::vector<std::string> events;
   std::vector<tarn::Error> errors;

   bool Completed() const { return !events.empty() && events.back() == "completed"; }
   void Add(const std::string &e) { events.push_back(e); }
   void OnError(const tarn::Error &e)
   {
      errors.push_back(e);
      Add("error " + std::to_string(e.GetCode()) + " " + e.what());
   }

   template <class H>
   void Watch(const H &op)
   {
      op->progressSignal.connect([this](H, int p) { Add("progress " + std::to_string(p)); });
      op->errorSignal.connect(sigc::mem_fun(*this, &Recorder::OnError));
      op->sentSignal.connect([this](H) { Add("sent"); });
      op->completedSignal.connect([this](H) { Add("completed"); });
   }
   void WatchCmd(const Cmd &c)
   {
      Watch(c);
      c->doneSignal.connect([this](Cmd) { Add("done"); });
   }
   void WatchJob(const Job &j)
   {
      Watch(j);
      j->doneSignal.connect([this](Job) { Add("done"); });
   }
   void WatchReq(const Req &r)
   {
      Watch(r);
      r->doneSignal.connect([this]() { Add("done"); });
   }
};

typedef std::vector<std::string> Events;

}  // namespace rpctest

#endif
