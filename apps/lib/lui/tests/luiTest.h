/*
 * What the toolkit tests that show the console's pictures share: GTK with
 * the application's icon factory and theme, and preferences of a fresh
 * home whose "libdir" is the build tree's, where the pixmaps are drawn.
 */
#ifndef QARSEN_LUI_TESTS_LUITEST_H
#define QARSEN_LUI_TESTS_LUITEST_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "../../tests/peers/mainLoop.h"
#include "dict/preference.h"
#include "lui/utils.h"
#include "misc/commonState.h"
#include "view/tests/uiTest.h"

namespace luitest {

const std::string kLibDir = LUI_TEST_LIBDIR;

/* GTK once per process, with the factory and theme the console sets up; false without a display. */
inline bool InitGtk()
{
   static int state = -1;
   if (state < 0) {
      state = uitest::Init() ? 1 : 0;
      if (state == 1) {
         Glib::RefPtr<Gtk::IconFactory> factory = Gtk::IconFactory::create();
         factory->add_default();
         lui::SetIconFactory(factory);
         lui::SetIconTheme(Gtk::IconTheme::get_default());
      }
   }
   return state == 1;
}

/* Preferences read from a fresh home naming kLibDir; per test suite. */
class LibDirPrefs {
public:
   static bool Start()
   {
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
      home = new peers::TempDir;
      mkdir((home->path + "/.qarsen").c_str(), 0700);
      std::ofstream(home->path + "/.qarsen/config") << "libdir = \"" << kLibDir << "\"\n";
      std::string oldHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
      setenv("HOME", home->path.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home->path + "/host-config").c_str(), 1);
      Preference_IDontWantPoll();
      bool up = Preference_Init();
      setenv("HOME", oldHome.c_str(), 1);
      unsetenv("QARSEN_HOST_CONFIG");
      return up;
   }
   static void Stop()
   {
      Preference_Exit();
      delete home;
      home = nullptr;
   }

private:
   static inline peers::TempDir *home = nullptr;
};

/* A suite of tests on the console's pictures: skips without a display. */
class PictureTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { prefsUp = LibDirPrefs::Start(); }
   static void TearDownTestSuite() { LibDirPrefs::Stop(); }
   void SetUp() override
   {
      if (!InitGtk()) {
         GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
      }
      ASSERT_TRUE(prefsUp);
      ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   }

private:
   static inline bool prefsUp = false;
};

} // namespace luitest

#endif
