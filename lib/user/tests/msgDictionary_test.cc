/*
 * Adding a message file to the current messages: entries are added beside
 * the loaded ones, and a file that does not parse adds nothing.
 */
#include <string>

#include <gtest/gtest.h>

#include "user/log.h"
#include "user/msg.h"
#include "logMsgTestEnv.h"

namespace {

// Writes small message files into a fresh directory, loads them and looks keys up through Text to
// see which set answers. Loaded messages belong to the process, so SetUp and TearDown both clear
// the locale. The text after the key's closing parenthesis is what a lookup returns when no loaded
// message has that key.
class MsgDictionaryTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      LogMsgTestRoot();
      dir_ = LogMsgFreshDir("msgdict");
      Log_SetQuietWarnings(TRUE);
      Msg_SetLocale(NULL, NULL);
   }
   void TearDown() override
   {
      Msg_SetLocale(NULL, NULL);
      Msg_Reset(FALSE);
      Log_SetQuietWarnings(FALSE);
   }
   std::string Write(const std::string &name, const std::string &text)
   {
      std::string path = dir_ + "/" + name;
      LogMsgWriteFile(path, text);
      return path;
   }
   static std::string Text(const char *idString)
   {
      return MsgGetString(idString, FALSE, NULL);
   }
   std::string dir_;
};

TEST_F(MsgDictionaryTest, AddsToTheLoadedMessagesOrStartsTheLocale)
{
   /* Without messages the file becomes the locale's dictionary. */
   std::string tips = Write("tip_list.rodo", "tip.first = \"Use snapshots\"\n");
   ASSERT_TRUE(Msg_LoadMessageDictionary("en", tips.c_str()));
   EXPECT_STREQ("en", Msg_GetLocale());
   EXPECT_EQ("Use snapshots", Text("@&!*@*@(tip.first)x"));

   /* With messages loaded, both sets answer. */
   ASSERT_TRUE(Msg_SetLocale(NULL, NULL));
   // The locale was just cleared, so this file is the loaded set that the tips must join without
   // replacing it.
   std::string base = Write("base.qmsg", "msg.a = \"Alpha\"\n");
   ASSERT_TRUE(Msg_LoadMessageFile("en", base.c_str()));
   ASSERT_TRUE(Msg_LoadMessageDictionary("en", tips.c_str()));
   EXPECT_EQ("Alpha", Text("@&!*@*@(msg.a)a"));
   // A result of "x" would mean that the tip was not found.
   EXPECT_EQ("Use snapshots", Text("@&!*@*@(tip.first)x"));
}

TEST_F(MsgDictionaryTest, BrokenOrMissingFileAddsNothing)
{
   std::string base = Write("base.qmsg", "msg.a = \"Alpha\"\n");
   ASSERT_TRUE(Msg_LoadMessageFile("en", base.c_str()));
   // The first line is valid and the second is not; the lookup of tip.one below must give its
   // fallback, so the good line is not kept either.
   std::string broken = Write("broken.rodo", "tip.one = \"One\"\nthis is not a line\n");
   EXPECT_FALSE(Msg_LoadMessageDictionary("en", broken.c_str()));
   EXPECT_FALSE(Msg_LoadMessageDictionary("en", (dir_ + "/absent.rodo").c_str()));
   EXPECT_FALSE(Msg_LoadMessageDictionary("en", NULL));
   EXPECT_EQ("fallback", Text("@&!*@*@(tip.one)fallback"));
   EXPECT_EQ("Alpha", Text("@&!*@*@(msg.a)a"));
   EXPECT_FALSE(Msg_Present());
}

}  // namespace
