/*
 * The VM's capture, guest-tools, editor and console commands: the label
 * of the tools action, screenshots saved through ui::ShotSaver, movie
 * recordings with their indicator in the status box, the log and
 * configuration files in a text editor, and the console's hot key.
 */
#include "zeliLinux/views/vm.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cui/movieRecorder.h"
#include "lui/dlgFileBrowser.h"
#include "lui/fileFilter.h"
#include "lui/mks.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/views/movieQualityPanel.h"
#include "zeliLinux/views/shotSaver.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

/* Whether path holds a picture: a PNG signature and something after it. */
bool HoldsPng(const std::string &path)
{
   // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which then
   // counts as holding no picture.
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
   if (fd < 0) {
      return false;
   }
   // One byte more than the signature, and the read has to fill it: an empty file gives 0 of the 9
   // bytes and a bare signature 8, so both are refused. The rest of the picture is not examined.
   unsigned char head[sizeof kPngSignature + 1];
   ssize_t n = read(fd, head, sizeof head);
   close(fd);
   return n == static_cast<ssize_t>(sizeof head) && memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

} // namespace

void VM::UpdateToolsInstallAction()
{
   Glib::RefPtr<Gtk::Action> a = GetVMAction("VMInstallToolsAction");
   bool initiated;
   try {
      initiated = IsToolsInstallInitiated();
   } catch (const cui::Error &e) {
      // After a failed read the action keeps the label and icon it had, since neither state is
      // known.
      GetDlgMgr()->NewError(cui::Format("Unable to read guest tools install state: %s.", e.what()), "");
      return;
   }
   if (initiated) {
      a->property_label() = "Cancel Qarsen Tools _Install...";
      a->property_stock_id() = Gtk::StockID("zeli_tools_cancel");
   } else {
      a->property_label() = "_Install Qarsen Tools...";
      a->property_stock_id() = Gtk::StockID("zeli_tools");
   }
}

void VM::TakeScreenshot()
{
   char *dir = Util_GetSafeTmpDir(TRUE);
   char *path = nullptr;
   int fd = -1;
   if (dir != nullptr) {
      fd = Util_MakeSafeTemp((std::string(dir) + "/screenshot").c_str(), &path);
   }
   // Done ahead of the check so that both failures share one exit; free accepts the null left when
   // no directory was found.
   free(dir);
   if (fd < 0) {
      free(path);
      GetDlgMgr()->NewError("Failed to take the screenshot: a temporary file could not be made.", "");
      return;
   }
   // The capture is given a name, not a descriptor. The empty file stays behind to hold that name,
   // and each later outcome that shows no saver has to unlink it.
   close(fd);
   std::string file = path;
   free(path);
   // bind<0> puts the file name ahead of the cancelled flag and the error that the failure slot
   // receives; the success slot gets the name as its sole argument.
   CaptureScreen(file, IMAGE_PNG, sigc::bind<0>(sigc::mem_fun(*this, &VM::OnScreenshotFailed), file),
                 sigc::bind(sigc::mem_fun(*this, &VM::OnScreenshotTaken), file));
}

void VM::OnScreenshotTaken(const std::string &path)
{
   /*
    * The capture is written by whoever serves the VM: for a VM on a server
    * that is a file of the server, and the local one stays empty.
    */
   if (!HoldsPng(path)) {
      unlink(path.c_str());
      GetDlgMgr()->NewError("Failed to take the screenshot: the virtual machine did not supply a picture.", "");
      return;
   }
   // The main window is preferred as the saver's place; the VM's own window serves when there is
   // no application object or main window.
   App *app = App::Get();
   lui::DlgMgr *mgr = app != nullptr && app->GetMainWindow() != nullptr
                         ? static_cast<lui::DlgMgr *>(app->GetMainWindow())
                         : GetWindowDlgMgr();
   // With no window to ask in, nothing further would use the temporary file, so it goes here.
   if (mgr == nullptr) {
      unlink(path.c_str());
      return;
   }
   ShotSaver *saver = new ShotSaver(mgr, path);
   mgr->Add(saver);
}

void VM::OnScreenshotFailed(const std::string &path, bool cancelled, const cui::Error &error)
{
   // Removed for a cancelled capture as well, which otherwise ends without a message.
   unlink(path.c_str());
   if (!cancelled) {
      GetDlgMgr()->NewError(cui::Format("Failed to take the screenshot: %s.", error.what()), "");
   }
}

void VM::StartMovieCapture()
{
   // The pointer doubles as a guard: it is set while a chooser is open and cleared by
   // OnMovieFileChosen, so a second request meanwhile does nothing.
   if (movieChooser != nullptr) {
      return;
   }
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   if (mgr == nullptr) {
      return;
   }
   movieChooser = new lui::DlgFileBrowser("Save Recording", Gtk::FILE_CHOOSER_ACTION_SAVE);
   movieChooser->answered.connect(sigc::mem_fun(*this, &VM::OnMovieFileChosen));
   movieChooser->add_button(Gtk::Stock::SAVE, Gtk::RESPONSE_ACCEPT);
   if (!GetMovieDirectory().empty()) {
      std::string folder = GetMovieDirectory();
      // A leading "~" is expanded here because the chooser wants a real path. With the home
      // directory /home/u, "~/clips" becomes /home/u + "/clips" and "~" alone becomes /home/u;
      // "~name/clips" passes through unchanged.
      if (folder == "~" || folder.compare(0, 2, "~/") == 0) {
         folder = Glib::get_home_dir() + folder.substr(1);
      }
      movieChooser->set_current_folder(folder);
   }
   GtkFileChooser *chooser = GTK_FILE_CHOOSER(movieChooser->gobj());
   gtk_file_chooser_add_filter(chooser, Lui_NewFileFilter(LUI_FILE_ALL));
   GtkFileFilter *avi = gtk_file_filter_new();
   gtk_file_filter_set_name(avi, "AVI Movies (*.avi)");
   gtk_file_filter_add_pattern(avi, "*.avi");
   gtk_file_filter_add_mime_type(avi, "video/x-msvideo");
   gtk_file_chooser_add_filter(chooser, avi);
   // Makes the AVI filter the initial choice; the filter for all files added above stays
   // selectable.
   gtk_file_chooser_set_filter(chooser, avi);
   // Managed, so the container disposes of the panel; OnMovieFileChosen gets it back through
   // get_extra_widget while the chooser still exists.
   MovieQualityPanel *panel = Gtk::manage(new MovieQualityPanel);
   panel->show();
   movieChooser->set_extra_widget(*panel);
   mgr->Add(movieChooser);
}

int VM::OnMovieFileChosen()
{
   lui::DlgFileBrowser *chooser = movieChooser;
   // Cleared before anything else, so that every answer, cancelled or failed, lets
   // StartMovieCapture open a new chooser. The local pointer serves the rest of this method.
   movieChooser = nullptr;
   if (!chooser->IsCancelled()) {
      // The chooser gives no name when the typed one cannot be written in the file-name encoding.
      std::string name = chooser->GetFileName();
      MovieQualityPanel *panel = dynamic_cast<MovieQualityPanel *>(chooser->get_extra_widget());
      if (name.empty()) {
         GetDlgMgr()->NewError("Failed to capture movie: the file name cannot be used on this system.", "");
      } else if (panel != nullptr) {
         // Stored before the capture is tried, so the folder is remembered even if the recording
         // fails: /home/u/a.avi stores /home/u.
         SetMovieDirectory(Glib::path_get_dirname(name));
         int quality = panel->GetQuality();
         bool emptyFrames = panel->GetEncodeEmptyFrames();
         try {
            // The qualifier is needed: the plain name finds this class's own StartMovieCapture,
            // which takes no arguments and opens the chooser. The model's call has to come first,
            // as the recorder fetched next comes from it.
            cui::VM::StartMovieCapture(name, quality, emptyFrames);
            cui::MovieRecorder *recorder = GetMovieCapture();
            ASSERT(recorder != nullptr);
            // The end is a change too, announced while the model still holds the recorder.
            recorder->changed.connect(sigc::mem_fun(*this, &VM::OnMovieStateChanged));
            // Started after the signal is connected, so that a change announced during the start
            // already reaches the status box.
            recorder->Start(sigc::mem_fun(*this, &VM::OnMovieCaptureError));
         } catch (const cui::Error &e) {
            // A thrown error is reported through the slot that also takes the later ones, marked
            // as not cancelled.
            OnMovieCaptureError(false, e);
         }
      }
   }
   return cui::Dlg::CLOSE;
}

void VM::OnMovieStateChanged()
{
   cui::MovieRecorder *recorder = GetMovieCapture();
   ASSERT(recorder != nullptr);
   UpdateActions();
   if (recorder->GetState() == cui::MovieRecorder::RECORDING) {
      Glib::RefPtr<Gdk::Pixbuf> picture =
         movieImage.render_icon(Gtk::StockID("zeli_movie_recording"), Gtk::ICON_SIZE_MENU);
      // A theme without the icon can give a null picture; the image then keeps what it had and the
      // box is shown all the same.
      if (picture) {
         movieImage.set(picture);
      }
      movieBox.show();
   } else {
      // Any state other than RECORDING hides the indicator, so a recorder that has not begun or
      // has ended shows none.
      movieBox.hide();
   }
}

void VM::OnMovieCaptureError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      GetDlgMgr()->NewError(cui::Format("Failed to capture movie: %s.", error.what()), "");
   }
}

void VM::StopMovieCapture()
{
   cui::MovieRecorder *recorder = GetMovieCapture();
   if (recorder == nullptr) {
      Log("VM %s: no movie capture to stop\n", GetPath().c_str());
      return;
   }
   recorder->Stop(sigc::mem_fun(*this, &VM::OnMovieCaptureError));
}

bool VM::OnMovieIndicatorButtonPress(GdkEventButton *event, Gtk::Menu *menu)
{
   if (event->button == 3 && menu != nullptr) {
      menu->popup(3, event->time);
   }
   // The press counts as handled whatever the button, so it does not travel on to the parent
   // widgets.
   return true;
}

void VM::OpenInEditor(const std::string &path)
{
   struct stat st;
   // stat follows symbolic links, so a link to a regular file is accepted. A missing file, a
   // directory or a device ends the call silently.
   if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return;
   }
   // The path may come from a server: as "./name" or absolute it can never read as an option.
   std::string arg = path[0] == '/' ? path : "./" + path;
   // VISUAL wins over EDITOR, and a variable set to nothing counts as unset.
   const char *editor = getenv("VISUAL");
   if (editor == nullptr || *editor == '\0') {
      editor = getenv("EDITOR");
   }
   if (editor == nullptr || *editor == '\0') {
      editor = "xedit";
   }
   char *const args[] = {const_cast<char *>(editor), const_cast<char *>(arg.c_str()), nullptr};
   App::StartDetached(editor, args);
}

void VM::AttachMKS(lui::MKS *frame)
{
   lui::VM::AttachMKS(frame);
   // Assigning a sigc::connection does not break the old one. Without this line an earlier frame's
   // hot key would go on reaching this VM after a new frame is attached.
   consoleConnection.disconnect();
   consoleConnection = frame->hookedKeyPressed.connect(sigc::mem_fun(*this, &VM::OnHookedKeyPressed));
   frame->SetHookedKeys(lui::MKS::DefaultHookedKeys());
}

void VM::DetachMKS(lui::MKS *frame)
{
   lui::VM::DetachMKS(frame);
   consoleConnection.disconnect();
}

void VM::OnHookedKeyPressed(const std::string &keys)
{
   // Other combinations the console reports are ignored.
   if (keys == lui::MKS::DefaultHookedKeys()) {
      EnterFullScreen();
   }
}

} // namespace ui
