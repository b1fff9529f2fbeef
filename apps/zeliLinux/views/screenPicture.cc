/*
 * Decodes PNG bytes with a GdkPixbuf loader that gives up at the header when the picture is too
 * large, and turns thrown errors into a null result with a reason.
 */
#include "zeliLinux/views/screenPicture.h"

#include "zeliLinux/views/vmSummary.h"

namespace ui {

Glib::RefPtr<Gdk::Pixbuf> DecodeScreenPicture(const std::string &bytes, std::string &why)
{
   const size_t maxBytes = VmSummary::kMaxScreenshotBytes;
   const int maxSide = VmSummary::kMaxScreenshotSide;
   why.clear();
   if (bytes.size() > maxBytes) {
      why = std::to_string(bytes.size()) + " bytes is more than a screen picture takes";
      return Glib::RefPtr<Gdk::Pixbuf>();
   }
   try {
      Glib::RefPtr<Gdk::PixbufLoader> loader = Gdk::PixbufLoader::create("png");
      int width = 0, height = 0;
      // Called from within write(), as soon as the header has given the size. Both limits are
      // inclusive: a side of exactly maxSide passes.
      loader->signal_size_prepared().connect([&](int w, int h) {
         if (w > maxSide || h > maxSide) {
            width = w;
            height = h;
            loader->set_size(0, 0);   // ends the load with an error
         }
      });
      try {
         loader->write(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size());
         loader->close();
      } catch (...) {
         // A width set by the handler marks its refusal, so this text replaces the loader's own;
         // other errors go on to the outer handlers.
         if (width != 0) {
            why = std::to_string(width) + " x " + std::to_string(height) + " pixels is larger than a screen";
            return Glib::RefPtr<Gdk::Pixbuf>();
         }
         throw;
      }
      return loader->get_pixbuf();
   } catch (const Glib::Error &e) {
      why = e.what();
   } catch (const std::exception &e) {
      why = e.what();
   } catch (...) {
      why.clear();
   }
   return Glib::RefPtr<Gdk::Pixbuf>();
}

} // namespace ui
