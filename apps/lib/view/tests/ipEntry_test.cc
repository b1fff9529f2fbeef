#include "view/ipEntry.h"
#include "viewTest.h"

#include <arpa/inet.h>

#include <random>
#include <string>

namespace {

// The system's own reading of a dotted address, for comparison.
bool IPEntrySystemParse(const std::string &text, uint32_t &ip)
{
   struct in_addr addr;
   // inet_pton returns 1 only for a full four-part address; on any other text ip is left as the
   // caller set it.
   if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
      return false;
   }
   ip = ntohl(addr.s_addr);
   return true;
}

// Generated with python3: int(ipaddress.IPv4Address(text)).
const struct {
   const char *text;
   uint32_t ip;
} ipEntryKnownAddresses[] = {
   {"0.0.0.0", 0x00000000u},
   {"255.255.255.255", 0xFFFFFFFFu},
   {"192.168.0.1", 0xC0A80001u},
   {"10.0.0.255", 0x0A0000FFu},
   {"1.2.3.4", 0x01020304u},
   {"127.0.0.1", 0x7F000001u},
   {"255.255.255.192", 0xFFFFFFC0u},
   {"192.168.112.0", 0xC0A87000u},
   {"166.3.233.225", 0xA603E9E1u},
   {"122.217.138.112", 0x7AD98A70u},
   {"179.140.244.90", 0xB38CF45Au},
   {"70.247.201.234", 0x46F7C9EAu},
   {"245.1.8.65", 0xF5010841u},
   {"73.53.182.117", 0x4935B675u},
};

class IPEntryTest : public viewtest::ViewTest {};

TEST_F(IPEntryTest, ShowsAndReadsBackDottedAddresses)
{
   view::IPEntry entry(view::IPEntry::modeDotted);
   for (const auto &row : ipEntryKnownAddresses) {
      SCOPED_TRACE(row.text);
      uint32_t system = 0;
      ASSERT_TRUE(IPEntrySystemParse(row.text, system));
      EXPECT_EQ(system, row.ip);

      entry.SetDotlessIP(row.ip);
      EXPECT_EQ(entry.get_text(), row.text);
      // Starts with every bit wrong, so a read that reports success without storing anything fails
      // even for 0.0.0.0.
      uint32_t read = ~row.ip;
      EXPECT_TRUE(entry.GetDotlessIP(read));
      EXPECT_EQ(read, row.ip);
   }
}

TEST_F(IPEntryTest, TextThatIsNoAddressGivesNone)
{
   view::IPEntry entry;
   for (const char *text : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.256", "01.2.3.4", "1.2.3.00",
                            " 1.2.3.4", "1.2.3.4 ", "1..2.3", "a.b.c.d", "-1.2.3.4", "+1.2.3.4",
                            "1.2.3.4/24", "4294967297.0.0.0", "1.2.3.", ".1.2.3", "1.2.3.4."}) {
      SCOPED_TRACE(text);
      uint32_t system = 0;
      EXPECT_FALSE(IPEntrySystemParse(text, system));
      entry.set_text(text);
      uint32_t read = 0x12345678u;
      EXPECT_FALSE(entry.GetDotlessIP(read));
      EXPECT_EQ(read, 0x12345678u) << "left alone";
   }
}

// Typed texts are mostly near misses: the parser and the system agree on every one.
TEST(IPEntryParse, AgreesWithTheSystemOnRandomTexts)
{
   // The fixed seed gives the same texts on every run, so a failure can be repeated.
   std::mt19937 rng(93);
   const char alphabet[] = "0123456789..  x";
   for (int i = 0; i < 20000; i++) {
      std::string text;
      // Lengths run from 0 to 16, one more than the 15 characters of 255.255.255.255.
      int len = (int)(rng() % 17);
      for (int k = 0; k < len; k++) {
         // The subtraction leaves out the literal's closing NUL, which would cut the text short at
         // c_str().
         text += alphabet[rng() % (sizeof alphabet - 1)];
      }
      uint32_t mine = 0, system = 0;
      bool ok = view::IPEntry::ParseDotted(text.c_str(), mine);
      ASSERT_EQ(ok, IPEntrySystemParse(text, system)) << "'" << text << "'";
      if (ok) {
         ASSERT_EQ(mine, system) << text;
      }
   }
}

} // namespace
