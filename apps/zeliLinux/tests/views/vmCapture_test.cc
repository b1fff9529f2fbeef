/*
 * A VM's capture, guest-tools, editor and console commands against the
 * scripted server: screenshots saved through the saver (moved, cancelled,
 * refused, across file systems), the "Save Recording" chooser with its
 * quality panel and the recording indicator, the editor commands and the
 * console's hot key.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zeliLinux/tests/vmViewTest.h"
#include "cui/movieRecorder.h"
#include "misc/util.h"
#include "lui/mks.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/views/movieQualityPanel.h"
#include "zeliLinux/views/shotSaver.h"

namespace {

using zelitest::Shows;

std::string ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

bool Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/*
 * The file's inode, 0 when there is none.  Tests running beside this one
 * may make a new capture of a name this one's capture gave up: a capture
 * is gone when its name no longer holds its inode.
 */
ino_t Inode(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/* A small PNG as a VM's side writes it, its bytes. */
std::string WritePng(const std::string &path, int width, int height)
{
   Glib::RefPtr<Gdk::Pixbuf> p = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
   p->fill(0x3366ccff);
   p->save(path, "png");
   return ReadFile(path);
}

/* Width and height from the file's header, as an outside reader of the format takes them. */
std::string PngSizeByPython(const std::string &path)
{
   std::string cmd = "python3 -c 'import struct,sys,zlib\n"
                     "d=open(sys.argv[1],\"rb\").read()\n"
                     "assert d[:8]==b\"\\x89PNG\\r\\n\\x1a\\n\" and d[12:16]==b\"IHDR\"\n"
                     "assert zlib.crc32(d[12:29])==struct.unpack(\">I\",d[29:33])[0]\n"
                     "print(\"%dx%d\" % struct.unpack(\">II\",d[16:24]))' " + path;
   FILE *f = popen(cmd.c_str(), "r");
   char buf[64] = "";
   if (f != nullptr) {
      if (fgets(buf, sizeof buf, f) == nullptr) {
         buf[0] = '\0';
      }
      pclose(f);
   }
   std::string out = buf;
   while (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

template <class T>
T *FindToplevel()
{
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      if (T *t = dynamic_cast<T *>(w)) {
         return t;
      }
   }
   return nullptr;
}

template <class T>
int CountToplevels()
{
   int n = 0;
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      n += dynamic_cast<T *>(w) != nullptr;
   }
   return n;
}

/* The VM's screen jobs and commands are answered here, as its display side would. */
struct ZeliVMCapture : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   ui::VMTab *tab = nullptr;
   std::string dir;

   void SetUp() override
   {
      VMViewWorld::SetUp();
      if (!started) {
         return;
      }
      char tmpl[] = "/tmp/zeliCaptureXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      vm = OpenView();
      ShowConsole(vm);
      tab = AddTab(vm);
      shell->Show();
   }

   void TearDown() override
   {
      if (!dir.empty()) {
         std::string cmd = "rm -rf " + dir;
         EXPECT_EQ(system(cmd.c_str()), 0);
      }
      VMViewWorld::TearDown();
   }

   static std::string Local(const std::string &path) { return hosttest::TheConsole().ctx[path].Get().GetText(); }

   /*
    * The element of array (".../#/" or ".../##/") that is running and
    * unanswered (a command of operation op when given), "" when none yet.
    */
   std::string Waiting(const std::string &array, bool job, const std::string &op = "")
   {
      const tarn::CtxRef &ctx = hosttest::TheConsole().ctx;
      for (tarn::ArrayIterator it(ctx, array); it; ++it) {
         std::string e = *it;
         if (e.back() != '/') {
            e += '/';
         }
         bool started = job ? Local(e + "run/") == "1"
                            : !Local(e + "op/").empty() && (op.empty() || Local(e + "op/") == op);
         if (started && Local(e + "status/").empty()) {
            return e;
         }
      }
      return "";
   }

   /* Answers the next capture: a picture at the file it names, nothing, or an error. */
   std::string AnswerCapture(bool writes, const char *error = nullptr, std::string *bytes = nullptr)
   {
      std::string e;
      EXPECT_TRUE(PumpUntil([&] { return !(e = Waiting(V1("mks/captureScreenJob/#/"), true)).empty(); }));
      if (e.empty()) {
         return "";
      }
      std::string file = Local(e + "in/fileName/");
      EXPECT_EQ(Local(e + "in/imageType/"), "png");
      if (writes) {
         std::string b = WritePng(file, 24, 16);
         if (bytes != nullptr) {
            *bytes = b;
         }
      }
      if (error != nullptr) {
         DisplayWrite({{e + "status/", "error"}, {e + "status/error/text/", error}});
      } else {
         DisplaySet(e + "status/", "done");
      }
      return file;
   }

   ui::ShotSaver *Capture(std::string *bytes = nullptr, std::string *temp = nullptr)
   {
      Action(vm, "VMScreenshotAction")->activate();
      std::string file = AnswerCapture(true, nullptr, bytes);
      if (temp != nullptr) {
         *temp = file;
      }
      EXPECT_TRUE(PumpUntil([] { return FindToplevel<ui::ShotSaver>() != nullptr; }));
      return FindToplevel<ui::ShotSaver>();
   }

   /* Answers the chooser with the name in folder, as its Save button does. */
   static void SaveAs(Gtk::FileChooserDialog *chooser, const std::string &folder, const std::string &name)
   {
      chooser->set_current_folder(folder);
      uitest::Drain();
      chooser->set_current_name(name);
      chooser->response(Gtk::RESPONSE_ACCEPT);
      uitest::Drain();
   }

   std::vector<lui::Dlg *> Errors() { return zelitest::DlgsOf(*tab); }
};

// The saver goes once its file is moved: a loaded machine's file chooser can
// take longer than the usual wait.
#define SaverGone() server->PumpUntil([] { return FindToplevel<ui::ShotSaver>() == nullptr; }, 20000)

TEST_F(ZeliVMCapture, AScreenshotIsMovedToTheChosenNameAndItsFolderIsRemembered)
{
   std::string bytes, temp;
   ui::ShotSaver *saver = Capture(&bytes, &temp);
   ASSERT_NE(saver, nullptr);
   EXPECT_EQ(saver->get_title(), "Save Captured PNG");
   EXPECT_EQ(saver->GetTempPath(), temp);
   ino_t capture = Inode(temp);
   ASSERT_NE(capture, 0u);
   EXPECT_EQ(std::string(gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(saver->gobj())))),
             "Portable Network Graphics (*.png)");
   uitest::Screenshot(GTK_WIDGET(saver->gobj()), "zeli-shot-saver");

   SaveAs(saver, dir, "shot.png");
   ASSERT_TRUE(SaverGone());
   EXPECT_EQ(ReadFile(dir + "/shot.png"), bytes);
   EXPECT_EQ(PngSizeByPython(dir + "/shot.png"), "24x16");
   EXPECT_EQ(Inode(dir + "/shot.png"), capture) << "moved, not copied";
   EXPECT_NE(Inode(temp), capture);
   EXPECT_EQ(ui::ShotSaver::GetLastFolder(), dir);

   // The next one opens where this one went, and replaces a file of the same name.
   saver = Capture(&bytes, &temp);
   ASSERT_NE(saver, nullptr);
   ASSERT_TRUE(PumpUntil([&] { return saver->get_current_folder() == dir; }));
   saver->set_current_name("shot.png");
   saver->response(Gtk::RESPONSE_ACCEPT);
   ASSERT_TRUE(SaverGone());
   EXPECT_EQ(ReadFile(dir + "/shot.png"), bytes);
   EXPECT_TRUE(Errors().empty());
}

TEST_F(ZeliVMCapture, CancellingDeletesTheCaptureAndARefusedNameKeepsTheDialog)
{
   std::string temp;
   ui::ShotSaver *saver = Capture(nullptr, &temp);
   ASSERT_NE(saver, nullptr);
   ino_t capture = Inode(temp);
   saver->response(Gtk::RESPONSE_CANCEL);
   ASSERT_TRUE(SaverGone());
   EXPECT_NE(Inode(temp), capture);

   // A folder nobody may create files in: the save fails, the capture and the chooser stay.
   saver = Capture(nullptr, &temp);
   ASSERT_NE(saver, nullptr);
   std::string missing = "/proc/shot.png";
   SaveAs(saver, "/proc", "shot.png");
   ASSERT_TRUE(PumpUntil([&] { return !Errors().empty(); }));
   EXPECT_TRUE(Shows(Errors().back(), "Unable to save the captured PNG to \"" + missing + "\"."))
      << "errors: " << Errors().size();
   EXPECT_EQ(FindToplevel<ui::ShotSaver>(), saver);
   EXPECT_TRUE(saver->is_sensitive());
   capture = Inode(temp);
   EXPECT_NE(capture, 0u);

   SaveAs(saver, dir, "second.png");
   ASSERT_TRUE(SaverGone());
   EXPECT_EQ(Inode(dir + "/second.png"), capture);
}

TEST_F(ZeliVMCapture, AFailedOrEmptyCaptureIsAnErrorAndLeavesNoFile)
{
   struct Case {
      const char *what;
      bool fails;
      std::string text;
   } cases[] = {
      {"the job fails", true, "Failed to take the screenshot: No screen to capture."},
      // A VM on a server writes its own file: the local one stays empty.
      {"nothing written", false, "Failed to take the screenshot: the virtual machine did not supply a picture."},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      size_t before = Errors().size();
      Action(vm, "VMScreenshotAction")->activate();
      std::string temp = AnswerCapture(false, c.fails ? "No screen to capture" : nullptr);
      ino_t capture = Inode(temp);
      ASSERT_TRUE(PumpUntil([&] { return Errors().size() > before; }));
      EXPECT_TRUE(Shows(Errors().back(), c.text));
      EXPECT_EQ(FindToplevel<ui::ShotSaver>(), nullptr);
      EXPECT_FALSE(temp.empty());
      EXPECT_NE(Inode(temp), capture);
   }
}

TEST(ZeliShotSaverMove, AcrossFileSystemsTheTargetIsReplacedWhole)
{
   char a[] = "/tmp/zeliMoveXXXXXX";
   ASSERT_NE(mkdtemp(a), nullptr);
   std::string src = std::string(a) + "/capture";
   std::ofstream(src) << "new picture";
   struct stat here, shm;
   if (stat(a, &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
      system((std::string("rm -rf ") + a).c_str());
      GTEST_SKIP() << "no second file system";
   }
   char b[] = "/dev/shm/zeliMoveXXXXXX";
   ASSERT_NE(mkdtemp(b), nullptr);
   std::string dst = std::string(b) + "/shot.png";
   std::ofstream(dst) << "old picture";

   ASSERT_TRUE(ui::ShotSaver::MoveFile(src, dst));
   EXPECT_EQ(ReadFile(dst), "new picture");
   EXPECT_FALSE(Exists(src));

   // A target that cannot be written keeps what was there, and the source too.
   std::ofstream(src) << "third";
   std::string blocked = std::string(b) + "/sub";
   ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
   EXPECT_FALSE(ui::ShotSaver::MoveFile(src, blocked));
   EXPECT_EQ(ReadFile(src), "third");
   struct stat st;
   EXPECT_TRUE(stat(blocked.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
   system((std::string("rm -rf ") + a + " " + b).c_str());
}

TEST_F(ZeliVMCapture, TheRecordingChooserOffersItsPanelAndStartsTheRecorder)
{
   SetExecState("poweredOn");
   ASSERT_TRUE(Action(vm, "VMStartMovieCaptureAction")->is_sensitive());
   Action(vm, "VMStartMovieCaptureAction")->activate();
   Action(vm, "VMStartMovieCaptureAction")->activate();
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() != nullptr; }));
   EXPECT_EQ(CountToplevels<lui::DlgFileBrowser>(), 1) << "one chooser at a time";
   lui::DlgFileBrowser *chooser = FindToplevel<lui::DlgFileBrowser>();
   EXPECT_EQ(chooser->get_title(), "Save Recording");
   EXPECT_EQ(std::string(gtk_file_filter_get_name(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser->gobj())))),
             "AVI Movies (*.avi)");
   ui::MovieQualityPanel *panel = dynamic_cast<ui::MovieQualityPanel *>(chooser->get_extra_widget());
   ASSERT_NE(panel, nullptr);
   EXPECT_EQ(panel->GetQualityCombo().get_active_text(), "Medium (higher quality for longer captures)");
   EXPECT_EQ(panel->GetQuality(), 1);
   EXPECT_TRUE(panel->GetEncodeEmptyFrames());
   uitest::Screenshot(GTK_WIDGET(chooser->gobj()), "zeli-save-recording");

   // Cancelled: nothing starts, the folder stays what it was.
   std::string folder = vm->GetMovieDirectory();
   chooser->response(Gtk::RESPONSE_CANCEL);
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() == nullptr; }));
   EXPECT_EQ(vm->GetMovieCapture(), nullptr);
   EXPECT_EQ(vm->GetMovieDirectory(), folder);

   // Saved: low quality, every frame but the empty ones, recorded by the VM's side.
   Action(vm, "VMStartMovieCaptureAction")->activate();
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() != nullptr; }));
   chooser = FindToplevel<lui::DlgFileBrowser>();
   panel = dynamic_cast<ui::MovieQualityPanel *>(chooser->get_extra_widget());
   panel->GetQualityCombo().set_active(2);
   panel->GetOmitEmptyFrames().set_active(true);
   SaveAs(chooser, dir, "movie.avi");
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() == nullptr; }));
   ASSERT_NE(vm->GetMovieCapture(), nullptr);
   EXPECT_EQ(vm->GetMovieDirectory(), dir);
   std::string begin;
   ASSERT_TRUE(PumpUntil([&] { return !(begin = Waiting(V1("mks/cmd/##/"), false, "beginRecording")).empty(); }));
   EXPECT_EQ(Local(begin + "op/"), "beginRecording");
   EXPECT_EQ(Local(begin + "op/beginRecording/in/filename/"), dir + "/movie.avi");
   EXPECT_EQ(Local(begin + "op/beginRecording/in/quality/"), "low");
   EXPECT_EQ(Local(begin + "op/beginRecording/in/encodeEmptyFrames/"), "0");
   // The display side starts the recording and answers with its element.
   DisplayWrite({{V1("mks/recordings/#7/status/"), "recording"},
                 {begin + "op/beginRecording/out/index/", "#7"},
                 {begin + "status/", "done"}});

   // The indicator shows while the recording runs.
   ASSERT_TRUE(PumpUntil([&] { return vm->IsMovieCaptureActive(); }));
   GtkWidget *indicator = nullptr;
   uitest::ForEachWidget(GTK_WIDGET(vm->GetStatusBox().gobj()), [&](GtkWidget *w) {
      if (GTK_IS_EVENT_BOX(w) && GTK_IS_IMAGE(gtk_bin_get_child(GTK_BIN(w)))) {
         indicator = w;
      }
   });
   ASSERT_NE(indicator, nullptr);
   EXPECT_TRUE(PumpUntil([&] { return GTK_WIDGET_VISIBLE(indicator); }));

   // The next chooser opens in the folder of this movie.
   DisplaySet(V1("mks/recordings/#7/status/"), "stopped");
   ASSERT_TRUE(PumpUntil([&] { return !GTK_WIDGET_VISIBLE(indicator); }));
   Action(vm, "VMStartMovieCaptureAction")->activate();
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() != nullptr; }));
   chooser = FindToplevel<lui::DlgFileBrowser>();
   EXPECT_TRUE(PumpUntil([&] { return chooser->get_current_folder() == dir; }));
   chooser->response(Gtk::RESPONSE_CANCEL);
   ASSERT_TRUE(PumpUntil([] { return FindToplevel<lui::DlgFileBrowser>() == nullptr; }));
}

TEST_F(ZeliVMCapture, TheToolsActionFollowsTheInstallState)
{
   Glib::RefPtr<Gtk::Action> tools = Action(vm, "VMInstallToolsAction");
   ServerSet(V1("ryx/guestTools/installState/val"), "initiated");
   EXPECT_EQ(tools->property_label().get_value(), "Cancel Qarsen Tools _Install...");
   EXPECT_EQ(Gtk::StockID(tools->property_stock_id().get_value()).get_string(), "zeli_tools_cancel");
   ServerSet(V1("ryx/guestTools/installState/val"), "none");
   EXPECT_EQ(tools->property_label().get_value(), "_Install Qarsen Tools...");
   EXPECT_EQ(Gtk::StockID(tools->property_stock_id().get_value()).get_string(), "zeli_tools");
}

TEST_F(ZeliVMCapture, TheEditorIsVisualThenEditorThenXedit)
{
   // Recording editors on PATH: each writes its arguments to a file named after it.
   std::string bin = dir + "/bin";
   ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
   for (const char *name : {"visualEd", "plainEd", "xedit"}) {
      std::string path = bin + "/" + name;
      std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir << "/" << name << ".args\n";
      chmod(path.c_str(), 0700);
   }
   std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
   setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
   std::string file = dir + "/vm.ryx";
   std::ofstream(file) << "config\n";
   struct Case {
      const char *visual, *editor, *expect;
   } cases[] = {
      {"visualEd", "plainEd", "visualEd"},
      {nullptr, "plainEd", "plainEd"},
      {nullptr, nullptr, "xedit"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.expect);
      c.visual != nullptr ? setenv("VISUAL", c.visual, 1) : unsetenv("VISUAL");
      c.editor != nullptr ? setenv("EDITOR", c.editor, 1) : unsetenv("EDITOR");
      vm->OpenInEditor(file);
      std::string args = dir + "/" + c.expect + ".args";
      ASSERT_TRUE(PumpUntil([&] { return ReadFile(args) == file + "\n"; })) << ReadFile(args);
   }
   // A relative name is passed so that it cannot read as an option; a folder is not opened.
   ASSERT_EQ(chdir(dir.c_str()), 0);
   std::ofstream(dir + "/-n") << "odd\n";
   vm->OpenInEditor("-n");
   vm->OpenInEditor(bin);
   ASSERT_TRUE(PumpUntil([&] { return ReadFile(dir + "/xedit.args") == "./-n\n"; }));
   ASSERT_EQ(chdir("/"), 0);
   setenv("PATH", oldPath.c_str(), 1);
   unsetenv("VISUAL");
   unsetenv("EDITOR");
}

TEST_F(ZeliVMCapture, AnEditorThatEndsIsReaped)
{
   // An editor on PATH that tells its pid and ends at once.
   std::string bin = dir + "/bin", pidFile = dir + "/editor.pid";
   ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
   std::ofstream(bin + "/pidEd") << "#!/bin/sh\necho $$ > " << pidFile << ".new && mv " << pidFile << ".new "
                                 << pidFile << "\n";
   chmod((bin + "/pidEd").c_str(), 0700);
   std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
   setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
   setenv("VISUAL", "pidEd", 1);
   std::string file = dir + "/vm.log";
   std::ofstream(file) << "log\n";
   vm->OpenInEditor(file);
   pid_t pid = 0;
   EXPECT_TRUE(PumpUntil([&] {
      std::ifstream in(pidFile);
      long p = 0;
      pid = in >> p ? (pid_t)p : 0;
      return pid != 0;
   }));
   // What the console's SIGCHLD callback does on each delivery; a zombie is
   // looked at without reaping it.
   EXPECT_TRUE(pid != 0 && PumpUntil([pid] {
      ui::App::OnSigChld(SIGCHLD, nullptr);
      siginfo_t info = {};
      return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
   })) << "the editor is a zombie";
   setenv("PATH", oldPath.c_str(), 1);
   unsetenv("VISUAL");
}

TEST_F(ZeliVMCapture, TheConsoleHooksItsFullScreenKeysAndOnlyThoseCount)
{
   // The tab's console attaches itself to the VM and hooks the default keys.
   EXPECT_EQ(lui::MKS::DefaultHookedKeys(), "0x1c,0xffff");
   EXPECT_EQ(Local(V1("mks/uiHookedKeys/keylist/")), "0x1c,0xffff");
   SetExecState("poweredOn");
   ASSERT_TRUE(PumpUntil([&] { return vm->CanUseConsole(); }));

   size_t before = Errors().size();
   DisplaySet(V1("mks/uiHookedKeys/pressed/"), "0x2a,0xffff");
   uitest::Drain();
   EXPECT_EQ(Errors().size(), before) << "another key changes nothing";
   DisplaySet(V1("mks/uiHookedKeys/pressed/"), "0x1c,0xffff");
   ASSERT_TRUE(PumpUntil([&] { return Errors().size() > before; })) << "full screen asks first";
   DisplaySet(V1("mks/uiHookedKeys/pressed/"), "");
   SetExecState("poweredOff");
}

} // namespace
