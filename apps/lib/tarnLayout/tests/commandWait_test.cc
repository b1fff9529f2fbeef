/*
 * The console's waits for a connected server: turns of the main loop with
 * the Tarn callbacks held, what the observer is told and when, the user's
 * answers at the bound, and commands that wait their turn (and are not
 * sent when their connection is lost meanwhile).
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "tarnLayout/loopWait.h"
#include "tarnLayoutTest.h"
#include "tarnpoll/tarnpoll.h"
#include "vmclient/vmclient.h"

namespace {

using tarnLayout::CommandWait;

/* Records what it is told; answers the question as told to. */
struct Recorder : CommandWait::Observer {
   enum Answer { GIVE_UP, WAIT_ONCE_THEN_GIVE_UP, MAKE_READY };

   void Started(CommandWait::Frame *f) override { Note("started", f); }
   void Slow(CommandWait::Frame *f) override { Note("slow", f); }
   void Silent(CommandWait::Frame *f) override
   {
      Note("silent", f);
      if (answer == WAIT_ONCE_THEN_GIVE_UP && silences++ == 0) {
         f->WaitLonger();
      } else if (answer == MAKE_READY) {
         ASSERT_EQ(1, write(peer, "x", 1));
      } else {
         f->GiveUp();
      }
   }
   void Ended(CommandWait::Frame *f) override { Note("ended", f); }

   void Note(const char *what, CommandWait::Frame *f)
   {
      seen.push_back(std::string(what) + " " + f->GetCnxPath() + " [" + f->GetActivity() + "]");
      held.push_back(TarnPollOnGtk_IsHeld() != FALSE);
      at.push_back(g_get_monotonic_time());
   }

   Answer answer = GIVE_UP;
   int silences = 0;
   int peer = -1;
   std::vector<std::string> seen;
   std::vector<bool> held;
   std::vector<gint64> at;
};

class CommandWaitTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
      rec.peer = fds[1];
      CommandWait::Install(&rec);
      CommandWait::SetBoundMs(600);
      wait = VMClient_GetCommandWait();
      ASSERT_NE(nullptr, wait);
   }
   void TearDown() override
   {
      CommandWait::Uninstall();
      CommandWait::SetBoundMs(CommandWait::kDefaultBoundMs);
      close(fds[0]);
      close(fds[1]);
   }
   int Wait(const char *cnxPath = "/db/connection/#1/")
   {
      return wait->fn(wait->data, cnxPath, fds[0], POLLIN);
   }
   /* Turns of the loop until the frame has ended. */
   void UntilEnded()
   {
      gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
      while (!HasEnded() && g_get_monotonic_time() < until) {
         g_main_context_iteration(nullptr, FALSE);
      }
      ASSERT_TRUE(HasEnded());
   }
   bool HasEnded() const { return !rec.seen.empty() && rec.seen.back().rfind("ended ", 0) == 0; }
   /* The byte a drip sent, taken as the pipe's reader takes it. */
   void Take()
   {
      char c;
      ASSERT_EQ(1, read(fds[0], &c, 1));
   }

   int fds[2];
   Recorder rec;
   const VMClientCommandWait *wait = nullptr;
};

TEST_F(CommandWaitTest, AServerThatAnswersAtOnceShowsNothing)
{
   ASSERT_EQ(1, write(fds[1], "x", 1));
   EXPECT_EQ(1, Wait());
   EXPECT_FALSE(TarnPollOnGtk_IsHeld());
   EXPECT_FALSE(CommandWait::IsWaiting());
   UntilEnded();
   std::vector<std::string> want = {"started /db/connection/#1/ []", "ended /db/connection/#1/ []"};
   EXPECT_EQ(want, rec.seen);
}

TEST_F(CommandWaitTest, ASilentServerIsShownThenAskedAboutAndGivenUp)
{
   CommandWait::Activity doing("saving the settings of vm1");
   EXPECT_EQ(-1, Wait());
   // Given up on, the frame's later waits end at once: the pipe's caller unwinds.
   gint64 t0 = g_get_monotonic_time();
   EXPECT_EQ(-1, Wait());
   EXPECT_LT(g_get_monotonic_time() - t0, 100 * 1000);
   UntilEnded();
   std::vector<std::string> want = {"started /db/connection/#1/ [saving the settings of vm1]",
                                    "slow /db/connection/#1/ [saving the settings of vm1]",
                                    "silent /db/connection/#1/ [saving the settings of vm1]",
                                    "ended /db/connection/#1/ [saving the settings of vm1]"};
   EXPECT_EQ(want, rec.seen);
   // No Tarn callback runs inside the wait's turns; its start and end are outside them.
   EXPECT_EQ((std::vector<bool>{false, true, true, false}), rec.held);
   EXPECT_FALSE(TarnPollOnGtk_IsHeld());
}

TEST_F(CommandWaitTest, WaitLongerAsksAgainAfterAnotherBoundAndAnAnswerEndsTheWait)
{
   rec.answer = Recorder::WAIT_ONCE_THEN_GIVE_UP;
   gint64 t0 = g_get_monotonic_time();
   EXPECT_EQ(-1, Wait());
   EXPECT_GE(g_get_monotonic_time() - t0, 2 * 600 * 1000);
   EXPECT_EQ(2, rec.silences);
   UntilEnded();

   rec.seen.clear();
   rec.answer = Recorder::MAKE_READY;
   EXPECT_EQ(1, Wait());
   UntilEnded();
   ASSERT_EQ(4u, rec.seen.size());
   EXPECT_EQ("silent /db/connection/#1/ []", rec.seen[2]);
}

/*
 * A server that drips its answer, a byte within every bound, is asked
 * about at the bound from the command's start: the pipe's waits between
 * its bytes are one frame, whose windows stay, not one each.
 */
TEST_F(CommandWaitTest, ADripIsOneWaitAskedAboutAtTheBoundFromItsStart)
{
   guint drip = g_timeout_add(150, [](gpointer d) -> gboolean {
      EXPECT_EQ(1, write(*static_cast<int *>(d), "x", 1));
      return G_SOURCE_CONTINUE;
   }, &fds[1]);
   gint64 t0 = g_get_monotonic_time();
   int r;
   while ((r = Wait()) > 0) {
      Take();
   }
   g_source_remove(drip);
   EXPECT_EQ(-1, r);
   UntilEnded();
   ASSERT_EQ(4u, rec.seen.size());
   EXPECT_EQ(0u, rec.seen[0].rfind("started ", 0));
   EXPECT_EQ(0u, rec.seen[1].rfind("slow ", 0));
   EXPECT_EQ(0u, rec.seen[2].rfind("silent ", 0));
   gint64 askedMs = (rec.at[2] - t0) / 1000;
   EXPECT_GE(askedMs, 590);
   EXPECT_LT(askedMs, 1000) << "asked at the bound from the start, not from the last byte";
}

/* After a turn of the loop the next command is a frame of its own, with a bound of its own. */
TEST_F(CommandWaitTest, TheLoopsNextTurnEndsTheFrame)
{
   ASSERT_EQ(2, write(fds[1], "xy", 2));
   EXPECT_EQ(1, Wait());
   Take();
   EXPECT_EQ(1, Wait());   // no turn between: the same command
   Take();
   UntilEnded();
   ASSERT_EQ(1, write(fds[1], "z", 1));
   EXPECT_EQ(1, Wait());
   UntilEnded();
   std::vector<std::string> want = {"started /db/connection/#1/ []", "ended /db/connection/#1/ []",
                                    "started /db/connection/#1/ []", "ended /db/connection/#1/ []"};
   EXPECT_EQ(want, rec.seen);
}

TEST_F(CommandWaitTest, TheWaitingConnectionsActivityWinsOverTheCallersAndCommandsWaitTheirTurn)
{
   CommandWait::Activity caller("sending a command");
   CommandWait::Activity other("/db/connection/#2/", "opening a virtual machine");
   CommandWait::Activity mine("/db/connection/#1/", "powering on vm1");
   std::vector<std::string> order;
   rec.answer = Recorder::MAKE_READY;
   // A command asked for inside the wait is sent once no wait is under way; outside one, at once.
   guint id = g_timeout_add(50, [](gpointer d) -> gboolean {
      auto *o = static_cast<std::vector<std::string> *>(d);
      EXPECT_TRUE(CommandWait::IsWaitingOn("/db/connection/#1/"));
      EXPECT_FALSE(CommandWait::IsWaitingOn("/db/connection/#2/"));
      CommandWait::WhenIdle([o] { o->push_back("sent"); });
      CommandWait::OutsideWaits([o] { o->push_back("timer's"); });
      return G_SOURCE_REMOVE;
   }, &order);
   EXPECT_EQ(1, Wait());
   order.push_back("answered");
   CommandWait::OutsideWaits([&order] { order.push_back("at once"); });
   while (order.size() < 4) {
      g_main_context_iteration(nullptr, TRUE);
   }
   EXPECT_EQ((std::vector<std::string>{"answered", "at once", "sent", "timer's"}), order);
   ASSERT_GE(rec.seen.size(), 2u);
   EXPECT_EQ("started /db/connection/#1/ [powering on vm1]", rec.seen[0]);
   (void)id;
}

/* A Tarn wait for a server's value is a turn of the loop in its connection's frame. */
TEST_F(CommandWaitTest, ALoopTurnCountsDownInTheCommandsFrameAndEndsWhenGivenUp)
{
   ASSERT_EQ(1, write(fds[1], "x", 1));
   EXPECT_EQ(1, Wait());
   Take();
   int32_t left = 200;
   gint64 t0 = g_get_monotonic_time();
   while (left > 0) {
      CommandWait::LoopTurn("/db/connection/#1/", &left);
   }
   EXPECT_GE(g_get_monotonic_time() - t0, 195 * 1000);
   EXPECT_EQ((std::vector<std::string>{"started /db/connection/#1/ []"}), rec.seen)
      << "the commit and the wait for its status are one frame";
   left = -1;
   while (left != 0) {
      CommandWait::LoopTurn("/db/connection/#1/", &left);
   }
   UntilEnded();
   ASSERT_EQ(4u, rec.seen.size());
   EXPECT_EQ(0u, rec.seen[2].rfind("silent ", 0));
}

/* A caller with a bound of its own says the server did not answer itself, at the frame's bound. */
TEST_F(CommandWaitTest, ALoopTurnWithABoundOfItsOwnEndsAtTheFramesBoundUnasked)
{
   int32_t left = 5000;
   gint64 t0 = g_get_monotonic_time();
   while (left > 0) {
      CommandWait::LoopTurn("/db/connection/#1/", &left);
   }
   gint64 tookMs = (g_get_monotonic_time() - t0) / 1000;
   EXPECT_GE(tookMs, 590);
   EXPECT_LT(tookMs, 2000);
   UntilEnded();
   std::vector<std::string> want = {"started /db/connection/#1/ []", "slow /db/connection/#1/ []",
                                    "ended /db/connection/#1/ []"};
   EXPECT_EQ(want, rec.seen);
}

/* A command asked for while another waits on its server, against the scripted server. */
struct DeferredCmdTest : rpctest::RpcTest {
   void SetUp() override
   {
      RpcTest::SetUp();
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
      CommandWait::Install(&observer);
      CommandWait::SetBoundMs(600);
   }
   void TearDown() override
   {
      CommandWait::Uninstall();
      CommandWait::SetBoundMs(CommandWait::kDefaultBoundMs);
      close(fds[0]);
      close(fds[1]);
      RpcTest::TearDown();
   }

   /*
    * Inside a wait on the connection, a VM's power command is invoked;
    * lose() runs before the wait ends (given up on at its bound).
    */
   rpctest::Events Run(const std::function<void()> &lose)
   {
      rpctest::Recorder rec;
      struct During {
         DeferredCmdTest *t;
         rpctest::Recorder *rec;
         const std::function<void()> *lose;
         bool deferred = false;
      } during{this, &rec, &lose};
      g_timeout_add(50, [](gpointer d) -> gboolean {
         auto *x = static_cast<During *>(d);
         tarnLayout::rpc::Cmd c = x->t->mgr->NewCmd("/vm/#1/cmd/##/", "powerOff");
         c.In("softOption/") = std::string("hard");
         x->rec->WatchCmd(c);
         c->Invoke();
         x->deferred = x->rec->events.empty();
         (*x->lose)();
         return G_SOURCE_REMOVE;
      }, &during);
      const VMClientCommandWait *wait = VMClient_GetCommandWait();
      EXPECT_EQ(-1, wait->fn(wait->data, server->ConsoleCnxPath().c_str(), fds[0], POLLIN));
      EXPECT_TRUE(during.deferred) << "the command waits its turn";
      EXPECT_TRUE(PumpUntil([&] { return rec.Completed(); }));
      return rec.events;
   }

   Recorder observer;
   int fds[2];
};

TEST_F(DeferredCmdTest, ACommandWhoseConnectionIsLostWhileItWaitsItsTurnIsNotSent)
{
   server->ScriptCommands(rpctest::kVmCmds, peers::Script().Done());
   // Still connected when its turn comes: sent and answered.
   EXPECT_EQ(Run([] {}), (rpctest::Events{"sent", "done", "completed"}));
   ASSERT_EQ(server->Seen().size(), 1u);

   // The connection marked lost meanwhile (its lastError/): ended as cancelled, never committed.
   std::string lastError = server->ConsoleCnxPath() + "lastError/";
   rpctest::Events events = Run([&] { ASSERT_EQ(0, Tarn_SetInt(server->ConsoleCtx(), lastError.c_str(), -14)); });
   ASSERT_EQ(events.size(), 2u);
   EXPECT_EQ(events[0].rfind("error -48 ", 0), 0u) << events[0];
   EXPECT_EQ(events[1], "completed");
   server->PumpIdle();
   EXPECT_EQ(server->Seen().size(), 1u) << "the server saw no second command";
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
}

}  // namespace
