/*
 * Schema declaration calls: the steps generated declaration code chains to
 * build a tree's schema.  Each adds one entry below the chain's current path
 * or moves that path; the chain stops at the first negative result, which
 * _TarndeclError reports with the source file and line.
 */
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

/* An address: no tag list lies in the first 64 KiB of the address space. */
#define DECL_TYPE_IS_TAGS(type) (((type) >> 16) != 0)

namespace {

/* curPath + key as an entry path in buf; FALSE when it cannot be formed. */
bool
EntryPath(const char *curPath, const char *key, char *buf)
{
   if (curPath == NULL || curPath[0] != '/' || key == NULL || key[0] == '\0') {
      return false;
   }
   const char *p = TarnGetAbsPath(curPath, key, buf);
   if (p == NULL || strlen(p) > TARN_PATH_MAX_LEN) {
      return false;
   }
   if (p != buf) {
      memmove(buf, p, strlen(p) + 1);
   }
   return true;
}

}  // namespace


TarnRet
_TarndeclSetCurPath(char *path, const char *newPath)
{
   char buf[TARN_PATH_SIZE];
   const char *p = TarnGetAbsPath(path, newPath, buf);
   if (p == NULL || p[0] != '/' || strlen(p) > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }
   memmove(path, p, strlen(p) + 1);
   return TARN_S_OK;
}


TarnRet
_TarndeclPushKey(char *path, const char *key)
{
   if (key == NULL || key[0] == '\0') {
      return TARN_E_INVALID_PATH;
   }
   return _TarndeclSetCurPath(path, key);
}


TarnRet
_TarndeclPopKey(char *path)
{
   return _TarndeclSetCurPath(path, "../");
}


TarnRet
_TarndeclTuple(TarnDb *db, const char *curPath, const char *key, uint32_t flags,
               TarnDeclType type, const char *defaultValue)
{
   char entry[TARN_PATH_SIZE];
   if (!EntryPath(curPath, key, entry)) {
      return TARN_E_INVALID_PATH;
   }
   TarnSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = flags;
   info.defaultValue = const_cast<char *>(defaultValue);
   if (DECL_TYPE_IS_TAGS(type)) {
      char **tags = reinterpret_cast<char **>(type);
      int32_t n = 0;
      while (tags[n] != NULL) {
         n++;
      }
      info.dataType = TARN_TYPE_ENUM;
      info.enumTags = n > 0 ? tags : NULL;
      info.enumTagsSize = n;
   } else {
      info.dataType = (TarnDataType)type;
   }
   return Tarn_AddSchema(db, entry, &info);
}


TarnRet
_TarndeclXref(TarnDb *db, const char *curPath, const char *key, uint32_t flags, const char *xrefPath)
{
   char entry[TARN_PATH_SIZE];
   if (!EntryPath(curPath, key, entry)) {
      return TARN_E_INVALID_PATH;
   }
   TarnSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = flags;
   info.dataType = TARN_TYPE_XREF;
   info.xrefPath = const_cast<char *>(xrefPath);
   return Tarn_AddSchema(db, entry, &info);
}


TarnRet
_TarndeclDerive(TarnDb *db, const char *curPath, const char *key, const char *basePath)
{
   char entry[TARN_PATH_SIZE];
   if (!EntryPath(curPath, key, entry)) {
      return TARN_E_INVALID_PATH;
   }
   return Tarn_DeriveSchemaTree(db, entry, basePath);
}


TarnRet
_TarndeclSetSchemaFlags(TarnDb *db, const char *curPath, const char *key, uint32_t flags)
{
   char entry[TARN_PATH_SIZE];
   if (!EntryPath(curPath, key, entry)) {
      return TARN_E_INVALID_PATH;
   }
   return Tarn_SetSchemaFlags(db, entry, flags);
}


TarnRet
_TarndeclError(const char *fname, int line, TarnRet ret)
{
   if (ret < 0) {
      Warning("%s:%d: Schema declaration error: %d, %s\n", fname, line, (int)ret,
              Tarn_GetErrorText(ret));
   }
   return ret;
}
