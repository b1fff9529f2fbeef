/*
 * The VM fixture's started library without host services, for the parts
 * that need only the library: its host handle, jobs and a temporary
 * directory.
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORLIBFIXTURE_H
#define QARSEN_KILNOR_TESTS_KILNORLIBFIXTURE_H

#include <string>

#include "kilnorVMFixture.h"

namespace kilnortest {

struct LibFixture : VMFixture {
   int InitFlags() const override { return KILNOR_INITFLAG_NO_HOST_SERVICES; }
   std::string Path(const std::string &name) const { return tmp / name; }
   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
      return job;
   }
};

}  // namespace kilnortest

#endif
