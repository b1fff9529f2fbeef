/* Image sources; see pixbuf.h. */
#include "lui/pixbuf.h"

#include <gtkmm/button.h>
#include <gtkmm/iconfactory.h>
#include <gtkmm/iconset.h>
#include <gtkmm/iconsource.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stock.h>
#include <librsvg/rsvg.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <type_traits>

#include "dict/preference.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"

namespace lui {
namespace pixbuf {

namespace {

/* Unreadable files are reported on the terminal and in the log alike. */
void
Report(const char *text)
{
   fprintf(stderr, "%s\n", text);
   Log("%s\n", text);
}

Glib::ustring
MemoryDescription(const void *data)
{
   char buf[64];
   snprintf(buf, sizeof buf, "Memory buffer %p", data);
   return buf;
}

/* Pictures Preload read, by full path, each taken by the first Load of its file. */
std::mutex preloadLock;
// Each entry owns one reference, which passes to whoever takes it. Composites lie here too, under
// a CompositeKey instead of a path.
std::map<std::string, GdkPixbuf *> preloaded;

// The caller owns the result; null means nothing was read ahead. The entry is gone afterwards, so
// a later Load of the same file reads the disk again.
GdkPixbuf *
TakePreloaded(const std::string &path)
{
   std::lock_guard<std::mutex> lock(preloadLock);
   auto it = preloaded.find(path);
   if (it == preloaded.end()) {
      return nullptr;
   }
   GdkPixbuf *p = it->second;
   preloaded.erase(it);
   return p;
}

} // namespace

std::string
GetPixmapPath(const std::string &fileName)
{
   return Glib::build_filename(lui::GetLibDir(), "share/pixmaps", fileName);
}

Glib::RefPtr<Gdk::Pixbuf>
GetMissingImage()
{
   // Kept for the life of the program once drawn; an empty result is tried again at the next call.
   static Glib::RefPtr<Gdk::Pixbuf> missing;
   if (!missing) {
      // Drawn through the icon theme, which a stock icon reader may be reading.
      AwaitStockIconReader();
      Gtk::Button button;
      missing = button.render_icon(Gtk::Stock::MISSING_IMAGE, Gtk::ICON_SIZE_BUTTON, "");
   }
   return missing;
}

// Only the pointer is kept, and each subclass casts it to its own kind: inline pixel data, XPM
// lines, SVG text or an icon name. What it points to must outlive the source.
Base::Base(const void *data) : data(data) {}

Base::~Base()
{
   // Pixbufs handed out may outlive the source: their notifications must
   // not reach freed slots.
   FlushCache();
}

// GLib calls this as the pixbuf goes and has dropped the weak reference itself, so clearing the
// pointer is all that is left to do.
void
Base::OnPixbufGone(gpointer slot, GObject *)
{
   static_cast<WeakSlot *>(slot)->pixbuf = nullptr;
}

// The cache owns no pixbuf, it only notices its end. GLib stores the slot's address, so a filled
// slot must not move or be freed before Release.
void
Base::Hold(WeakSlot &slot, const Glib::RefPtr<Gdk::Pixbuf> &pixbuf)
{
   Release(slot);
   slot.pixbuf = pixbuf->gobj();
   g_object_weak_ref(G_OBJECT(slot.pixbuf), OnPixbufGone, &slot);
}

void
Base::Release(WeakSlot &slot)
{
   if (slot.pixbuf != nullptr) {
      g_object_weak_unref(G_OBJECT(slot.pixbuf), OnPixbufGone, &slot);
      slot.pixbuf = nullptr;
   }
}

// While somebody still holds the last pixbuf, the same one is handed out with a new reference;
// once the last user drops it, the next call loads afresh.
Glib::RefPtr<Gdk::Pixbuf>
Base::Get()
{
   if (natural.pixbuf != nullptr) {
      return Glib::wrap(natural.pixbuf, true);
   }
   Glib::RefPtr<Gdk::Pixbuf> p = Load();
   if (p) {
      Hold(natural, p);
   }
   return p;
}

Glib::RefPtr<Gdk::Pixbuf>
Base::GetAtSize(int width, int height)
{
   std::pair<int, int> key(width, height);
   // This reference is good only up to the call of Scale: a flush there frees the slot.
   WeakSlot &cached = sized[key];
   if (cached.pixbuf != nullptr) {
      return Glib::wrap(cached.pixbuf, true);
   }
   Glib::RefPtr<Gdk::Pixbuf> p = Scale(width, height);
   if (p) {
      // Scale may have flushed the cache (a source changed under it).
      Hold(sized[key], p);
   }
   return p;
}

// The result carries a reference of its own, which the caller must drop; null when nothing could
// be loaded.
GdkPixbuf *
Base::GetGdkPixbuf()
{
   Glib::RefPtr<Gdk::Pixbuf> p = Get();
   return p ? p->gobj_copy() : nullptr;
}

// Stretches the natural picture without keeping its aspect. At the natural size the same object is
// returned, so two slots may then watch one pixbuf.
Glib::RefPtr<Gdk::Pixbuf>
Base::Scale(int width, int height)
{
   Glib::RefPtr<Gdk::Pixbuf> p = Get();
   if (!p || (p->get_width() == width && p->get_height() == height)) {
      return p;
   }
   return p->scale_simple(width, height, lui::GetScaleInterp(width, height));
}

// A source serves a single stock id. Id, size and wildcard flag are remembered because
// OnSourceChanged registers again with them.
void
Base::RegisterStockIcon(const Glib::ustring &id, GtkIconSize size, bool wildcarded)
{
   ASSERT(!id.empty());
   ASSERT(size != GTK_ICON_SIZE_INVALID);
   ASSERT(stockId.empty() || stockId == id);
   stockId = id;
   registeredSize = size;
   sizeWildcarded = wildcarded;

   Gtk::IconSource source;
   SetIconSource(source);
   source.set_size_wildcarded(wildcarded);
   source.set_size(Gtk::IconSize(size));

   Glib::RefPtr<Gtk::IconFactory> factory = lui::GetIconFactory();
   GtkIconSet *existing = gtk_icon_factory_lookup(factory->gobj(), id.c_str());
   // The factory holds one set for an id and add replaces it. Extending a copy of the present set
   // keeps the sources already registered under the id, for instance those for other sizes.
   Gtk::IconSet set = existing != nullptr ? Gtk::IconSet(existing, true).copy() : Gtk::IconSet();
   set.add_source(source);
   factory->add(Gtk::StockID(id), set);
}

void
Base::SetIconSource(Gtk::IconSource &source)
{
   source.set_pixbuf(Get());
}

void
Base::ListFiles(std::vector<std::pair<std::string, bool>> &) const
{
}

namespace {

/*
 * The start registers every stock icon, most of which are never drawn: a
 * file is read when its icon is first drawn.  One that cannot be read
 * now is loaded at once, which reports it and puts in the missing image.
 */
bool
SetFileIconSource(Gtk::IconSource &source, const std::string &fileName)
{
   std::string path = GetPixmapPath(fileName);
   // GTK accepts only absolute names for an icon source. On false the callers fall back on
   // Base::SetIconSource, which loads the picture at once.
   if (!Glib::path_is_absolute(path) || access(path.c_str(), R_OK) != 0) {
      return false;
   }
   source.set_filename(path);
   return true;
}

} // namespace

// The order matters: with the cache still full, registering could hand GTK the old picture through
// Get, and listeners told before the flush would fetch it too.
void
Base::OnSourceChanged()
{
   FlushCache();
   if (!stockId.empty()) {
      RegisterStockIcon(stockId, registeredSize, sizeWildcarded);
   }
   changed.emit();
}

// Weak references go first, since clearing the map frees the slots they point to.
void
Base::FlushCache()
{
   Release(natural);
   for (auto &entry : sized) {
      Release(entry.second);
   }
   sized.clear();
}

Glib::ustring
Png::GetDescription() const
{
   return MemoryDescription(data);
}

Glib::RefPtr<Gdk::Pixbuf>
Png::Load()
{
   // The data is in GdkPixbuf's inline format, not a PNG stream. Its length is not checked (-1)
   // and the pixels are not copied, so the array must stay in place as long as the pixbuf.
   return Gdk::Pixbuf::create_from_inline(-1, static_cast<const guint8 *>(data), false);
}

Glib::ustring
Xpm::GetDescription() const
{
   return MemoryDescription(data);
}

Glib::RefPtr<Gdk::Pixbuf>
Xpm::Load()
{
   return Gdk::Pixbuf::create_from_xpm_data(static_cast<const char *const *>(data));
}

Svg::Svg(const char *text) : Base(text), length(strlen(text)) {}

Glib::ustring
Svg::GetDescription() const
{
   return MemoryDescription(data);
}

// Text has no picture at a natural size here: Scale draws straight from it and never asks Get, so
// callers must use GetAtSize.
Glib::RefPtr<Gdk::Pixbuf>
Svg::Load()
{
   NOT_REACHED();
}

namespace {

// Carries the wanted size to the callback. It lives on the stack of Svg::Scale, and the handle
// that points to it is dropped before that returns.
struct SvgSize {
   int width;
   int height;
};

void
SetSvgSize(gint *width, gint *height, gpointer size)
{
   *width = static_cast<SvgSize *>(size)->width;
   *height = static_cast<SvgSize *>(size)->height;
}

} // namespace

// librsvg deprecates the size callback and the file helpers in favour of
// cairo rendering; they still do exactly what is needed here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

/*
 * librsvg and the libraries under it are loaded at the first picture drawn
 * from SVG, not with the program: their loading and relocation were a tenth
 * of the console's start, and none of its first window is drawn from SVG.
 */
struct Rsvg {
   // decltype takes only the types from the header, so these fields do not tie the program to the
   // library at link time.
   decltype(&rsvg_handle_new) handleNew = nullptr;
   decltype(&rsvg_handle_set_size_callback) setSizeCallback = nullptr;
   decltype(&rsvg_handle_write) write = nullptr;
   decltype(&rsvg_handle_close) close = nullptr;
   decltype(&rsvg_handle_get_pixbuf) getPixbuf = nullptr;
   decltype(&rsvg_pixbuf_from_file) fromFile = nullptr;
   decltype(&rsvg_pixbuf_from_file_at_size) fromFileAtSize = nullptr;
   bool loaded = false;
};

// The static is set up once, even with several threads calling, and a failure is not tried again.
// Callers must look at loaded before using a pointer. The library is never closed, so the pointers
// stay good.
const Rsvg &
GetRsvg()
{
   static const Rsvg rsvg = [] {
      Rsvg r;
      void *lib = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) {
         Report(dlerror());
         return r;
      }
      auto get = [lib](auto &fn, const char *name) {
         fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
         return fn != nullptr;
      };
      // The chain stops at the first function not found and leaves the rest null.
      r.loaded = get(r.handleNew, "rsvg_handle_new") &&
                 get(r.setSizeCallback, "rsvg_handle_set_size_callback") &&
                 get(r.write, "rsvg_handle_write") && get(r.close, "rsvg_handle_close") &&
                 get(r.getPixbuf, "rsvg_handle_get_pixbuf") &&
                 get(r.fromFile, "rsvg_pixbuf_from_file") &&
                 get(r.fromFileAtSize, "rsvg_pixbuf_from_file_at_size");
      if (!r.loaded) {
         Report("librsvg-2.so.2 lacks a function the pictures need");
      }
      return r;
   }();
   return rsvg;
}

} // namespace

// The size callback overrides the picture's own size, so librsvg draws at exactly width by height
// instead of scaling pixels afterwards. The pixbuf has its own reference and outlives the handle.
Glib::RefPtr<Gdk::Pixbuf>
Svg::Scale(int width, int height)
{
   const Rsvg &rsvg = GetRsvg();
   if (!rsvg.loaded) {
      return GetMissingImage();
   }
   SvgSize size = {width, height};
   RsvgHandle *handle = rsvg.handleNew();
   rsvg.setSizeCallback(handle, SetSvgSize, &size, nullptr);
   rsvg.write(handle, static_cast<const guchar *>(data), length, nullptr);
   rsvg.close(handle, nullptr);
   GdkPixbuf *p = rsvg.getPixbuf(handle);
   g_object_unref(handle);
   return Glib::wrap(p, false);
}

Glib::ustring
SvgFile::GetDescription() const
{
   return "File \"" + fileName + "\"";
}

namespace {

// Takes over both the pixbuf and the error. A failed read is reported and becomes the missing
// image, so callers need no check of their own.
Glib::RefPtr<Gdk::Pixbuf>
SvgResult(GdkPixbuf *p, GError *error)
{
   if (p != nullptr) {
      if (error != nullptr) {
         g_error_free(error);
      }
      return Glib::wrap(p, false);
   }
   if (error != nullptr) {
      Report(error->message);
      g_error_free(error);
   }
   return GetMissingImage();
}

} // namespace

void
SvgFile::SetIconSource(Gtk::IconSource &source)
{
   if (!SetFileIconSource(source, fileName)) {
      Base::SetIconSource(source);
   }
}

void
SvgFile::ListFiles(std::vector<std::pair<std::string, bool>> &files) const
{
   files.emplace_back(GetPixmapPath(fileName), true);
}

Glib::RefPtr<Gdk::Pixbuf>
SvgFile::Load()
{
   if (GdkPixbuf *p = TakePreloaded(GetPixmapPath(fileName))) {
      return Glib::wrap(p, false);
   }
   const Rsvg &rsvg = GetRsvg();
   if (!rsvg.loaded) {
      return GetMissingImage();
   }
   GError *error = nullptr;
   GdkPixbuf *p = rsvg.fromFile(GetPixmapPath(fileName).c_str(), &error);
   return SvgResult(p, error);
}

// Draws from the file again at the wanted size; a picture read ahead is at natural size and is
// left for Load.
Glib::RefPtr<Gdk::Pixbuf>
SvgFile::Scale(int width, int height)
{
   const Rsvg &rsvg = GetRsvg();
   if (!rsvg.loaded) {
      return GetMissingImage();
   }
   GError *error = nullptr;
   GdkPixbuf *p = rsvg.fromFileAtSize(GetPixmapPath(fileName).c_str(), width, height, &error);
   return SvgResult(p, error);
}

#pragma GCC diagnostic pop

Glib::ustring
RasterFile::GetDescription() const
{
   return "File \"" + fileName + "\"";
}

void
RasterFile::SetIconSource(Gtk::IconSource &source)
{
   if (!SetFileIconSource(source, fileName)) {
      Base::SetIconSource(source);
   }
}

void
RasterFile::ListFiles(std::vector<std::pair<std::string, bool>> &files) const
{
   files.emplace_back(GetPixmapPath(fileName), false);
}

Glib::RefPtr<Gdk::Pixbuf>
RasterFile::Load()
{
   if (GdkPixbuf *p = TakePreloaded(GetPixmapPath(fileName))) {
      return Glib::wrap(p, false);
   }
   try {
      return Gdk::Pixbuf::create_from_file(GetPixmapPath(fileName));
   } catch (const Glib::Error &e) {
      Report(e.what().c_str());
      return GetMissingImage();
   }
}

IconThemeIcon::IconThemeIcon(const char *iconName, GtkIconSize size, Base &fallback)
   : Base(iconName), size(size), fallback(fallback)
{
   ASSERT(iconName != nullptr);
}

// The theme's own file is not listed; the theme is asked only in Load.
void
IconThemeIcon::ListFiles(std::vector<std::pair<std::string, bool>> &files) const
{
   fallback.ListFiles(files);
}

Glib::ustring
IconThemeIcon::GetDescription() const
{
   return Glib::ustring("Theme icon \"") + static_cast<const char *>(data) + "\", with fallback on (" +
          fallback.GetDescription() + ")";
}

Glib::RefPtr<Gdk::Pixbuf>
IconThemeIcon::Load()
{
   Glib::RefPtr<Gtk::IconTheme> theme = lui::GetIconTheme();
   // Connected once, as each change leads to another Load. It comes before the lookup so that an
   // icon now taken from the fallback is replaced when a new theme offers it.
   if (!connected) {
      theme->signal_changed().connect(sigc::mem_fun(*this, &Base::OnSourceChanged));
      fallback.signal_changed().connect(sigc::mem_fun(*this, &Base::OnSourceChanged));
      Gtk::Settings::get_default()->property_gtk_icon_sizes().signal_changed().connect(
         sigc::mem_fun(*this, &Base::OnSourceChanged));
      connected = true;
   }
   const char *name = static_cast<const char *>(data);
   if (!theme->has_icon(name)) {
      return fallback.Get();
   }
   int w = 0;
   int h = 0;
   gtk_icon_size_lookup(size, &w, &h);
   // The icon is made square on the mean of both sides: a 24 by 16 size gives 20.
   int s = (w + h) / 2;
   Glib::RefPtr<Gdk::Pixbuf> icon;
   try {
      icon = theme->load_icon(name, s, Gtk::IconLookupFlags(0));
   } catch (const Glib::Error &e) {
      // Listed but unreadable: the fallback stands in, as for a theme without it.
      Report(e.what().c_str());
      return fallback.Get();
   }
   int iw = icon->get_width();
   int ih = icon->get_height();
   if (iw == s && ih == s) {
      return icon;
   }
   // Fits the icon into a transparent square with its aspect kept. For s = 16 and an icon of 24 by
   // 12, f is 2/3, the scaled icon is 16 by 8, and it sits at x 0, y 4.
   Glib::RefPtr<Gdk::Pixbuf> square = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, s, s);
   square->fill(0);
   double f = (double)s / std::max(iw, ih);
   int sw = (int)(f * iw + 0.5);
   int sh = (int)(f * ih + 0.5);
   int x = (s - sw) / 2;
   int y = (s - sh) / 2;
   icon->scale(square, x, y, sw, sh, x, y, f, f, lui::GetScaleInterp(sw, sh));
   return square;
}

Emblemer::Emblemer(Base &base, Base &emblem) : base(base), emblem(emblem)
{
   base.signal_changed().connect(sigc::mem_fun(*this, &Base::OnSourceChanged));
   emblem.signal_changed().connect(sigc::mem_fun(*this, &Base::OnSourceChanged));
}

void
Emblemer::ListFiles(std::vector<std::pair<std::string, bool>> &files) const
{
   base.ListFiles(files);
   emblem.ListFiles(files);
}

Glib::ustring
Emblemer::GetDescription() const
{
   return "Emblem (" + base.GetDescription() + ") with (" + emblem.GetDescription() + ")";
}

namespace {

/*
 * The emblem over a copy of the image, its bottom-right corners on each
 * other; an emblem larger than the image is cut at the image's edges.  On
 * any thread: a composite read ahead is made so too.
 */
GdkPixbuf *
ComposeOn(GdkPixbuf *image, GdkPixbuf *mark)
{
   // The image may be cached and shared by its source, so the emblem is drawn on a copy.
   GdkPixbuf *out = gdk_pixbuf_copy(image);
   int bw = gdk_pixbuf_get_width(out);
   int bh = gdk_pixbuf_get_height(out);
   int w = gdk_pixbuf_get_width(mark);
   int h = gdk_pixbuf_get_height(mark);
   // An emblem of 10 on an image of 16 starts at 6. One of 20 starts at 0 with offset -4, so its
   // first 4 columns and rows fall outside.
   int dx = std::max(0, bw - w);
   int dy = std::max(0, bh - h);
   gdk_pixbuf_composite(mark, out, dx, dy, std::min(w, bw), std::min(h, bh), bw - w, bh - h, 1.0,
                        1.0, Lui_GetInterpType(w, h), 255);
   return out;
}

Glib::RefPtr<Gdk::Pixbuf>
Compose(const Glib::RefPtr<Gdk::Pixbuf> &image, const Glib::RefPtr<Gdk::Pixbuf> &mark)
{
   if (!image || !mark) {
      return image;
   }
   return Glib::wrap(ComposeOn(image->gobj(), mark->gobj()), false);
}

std::string
CompositeKey(const std::string &basePath, const std::string &emblemPath)
{
   // No absolute path starts like this, so a composite cannot be mistaken for a single file.
   return "emblem\n" + basePath + "\n" + emblemPath;
}

} // namespace

// True only when each part lists exactly one file and neither is SVG; otherwise the outputs are
// left untouched. The list alone does not settle it, as IconThemeIcon lists its fallback's file
// while its picture may come from the theme, so RegistersLazily is asked too.
bool
Emblemer::ListComposite(std::string &basePath, std::string &emblemPath) const
{
   std::vector<std::pair<std::string, bool>> b, e;
   base.ListFiles(b);
   emblem.ListFiles(e);
   if (b.size() != 1 || e.size() != 1 || b[0].second || e[0].second ||
       !base.RegistersLazily() || !emblem.RegistersLazily()) {
      return false;
   }
   basePath = b[0].first;
   emblemPath = e[0].first;
   return true;
}

// Without a composite read ahead, the parts are fetched through their own caches, where an
// unreadable file has already become the missing image.
Glib::RefPtr<Gdk::Pixbuf>
Emblemer::Load()
{
   std::string b, e;
   if (ListComposite(b, e)) {
      if (GdkPixbuf *p = TakePreloaded(CompositeKey(b, e))) {
         return Glib::wrap(p, false);
      }
   }
   return Compose(base.Get(), emblem.Get());
}

// Both parts are made at the full size and then laid over each other, so the emblem is scaled up
// with the image instead of keeping its natural size in the corner.
Glib::RefPtr<Gdk::Pixbuf>
Emblemer::Scale(int width, int height)
{
   return Compose(base.GetAtSize(width, height), emblem.GetAtSize(width, height));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Keeps to the C functions and the locked map, away from the sources and their caches. Failed
// reads are skipped without a word; the later Load meets the same file and reports it.
void
Preload(const std::vector<std::pair<std::string, bool>> &files,
        const std::vector<std::pair<std::string, std::string>> &composites)
{
   // Each picture under its key, read once: one already there is kept.
   auto keep = [](const std::string &key, const std::function<GdkPixbuf *()> &read) {
      {
         // Held only for the lookup, not during the read, so a Load that wants another picture
         // does not wait for the disk.
         std::lock_guard<std::mutex> lock(preloadLock);
         if (preloaded.count(key) != 0) {
            return;
         }
      }
      GdkPixbuf *p = read();
      if (p == nullptr) {
         return;
      }
      std::lock_guard<std::mutex> lock(preloadLock);
      // Another call may have stored the same key during the read; its picture stays and ours is
      // dropped.
      if (!preloaded.emplace(key, p).second) {
         g_object_unref(p);
      }
   };
   for (const auto &c : composites) {
      keep(CompositeKey(c.first, c.second), [&c]() -> GdkPixbuf * {
         // Read from disk even if the file is listed on its own, as taking it from the map would
         // use up the entry meant for its own source.
         GdkPixbuf *image = gdk_pixbuf_new_from_file(c.first.c_str(), nullptr);
         GdkPixbuf *mark = gdk_pixbuf_new_from_file(c.second.c_str(), nullptr);
         GdkPixbuf *p = image != nullptr && mark != nullptr ? ComposeOn(image, mark) : nullptr;
         for (GdkPixbuf *read : {image, mark}) {
            if (read != nullptr) {
               g_object_unref(read);
            }
         }
         return p;
      });
   }
   for (const auto &f : files) {
      keep(f.first, [&f]() -> GdkPixbuf * {
         if (!f.second) {
            return gdk_pixbuf_new_from_file(f.first.c_str(), nullptr);
         }
         const Rsvg &rsvg = GetRsvg();
         return rsvg.loaded ? rsvg.fromFile(f.first.c_str(), nullptr) : nullptr;
      });
   }
}

#pragma GCC diagnostic pop

} // namespace pixbuf
} // namespace lui
