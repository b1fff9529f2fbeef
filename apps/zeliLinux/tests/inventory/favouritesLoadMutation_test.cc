// Seeded mutations of the favourites file, through the favourites store's fuzz body.
#include <gtest/gtest.h>

#include "../../../../tests/peers/seedMutation.h"
#include "zeliLinux/tests/favouritesLoadFuzzBody.h"

namespace {

TEST(FavouritesLoadMutation, SeededFavouritesFiles)
{
   peers::Mutator m = {0xbb67ae8584caa73bULL, 0, " =\"\n.vmlist123ItemIDParentIDSeqIDTypeDestconfigfolder-"};
   peers::RunSeededMutations(favouritesloadfuzz::Seeds(), 60, m, [](const std::string &in) {
      favouritesloadfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
