/*
 * Seeded mutations of daemon replies, proxy status lines and tickets run
 * through the same body as the fuzz target, so the gcc build exercises it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replyFuzzBody.h"

namespace {

// Feeds every seed to CnxReplyFuzzOne as it stands, then 300 copies with one to four random edits
// each; no result is checked, so only a crash or hang shows a failure.
TEST(CnxReplyMutation, SeededInputsDoNotBreakTheParsers)
{
   const std::vector<std::string> seeds = {
      "220 Qarsen Authentication Daemon Version 1.10 SSL MKSDisplayProtocol:VNC\r\n",
      "550-a\r\n    b\r\n550 c\r\n331 Password required\r\n230 ok\r\n",
      "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n",
      "t0k3n,host.example,902",
      "YWJjZGVm",
      " a , b,,c ,",
   };
   Cnx_SetReplyTimeout(1000);
   // Fixed and non-zero: the shifts and XORs would keep a zero state at zero, and a constant start
   // repeats the same inputs each run.
   uint64_t state = 0x9e3779b97f4a7c15ULL;
   auto next = [&state]() {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
   };
   for (const std::string &seed : seeds) {
      CnxReplyFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int round = 0; round < 300; round++) {
         std::string m = seed;
         int edits = 1 + (int)(next() % 4);
         for (int e = 0; e < edits; e++) {
            // Earlier erases can empty m, and a modulo by zero is undefined; position 0 is still
            // valid for the inserts.
            size_t pos = m.empty() ? 0 : next() % m.size();
            switch (next() % 4) {
            case 0:
               if (!m.empty()) {
                  m[pos] = (char)next();
               }
               break;
            case 1:
               // 15 counts the characters without the closing NUL.
               m.insert(pos, 1, "\r\n- 0123456789,"[next() % 15]);
               break;
            case 2:
               if (!m.empty()) {
                  // erase stops at the end of the string, so pos needs no further check.
                  m.erase(pos, 1 + next() % 8);
               }
               break;
            default:
               // Up to 1199 bytes, enough to overrun the 1024-byte reply buffer in
               // CnxReplyFuzzOne.
               m.insert(pos, std::string(next() % 1200, 'x'));
               break;
            }
         }
         CnxReplyFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
   Cnx_SetReplyTimeout(600 * 1000);
}

}  // namespace
