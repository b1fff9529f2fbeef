/*
 * Linked into every test program built with the sanitizers.
 *
 * A death test's child is a fork of the test process that is meant to die:
 * its heap is the parent's and its leaks are no finding.  The leak check
 * at its exit scanned that whole heap again for every death a test
 * expected, the larger part of a death test's time.
 *
 * Its exit handlers cost the rest: the sanitizer's unregistering of every
 * global of the program writes the shadow of pages the fork shares with
 * the parent, each written page a copy.  A test whose expected deaths are
 * about how the process stops, not about what its exit handlers do, turns
 * them off for its children (deathTestChild.h).
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

/* Set in a child by tests whose every forked child shares their heap so. */
extern "C" {
int QarsenTest_childLeakCheckOff = 0;
int QarsenTest_childQuickExit = 0;
}

extern "C" int
__lsan_is_turned_off()
{
   return QarsenTest_childLeakCheckOff != 0 || testing::internal::InDeathTestChild() ? 1 : 0;
}

/* In a child that may skip them, exit() flushes the streams and leaves without its handlers. */
extern "C" void
exit(int status) noexcept
{
   if (QarsenTest_childQuickExit != 0 && testing::internal::InDeathTestChild()) {
      fflush(NULL);
      _exit(status);
   }
   static void (*const libcExit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
   libcExit(status);
   abort();   /* not reached */
}
