/*
 * Pins down how the library explains errors and how it folds foreign error numbers into
 * KilnorError. The first test reads texts and message ids back, and the others feed codes or
 * messages from neighbouring layers through the converters and compare the result. The tests run
 * on literal tables and share no state. The loops stream the failing input into the message, so a
 * mismatch names its row.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kilnor/kilnor.h"

namespace {

// Takes ownership of the allocated text, copies it and frees it, so callers can compare plain
// strings. A NULL text turns into "(null)", which fails a comparison cleanly, where building a
// std::string from NULL would be undefined.
std::string
Text(KilnorError code)
{
   char *t = Kilnor_GetErrorText(code);
   std::string s = t != NULL ? t : "(null)";
   free(t);
   return s;
}

TEST(KilnorErrorTest, TextsAndMessageIds)
{
   struct {
      KilnorError code;
      const char *text;
   } cases[] = {
      {0, "The operation was successful"},
      {4, "The system returned an error. Communication with the virtual machine may have been "
          "interrupted"},
      {20, "The file is already in use"},
      {1002, "Too many handles are open"},
      {2002, "Invalid file - contents may be corrupt"},
      {3011, "Not enough physical memory is available to power on this virtual machine"},
      {5004, "The LAN Segment cannot be removed until all virtual machines connected to it have "
             "been powered off"},
      {6000, "Unrecognized handle property identifier"},
      {13000, "The operation completed successfully."},
      {13016, "Powered on snapshot are not allowed on virtual machines with indpendent disks."},
      {18001, "This feature can only be supported on local host."},
      {1, "Internal error"},
      /* Codes without an entry. */
      {7004, "Internal error"},
      {16000, "Internal error"},
      {12001, "Internal error"},
      {-3, "Internal error"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.text, Text(c.code)) << c.code;
   }
   // The two sentences are separated by a run of exactly 53 spaces that belongs to the expected
   // text; building it by count keeps the number visible.
   EXPECT_EQ("This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU." +
                std::string(53, ' ') + "The virtual machine cannot be powered on.",
             Text(3013));
   EXPECT_NE(nullptr, strstr(KilnorErrorMsgId(0), "(msg.kilnorErrMsgId.KILNOR_OK)"));
   EXPECT_NE(nullptr, strstr(KilnorErrorMsgId(7003),
                             "(msg.kilnorErrMsgId.KILNOR_HANDLE_WORKING_COPY_EXISTS)"));
   // An unknown code shares the message id of code 1, just as the unlisted codes above share its
   // text.
   EXPECT_STREQ(KilnorErrorMsgId(1), KilnorErrorMsgId(99999));
}

TEST(KilnorErrorTest, FromTarn)
{
   // Sign does not decide success here: 0 to 3 all give 0, while positive 4 gives 4, the same as
   // -2 and -60. Several inputs may fold into one code, as -37, -38 and -39 do into 17.
   struct {
      int32_t tarn;
      KilnorError code;
   } cases[] = {
      {0, 0}, {1, 0}, {2, 0}, {3, 0}, {-7, 2}, {-55, 6}, {-48, 14}, {-37, 17}, {-38, 17},
      {-39, 17}, {-58, 4002}, {-1, 1}, {-44, 1}, {-57, 1}, {-14, 3006}, {-31, 3006},
      {-32, 3006}, {-33, 3006}, {-41, 3006}, {-45, 3006}, {-51, 3006}, {-2, 4}, {-60, 4}, {4, 4},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.code, Kilnor_ErrorFromTarn(c.tarn)) << c.tarn;
   }
}

TEST(KilnorErrorTest, FromSnapshot)
{
   // The position in this array is the input, so the order of entries matters: expect[3] says that
   // 3 becomes 9. It covers 0 to 21.
   const KilnorError expect[] = {
      0, 13000, 2, 9, 13001, 13002, 4002, 13003, 13004, 13005, 13006,
      13007, 13008, 13009, 13010, 13011, 13012, 6, 13013, 4003, 13014, 13015,
   };
   for (int t = 0; t < (int)(sizeof expect / sizeof *expect); t++) {
      EXPECT_EQ(expect[t], Kilnor_ErrorFromSnapshot(t)) << t;
   }
   // The first value past the array and a negative one both fall back to the general failure, 1.
   EXPECT_EQ(1, Kilnor_ErrorFromSnapshot(22));
   EXPECT_EQ(1, Kilnor_ErrorFromSnapshot(-1));
}

// Packs a sub-code into the bits above the category byte: Sub8(7, 5) is 0x507.
uint32_t
Sub8(uint32_t category, uint32_t sub)
{
   return category | sub << 8;
}

TEST(KilnorErrorTest, FromDiskLib)
{
   // The low byte picks the category, and the category decides where a sub-code is read. For
   // category 8 the value 0xF08 gives 0, because its set bits 8 to 11 lie below the sub-code
   // field.
   struct {
      uint32_t err;
      KilnorError code;
   } cases[] = {
      /* Direct categories. */
      {0, 0}, {1, 16000}, {3, 0}, {6, 15}, {12, 12}, {13, 12}, {15, 14003}, {20, 14003},
      {25, 6}, {33, 14}, {35, 16022}, {38, 17}, {39, 16}, {43, 16030}, {44, 1},
      {Sub8(1, 9), 16000},                       /* direct categories ignore the sub-code */
      /* IOMGR, sub-code above the category byte. */
      {Sub8(7, 1), 0}, {Sub8(7, 5), 14004}, {Sub8(7, 7), 14005}, {Sub8(7, 2), 1},
      /* FILEIO, sub-code in bits 12-15. */
      {8 | 1 << 12, 14}, {8 | 3 << 12, 16}, {8 | 4 << 12, 20}, {8 | 6 << 12, 6},
      {8 | 7 << 12, 16025}, {8 | 9 << 12, 12}, {8 | 2 << 12, 1}, {8 | 0xF00, 0},
      /* SYSTEM. */
      {9, 1}, {9 | 2u << 16, 1},
      {Sub8(10, 2), 17000}, {Sub8(10, 6), 2}, {Sub8(10, 12), 17007}, {Sub8(10, 10), 1},
      {Sub8(11, 10), 3}, {Sub8(11, 5), 17008}, {Sub8(11, 9), 17012}, {Sub8(11, 11), 1},
      {Sub8(34, 11), 14010}, {Sub8(34, 17), 9}, {Sub8(34, 4), 1},
      {Sub8(36, 7), 1000}, {Sub8(36, 13), 16034}, {Sub8(36, 23), 16041}, {Sub8(36, 26), 16043},
      {Sub8(36, 1), 1},
      /* Categories past 44 are a failure. */
      {45, 1}, {0xFF, 1}, {Sub8(200, 3), 1},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.code, Kilnor_ErrorFromDiskLib(c.err)) << std::hex << c.err;
   }
}

TEST(KilnorErrorTest, FromVMMessage)
{
   // The starting 77 matches no expected result, so a call that returned true without storing a
   // code would show.
   KilnorError code = 77;
   // The known phrase is recognised in the middle of a longer message, with words before and after
   // it.
   EXPECT_TRUE(Kilnor_ErrorFromVMMessage(
      "Error: The configuration file does not specify a guest operating system. Sorry", &code));
   EXPECT_EQ(3010, code);
   EXPECT_TRUE(Kilnor_ErrorFromVMMessage(
      "Not enough physical memory is available to power on this virtual machine.", &code));
   EXPECT_EQ(3011, code);
   EXPECT_TRUE(Kilnor_ErrorFromVMMessage(
      "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU", &code));
   EXPECT_EQ(3013, code);
   // Set back to 77 to show that failed lookups leave the caller's code untouched.
   code = 77;
   EXPECT_FALSE(Kilnor_ErrorFromVMMessage("Something else", &code));
   EXPECT_FALSE(Kilnor_ErrorFromVMMessage(NULL, &code));
   EXPECT_EQ(77, code);
   // The message is one that matched above, so the missing output pointer alone makes this call
   // fail.
   EXPECT_FALSE(Kilnor_ErrorFromVMMessage("Not enough physical memory is available to power on "
                                          "this virtual machine.", NULL));
}

}  // namespace
