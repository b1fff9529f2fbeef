/*
 * A local host for the toolkit's tests: the host-services trees with one
 * detailed host /host2/#1/ (as the host-model tests fill it), its model
 * object published as the application's local host, and a display.
 */
#ifndef QARSEN_LUI_TESTS_HOSTTREE_H
#define QARSEN_LUI_TESTS_HOSTTREE_H

#include <memory>
#include <string>

#include "../../cui/tests/vmEditTest.h"
#include "cui/localHost.h"
#include "view/tests/uiTest.h"

namespace luitest {

struct HostTree : cuitest::ModelTree {
   std::unique_ptr<cui::LocalHost> host;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ModelTree::SetUp();
      peers::ServerTrees trees;
      ASSERT_TRUE(peers::FillHostDetails(writer, trees));
   }

   void TearDown() override
   {
      cui::SetLocalHost(nullptr);
      host.reset();
      if (db != nullptr) {
         ModelTree::TearDown();
      }
   }

   /* After the test has written what the host should say. */
   cui::LocalHost &Host()
   {
      if (!host) {
         host.reset(new cui::LocalHost(ctx, edittest::kEditHost));
         cui::SetLocalHost(host.get());
      }
      return *host;
   }

   void WriteHost(const std::string &rel, const std::string &value)
   {
      Write(std::string(edittest::kEditHost) + rel, value);
   }
};

} // namespace luitest

#endif
