/*
 * Image sources: where a picture's pixels come from (a file of the pixmap
 * directory, SVG text, inline data, a theme icon, or two sources composed),
 * and the pixbufs made from it at its natural size or at any size.
 *
 * The caches hold weak references only: an image lives exactly as long as
 * some user holds it and is made again on the next request after that, so
 * pictures nobody shows cost no memory while every user of one shares it.
 * A source may put itself into the icon factory under one stock id and
 * emits its changed signal when its pixels may have changed (theme switch).
 * GTK main thread only, but for Preload.
 */
#ifndef QARSEN_LUI_PIXBUF_H
#define QARSEN_LUI_PIXBUF_H

#include <gdkmm/pixbuf.h>
#include <glibmm/ustring.h>
#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

namespace Gtk {
class IconSource;
}

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lui {
namespace pixbuf {

class Base : public sigc::trackable {
public:
   Base(const Base &) = delete;
   Base &operator=(const Base &) = delete;
   virtual ~Base();

   virtual Glib::ustring GetDescription() const = 0;

   /* The natural-size image; shared while anybody holds it. */
   Glib::RefPtr<Gdk::Pixbuf> Get();
   /* The image at exactly width x height, cached per size the same way. */
   Glib::RefPtr<Gdk::Pixbuf> GetAtSize(int width, int height);
   /* Get() for procedural code: one reference the caller drops with g_object_unref. */
   GdkPixbuf *GetGdkPixbuf();

   /*
    * Adds the natural-size image to the icon set of stockId in the icon
    * factory.  One source serves one stock id (asserted); calling it again
    * with another size adds one more icon source to the same set.
    */
   void RegisterStockIcon(const Glib::ustring &stockId, GtkIconSize size, bool sizeWildcarded);
   /*
    * Makes source show this image.  A readable file goes in by name, and
    * GTK reads it the first time it draws the icon; anything else goes in
    * as the pixbuf of Get().
    */
   virtual void SetIconSource(Gtk::IconSource &source);

   /*
    * What a read ahead on another thread needs (Preload): the files Load
    * reads, as full paths with whether each is SVG, and whether the image
    * goes into a stock icon without reading anything now (a file source).
    */
   virtual void ListFiles(std::vector<std::pair<std::string, bool>> &files) const;
   virtual bool RegistersLazily() const { return false; }
   /* Whether Load reads the icon theme. */
   virtual bool AsksTheme() const { return false; }
   /* For an emblem over a picture, both raster files: their paths, for a composite read ahead. */
   virtual bool ListComposite(std::string &, std::string &) const { return false; }

   sigc::signal<void> &signal_changed() { return changed; }
   /* Flushes, registers again under the stored stock id, emits changed. */
   void OnSourceChanged();
   void FlushCache();

protected:
   explicit Base(const void *data = nullptr);

   virtual Glib::RefPtr<Gdk::Pixbuf> Load() = 0;
   /* By default Get() itself at the natural size, else a scaled copy of it. */
   virtual Glib::RefPtr<Gdk::Pixbuf> Scale(int width, int height);

   const void *data;

private:
   /* A pixbuf pointer that a destroy notification clears. */
   struct WeakSlot {
      GdkPixbuf *pixbuf = nullptr;
   };
   static void OnPixbufGone(gpointer slot, GObject *pixbuf);
   static void Hold(WeakSlot &slot, const Glib::RefPtr<Gdk::Pixbuf> &pixbuf);
   static void Release(WeakSlot &slot);

   sigc::signal<void> changed;
   Glib::ustring stockId;
   GtkIconSize registeredSize = GTK_ICON_SIZE_INVALID;
   bool sizeWildcarded = true;
   WeakSlot natural;
   /* Ordered by width, then height. */
   std::map<std::pair<int, int>, WeakSlot> sized;
};

/* Inline pixbuf data (the GdkPixbuf inline format), pixels not copied. */
class Png : public Base {
public:
   explicit Png(const guint8 *inlineData) : Base(inlineData) {}
   Glib::ustring GetDescription() const override;

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;
};

/* An XPM array of lines. */
class Xpm : public Base {
public:
   explicit Xpm(const char *const *lines) : Base(lines) {}
   Glib::ustring GetDescription() const override;

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;
};

/* SVG text; it has no natural size, so only GetAtSize serves (Get is an internal error). */
class Svg : public Base {
public:
   explicit Svg(const char *text);
   Glib::ustring GetDescription() const override;

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;
   Glib::RefPtr<Gdk::Pixbuf> Scale(int width, int height) override;

private:
   size_t length;
};

/* A file of the pixmap directory in any format GdkPixbuf reads. */
class RasterFile : public Base {
public:
   RasterFile(const char *fileName) : fileName(fileName) {}
   Glib::ustring GetDescription() const override;
   void SetIconSource(Gtk::IconSource &source) override;
   void ListFiles(std::vector<std::pair<std::string, bool>> &files) const override;
   bool RegistersLazily() const override { return true; }

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;

private:
   std::string fileName;
};

/* An SVG file of the pixmap directory, rendered afresh for every size. */
class SvgFile : public Base {
public:
   SvgFile(const char *fileName) : fileName(fileName) {}
   Glib::ustring GetDescription() const override;
   void SetIconSource(Gtk::IconSource &source) override;
   void ListFiles(std::vector<std::pair<std::string, bool>> &files) const override;
   bool RegistersLazily() const override { return true; }

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;
   Glib::RefPtr<Gdk::Pixbuf> Scale(int width, int height) override;

private:
   std::string fileName;
};

/*
 * An icon of the current icon theme, squared to the GTK icon size; the
 * fallback's own image when the theme has no icon of that name.  Follows
 * theme switches and icon-size changes once it has been loaded.
 */
class IconThemeIcon : public Base {
public:
   IconThemeIcon(const char *iconName, GtkIconSize size, Base &fallback);
   Glib::ustring GetDescription() const override;
   void ListFiles(std::vector<std::pair<std::string, bool>> &files) const override;
   bool AsksTheme() const override { return true; }

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;

private:
   bool connected = false;
   GtkIconSize size;
   Base &fallback;
};

/* An emblem drawn into the bottom-right corner of a copy of a base image. */
class Emblemer : public Base {
public:
   Emblemer(Base &base, Base &emblem);
   Glib::ustring GetDescription() const override;
   void ListFiles(std::vector<std::pair<std::string, bool>> &files) const override;
   bool ListComposite(std::string &basePath, std::string &emblemPath) const override;
   bool AsksTheme() const override { return base.AsksTheme() || emblem.AsksTheme(); }

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override;
   Glib::RefPtr<Gdk::Pixbuf> Scale(int width, int height) override;

private:
   Base &base;
   Base &emblem;
};

/* The full path of a file of the installation's pixmap directory. */
std::string GetPixmapPath(const std::string &fileName);

/* The button-size missing-image icon every unreadable file source yields. */
Glib::RefPtr<Gdk::Pixbuf> GetMissingImage();

/*
 * Reads files (from ListFiles) ahead of their first Load, on any thread:
 * the first Load of each takes the picture instead of reading the file.
 * Composites (from ListComposite) are made ahead the same way, for their
 * emblem's first Load.  A file that does not read is left to Load, which
 * reports it.
 */
void Preload(const std::vector<std::pair<std::string, bool>> &files,
             const std::vector<std::pair<std::string, std::string>> &composites = {});

} // namespace pixbuf
} // namespace lui

#endif
