// Seeded mutations of VM configuration text through the fuzz body.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vmCfgFuzzBody.h"

// Runs four seed texts and 60 mutations of each through VmCfgFuzzOne, 244 inputs in all. There are
// no expectations here: the test passes if the process survives. The generator has a fixed seed
// and serves all texts in turn, so every run makes the same inputs, but editing a seed text also
// changes the mutations that follow it.
TEST(VmCfgMutation, SeededInputs)
{
   const std::vector<std::string> seeds = {
      "config.version = \"8\"\nscsi0.present = \"TRUE\"\nscsi0:1.present = \"TRUE\"\n"
      "scsi0:1.deviceType = \"scsi-passthru\"\nide1:1.present = \"TRUE\"\n"
      "ide1:1.deviceType = \"cdrom-image\"\n",
      "ethernet2.present = \"TRUE\"\nethernet2.connectionType = \"custom\"\n"
      "ethernet2.addressType = \"KRO\"\nethernet2.features = \"3\"\n"
      "serial1.present = \"TRUE\"\nserial1.fileType = \"pipe\"\n",
      "sharedFolder.maxNum = \"2\"\nsharedFolder1.present = \"TRUE\"\n"
      "sharedFolder1.expiration = \"session\"\nsound.present = \"TRUE\"\n"
      "usb.present = \"maybe\"\nmemsize = \"x\"\n",
      "a/b = \"1\"\n../c = \"2\"\nguestOS = \"WHISTLER\"\nautostart = \"softPowerOn\"\n",
   };
   std::mt19937 rng(4242);
   const char alphabet[] = " =\"#\n.:/0123TRUEfalsex";
   for (const std::string &seed : seeds) {
      VmCfgFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 60; i++) {
         std::string s = seed;
         int edits = 1 + (int)(rng() % 6);
         for (int e = 0; e < edits; e++) {
            // May equal the size: an insert then appends, while a replace or erase does nothing.
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            // The size less one keeps the string's terminator out of the choice.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: s.insert(s.begin() + (long)pos, c); break;
            case 1: if (pos < s.size()) s[pos] = c; break;
            default: if (pos < s.size()) s.erase(pos, 1); break;
            }
         }
         VmCfgFuzzOne((const uint8_t *)s.data(), s.size());
      }
   }
}
