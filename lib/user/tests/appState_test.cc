// The web module's application-state registry.
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <string>

#include "user/appState.h"

namespace {

// Registers callbacks on the state table theAppStatesCB, changes states and compares what the
// callbacks heard. NoteAppState appends each call to the trace of the AppStateSeen given as its
// data pointer, so one string shows the number, order and arguments of the calls. The table is
// global and outlives a test, so the fixture destroys it after each one.
struct AppStateSeen {
   std::string trace;
   Bool answer = TRUE;
};

// An entry reads variable:old>new with a trailing space, in enum numbers: "0:1870>1872 " is
// APPVAR_EXEC going from powered off to running.
Bool NoteAppState(AppVar v, AppState oldState, AppState newState, void *data)
{
   AppStateSeen *s = (AppStateSeen *)data;
   s->trace += std::to_string((int)v) + ":" + std::to_string((int)oldState) + ">" +
               std::to_string((int)newState) + " ";
   return s->answer;
}

class AppStateTest : public ::testing::Test {
protected:
   void TearDown() override { AppState_Destroy(); }
};

}  // namespace

TEST_F(AppStateTest, KnownStateAtOnceThenChangesNewestFirst)
{
   /* A known state is told at once; nothing is asked of a peer (there is none). */
   AppState_ChangeStateCallback(APPVAR_EXEC, APPSTATE_EXEC_POWERED_OFF);
   AppStateSeen a, b;
   b.answer = FALSE;
   EXPECT_TRUE(AppState_Callback(APPVAR_EXEC, APPSTATE_UNDEFINED, NoteAppState, &a));
   // The state passed in becomes the old state of the first call, hence 1872>1870. The result is
   // the callback's own answer, FALSE for b.
   EXPECT_FALSE(AppState_Callback(APPVAR_EXEC, APPSTATE_EXEC_RUNNING, NoteAppState, &b));
   EXPECT_EQ("0:0>1870 ", a.trace);
   EXPECT_EQ("0:1872>1870 ", b.trace);

   a.trace.clear();
   b.trace.clear();
   AppState_ChangeStateCallback(APPVAR_EXEC, APPSTATE_EXEC_RUNNING);
   EXPECT_EQ("0:1870>1872 ", a.trace);
   // Having answered FALSE at registration did not unregister b.
   EXPECT_EQ("0:1870>1872 ", b.trace);

   /* Other variables are apart; Destroy forgets states and callbacks. */
   AppState_ChangeStateCallback(APPVAR_VM, APPSTATE_VM_NONE);
   EXPECT_EQ("0:1870>1872 ", a.trace);
   EXPECT_EQ(APPSTATE_VM_NONE, theAppStatesCB[APPVAR_VM].stateUI);
   AppState_Destroy();
   EXPECT_EQ(APPSTATE_UNDEFINED, theAppStatesCB[APPVAR_EXEC].stateUI);
   EXPECT_EQ(nullptr, theAppStatesCB[APPVAR_EXEC].first);
}

TEST_F(AppStateTest, UnknownStateStaysUnknownWithoutAPeer)
{
   /* No peer to ask: the callback hears "undefined" and stays registered. */
   AppStateSeen a;
   EXPECT_TRUE(AppState_Callback(APPVAR_VM, APPSTATE_UNDEFINED, NoteAppState, &a));
   // The callback runs even though old and new state are both 0.
   EXPECT_EQ("1:0>0 ", a.trace);
   EXPECT_EQ(APPSTATE_UNDEFINED, theAppStatesCB[APPVAR_VM].stateUI);
   a.trace.clear();
   AppState_ChangeStateCallback(APPVAR_VM, APPSTATE_VM_NONE);
   EXPECT_EQ("1:0>" + std::to_string((int)APPSTATE_VM_NONE) + " ", a.trace);
}

TEST_F(AppStateTest, NewestRegistrationIsToldFirst)
{
   AppState_ChangeStateCallback(APPVAR_COMMIT, APPSTATE_COMMIT_OFF);
   AppStateSeen shared;
   AppState_Callback(APPVAR_COMMIT, APPSTATE_UNDEFINED, NoteAppState, &shared);
   // Both callbacks write to one trace, which makes their relative order visible.
   AppState_Callback(APPVAR_COMMIT, APPSTATE_UNDEFINED,
                     [](AppVar, AppState, AppState n, void *d) -> Bool {
                        ((AppStateSeen *)d)->trace += "new" + std::to_string((int)n) + " ";
                        return TRUE;
                     },
                     &shared);
   // Drops the entries made by the registrations themselves.
   shared.trace.clear();
   AppState_ChangeStateCallback(APPVAR_COMMIT, APPSTATE_COMMIT_ON);
   EXPECT_EQ("new1880 3:1881>1880 ", shared.trace);
   EXPECT_DEATH(AppState_Callback(APPVAR_COMMIT, APPSTATE_UNDEFINED, NULL, NULL), "ASSERT");
}

#endif
