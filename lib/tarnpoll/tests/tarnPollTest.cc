/*
 * The console's poll instance on the GLib main context, and the plain
 * poll(2) instance.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include "tarnpoll/tarnpoll.h"

namespace {

int hitsA;
int hitsB;
int hitsC;
void CbA(void *) { hitsA++; }
void CbB(void *) { hitsB++; }
void CbC(void *) { hitsC++; }

struct Pipe {
   int fd[2];
   Pipe() { EXPECT_EQ(pipe(fd), 0); }
   ~Pipe() { close(fd[0]); close(fd[1]); }
   void Fill() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
};

void
Spin()
{
   for (int i = 0; i < 20; i++) {
      g_main_context_iteration(NULL, FALSE);
   }
}

}  // namespace


TEST(TarnPollGtk, TwoRegistrationsOnOneDescriptor)
{
   ITarnPoll *poll = TarnPoll_GetGtkPoll();
   EXPECT_EQ(poll->RegisterTimer, nullptr);
   Pipe p;
   hitsA = hitsB = 0;
   ASSERT_EQ(poll->Register(poll, TARN_GDK_INPUT_READ, CbA, NULL, p.fd[0]), 0);
   ASSERT_EQ(poll->Register(poll, TARN_GDK_INPUT_READ, CbB, NULL, p.fd[0]), 0);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 2);
   Spin();
   EXPECT_EQ(hitsA + hitsB, 0);
   p.Fill();
   Spin();
   EXPECT_GT(hitsA, 0);
   EXPECT_GT(hitsB, 0);

   /* Different flags do not match. */
   poll->Unregister(poll, TARN_GDK_INPUT_WRITE, CbA, NULL);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 2);
   poll->Unregister(poll, TARN_GDK_INPUT_READ, CbA, NULL);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 1);
   hitsA = hitsB = 0;
   Spin();
   EXPECT_EQ(hitsA, 0);
   EXPECT_GT(hitsB, 0);
   poll->Unregister(poll, TARN_GDK_INPUT_READ, CbB, NULL);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 0);
}


namespace {
ITarnPoll *selfPoll;
int selfHits;
void UnregisterSelf(void *data)
{
   selfHits++;
   selfPoll->Unregister(selfPoll, TARN_GDK_INPUT_READ, UnregisterSelf, data);
}
}


TEST(TarnPollGtk, CallbackUnregistersItself)
{
   selfPoll = TarnPoll_GetGtkPoll();
   Pipe p;
   p.Fill();
   selfHits = 0;
   ASSERT_EQ(selfPoll->Register(selfPoll, TARN_GDK_INPUT_READ, UnregisterSelf, &p, p.fd[0]), 0);
   Spin();
   EXPECT_EQ(selfHits, 1);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 0);
}


TEST(TarnPollGtk, HeldRegistrationsRunOnlyAfterTheLastResume)
{
   ITarnPoll *poll = TarnPoll_GetGtkPoll();
   Pipe p, q, r;
   p.Fill();
   q.Fill();
   r.Fill();
   hitsA = hitsB = hitsC = 0;
   ASSERT_EQ(poll->Register(poll, TARN_GDK_INPUT_READ, CbA, NULL, p.fd[0]), 0);
   TarnPollOnGtk_Hold(TRUE);
   TarnPollOnGtk_Hold(TRUE);
   /* Made and dropped while held: never run. */
   ASSERT_EQ(poll->Register(poll, TARN_GDK_INPUT_READ, CbC, NULL, r.fd[0]), 0);
   poll->Unregister(poll, TARN_GDK_INPUT_READ, CbC, NULL);
   /* Made while held: runs once resumed. */
   ASSERT_EQ(poll->Register(poll, TARN_GDK_INPUT_READ, CbB, NULL, q.fd[0]), 0);
   Spin();
   EXPECT_EQ(hitsA + hitsB, 0) << "held";
   TarnPollOnGtk_Hold(FALSE);
   Spin();
   EXPECT_EQ(hitsA + hitsB, 0) << "one hold left";
   TarnPollOnGtk_Hold(FALSE);
   Spin();
   EXPECT_GT(hitsA, 0);
   EXPECT_GT(hitsB, 0);
   EXPECT_EQ(hitsC, 0);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 2);
   poll->Unregister(poll, TARN_GDK_INPUT_READ, CbA, NULL);
   poll->Unregister(poll, TARN_GDK_INPUT_READ, CbB, NULL);
   EXPECT_EQ(TarnPollOnGtk_GetNumRegistrations(), 0);
}


TEST(TarnPollGtkDeathTest, BadFlags)
{
   ITarnPoll *poll = TarnPoll_GetGtkPoll();
   EXPECT_DEATH(poll->Register(poll, 0, CbA, NULL, 0), "ASSERT");
   EXPECT_DEATH(poll->Register(poll, 8, CbA, NULL, 0), "ASSERT");
   EXPECT_DEATH(poll->Register(poll, 1, CbA, NULL, -1), "ASSERT");
}


TEST(TarnPollPlain, DescriptorsAndTimers)
{
   ITarnPoll *poll = TarnPollPlain_Create();
   Pipe p;
   hitsA = hitsB = 0;
   ASSERT_EQ(poll->Register(poll, TARN_POLL_READ, CbA, NULL, p.fd[0]), 0);
   EXPECT_EQ(TarnPollPlain_RunOnce(poll, 0), 0);
   p.Fill();
   EXPECT_EQ(TarnPollPlain_RunOnce(poll, 1000), 1);
   EXPECT_EQ(hitsA, 1);
   ASSERT_EQ(poll->RegisterTimer(poll, CbB, NULL, 1000), 0);
   poll->Unregister(poll, TARN_POLL_READ, CbA, NULL);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 1);
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(TarnPollPlain_RunOnce(poll, 1000), 1);
   }
   EXPECT_EQ(hitsB, 3);
   poll->UnregisterTimer(poll, CbB, NULL);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 0);
   poll->Release(poll);
}
