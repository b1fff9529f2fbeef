/*
 * Linked into every test program built with the sanitizers.
 *
 * A death test's child is a fork of the test process that is meant to die:
 * its heap is the parent's and its leaks are no finding.  The leak check
 * at its exit scanned that whole heap again for every death a test
 * expected, the larger part of a death test's time.
 *
 * Of a child that leaves through exit() only its status and what it wrote
 * count.  The rest of an exit was most of what a death cost: the static
 * destructors, and the sanitizer's unregistering of every instrumented
 * global, which in a forked child copies the parent's shadow pages one by
 * one (half a second a child).  So a forked child leaves at the first exit
 * handler, its output flushed; a re-executed one ("threadsafe") first runs
 * its exit handlers, which remove the directories it made itself, and
 * skips only the finalizers after them.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Set in a child by tests whose every forked child shares their heap so. */
extern "C" {
int QarsenTest_childLeakCheckOff = 0;
}

extern "C" int
__lsan_is_turned_off()
{
   return QarsenTest_childLeakCheckOff != 0 || testing::internal::InDeathTestChild() ? 1 : 0;
}

namespace {

/* A child of a "threadsafe" death test: known from its command line, before any test runs. */
bool reExecutedChild = false;

void
LeaveForkedChild(int status, void *)
{
   if (testing::internal::InDeathTestChild() && GTEST_FLAG_GET(internal_run_death_test).empty()) {
      fflush(nullptr);
      _exit(status);
   }
}

void
LeaveReExecutedChild(int status, void *)
{
   if (reExecutedChild) {
      fflush(nullptr);
      _exit(status);
   }
}

/* Registered before every other exit handler of the program: runs after all of them. */
__attribute__((constructor(101))) void
RegisterLastExitHandler()
{
   on_exit(LeaveReExecutedChild, nullptr);
}

/*
 * Registered once the tests are about to run, after every static object's
 * destructor: exit handlers run in reverse, so this one runs first, while
 * the flags that tell a forked child are still there.
 */
struct ChildExit : ::testing::Environment {
   void SetUp() override
   {
      static bool registered = false;
      if (!registered) {
         registered = true;
         reExecutedChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
         on_exit(LeaveForkedChild, nullptr);
      }
   }
};

::testing::Environment *const kChildExit = ::testing::AddGlobalTestEnvironment(new ChildExit);

}  // namespace
