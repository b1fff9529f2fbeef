/*
 * view::IPEntry: an entry for one IPv4 address, read and set as a dotless
 * address (32 bits in host byte order, the first dotted part in the top
 * byte: 192.168.0.1 is 0xC0A80001), the form the network model keeps.
 * The text is the address's dotted-decimal form; what the user types is
 * read back with the rules of inet_pton: four decimal parts of 0 to 255,
 * without signs, spaces or leading zeros.
 */
#ifndef QARSEN_VIEW_IPENTRY_H
#define QARSEN_VIEW_IPENTRY_H

#include <gtkmm.h>

#include <stdint.h>

namespace view {

class IPEntry : public Gtk::Entry {
public:
   enum Mode {
      modeDotted = 0,   /* a.b.c.d */
   };

   explicit IPEntry(Mode mode = modeDotted);

   void SetDotlessIP(uint32_t ip);
   /* false, leaving ip alone, when the text is not an address. */
   bool GetDotlessIP(uint32_t &ip) const;

   /* The parser behind GetDotlessIP. */
   static bool ParseDotted(const char *text, uint32_t &ip);
};

} // namespace view

#endif
