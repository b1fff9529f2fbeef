/*
 * Scripts and script lists.  A plain script's object file lives in memory
 * only and is rebuilt from the text file at every bind, so only its code
 * persists; a commit replaces the text file whole (temporary file, fsync,
 * rename) so that a shorter code leaves no old bytes behind.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "file/file.h"
#include "file/fileIO.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "user/log.h"

KilnorScriptList *(*kilnorTeamScriptListHook)(KilnorHandleRecord *team);

namespace {

const char kElement[] = "VMScript";

typedef struct KilnorScript {
   Bool plainFile;
   char *path;                  /* plain scripts: the text file */
   KilnorHandle clientMetadata;
} KilnorScript;

oru::NodeLib::Node *
ElementOf(KilnorHandleRecord *rec)
{
   return static_cast<oru::NodeLib::Node *>(rec->fileGroup);
}

KilnorError
SetDefaults(KilnorHandleRecord *rec, const char *code)
{
   static const char *const names[] = {"Code", "ErrorResponse", "Language", "Description"};
   const char *values[] = {code, "exit", "vmRun", ""};
   for (size_t i = 0; i < ARRAYSIZE(names); i++) {
      KilnorError err = KilnorFile_SetString(rec->objectFile, ElementOf(rec), names[i], 0,
                                             values[i]);
      if (err != KILNOR_OK) {
         return err;
      }
   }
   return KILNOR_OK;
}

/*
 * Only regular files (behind any symlink) can be scripts: besides
 * directories, a fifo or device would block the open of its owner.
 */
Bool
IsRegularFile(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* The whole text of a plain script; FALSE when it cannot be read. */
Bool
ReadText(const char *path, std::string *out)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
      return FALSE;
   }
   Bool ok = FALSE;
   int64_t size = FileIO_GetSize(&fd);
   if (size >= 0) {
      out->assign((size_t)size, '\0');
      size_t got = 0;
      ok = size == 0 || FileIO_Read(&fd, &(*out)[0], (size_t)size, &got) == FILEIO_SUCCESS;
   }
   FileIO_Close(&fd);
   return ok;
}

/* Replaces the text file whole, so readers never see a mix of old and new code. */
KilnorError
WriteText(const char *path, const char *code)
{
   FileSafeWrite w;
   if (File_SafeWriteOpen(path, 0666, &w) < 0) {
      return KILNOR_FILE_ERROR;
   }
   size_t length = strlen(code);
   size_t done = 0;
   while (done < length) {
      ssize_t n = write(w.fd, code + done, length - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         File_SafeWriteAbort(&w);
         return KILNOR_FILE_ERROR;
      }
      done += (size_t)n;
   }
   return File_SafeWriteCommit(&w) == FILE_SAFEWRITE_OK ? KILNOR_OK : KILNOR_FILE_ERROR;
}

/* Points the handle at its element, reloads a plain script's code and binds the metadata. */
KilnorError
Bind(KilnorHandleRecord *rec, KilnorScript *script)
{
   oru::NodeLib::Node *element = NULL;
   KilnorError err = KilnorFile_FindGroup(rec->objectFile, NULL, kElement, 0, &element);
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = element;
   if (script->plainFile) {
      std::string text;
      if (!ReadText(script->path, &text)) {
         return KILNOR_FILE_ERROR;
      }
      err = SetDefaults(rec, text.c_str());
      if (err != KILNOR_OK) {
         return err;
      }
   }
   if (script->clientMetadata != 0) {
      return KilnorClientMetadata_Rebind(script->clientMetadata, rec->objectFile, element);
   }
   return KilnorClientMetadata_Open(rec->objectFile, element, rec, &script->clientMetadata);
}

KilnorScript *
NewRecord(Bool plainFile, const char *path)
{
   KilnorScript *script = (KilnorScript *)Util_SafeCalloc(1, sizeof *script);
   script->plainFile = plainFile;
   script->path = plainFile && path != NULL ? Util_SafeStrdup(path) : NULL;
   return script;
}

/* A failed create or open: the handle and what it made go. */
void
Drop(KilnorHandle handle)
{
   KilnorHandle_MarkDeleted(handle);
   KILNOR_RELEASE(handle);
}

/* host may be null: the files then have no host owner. */
KilnorError
CreateScript(KilnorHandleRecord *host, const char *path, int options, KilnorHandle *outScript)
{
   Bool plain = (options & KILNOR_SCRIPT_PLAIN) != 0;
   if (plain && path == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorScript_Setup();
   KilnorFile *file = NULL;
   KilnorError err = KilnorFile_Create(host, plain ? NULL : path, KILNOR_HANDLETYPE_SCRIPT, &file);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_SCRIPT, file, NULL, &handle);
   if (rec == NULL) {
      KilnorFile_Delete(file);
      KilnorFile_Release(file);
      return KILNOR_TOO_MANY_HANDLES;
   }
   handle = rec->id;
   KilnorScript *script = NewRecord(plain, path);
   rec->object = script;

   KILNOR_LOCK(rec);
   oru::NodeLib::Node *element = NULL;
   err = KilnorFile_AddGroup(file, NULL, kElement, -1, &element);
   if (err == KILNOR_OK) {
      rec->fileGroup = element;
      err = KilnorClientMetadata_Create(file, element, rec, &script->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = SetDefaults(rec, "");
   }
   if (err == KILNOR_OK && plain) {
      FileIODescriptor fd;
      FileIO_Invalidate(&fd);
      if (!IsRegularFile(path) ||
          FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
         err = KILNOR_FILE_ERROR;
      } else {
         FileIO_Close(&fd);
      }
   } else if (err == KILNOR_OK && path != NULL) {
      err = KilnorFile_Save(file);
   }
   if (err != KILNOR_OK && !plain) {
      KilnorFile_Delete(file);
   }
   KILNOR_UNLOCK(rec);
   KilnorFile_Release(file);
   if (err != KILNOR_OK) {
      Drop(handle);
      return err;
   }
   *outScript = handle;
   return KILNOR_OK;
}

KilnorError
OpenScript(KilnorHandleRecord *host, const char *path, KilnorHandle *outScript)
{
   KilnorScript_Setup();
   if (KilnorHandle_FindByPath(path, 0, KILNOR_HANDLETYPE_SCRIPT, outScript)) {
      return KILNOR_OK;
   }
   struct stat st;
   if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
      return KILNOR_FILE_ERROR;
   }
   KilnorFile *file = NULL;
   int type = 0;
   Bool plain = FALSE;
   KilnorError err = KilnorFile_Open(host, path, &file, &type);
   if (err == KILNOR_INVALID_XML) {
      /* Not an object file: its text is the code of a plain script. */
      plain = TRUE;
      err = KilnorFile_Create(host, NULL, KILNOR_HANDLETYPE_SCRIPT, &file);
      if (err == KILNOR_OK) {
         oru::NodeLib::Node *element = NULL;
         err = KilnorFile_AddGroup(file, NULL, kElement, -1, &element);
      }
   } else if (err == KILNOR_OK && type != KILNOR_HANDLETYPE_SCRIPT) {
      err = KILNOR_ERROR_INCORRECT_FILE_TYPE;
   }
   if (err != KILNOR_OK) {
      KilnorFile_Release(file);
      return err;
   }
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_SCRIPT, file, NULL, &handle);
   KilnorFile_Release(file);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   handle = rec->id;
   KilnorScript *script = NewRecord(plain, path);
   rec->object = script;
   KILNOR_LOCK(rec);
   err = Bind(rec, script);
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      Drop(handle);
      return err;
   }
   *outScript = handle;
   return KILNOR_OK;
}

/* The library's host record, null when the library is not started. */
KilnorHandleRecord *
LibraryHost(void)
{
   KilnorLibrary *lib = Kilnor_GetLibrary();
   return lib != NULL ? KilnorHandle_Find(lib->hostHandle, KILNOR_HANDLETYPE_HOST, NULL) : NULL;
}

KilnorError
ScriptCommitToOriginal(KilnorHandleRecord *original, KilnorHandle *outExtra)
{
   (void)outExtra;
   KilnorScript *script = static_cast<KilnorScript *>(original->object);
   return script != NULL ? Bind(original, script) : KILNOR_INVALID_ARG;
}

KilnorError
ScriptInitWorkingCopy(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   KilnorScript *source = static_cast<KilnorScript *>(original->object);
   if (source == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorScript *script = NewRecord(source->plainFile, source->path);
   copy->object = script;
   KilnorError err = Bind(copy, script);
   if (err == KILNOR_OK) {
      err = KilnorHandle_AttachWorkingCopy(source->clientMetadata, script->clientMetadata);
   }
   return err;
}

KilnorError
ScriptDiscardWorkingCopy(KilnorHandleRecord *copy)
{
   return copy->object != NULL ? KILNOR_OK : KILNOR_INVALID_ARG;
}

KilnorError
ScriptPrepareCommit(KilnorHandleRecord *copy, Bool commit, Bool *outPending)
{
   (void)commit;
   if (outPending != NULL) {
      *outPending = FALSE;
   }
   KilnorScript *script = static_cast<KilnorScript *>(copy->object);
   if (script == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (!script->plainFile) {
      return KILNOR_OK;
   }
   char *code = NULL;
   KilnorError err = KilnorHandle_GetStringProperty(copy, KILNOR_PROPERTY_SCRIPT_CODE, &code);
   if (err == KILNOR_OK) {
      err = WriteText(script->path, code != NULL ? code : "");
   } else {
      err = KILNOR_FILE_ERROR;
   }
   free(code);
   return err;
}

KilnorError
ScriptGetClientMetadata(KilnorHandleRecord *rec, KilnorHandle *out)
{
   KilnorScript *script = static_cast<KilnorScript *>(rec->object);
   if (out == NULL || script == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_ADDREF(script->clientMetadata);
   *out = script->clientMetadata;
   return KILNOR_OK;
}

void
ScriptFree(void *object)
{
   KilnorScript *script = static_cast<KilnorScript *>(object);
   free(script->path);
   if (script->clientMetadata != 0) {
      KilnorHandle_MarkDeleted(script->clientMetadata);
      KILNOR_RELEASE(script->clientMetadata);
   }
   free(script);
}

#define SCRIPT_ROW(id, name) \
   {id, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_FILE, 0, name, NULL, NULL, 0, FALSE, NULL, NULL, NULL}

const KilnorPropertyDesc scriptProperties[] = {
   SCRIPT_ROW(KILNOR_PROPERTY_SCRIPT_LANGUAGE, "Language"),
   SCRIPT_ROW(KILNOR_PROPERTY_SCRIPT_INTERPRETER, "Interpreter"),
   SCRIPT_ROW(KILNOR_PROPERTY_SCRIPT_CODE, "Code"),
   SCRIPT_ROW(KILNOR_PROPERTY_SCRIPT_ERROR_RESPONSE, "ErrorResponse"),
   SCRIPT_ROW(KILNOR_PROPERTY_SCRIPT_DESCRIPTION, "Description"),
   SCRIPT_ROW(0, NULL),
};

KilnorTypeOps
MakeScriptOps()
{
   KilnorTypeOps ops = {};
   ops.CommitToOriginal = ScriptCommitToOriginal;
   ops.InitWorkingCopy = ScriptInitWorkingCopy;
   ops.DiscardWorkingCopy = ScriptDiscardWorkingCopy;
   ops.FreeObject = ScriptFree;
   ops.PrepareCommit = ScriptPrepareCommit;
   ops.GetClientMetadata = ScriptGetClientMetadata;
   return ops;
}

const KilnorTypeOps scriptOps = MakeScriptOps();

/* The scripts directory of an owner; empty when its object file has no path. */
std::string
ScriptsDirectory(KilnorHandleRecord *owner)
{
   const char *path = KilnorHandle_GetFilePath(owner);
   if (path == NULL) {
      return std::string();
   }
   const char *slash = strrchr(path, '/');
   std::string dir = slash != NULL ? std::string(path, (size_t)(slash - path + 1)) : std::string();
   return dir + "scripts";
}

/* The names in a directory, sorted; none when it cannot be listed. */
std::vector<std::string>
ListNames(const std::string &dir)
{
   std::vector<std::string> names;
   char **ids = NULL;
   int n = File_ListDirectory(dir.c_str(), &ids);
   for (int i = 0; i < n; i++) {
      names.push_back(ids[i]);
      free(ids[i]);
   }
   free(ids);
   std::sort(names.begin(), names.end());
   return names;
}

/* The owner's record and its script list; *outErr tells why there is none. */
KilnorHandleRecord *
FindOwner(KilnorHandle owner, KilnorScriptList **outList, KilnorError *outErr)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(owner, 0, NULL);
   *outList = NULL;
   if (rec == NULL) {
      *outErr = KILNOR_INVALID_HANDLE;
      return NULL;
   }
   if (rec->type == KILNOR_HANDLETYPE_VM && rec->object != NULL) {
      *outList = &static_cast<KilnorVM *>(rec->object)->scripts;
   } else if (rec->type == KILNOR_HANDLETYPE_VMTEAM && kilnorTeamScriptListHook != NULL) {
      *outList = kilnorTeamScriptListHook(rec);
   }
   if (*outList == NULL) {
      *outErr = KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE;
      return NULL;
   }
   *outErr = KILNOR_OK;
   return rec;
}

void
FreeArray(KilnorScriptList *list)
{
   free(list->scripts);
   list->scripts = NULL;
   list->count = 0;
}

/* A script's name is one entry of the scripts directory, never a path that leaves it. */
Bool
IsEntryName(const char *name)
{
   return name[0] != '\0' && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
          strcmp(name, "..") != 0;
}

void
Append(KilnorScriptList *list, KilnorHandle script)
{
   list->scripts = (KilnorHandle *)Util_SafeRealloc(list->scripts,
                                                   (size_t)(list->count + 1) * sizeof *list->scripts);
   list->scripts[list->count++] = script;
}

}  // namespace

void
KilnorScript_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_SCRIPT, &scriptOps, scriptProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_SCRIPT, scriptProperties);
      KilnorClientMetadata_Setup();
   });
}

KilnorError
KilnorScript_Create(KilnorHandle host, const char *path, int options, KilnorHandle *outScript)
{
   if (outScript == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outScript = 0;
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   if (hostRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return CreateScript(hostRec, path, options, outScript);
}

KilnorError
KilnorScript_Open(KilnorHandle host, const char *path, KilnorHandle *outScript)
{
   if (outScript == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outScript = 0;
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   if (hostRec == NULL || path == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return OpenScript(hostRec, path, outScript);
}

KilnorError
KilnorScript_Delete(KilnorHandle handle)
{
   KilnorScript *script = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_SCRIPT, (void **)&script);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   if (rec->editBits & KILNOR_EDITBIT_COMMITTING) {
      KILNOR_UNLOCK(rec);
      return KILNOR_ERROR_OBJECT_IS_BUSY;
   }
   if (script->plainFile) {
      File_Unlink(script->path);
   }
   KilnorError err = KilnorFile_Delete(rec->objectFile);
   if (err == KILNOR_OK) {
      KilnorHandle_MarkDeleted(handle);
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorScriptList_Load(KilnorHandleRecord *owner, KilnorScriptList *list)
{
   free(list->directory);
   list->directory = NULL;
   std::string dir = ScriptsDirectory(owner);
   if (dir.empty()) {
      return KILNOR_OK;
   }
   list->directory = Util_SafeStrdup(dir.c_str());
   File_CreateDirectory(list->directory);

   KilnorHandleRecord *host = LibraryHost();
   std::vector<KilnorHandle> found;
   for (const std::string &name : ListNames(dir)) {
      std::string full = dir + "/" + name;
      KilnorHandle script = 0;
      if (IsRegularFile(full) && OpenScript(host, full.c_str(), &script) == KILNOR_OK) {
         found.push_back(script);
      }
   }

   for (int i = 0; i < list->count; i++) {
      KilnorHandle old = list->scripts[i];
      if (std::find(found.begin(), found.end(), old) == found.end() &&
          KilnorHandle_IsValid(old)) {
         KilnorHandle_MarkDeleted(old);
      }
      KILNOR_RELEASE(old);
   }
   FreeArray(list);
   for (KilnorHandle script : found) {
      Append(list, script);
   }
   return KILNOR_OK;
}

void
KilnorScriptList_Destroy(KilnorScriptList *list)
{
   for (int i = 0; i < list->count; i++) {
      if (KilnorHandle_IsValid(list->scripts[i])) {
         KilnorHandle_MarkDeleted(list->scripts[i]);
      }
      KILNOR_RELEASE(list->scripts[i]);
   }
   FreeArray(list);
   free(list->directory);
   list->directory = NULL;
}

KilnorError
KilnorScriptList_DeleteAll(KilnorScriptList *list)
{
   for (int i = 0; i < list->count; i++) {
      KilnorHandle script = list->scripts[i];
      KilnorScript_Delete(script);
      if (KilnorHandle_IsValid(script)) {
         KilnorHandle_MarkDeleted(script);
      }
      KILNOR_RELEASE(script);
   }
   FreeArray(list);
   if (list->directory != NULL) {
      File_DeleteDirectoryTree(list->directory);
   }
   return KILNOR_OK;
}

KilnorError
KilnorScriptList_CommitAll(KilnorScriptList *list)
{
   KilnorError first = KILNOR_OK;
   for (int i = 0; i < list->count; i++) {
      KilnorHandleRecord *rec = KilnorHandle_Find(list->scripts[i], KILNOR_HANDLETYPE_SCRIPT, NULL);
      if (rec == NULL || rec->object == NULL) {
         continue;
      }
      KILNOR_LOCK(rec);
      KilnorError err = ScriptPrepareCommit(rec, TRUE, NULL);
      KILNOR_UNLOCK(rec);
      if (first == KILNOR_OK) {
         first = err;
      }
   }
   return first;
}

KilnorError
KilnorScriptList_MakeWorkingCopies(KilnorScriptList *list, KilnorScriptList *outList)
{
   outList->directory = list->directory != NULL ? Util_SafeStrdup(list->directory) : NULL;
   outList->count = 0;
   outList->scripts = NULL;
   for (int i = 0; i < list->count; i++) {
      KilnorHandle copy = 0;
      KilnorError err = KilnorHandle_BeginEdit(list->scripts[i], 0, &copy);
      if (err != KILNOR_OK) {
         KilnorScriptList_ReleaseCopies(outList);
         free(outList->directory);
         outList->directory = NULL;
         return err;
      }
      Append(outList, copy);
   }
   return KILNOR_OK;
}

void
KilnorScriptList_ReleaseCopies(KilnorScriptList *list)
{
   for (int i = 0; i < list->count; i++) {
      KilnorHandle copy = list->scripts[i];
      /* Ending the edit frees the original for the next working copy. */
      if (KilnorHandle_IsWorkingCopy(copy)) {
         KilnorHandle_AbortEdit(copy);
      }
      KILNOR_RELEASE(copy);
   }
   FreeArray(list);
}

void
KilnorScriptList_RemoveScriptFiles(const char *ownerDirectory)
{
   if (ownerDirectory == NULL) {
      return;
   }
   std::string dir = std::string(ownerDirectory) + "/scripts";
   if (!File_IsDirectory(dir.c_str())) {
      return;
   }
   for (const std::string &name : ListNames(dir)) {
      size_t dot = name.rfind('.');
      const char *ext = dot != std::string::npos ? name.c_str() + dot : "";
      if (strcasecmp(ext, ".xml") == 0 || strcasecmp(ext, ".ryac") == 0) {
         File_Unlink((dir + "/" + name).c_str());
      }
   }
   if (!File_DeleteEmptyDirectory(dir.c_str())) {
      Warning("Couldn't remove directory `%s'.\n", dir.c_str());
   }
}

KilnorError
Kilnor_AddScript(KilnorHandle owner, const char *name, int options, KilnorHandle *outScript)
{
   if (outScript != NULL) {
      *outScript = 0;
   }
   KilnorScriptList *list = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = FindOwner(owner, &list, &err);
   if (rec == NULL) {
      return err;
   }
   if (name == NULL || !IsEntryName(name)) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   KilnorHandle script = 0;
   if (list->directory != NULL) {
      std::string path = std::string(list->directory) + "/" + name;
      err = CreateScript(LibraryHost(), path.c_str(), options, &script);
   } else if (options & KILNOR_SCRIPT_PLAIN) {
      /* A plain script needs its text file, and an owner without a path has no directory. */
      err = KILNOR_INVALID_ARG;
   } else {
      err = CreateScript(LibraryHost(), NULL, options, &script);
   }
   if (err == KILNOR_OK) {
      Append(list, script);
      if (outScript != NULL) {
         KILNOR_ADDREF(script);
         *outScript = script;
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_RemoveScript(KilnorHandle owner, KilnorHandle script)
{
   KilnorScriptList *list = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = FindOwner(owner, &list, &err);
   if (rec == NULL) {
      return err;
   }
   KILNOR_LOCK(rec);
   int index = -1;
   for (int i = 0; i < list->count; i++) {
      if (list->scripts[i] == script) {
         index = i;
         break;
      }
   }
   err = index < 0 ? KILNOR_FAIL : KilnorScript_Delete(script);
   if (err == KILNOR_OK) {
      list->scripts[index] = list->scripts[list->count - 1];
      list->count--;
      KILNOR_RELEASE(script);
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetNumScripts(KilnorHandle owner, int *outCount)
{
   KilnorScriptList *list = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = FindOwner(owner, &list, &err);
   if (rec == NULL) {
      return err;
   }
   if (outCount != NULL) {
      KILNOR_LOCK(rec);
      *outCount = list->count;
      KILNOR_UNLOCK(rec);
   }
   return KILNOR_OK;
}

KilnorError
Kilnor_GetScript(KilnorHandle owner, int index, KilnorHandle *outScript)
{
   if (outScript != NULL) {
      *outScript = 0;
   }
   KilnorScriptList *list = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = FindOwner(owner, &list, &err);
   if (rec == NULL) {
      return err;
   }
   KILNOR_LOCK(rec);
   if (index < 0 || index >= list->count) {
      err = KILNOR_NOT_FOUND;
   } else if (outScript != NULL) {
      KILNOR_ADDREF(list->scripts[index]);
      *outScript = list->scripts[index];
   }
   KILNOR_UNLOCK(rec);
   return err;
}
