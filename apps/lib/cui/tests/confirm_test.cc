/*
 * Remembering a confirmation's never-show-again box through the console's
 * own hint owner: the new or existing element it writes, the next Show
 * answered at once, nothing stored on the declining choice, two stored
 * back to back, and a request the owner fails shown as an error while the
 * outcome stands.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "prefsTest.h"
#include "cui/confirm.h"
#include "tarnvmcfg/tarnvmcfg.h"

namespace {

using peers::RecordedDlg;

/* One confirmation's signals. */
struct ConfirmHeard {
   int accepted = 0, declined = 0, destroyed = 0;

   void Watch(cui::Confirm *c)
   {
      c->accepted.connect([this] { accepted++; });
      c->declined.connect([this] { declined++; });
      c->destroyed.connect([this] { destroyed++; });
   }
};

struct HintOwner : prefstest::OwnedPrefs {
   peers::RecordingDlgMgr dlgs;

   /* The hint elements with that id, as (absolute path, enabled/). */
   static std::vector<std::pair<std::string, std::string>> Hints(const std::string &id)
   {
      const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
      std::vector<std::pair<std::string, std::string>> out;
      for (tarn::ArrayIterator h(ctx, "/user/hintsState/val/hint/#/"); h; ++h) {
         if (ctx[*h + "id/"] == id) {
            out.emplace_back(ctx->GetAbsPath(*h), (std::string)ctx[*h + "enabled/"]);
         }
      }
      return out;
   }

   /* A hinted confirmation shown; its question is the last dialog. */
   cui::Confirm *ShowHinted(const std::string &id, ConfirmHeard *heard)
   {
      cui::Confirm *c = new cui::Confirm(id, &dlgs, "Delete the snapshot?",
                                         cui::MakeChoiceList("Delete", "Cancel"), 1);
      heard->Watch(c);
      c->Show();
      return c;
   }
};

TEST_F(HintOwner, ATickedAcceptIsRememberedAndTheNextShowAnswersAtOnce)
{
   const std::string id = "confirmTest.fresh";
   ASSERT_TRUE(Hints(id).empty());
   ConfirmHeard first;
   ShowHinted(id, &first);
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.Last()->kind, RecordedDlg::SQUESTION);
   dlgs.AnswerChoice(dlgs.Last(), 0, true);
   EXPECT_EQ(first.accepted, 1);
   EXPECT_EQ(first.destroyed, 0) << "it lives until its request has ended";
   ASSERT_TRUE(Settle());
   EXPECT_EQ(first.destroyed, 1);
   auto hints = Hints(id);
   ASSERT_EQ(hints.size(), 1u);
   EXPECT_EQ(hints[0].second, "0");

   ConfirmHeard again;
   ShowHinted(id, &again);
   EXPECT_EQ(dlgs.Count(), 1u) << "no second question";
   EXPECT_EQ(again.accepted, 1);
   EXPECT_EQ(again.destroyed, 1);

   /* Switched on again, its element is the one written the next time. */
   Prefs().EnableAllHints();
   ASSERT_TRUE(Settle());
   ASSERT_EQ(Hints(id).size(), 1u);
   ASSERT_EQ(Hints(id)[0].second, "1");
   ConfirmHeard third;
   ShowHinted(id, &third);
   ASSERT_EQ(dlgs.Count(), 2u);
   dlgs.AnswerChoice(dlgs.Last(), 0, true);
   ASSERT_TRUE(Settle());
   hints = Hints(id);
   ASSERT_EQ(hints.size(), 1u);
   EXPECT_EQ(hints[0].second, "0");
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   Prefs().EnableAllHints();
}

TEST_F(HintOwner, DecliningOrAnUntickedBoxStoresNothing)
{
   const std::string id = "confirmTest.declined";
   const struct {
      int choice;
      bool ticked;
      int accepted, declined;
   } cases[] = {{1, true, 0, 1}, {0, false, 1, 0}, {1, false, 0, 1}};
   for (const auto &c : cases) {
      ConfirmHeard heard;
      ShowHinted(id, &heard);
      dlgs.AnswerChoice(dlgs.Last(), c.choice, c.ticked);
      EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);
      EXPECT_EQ(heard.accepted, c.accepted);
      EXPECT_EQ(heard.declined, c.declined);
      EXPECT_EQ(heard.destroyed, 1);
   }
   EXPECT_TRUE(Hints(id).empty());
}

TEST_F(HintOwner, TwoStoredBackToBackBothLand)
{
   ConfirmHeard a, b;
   ShowHinted("confirmTest.pairA", &a);
   ShowHinted("confirmTest.pairB", &b);
   ASSERT_EQ(dlgs.Count(), 2u);
   dlgs.AnswerChoice(dlgs.Get(0), 0, true);
   dlgs.AnswerChoice(dlgs.Get(1), 0, true);   // finds the hint state busy, goes again
   ASSERT_TRUE(Settle());
   EXPECT_EQ(a.destroyed + b.destroyed, 2);
   EXPECT_EQ(Hints("confirmTest.pairA").size(), 1u);
   EXPECT_EQ(Hints("confirmTest.pairB").size(), 1u);
   for (const auto &h : Hints("confirmTest.pairA")) {
      EXPECT_EQ(h.second, "0");
   }
   /* The first element stayed its own: the second's new element did not land on it. */
   EXPECT_NE(Hints("confirmTest.pairA")[0].first, Hints("confirmTest.pairB")[0].first);
   EXPECT_EQ(dlgs.Count(), 2u) << "no error shown";
   Prefs().EnableAllHints();
}

TEST_F(HintOwner, AFailedStoreIsShownAndTheOutcomeStands)
{
   /* The owner cannot write the hint file where a directory stands. */
   char *file = TarnVmCfg_GetFilePath(TARNVMCFG_FILE_HINTS);
   ASSERT_NE(file, nullptr);
   std::string path = file;
   free(file);
   std::string aside = path + ".aside";
   bool had = access(path.c_str(), F_OK) == 0;
   if (had) {
      ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
   }
   ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
   std::string blocker = path + "/keep";
   FILE *f = fopen(blocker.c_str(), "w");
   ASSERT_NE(f, nullptr);
   fclose(f);

   ConfirmHeard heard;
   ShowHinted("confirmTest.failing", &heard);
   dlgs.AnswerChoice(dlgs.Last(), 0, true);
   EXPECT_EQ(heard.accepted, 1);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(heard.accepted, 1);
   EXPECT_EQ(heard.declined, 0);
   EXPECT_EQ(heard.destroyed, 1);
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.Last()->kind, RecordedDlg::ERROR);
   const std::string prefix = "Unable to suppress future displays of the dialog: ";
   EXPECT_EQ(dlgs.Last()->text.compare(0, prefix.size(), prefix), 0) << dlgs.Last()->text;
   EXPECT_GT(dlgs.Last()->text.size(), prefix.size());

   unlink(blocker.c_str());
   rmdir(path.c_str());
   if (had) {
      rename(aside.c_str(), path.c_str());
   }
}

}  // namespace
