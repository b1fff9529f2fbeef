/*
 * A server's hosts, VMs and answers as the VM client reads them, through
 * the fuzz target's body: its seeds and mutations of them, in slices that
 * run side by side.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "vmclient/tests/vmclientListsFuzzBody.h"

namespace {

class VMClientListsFuzz : public ::testing::TestWithParam<size_t> {};

TEST_P(VMClientListsFuzz, SeededMutationsOfTheServersTreeAndAnswers)
{
   peers::Mutator m = {0x6a09e667f3bcc908ULL, 1, std::string("/#=\n|12\0host2vmsmatchdone", 25)};
   peers::RunSeededMutationsSlice(vmclientlistsfuzz::Seeds(), 6, m, GetParam(), 2, [](const std::string &in) {
      vmclientlistsfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

INSTANTIATE_TEST_SUITE_P(Slices, VMClientListsFuzz, ::testing::Range<size_t>(0, 2));

}  // namespace
