/*
 * Path proxies: reads, writes and comparisons of text, the number and bool
 * conversions, the context reference a proxy keeps, and callbacks
 * registered through proxies on relative paths.
 */
#include "tarnxxTest.h"

namespace {

using tarnxxtest::Counter;
using tarnxxtest::LocalTree;

TEST_F(LocalTree, UnsetNodeReadsEmpty)
{
   tarn::ProxyContext p = ctx["/host2/#1/info/hostname/"];
   EXPECT_TRUE(p == "");
   EXPECT_FALSE(p != "");
   EXPECT_TRUE(p != "x");
   EXPECT_EQ((std::string)p, "");
   EXPECT_FALSE(p.IsSet());
   try {
      (void)(int)p;
      ADD_FAILURE() << "an unset node read as a number";
   } catch (const tarn::Error &e) {
      EXPECT_EQ(e.GetCode(), -1);
   }
}

TEST_F(LocalTree, ProxyBoolNeedsANumber)
{
   tarn::ProxyContext p = ctx["/host2/#1/info/hostname/"];
   struct {
      const char *text;
      int expect;   /* -1: throws */
   } cases[] = {{"1", 1}, {"0", 0}, {"2", 1}, {"true", -1}, {"yes", -1}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      Write("/host2/#1/info/hostname/", c.text);
      if (c.expect < 0) {
         try {
            (void)(bool)p;
            ADD_FAILURE();
         } catch (const tarn::Error &e) {
            EXPECT_EQ(e.GetCode(), -1);
            EXPECT_EQ(std::string(e.what()),
                      std::string("Value::operator int(): unable to convert value '") + c.text +
                         "' to int");
         }
         EXPECT_THROW((void)!p, tarn::Error);
      } else {
         EXPECT_EQ((bool)p, c.expect == 1);
         EXPECT_EQ(!p, c.expect == 0);
      }
   }
}

TEST_F(LocalTree, ComparisonsAreOfText)
{
   tarn::ProxyContext p = ctx["/host2/#1/info/hostname/"];
   Write("/host2/#1/info/hostname/", "5");
   EXPECT_TRUE(p == 5);
   EXPECT_TRUE(p == "5");
   EXPECT_TRUE(p == std::string("5"));
   Write("/host2/#1/info/hostname/", "05");
   EXPECT_FALSE(p == 5);
   EXPECT_TRUE(p != 5);
   EXPECT_TRUE(p == "05");
   EXPECT_EQ((int)p, 5);
   Write("/host2/#1/info/hostname/", "1");
   EXPECT_TRUE(p == true);
   EXPECT_FALSE(p == false);
}

TEST_F(LocalTree, WritesTakeTheValueText)
{
   tarn::ProxyContext p = ctx["/host2/#1/info/hostname/"];
   p = 42;
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "42");
   p = (size_t)7;
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "7");
   p = true;
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "1");
   p = "text";
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "text");
   p = std::string("more");
   EXPECT_EQ(p + "!", "more!");
   EXPECT_EQ(p + std::string("?"), "more?");
   ctx["/host2/#1/info/memory/sizeMb/"] = tarn::Value(-3);
   EXPECT_EQ((int)ctx["/host2/#1/info/memory/sizeMb/"], -3);
   EXPECT_EQ((tarn::int64)ctx["/host2/#1/info/memory/sizeMb/"], -3);
   EXPECT_EQ((unsigned)ctx["/host2/#1/info/memory/sizeMb/"], 4294967293u);
}

TEST_F(LocalTree, AssigningProxiesCopiesAcrossContexts)
{
   tarn::CtxRef other(new tarn::Context(db, nullptr, nullptr));
   Write("/host2/#1/info/hostname/", "from here");
   other["/host2/#2/info/hostname/"] = ctx["/host2/#1/info/hostname/"];
   EXPECT_EQ(Read("/host2/#2/info/hostname/"), "from here");
}

TEST_F(LocalTree, ProxyKeepsItsContextAlive)
{
   Write("/host2/#1/info/hostname/", "alive");
   tarn::ProxyContext q = tarn::CtxRef(new tarn::Context(db, nullptr, nullptr))["/host2/#1/info/hostname/"];
   EXPECT_EQ((std::string)q, "alive");
   q = "still";
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "still");
}

TEST_F(LocalTree, CallbacksThroughRelativeProxies)
{
   ctx->SetCurrentPath("/host2/#1/info/");
   Counter c;
   ctx["hostname/"].RegisterCallback(sigc::mem_fun(c, &Counter::Hit), false);
   EXPECT_EQ(ctx["hostname/"].GetAbsPath(), "/host2/#1/info/hostname/");
   Write("/host2/#1/info/hostname/", "1");
   Deliver();
   EXPECT_EQ(c.calls, 1);
   /* Another spelling of the same node removes the same registration. */
   ctx["../info/hostname/"].UnregisterCallback(nullptr);
   EXPECT_EQ(ctx->GetNumRegistrations(), 0u);
   Write("/host2/#1/info/hostname/", "2");
   Deliver();
   EXPECT_EQ(c.calls, 1);

   ctx["hostname/"].RegisterPathCallback(sigc::hide(sigc::mem_fun(c, &Counter::Hit)), false);
   ctx["hostname/"].Unset();
   Deliver();
   EXPECT_EQ(c.calls, 2);
}

TEST_F(LocalTree, TreeOperationsThroughProxies)
{
   tarn::ProxyContext cpus = ctx["/host2/#1/info/cpu/#/"];
   EXPECT_FALSE(cpus.Begin());
   std::string e = cpus.NewArrayIndex();
   ctx[e + "desc/"] = "c0";
   tarn::ArrayIterator it = cpus.Begin();
   ASSERT_TRUE(it);
   EXPECT_EQ(ctx->GetAbsPath(*it), ctx->GetAbsPath(e));
   EXPECT_EQ(ctx[e + "desc/"].GetParent(), ctx->GetAbsPath(e));
   EXPECT_GE(ctx[e].Unset(), 0);
   EXPECT_FALSE(ctx[e + "desc/"].IsSet());
   EXPECT_EQ(ctx["/vm/#1/mks/cursor/colorData/"].GetBinary(), "");
}

}  // namespace
