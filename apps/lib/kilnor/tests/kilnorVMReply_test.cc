/*
 * Replies on a VM's control socket through the library's own hooks, with
 * the started library (its workers run the operations): the fuzz target's
 * body over seeded mutations, and the control socket given up by the
 * library itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../tests/peers/seedMutation.h"
#include "kilnorLibFixture.h"
#include "vmReplyFuzzBody.h"

namespace {

struct VMReplyTest : kilnortest::LibFixture {};

TEST_F(VMReplyTest, SeededRepliesThroughTheLibrarysHooks)
{
   peers::Mutator m = {0x853C49E6748FEA9BULL, 2, ""};
   peers::RunSeededMutations(KilnorVMReplyFuzzSeeds(), 15, m, [](const std::string &in) {
      KilnorVMReplyFuzzOne((const uint8_t *)in.data(), in.size());
   });
}

/*
 * Once the library gives the socket up (a hard power-off answered, a reply
 * whose body is beyond any sound one), nothing more is read from it: what
 * still waits for a reply there ends instead of waiting for ever, and the
 * VM no longer names the closed socket.
 */
TEST_F(VMReplyTest, GivingTheSocketUpEndsWhatWaitsOnIt)
{
   const std::string z(1, '\0');
   uint8_t oversized[KILNOR_MSG_REPLY_HEADER_SIZE];
   std::string header = KilnorVMReplyFuzzReply(0, 0, "");
   memcpy(oversized, header.data(), sizeof oversized);
   KilnorMsg_Put32(oversized, KILNOR_MSG_OFF_BODY_LENGTH, KILNOR_REPLY_MAX_BODY + 1);
   const struct {
      const char *what;
      std::string input;
      std::vector<KilnorError> errors;
   } cases[] = {
      {"hard power-off answered", std::string("\x06\x01", 2) + KilnorVMReplyFuzzReply(0, 0, ""),
       {KILNOR_OK, KILNOR_VM_NOT_RUNNING, KILNOR_VM_NOT_RUNNING}},
      {"hard suspend answered", std::string("\x02\x03", 2) + KilnorVMReplyFuzzReply(0, 0, ""),
       {KILNOR_OK, KILNOR_VM_NOT_RUNNING}},
      {"soft power-off answered", std::string("\x02\x02", 2) + KilnorVMReplyFuzzReply(0, 0, "") +
                                     KilnorVMReplyFuzzReply(1, 0, "\x07" + z + z + z),
       {KILNOR_OK, KILNOR_OK}},
      {"body beyond the bound", std::string("\x06\x00", 2) +
                                   std::string((const char *)oversized, sizeof oversized),
       {KILNOR_INVALID_MESSAGE_BODY, KILNOR_VM_NOT_RUNNING}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(KilnorVMReplyFuzzRun((const uint8_t *)c.input.data(), c.input.size()), c.errors);
   }
}

}  // namespace
