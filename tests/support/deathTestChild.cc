/*
 * Linked into every test program built with the sanitizers.
 *
 * A death test's child is a fork of the test process that is meant to die:
 * its heap is the parent's and its leaks are no finding.  The leak check
 * at its exit scanned that whole heap again for every death a test
 * expected, the larger part of a death test's time.
 */
#include <gtest/gtest.h>

/* Set in a child by tests whose every forked child shares their heap so. */
extern "C" {
int QarsenTest_childLeakCheckOff = 0;
}

extern "C" int
__lsan_is_turned_off()
{
   return QarsenTest_childLeakCheckOff != 0 || testing::internal::InDeathTestChild() ? 1 : 0;
}
