/*
 * The stock icon tables, their registration, the list window of option -L
 * and the icons of virtual devices; see utils.h.
 *
 * The tables name entries of the image registry, which another file builds
 * during static initialisation: they are made on first use, so that no
 * order between the two files' initialisers matters.
 */
#include "lui/utils.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lui/dlg.h"
#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/baseBGBox.h"
#include "view/header.h"
#include "view/wrapLabel.h"

namespace lui {

namespace {

namespace reg = pixbuf::registry;

const GtkIconSize kMenu = GTK_ICON_SIZE_MENU;
const GtkIconSize kToolbar = GTK_ICON_SIZE_LARGE_TOOLBAR;
const GtkIconSize kDnd = GTK_ICON_SIZE_DND;
const GtkIconSize kDialog = GTK_ICON_SIZE_DIALOG;

pixbuf::Base *F(const char *fileName)
{
   return &reg::File(fileName);
}

std::vector<StockIcon> MakeStockIcons()
{
   return {
      {F("upgrade-hw.png"), "zeli_upgrade_hardware", kMenu, true},
      {F("pvn.png"), "zeli_pvn", kMenu, true},
      {F("vm-off.png"), "zeli_vm_off", kMenu, true},
      {F("vmlist-on.png"), "zeli_vmlist_on", kMenu, true},
      {F("vmlist-suspend.png"), "zeli_vmlist_suspend", kMenu, true},
      {F("vmlist-not.png"), "zeli_vmlist_not", kMenu, true},
      {F("vm-new.png"), "zeli_vm_new", kMenu, true},
      {F("vm-settings.png"), "zeli_vm_settings", kMenu, true},
      {F("vm-add.png"), "zeli_vm_add", kMenu, true},
      {F("vm-remove.png"), "zeli_vm_remove", kMenu, true},
      {F("team-off.png"), "zeli_team_off", kMenu, true},
      {F("team-on.png"), "zeli_team_on", kMenu, true},
      {F("team-suspend.png"), "zeli_team_suspend", kMenu, true},
      {F("team-broken.png"), "zeli_team_broken", kMenu, true},
      {F("team-new.png"), "zeli_team_new", kMenu, true},
      {F("team-settings.png"), "zeli_team_settings", kMenu, true},
      {F("vm-clone.png"), "zeli_vm_clone", kMenu, true},
      {F("vm-clone-on.png"), "zeli_vm_clone_on", kMenu, true},
      {F("vm-clone-suspended.png"), "zeli_vm_clone_suspended", kMenu, true},
      {F("vm-clone-broken.png"), "zeli_vm_clone_broken", kMenu, true},
      {F("vm-clone-settings.png"), "zeli_vm_clone_settings", kMenu, true},
      {F("vm-legacy-off.png"), "zeli_vm_legacy", kMenu, true},
      {F("vm-legacy-on.png"), "zeli_vm_legacy_on", kMenu, true},
      {F("vm-legacy-suspend.png"), "zeli_vm_legacy_suspended", kMenu, true},
      {F("vm-legacy-broken.png"), "zeli_vm_legacy_broken", kMenu, true},
      {&reg::directory, "zeli_small_folder", kMenu, true},
      {&reg::directoryAccept, "zeli_small_folder_open", kMenu, true},
      {&reg::client, "zeli_small_computer", kMenu, true},
      {&reg::directoryDisabled, "zeli_folder_disabled", kMenu, true},
      {&reg::lock, "zeli_lock", kMenu, true},
      {&reg::lockOpen, "zeli_lock_open", kMenu, true},
      {F("progress.png"), "zeli_progress", kDialog, true},
      {F("vmtools-16.png"), "zeli_tools", kMenu, false},
      {F("vmtools-32.png"), "zeli_tools", kDnd, true},
      {F("vmtools-cancel-16.png"), "zeli_tools_cancel", kMenu, false},
      {F("vmtools-cancel-32.png"), "zeli_tools_cancel", kDnd, true},
      {F("recording-no-led.png"), "zeli_movie", kMenu, true},
      {F("recording.png"), "zeli_movie_recording", kMenu, true},
      {F("dev-cd.png"), "zeli_dev_cd", kMenu, true},
      {F("dev-cpu.png"), "zeli_dev_cpu", kMenu, true},
      {F("dev-floppy.png"), "zeli_dev_floppy", kMenu, true},
      {F("dev-hd.png"), "zeli_dev_hd", kMenu, true},
      {F("dev-memory.png"), "zeli_dev_memory", kMenu, true},
      {F("dev-mouse.png"), "zeli_dev_mouse", kMenu, true},
      {F("dev-nic.png"), "zeli_dev_nic", kMenu, true},
      {F("dev-parallel.png"), "zeli_dev_parallel", kMenu, true},
      {F("dev-scsi.png"), "zeli_dev_scsi", kMenu, true},
      {F("dev-serial.png"), "zeli_dev_serial", kMenu, true},
      {F("dev-sound.png"), "zeli_dev_sound", kMenu, true},
      {F("dev-usb.png"), "zeli_dev_usb", kMenu, true},
      {&reg::cdDisabled, "zeli_dev_cd_disabled", kMenu, true},
      {&reg::floppyDisabled, "zeli_dev_floppy_disabled", kMenu, true},
      {&reg::hdDisabled, "zeli_dev_hd_disabled", kMenu, true},
      {&reg::nicDisabled, "zeli_dev_nic_disabled", kMenu, true},
      {&reg::parallelDisabled, "zeli_dev_parallel_disabled", kMenu, true},
      {&reg::scsiDisabled, "zeli_dev_scsi_disabled", kMenu, true},
      {&reg::serialDisabled, "zeli_dev_serial_disabled", kMenu, true},
      {&reg::soundDisabled, "zeli_dev_sound_disabled", kMenu, true},
      {&reg::usbDisabled, "zeli_dev_usb_disabled", kMenu, true},
      {F("hardware-video.xpm"), "zeli_hardware_video", kMenu, true},
      {F("option-general.png"), "zeli_option_general", kMenu, true},
      {F("option-power.xpm"), "zeli_option_power", kMenu, true},
      {F("toolbar-checkpoint-enabled.png"), "zeli_toolbar_checkpoint_enabled", kToolbar, true},
      {F("option-startup.png"), "zeli_option_startup", kMenu, true},
      {F("wm-close.svg"), "zeli-wm-close", kDialog, true},
      {F("wm-iconify.svg"), "zeli-wm-iconify", kDialog, true},
      {F("wm-maximize.svg"), "zeli-wm-maximize", kDialog, true},
   };
}

std::vector<StockIconStates> MakeStockIconStates()
{
   /* A power button: disabled, enabled (hot under the pointer), hot, current. */
   return {
      {"zeli_power-on_disabled", kToolbar, 1, F("toolbar-on-disabled.png"),
       nullptr, F("toolbar-on-disabled.png")},
      {"zeli_power-on_enabled", kToolbar, 1, F("toolbar-on-enabled.png"),
       F("toolbar-on-hot.png"), nullptr},
      {"zeli_power-on_hot", kToolbar, 1, F("toolbar-on-hot.png"), nullptr, F("toolbar-on-hot.png")},
      {"zeli_power-on_current", kToolbar, 1, F("toolbar-on-enabled.png"),
       nullptr, F("toolbar-on-enabled.png")},
      {"zeli_power-off_disabled", kToolbar, 1, F("toolbar-off-disabled.png"),
       nullptr, F("toolbar-off-disabled.png")},
      {"zeli_power-off_enabled", kToolbar, 1, F("toolbar-off-enabled.png"),
       F("toolbar-off-hot.png"), nullptr},
      {"zeli_power-off_hot", kToolbar, 1, F("toolbar-off-hot.png"),
       nullptr, F("toolbar-off-hot.png")},
      {"zeli_power-off_current", kToolbar, 1, F("toolbar-off-enabled.png"),
       nullptr, F("toolbar-off-enabled.png")},
      {"zeli_power-suspend_disabled", kToolbar, 1, F("toolbar-suspend-disabled.png"),
       nullptr, F("toolbar-suspend-disabled.png")},
      {"zeli_power-suspend_enabled", kToolbar, 1, F("toolbar-suspend-enabled.png"),
       F("toolbar-suspend-hot.png"), nullptr},
      {"zeli_power-suspend_hot", kToolbar, 1, F("toolbar-suspend-hot.png"),
       nullptr, F("toolbar-suspend-hot.png")},
      {"zeli_power-suspend_current", kToolbar, 1, F("toolbar-suspend-enabled.png"),
       nullptr, F("toolbar-suspend-enabled.png")},
      {"zeli_power-reset_disabled", kToolbar, 1, F("toolbar-reset-disabled.png"),
       nullptr, F("toolbar-reset-disabled.png")},
      {"zeli_power-reset_enabled", kToolbar, 1, F("toolbar-reset-enabled.png"),
       F("toolbar-reset-hot.png"), nullptr},
      {"zeli_power-reset_hot", kToolbar, 1, F("toolbar-reset-hot.png"),
       nullptr, F("toolbar-reset-hot.png")},
      {"zeli_power-reset_current", kToolbar, 1, F("toolbar-reset-enabled.png"),
       nullptr, F("toolbar-reset-enabled.png")},
      {"zeli_power-reset", kToolbar, 1, F("toolbar-reset-enabled.png"), F("toolbar-reset-hot.png"),
       F("toolbar-reset-disabled.png")},
      {"zeli_fullscreen", kToolbar, 1, F("toolbar-fullscreen-enabled.png"),
       F("toolbar-fullscreen-hot.png"), F("toolbar-fullscreen-disabled.png")},
      {"zeli_quickswitch", kToolbar, 1, F("toolbar-maximize-enabled.png"),
       F("toolbar-maximize-hot.png"), F("toolbar-maximize-disabled.png")},
      {"zeli_snapshot", kToolbar, 1, F("toolbar-checkpoint-enabled.png"),
       F("toolbar-checkpoint-hot.png"), F("toolbar-checkpoint-disabled.png")},
      {"zeli_snapshot", kMenu, 0, F("snapshot-take-16.png"), nullptr, nullptr},
      {"zeli_revert", kToolbar, 1, F("toolbar-rollback-enabled.png"), F("toolbar-rollback-hot.png"),
       F("toolbar-rollback-disabled.png")},
      {"zeli_snapshot_manager", kToolbar, 1, F("toolbar-snapshot-mgr-on.png"),
       F("toolbar-snapshot-mgr-hot.png"), F("toolbar-snapshot-mgr-disabled.png")},
      {"zeli_snapshot_manager", kMenu, 0, F("snapshot-mgr-16.png"), nullptr, nullptr},
      {"zeli_summary", kToolbar, 1, F("toolbar-summary-enabled.png"), F("toolbar-summary-hot.png"),
       F("toolbar-summary-disabled.png")},
      {"zeli_console", kToolbar, 1, F("toolbar-console-enabled.png"), F("toolbar-console-hot.png"),
       F("toolbar-console-disabled.png")},
      {"zeli_vm_clone_new", kToolbar, 1, F("vm-clone-new-24.png"), F("vm-clone-new-hot-24.png"),
       F("vm-clone-new-disabled-24.png")},
      {"zeli_vm_clone_new", kMenu, 0, F("vm-clone-new.png"), nullptr, nullptr},
   };
}

/* The set the factory holds for id, copied, or a new one. */
Gtk::IconSet CurrentSet(const Glib::RefPtr<Gtk::IconFactory> &factory, const char *id)
{
   GtkIconSet *existing = gtk_icon_factory_lookup(factory->gobj(), id);
   return existing != nullptr ? Gtk::IconSet(existing, true).copy() : Gtk::IconSet();
}

void RegisterStates(const Glib::RefPtr<Gtk::IconFactory> &factory, const StockIconStates &row)
{
   ASSERT(row.stockId != nullptr);
   ASSERT(row.size != GTK_ICON_SIZE_INVALID);
   Gtk::IconSet set = CurrentSet(factory, row.stockId);
   Gtk::IconSource source;
   source.set_size_wildcarded(row.sizeWildcarded != 0);
   source.set_size(Gtk::IconSize(row.size));
   if (row.normal != nullptr) {
      row.normal->SetIconSource(source);
      set.add_source(source);
   }
   const struct {
      pixbuf::Base *image;
      Gtk::StateType state;
   } states[] = {{row.prelight, Gtk::STATE_PRELIGHT}, {row.insensitive, Gtk::STATE_INSENSITIVE}};
   for (const auto &s : states) {
      if (s.image != nullptr) {
         s.image->SetIconSource(source);
         source.set_state(s.state);
         source.set_state_wildcarded(false);
         source.set_size_wildcarded(row.sizeWildcarded != 0);
         set.add_source(source);
      }
   }
   ASSERT(row.normal != nullptr || row.prelight != nullptr || row.insensitive != nullptr);
   factory->add(Gtk::StockID(row.stockId), set);
}

class StockIdListDlg : public DlgNoChoice {
public:
   StockIdListDlg();

private:
   void AddRow(const char *stockId, GtkIconSize size, bool wildcarded, pixbuf::Base *source,
               bool prelight, bool insensitive);
   Gtk::Label *NewLabel(const Glib::ustring &text);

   Gtk::VBox box;
   view::WrapLabel intro;
   view::WrapLabel paths;
   Gtk::ScrolledWindow scroller;
   view::BaseBGBox background;
   Gtk::Table table;
   guint rows = 0;
};

StockIdListDlg::StockIdListDlg()
   : box(false, 10),
     intro("Below is the list of GTK+ stock IDs registered by this application."),
     paths(Glib::ustring::compose("All file paths are relative to \"%1\".",
                                  pixbuf::GetPixmapPath(""))),
     table(1, 6)
{
   set_title("Registered Stock IDs");
   set_default_size(965, 600);
   SetButtonLabel("Close");

   table.set_name("stockIdTable");
   table.set_border_width(10);
   table.set_row_spacings(10);
   table.set_col_spacings(10);
   const char *const headers[] = {"Normal", "Prelight", "Insensitive", "Size", "Stock ID", "Source"};
   for (guint c = 0; c < 6; c++) {
      table.attach(*Gtk::manage(new view::Header(headers[c])), c, c + 1, 0, 1, Gtk::FILL, Gtk::FILL, 0,
                   0);
   }
   rows = 1;
   for (const StockIcon &s : GetStockIcons()) {
      AddRow(s.stockId, s.size, s.sizeWildcarded, s.image, false, false);
   }
   for (const StockIconStates &s : GetStockIconStates()) {
      ASSERT(s.normal != nullptr);
      AddRow(s.stockId, s.size, s.sizeWildcarded != 0, s.normal, s.prelight != nullptr,
             s.insensitive != nullptr);
   }

   background.add(table);
   scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller.add(background);
   box.pack_start(intro, false, false);
   box.pack_start(paths, false, false);
   box.pack_start(scroller, true, true);
   box.show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(box.gobj()), 10);
}

Gtk::Label *StockIdListDlg::NewLabel(const Glib::ustring &text)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text));
   label->set_alignment(0, 0.5);
   return label;
}

void StockIdListDlg::AddRow(const char *stockId, GtkIconSize size, bool wildcarded,
                            pixbuf::Base *source, bool prelight, bool insensitive)
{
   const Gtk::AttachOptions fill = Gtk::FILL;
   guint r = rows++;
   table.resize(rows, 6);
   const struct {
      bool shown;
      Gtk::StateType state;
   } cells[] = {{true, Gtk::STATE_NORMAL}, {prelight, Gtk::STATE_PRELIGHT},
                {insensitive, Gtk::STATE_INSENSITIVE}};
   for (guint c = 0; c < 3; c++) {
      if (cells[c].shown) {
         Gtk::Image *image = Gtk::manage(new Gtk::Image(Gtk::StockID(stockId), Gtk::IconSize(size)));
         image->set_state(cells[c].state);
         table.attach(*image, c, c + 1, r, r + 1, fill, fill, 0, 0);
      }
   }
   // The size names are registered with the sizes, on the first lookup of one.
   gint w, h;
   gtk_icon_size_lookup(size, &w, &h);
   const char *name = gtk_icon_size_get_name(size);
   Glib::ustring sizeName = name != nullptr ? name : "";
   if (wildcarded) {
      sizeName += " (default)";
   }
   table.attach(*NewLabel(sizeName), 3, 4, r, r + 1, fill, fill, 0, 0);
   table.attach(*NewLabel(stockId), 4, 5, r, r + 1, fill, fill, 0, 0);
   table.attach(*NewLabel(source->GetDescription()), 5, 6, r, r + 1, fill, fill, 0, 0);
}

} // namespace

const std::vector<StockIcon> &GetStockIcons()
{
   static const std::vector<StockIcon> table = MakeStockIcons();
   return table;
}

const std::vector<StockIconStates> &GetStockIconStates()
{
   static const std::vector<StockIconStates> table = MakeStockIconStates();
   return table;
}

const std::vector<const char *> &GetThemeStockIds()
{
   static const std::vector<const char *> ids = {"stock_new-tab", "stock_disconnect", "stock_about",
                                                 "gnome-spinner", "gnome-spinner-rest"};
   return ids;
}

namespace {

/*
 * From StartStockIcons (or PreloadStockIconFiles before it) to
 * FinishStockIcons a thread reads the files of the stock icons that need
 * their pixels now, then the icon theme (its index files are most of the
 * registration's cost); the ids whose images depend on the files are
 * registered once the files are read (FinishFileStockIcons), those that ask
 * the theme once it is read.  Only that thread touches the theme meanwhile:
 * GetIconTheme waits for it.
 */
struct Registration {
   enum { IDLE, STARTED, FILES_DONE, FINISHED } phase = IDLE;
   std::set<std::string> laterIds;   // registered once the files are read
   std::set<std::string> themeIds;   // registered once the theme is read
   // The reader's two ends, which the main thread waits for.
   std::mutex lock;
   std::condition_variable doneCond;
   bool readingFiles = false;
   bool reading = false;
   bool filesQueued = false;   // PreloadStockIconFiles has given the files to a reader
   std::thread own;   // the reader's thread when the caller gave none
};

Registration &Reg()
{
   static Registration r;
   return r;
}

bool Lazy(const pixbuf::Base *image)
{
   return image == nullptr || image->RegistersLazily();
}

bool AsksTheme(const pixbuf::Base *image)
{
   return image != nullptr && image->AsksTheme();
}

/* Where a stock id whose images need reading waits: for the theme, or the files only. */
std::set<std::string> &LaterSet(Registration &r, bool asksTheme)
{
   return asksTheme ? r.themeIds : r.laterIds;
}

/* What the reader reads ahead for image: its composite, or its files. */
struct ReadAhead {
   std::vector<std::pair<std::string, bool>> files;
   std::vector<std::pair<std::string, std::string>> composites;
};

void ListRowFiles(const pixbuf::Base *image, ReadAhead &ahead)
{
   std::string base, emblem;
   if (image == nullptr) {
      return;
   } else if (image->ListComposite(base, emblem)) {
      ahead.composites.emplace_back(base, emblem);
   } else {
      image->ListFiles(ahead.files);
   }
}

/* Whether id's images need reading before it is registered. */
bool Later(const Registration &r, const std::string &id)
{
   return r.laterIds.count(id) != 0 || r.themeIds.count(id) != 0;
}

/* The ids whose images need reading, and the files to read for them and for alsoRead. */
void PlanReading(Registration &r, const std::vector<pixbuf::Base *> &alsoRead, ReadAhead &files)
{
   r.laterIds.clear();
   r.themeIds.clear();
   for (const StockIcon &s : GetStockIcons()) {
      if (!Lazy(s.image)) {
         LaterSet(r, AsksTheme(s.image)).insert(s.stockId);
      }
   }
   for (const StockIconStates &s : GetStockIconStates()) {
      if (!Lazy(s.normal) || !Lazy(s.prelight) || !Lazy(s.insensitive)) {
         LaterSet(r, AsksTheme(s.normal) || AsksTheme(s.prelight) || AsksTheme(s.insensitive))
            .insert(s.stockId);
      }
   }
   // An id in both sets (one of its sizes asks the theme) waits for the theme.
   for (const std::string &id : r.themeIds) {
      r.laterIds.erase(id);
   }
   for (const StockIcon &s : GetStockIcons()) {
      if (Later(r, s.stockId)) {
         ListRowFiles(s.image, files);
      }
   }
   for (const StockIconStates &s : GetStockIconStates()) {
      if (Later(r, s.stockId)) {
         for (const pixbuf::Base *image : {s.normal, s.prelight, s.insensitive}) {
            ListRowFiles(image, files);
         }
      }
   }
   for (const pixbuf::Base *image : alsoRead) {
      ListRowFiles(image, files);
   }
}

/* Runs task on the caller's reader, or on a thread of the registration's own. */
void RunReader(const std::function<void(std::function<void()>)> &run, std::function<void()> task)
{
   Registration &r = Reg();
   if (run) {
      run(std::move(task));
      return;
   }
   // A run may end by exit() before anyone waits (the usage answer): a
   // thread still joinable at exit would abort.
   static const bool joinAtExit = (atexit([] { AwaitStockIconReader(); }), true);
   (void)joinAtExit;
   // The reader takes no signal, so the handlers keep to their threads.
   sigset_t all, old;
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &old);
   r.own = std::thread(std::move(task));
   pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

/* Reads files ahead, then marks the files read. */
void ReadFiles(const ReadAhead &files)
{
   pixbuf::Preload(files.files, files.composites);
   Registration &done = Reg();
   {
      std::lock_guard<std::mutex> l(done.lock);
      done.readingFiles = false;
   }
   done.doneCond.notify_all();
}

/* The rows of both tables whose ids pick takes. */
void RegisterRows(const std::function<bool(const std::string &)> &pick)
{
   Glib::RefPtr<Gtk::IconFactory> factory = GetIconFactory();
   for (const StockIcon &s : GetStockIcons()) {
      if (pick(s.stockId)) {
         s.image->RegisterStockIcon(s.stockId, s.size, s.sizeWildcarded);
      }
   }
   for (const StockIconStates &s : GetStockIconStates()) {
      if (pick(s.stockId)) {
         RegisterStates(factory, s);
      }
   }
}

/* The rows of both tables whose ids are in ids. */
void RegisterRows(const std::set<std::string> &ids)
{
   RegisterRows([&ids](const std::string &id) { return ids.count(id) != 0; });
}

} // namespace

void PreloadStockIconFiles(const std::vector<pixbuf::Base *> &alsoRead,
                           const std::function<void(std::function<void()>)> &run)
{
   ASSERT(run);
   Registration &r = Reg();
   if (r.phase != Registration::IDLE || r.filesQueued) {
      return;
   }
   // The picture types are made here first: their first registration on
   // the reader while GTK's classes start here (gtk_init) deadlocks the type
   // system, each thread holding the lock the other waits for.
   g_type_ensure(GDK_TYPE_PIXBUF);
   g_type_ensure(GDK_TYPE_PIXBUF_ANIMATION);
   g_type_ensure(GDK_TYPE_PIXBUF_LOADER);
   ReadAhead files;
   PlanReading(r, alsoRead, files);
   r.readingFiles = true;
   r.filesQueued = true;
   run([files] { ReadFiles(files); });
}

void StartStockIcons(const std::vector<pixbuf::Base *> &alsoRead,
                     const std::function<void(std::function<void()>)> &run)
{
   Registration &r = Reg();
   // Files given to a reader already (PreloadStockIconFiles) are not read again.
   bool preloaded = r.filesQueued;
   r.filesQueued = false;
   if (!preloaded) {
      // Registering again (a program that starts over) replaces the sets the same way.
      FinishStockIcons();
   }
   Glib::RefPtr<Gtk::IconFactory> factory = GetIconFactory();
   Glib::RefPtr<Gtk::IconTheme> theme = GetIconThemeUnread();
   factory->add_default();
   theme->append_search_path(pixbuf::GetPixmapPath(""));

   ReadAhead files;
   if (!preloaded) {
      PlanReading(r, alsoRead, files);
      r.readingFiles = true;
   }
   r.reading = true;
   r.phase = Registration::STARTED;
   GtkIconTheme *raw = GTK_ICON_THEME(g_object_ref(theme->gobj()));
   RunReader(run, [raw, files, preloaded] {
      // The files first: the window's first icons need them, and the
      // theme only some of the later ones.
      if (!preloaded) {
         ReadFiles(files);
      }
      // Any question that reads the theme's directories will do; this one
      // looks up nothing else GTK keeps.
      g_free(gtk_icon_theme_get_example_icon_name(raw));
      g_object_unref(raw);
      Registration &done = Reg();
      {
         std::lock_guard<std::mutex> l(done.lock);
         done.reading = false;
      }
      done.doneCond.notify_all();
   });
   // The icons GTK reads when it draws them go in while the reader reads.
   RegisterRows([&r](const std::string &id) { return !Later(r, id); });
}

void AwaitStockIconReader()
{
   Registration &r = Reg();
   {
      std::unique_lock<std::mutex> l(r.lock);
      r.doneCond.wait(l, [&r] { return !r.reading; });
   }
   if (r.own.joinable()) {
      r.own.join();
   }
}

void FinishFileStockIcons()
{
   Registration &r = Reg();
   if (r.phase != Registration::STARTED) {
      return;
   }
   {
      std::unique_lock<std::mutex> l(r.lock);
      r.doneCond.wait(l, [&r] { return !r.readingFiles; });
   }
   r.phase = Registration::FILES_DONE;
   RegisterRows(r.laterIds);
}

void FinishStockIcons()
{
   Registration &r = Reg();
   FinishFileStockIcons();
   if (r.phase != Registration::FILES_DONE) {
      return;
   }
   AwaitStockIconReader();
   r.phase = Registration::FINISHED;
   Glib::RefPtr<Gtk::IconFactory> factory = GetIconFactory();
   Glib::RefPtr<Gtk::IconTheme> theme = GetIconTheme();
   for (const char *id : GetThemeStockIds()) {
      if (theme->has_icon(id)) {
         Gtk::IconSource source;
         source.set_icon_name(id);
         Gtk::IconSet set;
         set.add_source(source);
         factory->add(Gtk::StockID(id), set);
      }
   }
   RegisterRows(r.themeIds);
}

void RegisterStockIcons()
{
   StartStockIcons();
   FinishStockIcons();
}

Gtk::Window *NewStockIdListDlg()
{
   return new StockIdListDlg;
}

Gtk::StockID GetDeviceStockID(unsigned type, bool disabled)
{
   static const struct {
      unsigned type;
      const char *id;
      bool hasDisabled;
   } devices[] = {
      {0, "zeli_dev_cpu", false},      {6, "zeli_dev_scsi", true},   {7, "zeli_dev_floppy", true},
      {8, "zeli_dev_nic", true},       {9, "zeli_dev_serial", true}, {10, "zeli_dev_parallel", true},
      {11, "zeli_dev_usb", true},      {12, "zeli_dev_sound", true}, {15, "zeli_dev_hd", true},
      {16, "zeli_dev_cd", true},
   };
   for (const auto &d : devices) {
      if (d.type == type && (!disabled || d.hasDisabled)) {
         return Gtk::StockID(disabled ? std::string(d.id) + "_disabled" : std::string(d.id));
      }
   }
   Warning("Undefined icon for device type %u.\n", type);
   ASSERT(false);
   return Gtk::StockID();
}

} // namespace lui
