// Network block device extents: path recognition, the client this build
// has (none) and the error texts an open failure carries.
#include <string>

#include <gtest/gtest.h>

#include "disklib/nbdExtent.h"

namespace {

// Checks network block device extents without a server: which paths count as such, how an open
// fails, and which texts the error codes give.
TEST(NbdExtent, PathsNeedAnAtFollowedByAColon)
{
   struct { const char *path; bool nbd; } cases[] = {
      { "disk@server:902", true }, { "disk@server", false }, { "disk:902", false },
      { "a:b@c", false }, { "@:", true }, { "", false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(NbdExtent_IsNbdPath(c.path) != FALSE, c.nbd) << c.path;
   }
   EXPECT_FALSE(NbdExtent_IsNbdPath(NULL));
}

TEST(NbdExtent, OpenFailsAsNotImplementedWithTheCodesText)
{
   // A non-null dummy that is never dereferenced; the NULL check below then proves that a failed
   // Open clears its output.
   DiskLibObject *obj = reinterpret_cast<DiskLibObject *>(0x1);
   DiskLibError err = nbdExtentInterface.Open(0, PERM_RW, "disk@server:902", "", 8, 0, 0, NULL,
                                              &obj);
   EXPECT_EQ(obj, nullptr);
   EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_NBD);
   // The client's own code travels above the low 8 bits of the library error, so one value carries
   // both the kind and the reason.
   EXPECT_EQ(err >> 8, (uint32_t)NBD_ERR_NOT_IMPLEMENTED);
   EXPECT_STREQ(DiskLib_Err2String(err),
                "@&!*@*@(msg.nbd.NBD_ERR_NOT_IMPLEMENTED)NBD_ERR_NOT_IMPLEMENTED");
   EXPECT_STREQ(NbdClient_Err2StringEnglish(NBD_ERR_NOT_IMPLEMENTED), "NBD_ERR_NOT_IMPLEMENTED");
}

TEST(NbdExtent, CodesBeyondTheTableHaveTheInvalidText)
{
   EXPECT_STREQ(NbdClient_Err2String(NBD_ERR_DISKLIB),
                "@&!*@*@(msg.nbd.NBD_ERR_DISKLIB)NBD_ERR_DISKLIB");
   // Two distances past the end of the table, both answered with one fixed text.
   for (uint32_t code : { 20u, 1000u }) {
      EXPECT_STREQ(NbdClient_Err2String(code), "@&!*@*@(msg.nbd.invalid)invalid NBD error code");
      EXPECT_STREQ(NbdClient_Err2StringEnglish(code), "invalid NBD error code");
   }
}

}  // namespace
