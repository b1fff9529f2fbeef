/*
 * ui::ShotSaver: the file chooser that saves a captured screenshot.  The
 * capture is a PNG file in the console's private temporary directory;
 * saving moves it to the chosen name (replacing a file there), cancelling
 * deletes it.  A move that fails shows an error in dlgMgr and keeps the
 * chooser open with the capture still in place.  The folder of the last
 * save of this run is where the next chooser opens.
 *
 * The target is never left half written: within one file system the
 * capture is renamed over it, across file systems it is copied into a
 * temporary beside the target and that is renamed over it.
 */
#ifndef QARSEN_ZELILINUX_SHOTSAVER_H
#define QARSEN_ZELILINUX_SHOTSAVER_H

#include <string>

#include "lui/dlgFileBrowser.h"

namespace cui {
class DlgMgr;
}

namespace ui {

class ShotSaver : public lui::DlgFileBrowser {
public:
   /* dlgMgr shows the save errors; not owned. */
   ShotSaver(cui::DlgMgr *dlgMgr, const std::string &tempPath);

   const std::string &GetTempPath() const { return tempPath; }

   /* The folder of the last successful save of this run ("" before it). */
   static const std::string &GetLastFolder();
   static void SetLastFolder(const std::string &folder);

   /*
    * Moves src to dst, replacing dst only once the whole file is there;
    * false (errno set) when it could not, leaving src and dst as they were.
    */
   static bool MoveFile(const std::string &src, const std::string &dst);

private:
   int OnReply();

   cui::DlgMgr *dlgMgr;
   std::string tempPath;
};

} // namespace ui

#endif
