// Two VMs' snapshot operations at once, as a host-services worker thread
// and the poll loop run them.  With encrypted state files each round is a
// host whose state-file key does not exist yet, so both operations reach
// for the one key the process keeps at the same moment: making it twice
// loses one, key bytes and all, and the first preference read of a
// process converts its entry under both.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "misc/asan.h"
#include "snapshotFixture.h"

#if QARSEN_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

typedef SnapshotVMTest ConcurrentTest;

/* Each round hits the window more often than not; this many miss it about once in 10^4. */
const int kConcurrentRounds = 8;

TEST_F(ConcurrentTest, TwoVMsTakeAtOnceOnAHostWithoutAStateFileKey)
{
   std::string key = Path("host.key");
   UseStateFileKey(key);
   std::string cfgs[2];
   for (int i = 0; i < 2; i++) {
      std::string dir = i == 0 ? "a" : "b";
      ASSERT_EQ(mkdir(Path(dir).c_str(), 0755), 0);
      cfgs[i] = WriteVM(dir + "/vm.ryx", "displayName = \"" + dir + "\"\n");
   }

   for (int round = 1; round <= kConcurrentRounds; round++) {
      SCOPED_TRACE(round);
      SnapshotStateKeyReset();
      unlink(key.c_str());
      std::atomic<int> ready{0};
      SnapshotError results[2];
      auto take = [&](int i) {
         ready++;
         while (ready.load() < 2) {
         }
         results[i] = Snapshot_Take(cfgs[i].c_str(), NULL, NULL, NULL);
      };
      std::thread worker(take, 0);
      std::thread poll(take, 1);
      worker.join();
      poll.join();
      for (int i = 0; i < 2; i++) {
         ASSERT_EQ(results[i].type, SSTERR_SUCCESS) << cfgs[i];
         char *text = NULL;
         ASSERT_EQ(Snapshot_GetConfig(cfgs[i].c_str(), (uint32_t)round, &text).type,
                   SSTERR_SUCCESS);
         EXPECT_NE(std::string(text).find(i == 0 ? "\"a\"" : "\"b\""), std::string::npos);
         free(text);
      }
   }
#if QARSEN_ASAN
   EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a state-file key was made twice";
#endif
}

}  // namespace
