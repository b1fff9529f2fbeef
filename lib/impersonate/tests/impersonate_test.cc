// Impersonation changes no ids and reports success.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "impersonate/impersonate.h"

TEST(Impersonate, ChangesNothing)
{
   uid_t ruid = getuid(), euid = geteuid();
   Impersonate_Init();
   EXPECT_TRUE(Impersonate_Do("root", NULL));
   EXPECT_TRUE(Impersonate_Runas("/vm/x.cfg", "someone", NULL));
   EXPECT_TRUE(Impersonate_Owner("/vm/x.cfg"));
   EXPECT_TRUE(Impersonate_ForceRoot());
   // Checked between the force and unforce calls, since a switch that was later reverted would
   // slip past the checks after Undo.
   EXPECT_EQ(geteuid(), euid);
   EXPECT_TRUE(Impersonate_UnforceRoot());
   EXPECT_TRUE(Impersonate_Undo());
   EXPECT_EQ(getuid(), ruid);
   EXPECT_EQ(geteuid(), euid);
   char *a = Impersonate_Who();
   char *b = Impersonate_Who();
   ASSERT_NE(a, nullptr);
   EXPECT_STREQ(a, "");
   // Each call hands the caller a block of its own; a shared one would be freed twice below.
   EXPECT_NE(a, b);
   free(a);
   free(b);
}
