// Seeded mutations of the user's preferences file, through the preferences' fuzz body.
#include <gtest/gtest.h>

#include "../../../../tests/peers/seedMutation.h"
#include "cuiTest.h"
#include "prefsFuzzBody.h"

namespace {

TEST(PrefsMutation, SeededPreferenceFiles)
{
   prefsfuzz::AppRef() = &cuitest::AppCtx();
   peers::Mutator m = {0x2545f4914f6cdd1dULL, 0, " =\"\n.-0123456789TRUEprefmruDest.presentdestStringwebUpdate"};
   peers::RunSeededMutations(prefsfuzz::Seeds(), 60, m, [](const std::string &in) {
      prefsfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
