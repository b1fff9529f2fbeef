/*
 * The shell's application state in the tests' shared console database:
 * the current host (and the application mode) that the procedural pages
 * ask for, declared as the shell declares them.
 */
#ifndef QARSEN_ZELILINUX_TESTS_APPSTATETEST_H
#define QARSEN_ZELILINUX_TESTS_APPSTATETEST_H

#include <gtest/gtest.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace appstatetest {

/* host "" leaves no current host, as the tests leave it. */
inline void SetCurrentHost(TarnDb *db, TarnCtx *ctx, const char *host)
{
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = TARN_TYPE_STR;
   for (const char *key : {"/appdata/Qarsen/zeli/currentHost/", "/appdata/Qarsen/zeli/mode/"}) {
      ASSERT_GE(Tarn_AddSchema(db, key, &info), 0) << key;
   }
   ASSERT_EQ(Tarn_Set(ctx, "/appdata/Qarsen/zeli/mode/", "console"), 0);
   ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, host), 0);
}

} // namespace appstatetest

#endif
