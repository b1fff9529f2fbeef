/*
 * Key files.  The export text is secret material (a bare key without a
 * password), so it is wiped before release and the file is never readable
 * by others, whatever mode an older file at the path had.
 */
#include "cryptoFile/cryptoFile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err/err.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "user/log.h"

/* Writes all of buf to fd; FALSE with errno set. */
static Bool
WriteAll(int fd, const char *buf, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, buf, len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return FALSE;
      }
      buf += n;
      len -= (size_t)n;
   }
   return TRUE;
}

CryptoError
CryptoFile_ExportKey(CryptoKey *key, const char *password, const char *path)
{
   ASSERT(key != NULL && path != NULL);
   char *text = NULL;
   size_t textLen = 0;
   CryptoError err = CryptoKey_Export(key, password, &text, &textLen);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   FileSafeWrite w;
   if (File_SafeWriteOpen(path, 0600, &w) < 0) {
      Log("%s: open: %s.\n", path, Err_ErrString());
      err = CRYPTO_ERROR_IO_ERROR;
   } else if (fchmod(w.fd, 0600) != 0 || !WriteAll(w.fd, text, textLen) ||
              !WriteAll(w.fd, "\n", 1)) {
      /* The safe writer keeps an old file's mode: a key file is always 0600. */
      Log("%s: write: %s.\n", path, Err_ErrString());
      File_SafeWriteAbort(&w);
      err = CRYPTO_ERROR_IO_ERROR;
   } else if (File_SafeWriteCommit(&w) != FILE_SAFEWRITE_OK) {
      Log("%s: close: error\n", path);
      err = CRYPTO_ERROR_IO_ERROR;
   }
   Crypto_Zero(text, textLen);
   free(text);
   return err;
}

CryptoError
CryptoFile_ImportKey(const char *path, const char *password, CryptoKey **key)
{
   ASSERT(path != NULL && key != NULL);
   *key = NULL;
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   FileIOResult fr = FileIO_Open(&fd, path, FILEIO_ACCESS_READ, FILEIO_OPEN);
   if (fr != FILEIO_SUCCESS) {
      Log("%s: open: %s.\n", path, FileIO_ErrorEnglish(fr));
      return CRYPTO_ERROR_IO_ERROR;
   }
   CryptoError err = CRYPTO_ERROR_SUCCESS;
   int64_t size = FileIO_GetSize(&fd);
   char *buf = NULL;
   if (size < 0 || (uint64_t)size >= ((uint64_t)1 << 32)) {
      Log("%s: stat: %s.\n", path, FileIO_ErrorEnglish(size < 0 ? FILEIO_ERROR : FILEIO_SUCCESS));
      err = CRYPTO_ERROR_IO_ERROR;
   } else if ((buf = (char *)malloc(size == 0 ? 1 : (size_t)size)) == NULL) {
      err = CRYPTO_ERROR_NOMEM;
   } else if ((fr = FileIO_Read(&fd, buf, (size_t)size, NULL)) != FILEIO_SUCCESS) {
      Log("%s: read: %s.\n", path, FileIO_ErrorEnglish(fr));
      err = CRYPTO_ERROR_IO_ERROR;
   } else {
      err = CryptoKey_Import(buf, (size_t)size, password, key);
   }
   if (FileIO_Close(&fd) != 0) {
      Log("%s: close: error\n", path);
   }
   if (buf != NULL) {
      Crypto_Zero(buf, (size_t)size);
      free(buf);
   }
   return err;
}
