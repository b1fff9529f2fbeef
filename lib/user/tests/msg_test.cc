/*
 * Tests of messages: the message-ID form and its lookup in message files,
 * the pending buffer and posting, questions with configured and automatic
 * answers, hints, progress scaling, the hook table and the built-in
 * standard-stream prompts (fed from memory, never from the real stdin).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dict/preference.h"
#include "misc/product.h"
#include "user/log.h"
#include "user/msg.h"
#include "user/msgInt.h"
#include "logMsgTestEnv.h"

namespace {

/* What the test hooks saw. */
struct Seen {
   int posts = 0;
   MsgSeverity severity = MSG_INFO;
   std::string text;
   std::string id;
   int questions = 0;
   std::vector<std::string> labels;
   int answer = 0;
   int hints = 0;
   Bool clearKeep = FALSE;
   std::vector<int> progress;
};
Seen seen;

void TestPost(MsgSeverity severity, const char *text, const char *id)
{
   seen.posts++;
   seen.severity = severity;
   seen.text = text;
   seen.id = id != NULL ? id : "(null)";
}

char *TestChoose(const char *, const char *)
{
   return NULL;
}

int TestQuestion(int, const char *const *names, const char *text, const char *id)
{
   seen.questions++;
   seen.labels.clear();
   for (int i = 0; names[i] != NULL; i++) {
      seen.labels.push_back(names[i]);
   }
   seen.text = text;
   seen.id = id != NULL ? id : "(null)";
   return seen.answer;
}

Bool TestProgress(const char *, int percent, Bool)
{
   seen.progress.push_back(percent);
   return FALSE;
}

HintResult TestHint(const char *text, HintOptions, Bool *keep)
{
   seen.hints++;
   seen.text = text;
   if (seen.clearKeep) {
      *keep = FALSE;
   }
   return HINT_CONTINUE;
}

const MsgCallback testHooks = {TestPost, TestChoose, TestQuestion, TestProgress, TestHint,
                               TestPost, TestQuestion, TestHint, NULL, NULL, NULL};

class MsgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      LogMsgTestRoot();
      dir_ = LogMsgFreshDir("msg");
      Msg_GetCallback(&saved_);
      Msg_SetCallback(&testHooks);
      MsgSetStdioStreams(NULL, NULL, NULL, 0);
      seen = Seen();
      Msg_Reset(FALSE);
      Msg_SetLocale(NULL, NULL);
   }

   void TearDown() override
   {
      Log_RemoveFile(TRUE);
      Log_Exit();
      Msg_SetCallback(&saved_);
      Msg_SetLocale(NULL, NULL);
      Msg_Reset(FALSE);
      MsgSetStdioStreams(NULL, NULL, NULL, -1);
      Preference_SetBool(FALSE, "msg.noOK");
      Preference_SetBool(FALSE, "msg.autoAnswer");
      Preference_SetBool(FALSE, "msg.noOKnoWarning");
      Preference_SetBool(TRUE, "hints.hideAll");
   }

   std::string WriteMessages(const std::string &name, const std::string &text)
   {
      std::string path = dir_ + "/" + name;
      LogMsgWriteFile(path, text);
      return path;
   }

   std::string dir_;
   MsgCallback saved_;
};

TEST_F(MsgTest, IdentifierFormAndEnglishFallback)
{
   char id[MSG_MAX_ID];
   EXPECT_STREQ("Hello %s\n", MsgGetString("@&!*@*@(msg.test.hello)Hello %s\n", FALSE, id));
   EXPECT_STREQ("msg.test.hello", id);
   EXPECT_STREQ("", MsgGetString("@&!*@*@(msg.empty)", TRUE, NULL));

   std::string id127(127, 'a');
   std::string s127 = "@&!*@*@(" + id127 + ")ok";
   EXPECT_STREQ("ok", MsgGetString(s127.c_str(), FALSE, id));
   EXPECT_EQ(id127, id);

   std::string s128 = "@&!*@*@(" + std::string(128, 'a') + ")too long";
   EXPECT_DEATH(MsgGetString(s128.c_str(), FALSE, id), "");
   EXPECT_DEATH(MsgGetString("plain text", FALSE, NULL), "");
   EXPECT_DEATH(MsgGetString("@&!*@*@(msg.noClose text", FALSE, NULL), "");

   char *s = Msg_GetStringOrCopy("no marker");
   EXPECT_STREQ("no marker", s);
   free(s);
   s = Msg_Format("@&!*@*@(msg.test.fmt)%s has %d items", "box", 3);
   EXPECT_STREQ("box has 3 items", s);
   free(s);
   s = Msg_FormatFloat(1234.5, 2);   /* the C locale groups no digits */
   EXPECT_STREQ("1234.50", s);
   free(s);
}

TEST_F(MsgTest, MessageFileTranslatesFormatsAndKeepsEnglishForTheRest)
{
   std::string path = WriteMessages("fr.qmsg",
                                    "msg.test.hello = \"Bonjour %s\"\n"
                                    "msg.test.bad = \"Nombre %s\"\n"
                                    "msg.test.swap = \"%2$s avant %1$d\"\n");
   ASSERT_TRUE(Msg_LoadMessageFile("fr", path.c_str()));
   EXPECT_STREQ("fr", Msg_GetLocale());

   struct Case {
      const char *idFmt;
      const char *expected;
   } cases[] = {
      {"@&!*@*@(msg.test.hello)Hello %s", "Bonjour monde"},
      {"@&!*@*@(msg.test.missing)Missing %s", "Missing monde"},
   };
   for (const Case &c : cases) {
      char *s = Msg_Format(c.idFmt, "monde");
      EXPECT_STREQ(c.expected, s);
      free(s);
   }
   /* A translation that would read the arguments differently is not used. */
   char *s = Msg_Format("@&!*@*@(msg.test.bad)Number %d", 7);
   EXPECT_STREQ("Number 7", s);
   free(s);
   s = Msg_Format("@&!*@*@(msg.test.swap)%d before %s", 5, "x");
   EXPECT_STREQ("x avant 5", s);
   free(s);

   ASSERT_TRUE(Msg_SetLocale(NULL, NULL));
   EXPECT_EQ(nullptr, Msg_GetLocale());
   EXPECT_STREQ("Hello %s", MsgGetString("@&!*@*@(msg.test.hello)Hello %s", FALSE, NULL));
}

TEST_F(MsgTest, SetLocaleLoadsFromTheLibraryDirectoryAndKeepsTheOldOnFailure)
{
   std::string lib = LogMsgTestRoot() + "/lib";
   char *expected = Msg_GetMessageFilePath("de", "zeli", "qmsg");
   EXPECT_EQ(lib + "/messages/de/zeli.qmsg", expected);
   free(expected);

   mkdir((lib + "/messages").c_str(), 0700);
   mkdir((lib + "/messages/de").c_str(), 0700);
   LogMsgWriteFile(lib + "/messages/de/zeli.qmsg", "button.yes = \"Ja\"\n");
   ASSERT_TRUE(Msg_SetLocale("de", "zeli"));
   EXPECT_STREQ("de", Msg_GetLocale());

   testing::internal::CaptureStderr();
   EXPECT_FALSE(Msg_SetLocale("xx", "zeli"));
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(std::string::npos, err.find("Cannot load message dictionary"));
   EXPECT_STREQ("de", Msg_GetLocale());
   char *yes = Msg_GetString(Msg_YesNoButtons[0].idFmt);
   EXPECT_STREQ("Ja", yes);
   free(yes);
   EXPECT_FALSE(Msg_LoadMessageFile("de", NULL));
}

TEST_F(MsgTest, TranslationCompatibilityOfFormats)
{
   struct Case {
      const char *english;
      const char *translated;
      Bool ok;
   } cases[] = {
      {"%s: %d", "%s : %d", TRUE},
      {"%s: %d", "%d: %s", FALSE},
      {"%s: %d", "%2$d %1$s", TRUE},
      {"%lu files", "%lu Dateien", TRUE},
      {"%lu files", "%u Dateien", FALSE},
      {"%.*s!", "%.*s ?", TRUE},
      {"%5.2f%%", "%.1f %%", TRUE},
      {"%s", "%s %n", FALSE},
      {"%s", "%s %s", FALSE},
      {"%s", "no arguments", FALSE},
      {"%s %s", "%1$s %s", FALSE},
      {"%s", "%2$s", FALSE},
      {"%d", "%", FALSE},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.ok, MsgFormatsCompatible(c.english, c.translated))
         << c.english << " / " << c.translated;
   }
}

TEST_F(MsgTest, AppendThenPostDeliversAllPendingTextWithTheLastIdentifier)
{
   std::string logPath = dir_ + "/msg.log";
   Preference_SetBool(FALSE, "log.timeStamp");
   Preference_SetBool(FALSE, "log.threadName");
   Log_InitEx(logPath.c_str(), NULL, NULL, "TestApp", "1.0", TRUE, FALSE, 0, 1000000, 0,
              FALSE, 0);

   EXPECT_FALSE(Msg_Present());
   EXPECT_STREQ("", Msg_GetMessages());
   Msg_Append("@&!*@*@(msg.test.one)One %d.\n", 1);
   Msg_Append("@&!*@*@(msg.test.two)Two %s.\n", "b");
   EXPECT_TRUE(Msg_Present());
   EXPECT_STREQ("One 1.\nTwo b.\n", Msg_GetMessages());
   Msg_Post(MSG_WARNING, "@&!*@*@(msg.test.three)Three.\n");

   EXPECT_EQ(1, seen.posts);
   EXPECT_EQ(MSG_WARNING, seen.severity);
   EXPECT_EQ("One 1.\nTwo b.\nThree.\n", seen.text);
   EXPECT_EQ("msg.test.three", seen.id);
   EXPECT_FALSE(Msg_Present());

   std::string log = LogMsgReadFile(logPath);
   EXPECT_NE(std::string::npos,
             log.find("Msg_Post: Warning\n[msg.test.one] One 1.\n[msg.test.two] Two b.\n"
                      "[msg.test.three] Three.\n----------------------------------------\n"));
   EXPECT_EQ(std::string::npos, log.find("[localized] "));

   /* With a message file loaded the localized copy follows in the log. */
   std::string path = WriteMessages("m.qmsg", "msg.test.four = \"Vier\"\n");
   ASSERT_TRUE(Msg_LoadMessageFile("de", path.c_str()));
   Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.four)Four");
   EXPECT_EQ("Vier", seen.text);
   log = LogMsgReadFile(logPath);
   EXPECT_NE(std::string::npos, log.find("Msg_Post: Error\n[msg.test.four] Four[localized] Vier"));

   Msg_Append("@&!*@*@(msg.test.five)Five");
   EXPECT_STREQ("Five", Msg_GetMessagesAndReset());
   EXPECT_FALSE(Msg_Present());
}

// Each thread composes its own messages: another thread's text, and its
// reset, leave this thread's pending text alone.
TEST_F(MsgTest, PendingTextIsEachThreadsOwn)
{
   Msg_Append("@&!*@*@(msg.test.mine)Mine.\n");
   std::string theirs, afterReset;
   std::thread([&] {
      Msg_Append("@&!*@*@(msg.test.theirs)Theirs.\n");
      theirs = Msg_GetMessages();
      Msg_Reset(FALSE);
      afterReset = Msg_GetMessages();
   }).join();
   EXPECT_EQ("Theirs.\n", theirs);
   EXPECT_EQ("", afterReset);
   EXPECT_STREQ("Mine.\n", Msg_GetMessages());
}

TEST_F(MsgTest, NoOkAndAutoAnswerSuppressPosts)
{
   struct Case {
      Bool noOK;
      Bool autoAnswer;
      Bool noWarning;
      MsgSeverity severity;
      Bool shown;
      Bool warned;
   } cases[] = {
      {FALSE, FALSE, FALSE, MSG_WARNING, TRUE, FALSE},
      {TRUE, FALSE, FALSE, MSG_WARNING, FALSE, TRUE},
      {TRUE, FALSE, FALSE, MSG_ERROR, TRUE, FALSE},
      {FALSE, TRUE, FALSE, MSG_ERROR, FALSE, TRUE},
      {FALSE, TRUE, TRUE, MSG_INFO, FALSE, FALSE},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "noOK=" << (int)c.noOK << " auto=" << (int)c.autoAnswer
                                      << " sev=" << c.severity);
      Preference_SetBool(c.noOK, "msg.noOK");
      Preference_SetBool(c.autoAnswer, "msg.autoAnswer");
      Preference_SetBool(c.noWarning, "msg.noOKnoWarning");
      seen.posts = 0;
      testing::internal::CaptureStderr();
      Msg_Post(c.severity, "@&!*@*@(msg.test.post)Posted %d", 42);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(c.shown ? 1 : 0, seen.posts);
      EXPECT_EQ(c.warned, err.find("MSG: Posted 42\n") != std::string::npos) << err;
      EXPECT_FALSE(Msg_Present());
   }
}

TEST_F(MsgTest, QuestionsTakeConfiguredThenAutomaticAnswersBeforeAsking)
{
   /* Configured answers apply to local questions only. */
   Preference_SetString("NO", "answer.msg.test.ask");
   EXPECT_EQ(1, Msg_QuestionLocal(Msg_YesNoButtons, 0, "@&!*@*@(msg.test.ask)Go?"));
   EXPECT_EQ(0, seen.questions);

   seen.answer = 1;
   Msg_Append("@&!*@*@(msg.test.why)Because.\n");
   EXPECT_EQ(1, Msg_Question(Msg_OKCancelButtons, 0, "@&!*@*@(msg.test.ask)Go %s?", "now"));
   EXPECT_EQ(1, seen.questions);
   EXPECT_EQ((std::vector<std::string>{"OK", "Cancel"}), seen.labels);
   EXPECT_EQ("Because.\nGo now?", seen.text);
   EXPECT_EQ("msg.test.ask", seen.id);
   EXPECT_FALSE(Msg_Present());

   Preference_SetBool(TRUE, "msg.autoAnswer");
   EXPECT_EQ(1, Msg_QuestionLocal(Msg_RetryAbortButtons, 1, "@&!*@*@(msg.test.other)Again?"));
   EXPECT_EQ(1, seen.questions);

   EXPECT_EQ(0, Msg_CompareAnswer(Msg_YesNoButtons, 1, "nO"));
   EXPECT_NE(0, Msg_CompareAnswer(Msg_YesNoButtons, 0, "no"));
   Preference_SetString("", "answer.msg.test.ask");
}

TEST_F(MsgTest, HintsAreHiddenByDefaultAndCanBeSwitchedOff)
{
   EXPECT_EQ(HINT_NOT_SHOWN, Msg_Hint(TRUE, HINT_OK, "@&!*@*@(msg.test.hintA)Tip"));
   EXPECT_EQ(0, seen.hints);

   Preference_SetBool(FALSE, "hints.hideAll");
   seen.clearKeep = TRUE;
   EXPECT_EQ(HINT_CONTINUE, Msg_Hint(TRUE, HINT_OK, "@&!*@*@(msg.test.hintA)Tip %d", 1));
   EXPECT_EQ(1, seen.hints);
   EXPECT_EQ("Tip 1", seen.text);
   EXPECT_FALSE(Preference_GetBool(TRUE, "hint.test.hintA"));
   EXPECT_EQ(HINT_NOT_SHOWN, Msg_Hint(TRUE, HINT_OK, "@&!*@*@(msg.test.hintA)Tip %d", 2));
   EXPECT_EQ(HINT_NOT_SHOWN, Msg_Hint(FALSE, HINT_OK, "@&!*@*@(msg.test.hintB)Off by default"));
   EXPECT_EQ(1, seen.hints);

   EXPECT_DEATH(Msg_Hint(TRUE, HINT_OK, "@&!*@*@(button.notAHint)x"), "");
}

TEST_F(MsgTest, ProgressScaledReportsTheStepShare)
{
   struct Case {
      int percent, done, total;
      int reported;   /* -1: nothing reported */
   } cases[] = {
      {50, 1, 4, 37}, {0, 0, 4, 0}, {100, 3, 4, 100}, {30, 0, 0, 30},
      {-1, 1, 4, -1}, {101, 1, 4, -1}, {50, 0, 3, 16},
   };
   for (const Case &c : cases) {
      seen.progress.clear();
      Msg_ProgressScaled(c.percent, c.done, c.total, FALSE);
      if (c.reported < 0) {
         EXPECT_TRUE(seen.progress.empty());
      } else {
         EXPECT_EQ(std::vector<int>{c.reported}, seen.progress)
            << c.percent << " " << c.done << "/" << c.total;
      }
   }
   EXPECT_DEATH(Msg_ProgressScaled(50, 4, 4, FALSE), "");
}

TEST_F(MsgTest, HookTableRulesAndRemoteForms)
{
   MsgCallback cb;
   Msg_GetCallback(&cb);
   EXPECT_EQ(testHooks.post, cb.post);
   cb.hint = NULL;
   EXPECT_DEATH(Msg_SetCallback(&cb), "");
   cb = testHooks;
   cb.localPost = NULL;
   Msg_SetCallback(&cb);
   EXPECT_DEATH(Msg_PostLocal(MSG_INFO, "@&!*@*@(msg.test.local)x"), "");

   Msg_PostRemote(MSG_ERROR, "already formatted %s");
   EXPECT_EQ("already formatted %s", seen.text);
   EXPECT_EQ("(null)", seen.id);
   const char *names[] = {"A", "B", NULL};
   seen.answer = 1;
   EXPECT_EQ(1, Msg_QuestionRemote(names, 2, "pick"));
   EXPECT_EQ(0u, Msg_TrackedStart("@&!*@*@(msg.test.tracked)t"));
   EXPECT_EQ(0u, Msg_TrackedEnd(7));
}

/* The built-in prompts, with input from memory. */
class MsgStdioTest : public MsgTest {
protected:
   void SetUp() override
   {
      MsgTest::SetUp();
      Msg_SetCallback(&saved_);   /* the built-in hooks */
      outBuf_ = NULL;
      out_ = open_memstream(&outBuf_, &outLen_);
   }

   void TearDown() override
   {
      MsgSetStdioStreams(NULL, NULL, NULL, -1);
      if (in_ != NULL) {
         fclose(in_);
         in_ = NULL;
      }
      fclose(out_);
      free(outBuf_);
      MsgTest::TearDown();
   }

   void Feed(const std::string &input, int interactive)
   {
      input_ = input;
      in_ = fmemopen(&input_[0], input_.size() + 1, "r");
      MsgSetStdioStreams(in_, out_, out_, interactive);
   }

   std::string Output()
   {
      fflush(out_);
      return std::string(outBuf_, outLen_);
   }

   std::string Rest()
   {
      std::string rest;
      int c;
      while ((c = fgetc(in_)) != EOF && c != '\0') {
         rest += (char)c;
      }
      return rest;
   }

   std::string input_;
   FILE *in_ = NULL;
   FILE *out_ = NULL;
   char *outBuf_ = NULL;
   size_t outLen_ = 0;
};

TEST_F(MsgStdioTest, QuestionRetriesUntilAValidNumber)
{
   Feed("\n7\nabc\n  1 \r\nleft\n", 1);
   EXPECT_EQ(1, Msg_Question(Msg_YesNoButtons, 0, "@&!*@*@(msg.test.q)Sure?"));
   std::string out = Output();
   EXPECT_NE(std::string::npos, out.find(PRODUCT_NAME " Question:\nSure?\n0) Yes\n1) No\n\n"));
   EXPECT_EQ(4u, (size_t)std::count(out.begin(), out.end(), '[')) << out;
   EXPECT_EQ("left\n", Rest());
}

TEST_F(MsgStdioTest, PromptsNeverWaitWithoutATerminalOrInput)
{
   /* At end of input and with an input that is not a terminal: the default. */
   Feed("", 1);
   EXPECT_EQ(1, Msg_Question(Msg_YesNoButtons, 1, "@&!*@*@(msg.test.q)Sure?"));
   fclose(in_);
   Feed("0\n", 0);
   EXPECT_EQ(1, Msg_Question(Msg_YesNoButtons, 1, "@&!*@*@(msg.test.q)Sure?"));
   Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.p)Broken");
   char *file = Msg_ChooseFile("@&!*@*@(msg.test.title)Pick", "a.txt");
   EXPECT_STREQ("", file);
   free(file);
   EXPECT_EQ("0\n", Rest()) << "nothing was read";
   std::string out = Output();
   EXPECT_NE(std::string::npos, out.find(" Error:\nBroken\n"));
   EXPECT_EQ(std::string::npos, out.find("Press \"Enter\""));
   EXPECT_NE(std::string::npos, out.find("-- Pick --\nEnter a file name (suggestion: a.txt) > "));
}

TEST_F(MsgStdioTest, PostWaitsForEnterOnATerminalUnlessNoBlock)
{
   Feed("ignored\nnext\n", 1);
   Msg_Post(MSG_INFO, "@&!*@*@(msg.test.p)Note");
   EXPECT_NE(std::string::npos, Output().find("Note\nPress \"Enter\" to continue...\n"));
   EXPECT_EQ("next\n", Rest());

   fclose(in_);
   Feed("kept\n", 1);
   MsgSetPostStderrBlock(FALSE);
   Msg_Post(MSG_INFO, "@&!*@*@(msg.test.p)Note");
   MsgSetPostStderrBlock(TRUE);
   EXPECT_EQ("kept\n", Rest());
}

TEST_F(MsgStdioTest, HintAnswerYesSwitchesTheHintOff)
{
   Preference_SetBool(FALSE, "hints.hideAll");
   Feed("1\nmaybe\nY\n", 1);
   EXPECT_EQ(HINT_CANCEL, Msg_Hint(TRUE, HINT_OKCANCEL, "@&!*@*@(msg.test.hintC)Careful"));
   EXPECT_FALSE(Preference_GetBool(TRUE, "hint.test.hintC"));
   std::string out = Output();
   EXPECT_NE(std::string::npos, out.find("Hint:\nCareful\n0) OK\n1) Cancel\n"));
   EXPECT_EQ(2u, [&] {
      size_t n = 0;
      for (size_t p = out.find("Never show"); p != std::string::npos; p = out.find("Never show", p + 1)) {
         n++;
      }
      return n;
   }());
}

TEST_F(MsgStdioTest, ChooseTakesTheFirstWordAndProgressPrintsOneLine)
{
   Feed("   \n  foo bar\n", 1);
   char *file = Msg_ChooseFile("", NULL);
   EXPECT_STREQ("foo", file);
   free(file);
   EXPECT_NE(std::string::npos, Output().find("Enter a file name > Enter a file name > "));

   Msg_Progress(-1, FALSE, "@&!*@*@(msg.test.copy)Copying %s", "disk");
   Msg_Progress(40, FALSE, NULL);
   std::string out = Output();
   std::string line = "\rCopying disk (40%)";
   size_t at = out.find(line);
   ASSERT_NE(std::string::npos, at);
   EXPECT_EQ(std::string(79 - (line.size() - 1), ' '), out.substr(at + line.size(), 79 - (line.size() - 1)));
}

}  // namespace
