/*
 * For tests whose expected deaths are about how the process stops: while a
 * QuickDeaths lives, a death test's child leaves exit() without running the
 * exit handlers (the sanitized build's tests/support/deathTestChild.cc;
 * elsewhere it does nothing).
 */
#ifndef QARSEN_TESTS_SUPPORT_DEATHTESTCHILD_H
#define QARSEN_TESTS_SUPPORT_DEATHTESTCHILD_H

extern "C" __attribute__((weak)) int QarsenTest_childQuickExit;

namespace qarsentest {

class QuickDeaths {
public:
   QuickDeaths() { Set(1); }
   ~QuickDeaths() { Set(0); }
   QuickDeaths(const QuickDeaths &) = delete;
   QuickDeaths &operator=(const QuickDeaths &) = delete;

private:
   static void Set(int on)
   {
      if (&QarsenTest_childQuickExit != nullptr) {
         QarsenTest_childQuickExit = on;
      }
   }
};

}  // namespace qarsentest

#endif
