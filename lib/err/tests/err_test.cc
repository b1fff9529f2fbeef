// Error-number texts.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "err/err.h"

TEST(Err, TextsMatchTheSystemAndStayValid)
{
   const char *noent = Err_Errno2String(ENOENT);
   EXPECT_STREQ(noent, strerror(ENOENT));
   const char *acces = Err_Errno2String(EACCES);
   EXPECT_STREQ(acces, strerror(EACCES));
   EXPECT_STREQ(noent, strerror(ENOENT));   // earlier pointer not overwritten
   errno = EEXIST;
   EXPECT_STREQ(Err_ErrString(), strerror(EEXIST));
   EXPECT_EQ(errno, EEXIST);
   EXPECT_NE(Err_Errno2String(99999), nullptr);
}
