/*
 * One fuzz input through the decoder of the screen pictures a server
 * sends.  Byte 0 picks the mode: bit 0 set gives every chunk of the rest
 * its right checksum first, so mutated headers and data get past the
 * loader's checksum test.  A picture must come back within the screen
 * limits with every pixel row readable, and a refusal must not decode.
 * No display is needed.  Shared by fuzz/screenPicture.cc and the
 * seeded-mutation test.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SCREENPICTUREFUZZBODY_H
#define QARSEN_ZELILINUX_TESTS_SCREENPICTUREFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtkmm.h>

#include "zeliLinux/views/screenPicture.h"
#include "zeliLinux/views/vmSummary.h"

#define SCREENPICTURE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "screenPicture: " __VA_ARGS__); abort(); } while (0)

namespace screenpicturefuzz {

inline void
Init()
{
   static bool done = false;
   if (!done) {
      Gtk::Main::init_gtkmm_internals();   // the wrappers of the toolkit's objects, no display
      done = true;
   }
}

inline uint32_t
Crc32(const char *p, size_t n)
{
   uint32_t crc = 0xffffffffu;
   for (size_t i = 0; i < n; i++) {
      crc ^= (unsigned char)p[i];
      for (int k = 0; k < 8; k++) {
         crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
      }
   }
   return ~crc;
}

inline uint32_t
Get32(const std::string &s, size_t at)
{
   return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
          (uint32_t)(unsigned char)s[at + 2] << 8 | (uint32_t)(unsigned char)s[at + 3];
}

/* Rewrites the checksum of each whole chunk after the 8-byte signature. */
inline void
FixChecksums(std::string &s)
{
   size_t at = 8;
   while (at + 12 <= s.size()) {
      uint32_t len = Get32(s, at);
      if (len > s.size() - at - 12) {
         break;
      }
      uint32_t crc = Crc32(s.data() + at + 4, (size_t)len + 4);
      for (int i = 0; i < 4; i++) {
         s[at + 8 + len + (size_t)i] = (char)(crc >> (24 - 8 * i));
      }
      at += 12 + (size_t)len;
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return;
   }
   Init();
   std::string bytes((const char *)data + 1, size - 1);
   if ((data[0] & 1) != 0) {
      FixChecksums(bytes);
   }
   std::string why = "unset";
   Glib::RefPtr<Gdk::Pixbuf> pb = ui::DecodeScreenPicture(bytes, why);
   if (!pb) {
      return;
   }
   if (!why.empty()) {
      SCREENPICTURE_FUZZ_FAIL("a picture came with a reason: %s\n", why.c_str());
   }
   const int w = pb->get_width(), h = pb->get_height();
   const int side = ui::VmSummary::kMaxScreenshotSide;
   if (w < 1 || h < 1 || w > side || h > side) {
      SCREENPICTURE_FUZZ_FAIL("a picture of %d x %d pixels\n", w, h);
   }
   // Each row's pixels as far as its width goes: a short buffer shows here.
   const guint8 *px = pb->get_pixels();
   const size_t row = (size_t)w * (size_t)pb->get_n_channels() * (size_t)pb->get_bits_per_sample() / 8;
   unsigned sum = 0;
   for (int y = 0; y < h; y++) {
      const guint8 *r = px + (size_t)y * (size_t)pb->get_rowstride();
      sum += r[0] + r[row - 1];
   }
   if (sum == 0xffffffffu) {
      SCREENPICTURE_FUZZ_FAIL("unreachable\n");
   }
}

/* Byte 0 and a picture as the toolkit's saver writes it. */
inline std::string
Saved(int width, int height, bool alpha, uint32_t fill)
{
   Init();
   Glib::RefPtr<Gdk::Pixbuf> pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, alpha, 8, width, height);
   pb->fill(fill);
   gchar *buffer = nullptr;
   gsize n = 0;
   pb->save_to_buffer(buffer, n, "png");
   std::string bytes(buffer, n);
   g_free(buffer);
   return std::string(1, '\1') + bytes;
}

inline std::vector<std::string>
Seeds()
{
   std::vector<std::string> seeds = {
      Saved(1, 1, false, 0xff0000ff),
      Saved(16, 9, true, 0x3060a080),
      Saved(4096, 1, false, 0),
   };
   // A header claiming more than a screen: refused before its pixels.
   std::string big = Saved(3, 2, false, 0x10203040);
   big[1 + 16] = 0x00, big[1 + 17] = 0x00, big[1 + 18] = 0x20, big[1 + 19] = 0x00;
   seeds.push_back(big);
   return seeds;
}

}  // namespace screenpicturefuzz

#endif
