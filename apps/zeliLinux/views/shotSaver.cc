/* The screenshot saver; see shotSaver.h. */
#include "zeliLinux/views/shotSaver.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "lui/fileFilter.h"
#include "user/msg.h"

namespace ui {

namespace {

// Built on first use and shared by the choosers of this process, which is how one save sets where
// the next chooser opens.
std::string &LastFolder()
{
   static std::string folder;
   return folder;
}

} // namespace

ShotSaver::ShotSaver(cui::DlgMgr *mgr, const std::string &temp)
   : lui::DlgFileBrowser("Save Captured PNG", Gtk::FILE_CHOOSER_ACTION_SAVE),
     dlgMgr(mgr),
     tempPath(temp)
{
   answered.connect(sigc::mem_fun(*this, &ShotSaver::OnReply));
   add_button(Gtk::Stock::SAVE, Gtk::RESPONSE_ACCEPT);
   gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(gobj()), Lui_NewFileFilter(LUI_FILE_ALL));
   // The chooser takes over the new filter's floating reference, so it is not released here.
   GtkFileFilter *png = gtk_file_filter_new();
   gtk_file_filter_set_name(png, "Portable Network Graphics (*.png)");
   gtk_file_filter_add_pattern(png, "*.png");
   gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(gobj()), png);
   gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(gobj()), png);
   if (!LastFolder().empty()) {
      set_current_folder(LastFolder());
   }
}

const std::string &ShotSaver::GetLastFolder()
{
   return LastFolder();
}

void ShotSaver::SetLastFolder(const std::string &folder)
{
   LastFolder() = folder;
}

// Tries a plain rename first and copies only when errno is EXDEV, that is when src and dst are on
// different file systems; other rename errors end the move.
bool ShotSaver::MoveFile(const std::string &src, const std::string &dst)
{
   if (rename(src.c_str(), dst.c_str()) == 0) {
      return true;
   }
   if (errno != EXDEV) {
      return false;
   }
   int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
   if (in < 0) {
      return false;
   }
   FileSafeWrite w;
   if (File_SafeWriteOpen(dst.c_str(), 0666, &w) < 0) {
      // close() may change errno, and the caller is to see why the open failed.
      int saved = errno;
      close(in);
      errno = saved;
      return false;
   }
   Bool copied = File_CopyFromFdToFd(FileIO_CreateFDPosix(in, O_RDONLY), FileIO_CreateFDPosix(w.fd, O_WRONLY));
   // Taken before close(), Msg_Reset and the abort can overwrite it.
   int saved = errno;
   close(in);
   if (!copied) {
      // The saver shows its own text; the copy's is not for a later message.
      Msg_Reset(FALSE);
      File_SafeWriteAbort(&w);
      errno = saved;
      return false;
   }
   if (File_SafeWriteCommit(&w) != FILE_SAFEWRITE_OK) {
      return false;
   }
   // The picture is saved; a capture left behind only costs its space.
   unlink(src.c_str());
   return true;
}

// The return value decides whether the chooser goes away: a failed save keeps it open, so another
// name can be tried on the same capture.
int ShotSaver::OnReply()
{
   if (IsCancelled()) {
      unlink(tempPath.c_str());
      return cui::Dlg::CLOSE;
   }
   // The chooser gives no name when the typed one cannot be written in the file-name encoding.
   std::string name = GetFileName();
   if (name.empty() || !MoveFile(tempPath, name)) {
      // File names need not be UTF-8, so the message shows a displayable form of the name.
      std::string shown = name.empty() ? std::string() : std::string(Glib::filename_display_name(name));
      dlgMgr->NewError(cui::Format("Unable to save the captured PNG to \"%s\".", shown.c_str()), "");
      return cui::Dlg::STAY_OPEN;
   }
   std::string folder = get_current_folder();
   // When the chooser reports no current folder, it is taken from the name: /tmp/a.png gives /tmp.
   LastFolder() = folder.empty() ? Glib::path_get_dirname(name) : folder;
   return cui::Dlg::CLOSE;
}

} // namespace ui
