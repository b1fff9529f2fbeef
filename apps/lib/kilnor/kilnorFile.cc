/*
 * The Kilnor object file over the oru node model, loader, writer and file
 * readers.  Node-model calls throw heap exceptions; none leaves this file:
 * each public function catches them, deletes them and answers a code.
 */
#include "kilnor/kilnorFile.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "file/file.h"
#include "file/fileIO.h"
#include "file/fileLock.h"
#include "misc/util.h"
#include "objutil/oruIO.h"
#include "objutil/oruNode.h"
#include "objutil/oruXml.h"

using oru::NodeLib::Node;

namespace {

const char kRootName[] = "Kilnor";
const char kKindGroup[] = "group";
const char kKindString[] = "string";
const char kKindInteger[] = "integer";

const struct {
   const char *name;
   int handleType;
} kObjectKinds[] = {
   {"VM", KILNOR_HANDLETYPE_VM},
   {"VMTeam", KILNOR_HANDLETYPE_VMTEAM},
   {"VMScript", KILNOR_HANDLETYPE_SCRIPT},
   {"Batch", KILNOR_HANDLETYPE_BATCH},
};

bool
IsNamedElement(const Node *n)
{
   return n->GetType() == oru::NodeLib::NT_ELEMENT() && n->GetName() != nullptr;
}

bool
NameIs(const Node *n, const char *name)
{
   return IsNamedElement(n) && strcasecmp(n->GetName(), name) == 0;
}

/* The attribute `name`, its name compared ignoring case. */
bool
FindAttribute(const Node *n, const char *name, std::string &out)
{
   oru::StringLib::_StringMapIterator *it = nullptr;
   if (!n->GetAttributes(it)) {
      return false;
   }
   size_t len = strlen(name);
   oru::String key;
   char *value = nullptr;
   bool found = false;
   while (it->Next(key, &value)) {
      if ((size_t)key.Length() == len && strncasecmp(key.Chars(), name, len) == 0) {
         out.assign(value != nullptr ? value : "");
         found = true;
         break;
      }
   }
   delete it;
   return found;
}

void
SetAttribute(Node *n, const char *name, const char *value)
{
   oru::String k(oru::String::BORROW, name);
   oru::String v(oru::String::BORROW, value);
   n->SetAttribute(k, v);
}

/*
 * The leading decimal number of text as %d reads it (blanks, a sign,
 * digits), refused when there is none or it does not fit an int.
 */
bool
ScanInt(const char *text, int *out)
{
   char *end = nullptr;
   errno = 0;
   long v = strtol(text, &end, 10);
   if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      return false;
   }
   *out = (int)v;
   return true;
}

/* An absent "type" passes; a present one must name kind. */
KilnorError
CheckType(const Node *n, const char *kind)
{
   std::string t;
   if (!FindAttribute(n, "type", t)) {
      return KILNOR_OK;
   }
   return strcasecmp(t.c_str(), kind) == 0 ? KILNOR_OK : KILNOR_TYPE_MISMATCH;
}

/* The index-th element child of parent named name; kind checked when given. */
KilnorError
FindChild(const Node *parent, const char *name, int index, const char *kind, Node **out)
{
   *out = nullptr;
   if (name == nullptr || index < 0) {
      return KILNOR_NOT_FOUND;
   }
   for (Node *c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (!NameIs(c, name)) {
         continue;
      }
      if (index-- > 0) {
         continue;
      }
      KilnorError err = kind != nullptr ? CheckType(c, kind) : KILNOR_OK;
      if (err == KILNOR_OK) {
         *out = c;
      }
      return err;
   }
   return KILNOR_NOT_FOUND;
}

/* The group a call works in: the root for null, else group checked to be one. */
KilnorError
ResolveGroup(const KilnorFile *file, Node *group, Node **out)
{
   *out = nullptr;
   if (file == nullptr || file->root == nullptr) {
      return KILNOR_FAIL;
   }
   if (group == nullptr) {
      *out = file->root;
      return KILNOR_OK;
   }
   KilnorError err = CheckType(group, kKindGroup);
   if (err == KILNOR_OK) {
      *out = group;
   }
   return err;
}

bool
IsLineBreak(const Node *n)
{
   if (n == nullptr || n->GetType() != oru::NodeLib::NT_TEXT()) {
      return false;
   }
   oru::String t;
   n->GetText(t);
   return t.Length() == 1 && t.CharAt(0) == '\n';
}

Node *
NewLineBreak()
{
   return oru::NodeLib::NewNodeWithText(oru::NodeLib::NT_TEXT(), "\n");
}

/* A line break at the end of parent unless one is there; then child. */
void
AppendOnNewLine(Node *parent, Node *child)
{
   oru::NodeLib::ElementNode *p = parent->AsElement();
   if (!IsLineBreak(p->GetLastChild())) {
      p->AppendChild(NewLineBreak());
   }
   p->AppendChild(child);
}

void
DeleteChild(Node *parent, Node *child)
{
   parent->AsElement()->RemoveChild(child)->DeleteTree();
}

/*
 * Keeps the first of the line breaks around child (after it, then before
 * it) and removes the rest, so removing child leaves one line break.
 */
void
RemoveLineBreaks(Node *parent, Node *child)
{
   int seen = 0;
   for (Node *n = child->GetNextSibling(); IsLineBreak(n);) {
      Node *next = n->GetNextSibling();
      if (seen++ > 0) {
         DeleteChild(parent, n);
      }
      n = next;
   }
   for (Node *n = child->GetPreviousSibling(); IsLineBreak(n);) {
      Node *prev = n->GetPreviousSibling();
      if (seen++ > 0) {
         DeleteChild(parent, n);
      }
      n = prev;
   }
}

void
RemoveElement(Node *parent, Node *child)
{
   RemoveLineBreaks(parent, child);
   DeleteChild(parent, child);
}

std::string
Escape(const char *text)
{
   std::string out;
   if (text == nullptr) {
      return out;
   }
   for (const char *p = text; *p != '\0'; p++) {
      switch (*p) {
      case '<': out += "&#x3C;"; break;
      case '>': out += "&#x3E;"; break;
      case '&': out += "&#x26;"; break;
      default: out += *p;
      }
   }
   return out;
}

/* "&#xHH;" and the three named references back to bytes; anything else stays. */
std::string
Unescape(const std::string &s)
{
   static const struct {
      const char *ref;
      size_t len;
      char c;
   } named[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}};
   std::string out;
   out.reserve(s.size());
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] != '&') {
         out += s[i];
         continue;
      }
      if (i + 5 < s.size() && s[i + 1] == '#' && (s[i + 2] == 'x' || s[i + 2] == 'X') &&
          isxdigit((unsigned char)s[i + 3]) && isxdigit((unsigned char)s[i + 4]) &&
          s[i + 5] == ';') {
         out += (char)strtol(s.substr(i + 3, 2).c_str(), nullptr, 16);
         i += 5;
         continue;
      }
      bool replaced = false;
      for (const auto &r : named) {
         if (strncasecmp(s.c_str() + i, r.ref, r.len) == 0) {
            out += r.c;
            i += r.len - 1;
            replaced = true;
            break;
         }
      }
      if (!replaced) {
         out += '&';
      }
   }
   return out;
}

/* The value's text as it stands in the file: references are put back as written. */
std::string
JoinText(const Node *value)
{
   std::string out;
   for (Node *c = value->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      oru::String t;
      c->GetText(t);
      std::string text(t.Chars() != nullptr ? t.Chars() : "", (size_t)t.Length());
      if (c->GetType() == oru::NodeLib::NT_CHAR_REF()) {
         out += "&#" + text + ";";
      } else if (c->GetType() == oru::NodeLib::NT_ENTITY_REF()) {
         out += "&" + text + ";";
      } else {
         out += text;
      }
   }
   return out;
}

/*
 * Runs body, turning what the node model throws into code.  Exceptions of
 * every class are taken: a parser or tree error must never leave the
 * library, whatever its class.
 */
template <typename F>
KilnorError
Guarded(KilnorError code, F body)
{
   try {
      return body();
   } catch (oru::Throwable *e) {
      delete e;
      return code;
   }
}

/*
 * Runs body on the group a call works in (see ResolveGroup), turning what
 * the node model throws into 2002.
 */
template <typename F>
KilnorError
InGroup(KilnorFile *file, Node *group, F body)
{
   return Guarded(KILNOR_INVALID_XML, [&]() -> KilnorError {
      Node *parent;
      KilnorError err = ResolveGroup(file, group, &parent);
      return err != KILNOR_OK ? err : body(parent);
   });
}

KilnorError
GetValue(KilnorFile *file, Node *group, const char *name, int index, const char *kind,
         std::string &out)
{
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      Node *value;
      KilnorError err = FindChild(parent, name, index, kind, &value);
      if (err == KILNOR_OK) {
         out = Unescape(JoinText(value));
      }
      return err;
   });
}

KilnorError
SetValue(KilnorFile *file, Node *group, const char *name, int index, const char *kind,
         const char *text)
{
   if (name == nullptr) {
      return file == nullptr ? KILNOR_FAIL : KILNOR_INVALID_ARG;
   }
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      std::string escaped = Escape(text);
      Node *value = nullptr;
      if (index >= 0) {
         KilnorError err = FindChild(parent, name, index, kind, &value);
         if (err != KILNOR_OK && err != KILNOR_NOT_FOUND) {
            return err;
         }
      }
      if (value != nullptr) {
         while (value->GetFirstChild() != nullptr) {
            DeleteChild(value, value->GetFirstChild());
         }
      } else {
         value = oru::NodeLib::NewElement(name, false);
         SetAttribute(value, "type", kind);
         AppendOnNewLine(parent, value);
      }
      value->AsElement()->AppendChild(
         oru::NodeLib::NewNodeWithText(oru::NodeLib::NT_TEXT(), escaped.c_str()));
      return KILNOR_OK;
   });
}

KilnorFile *
NewFile(KilnorHandleRecord *owner, const char *path)
{
   KilnorFile *f = (KilnorFile *)Util_SafeCalloc(1, sizeof *f);
   f->refCount = 1;
   f->owner = owner;
   f->path = path != nullptr ? Util_SafeStrdup(path) : nullptr;
   return f;
}

void
FreeFile(KilnorFile *f)
{
   if (f->document != nullptr) {
      f->document->DeleteTree();
   }
   free(f->path);
   free(f);
}

/*
 * Makes the directories of path (when asked), ignoring failures, then the
 * file itself, empty.  The file is created exclusively: the caller found
 * the name free, and whatever appeared there since is not ours to empty.
 */
bool
CreateOnDisk(const char *path, bool makeDirectories)
{
   std::string p(path);
   for (size_t i = p.find('/', 1); makeDirectories && i != std::string::npos;
        i = p.find('/', i + 1)) {
      File_CreateDirectory(p.substr(0, i).c_str());
   }
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_OPEN_CREATE_SAFE) != FILEIO_SUCCESS) {
      return false;
   }
   FileIO_Close(&fd);
   return true;
}

/* The first top-level "Kilnor" element of document. */
Node *
FindRoot(const Node *document)
{
   for (Node *c = document->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (NameIs(c, kRootName)) {
         return c;
      }
   }
   return nullptr;
}

/* Version and object kind of a loaded document; 2002 when it is no object file. */
KilnorError
ReadHeader(KilnorFile *f)
{
   f->root = FindRoot(f->document);
   if (f->root == nullptr) {
      return KILNOR_INVALID_XML;
   }
   std::string v;
   f->version = 1;
   if (FindAttribute(f->root, "version", v)) {
      int n;
      if (!ScanInt(v.c_str(), &n) || n < 0 || n > 1) {
         return KILNOR_INVALID_XML;
      }
      f->version = n;
   }
   for (Node *c = f->root->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      for (const auto &k : kObjectKinds) {
         if (NameIs(c, k.name)) {
            f->handleType = k.handleType;
            return KILNOR_OK;
         }
      }
   }
   return KILNOR_INVALID_XML;
}

KilnorError
LoadDocument(KilnorFile *f)
{
   oru::IO::Reader *reader = nullptr;
   try {
      reader = oru::IO::OpenFileReader(f->path);
   } catch (oru::Throwable *e) {
      delete e;
      return KILNOR_FILE_ERROR;
   }
   // Static texts: the writer puts them back out as read, where it would
   // escape string-node text, so a file read and saved keeps its values.
   std::unique_ptr<oru::XMLParseLib::Evaluator> factory(
      oru::XMLParseLib::NewStaticTextNodeFactory());
   oru::XMLParseLib::Loader *loader = oru::XMLParseLib::NewLoader(reader, factory.get());
   KilnorError err = KILNOR_OK;
   try {
      f->document = loader->Load();
   } catch (oru::Throwable *e) {
      delete e;
      loader->Discard();
      err = KILNOR_INVALID_XML;
   }
   delete loader;
   try {
      reader->Close();
   } catch (oru::Throwable *e) {
      delete e;
   }
   delete reader;
   if (err == KILNOR_OK) {
      err = f->document != nullptr ? ReadHeader(f) : KILNOR_INVALID_XML;
   }
   return err;
}

bool
PathExists(const KilnorFile *file)
{
   return file->path != nullptr && File_Exists(file->path);
}

}  // namespace

KilnorError
KilnorFile_Open(KilnorHandleRecord *owner, const char *path, KilnorFile **outFile,
                int *outHandleType)
{
   if (path == nullptr || outFile == nullptr) {
      return KILNOR_INVALID_ARG;
   }
   *outFile = nullptr;
   if (!File_Exists(path)) {
      return KILNOR_FILE_NOT_FOUND;
   }
   KilnorFile *f = NewFile(owner, path);
   KilnorError err = LoadDocument(f);
   if (err != KILNOR_OK) {
      FreeFile(f);
      return err;
   }
   if (outHandleType != nullptr) {
      *outHandleType = f->handleType;
   }
   *outFile = f;
   return KILNOR_OK;
}

KilnorError
KilnorFile_Create(KilnorHandleRecord *owner, const char *path, int handleType,
                  KilnorFile **outFile, bool makeDirectories)
{
   if (outFile == nullptr) {
      return KILNOR_INVALID_ARG;
   }
   *outFile = nullptr;
   if (path != nullptr && File_Exists(path)) {
      return KILNOR_FILE_ALREADY_EXISTS;
   }
   KilnorFile *f = NewFile(owner, path);
   f->version = 1;
   f->handleType = handleType;
   if (path != nullptr && !CreateOnDisk(path, makeDirectories)) {
      FreeFile(f);
      return KILNOR_FILE_NOT_FOUND;
   }
   KilnorError err = Guarded(KILNOR_INVALID_XML, [&]() -> KilnorError {
      f->document = oru::NodeLib::NewDocument(oru::NodeLib::NT_DOCUMENT());
      f->root = oru::NodeLib::NewElement(kRootName, false);
      f->document->AsElement()->AppendChild(f->root);
      SetAttribute(f->root, "version", "1");
      return KILNOR_OK;
   });
   if (err != KILNOR_OK) {
      if (path != nullptr) {
         File_UnlinkIfExists(path);
      }
      FreeFile(f);
      return err;
   }
   *outFile = f;
   return KILNOR_OK;
}

void
KilnorFile_AddRef(KilnorFile *file)
{
   if (file != nullptr) {
      file->refCount++;
   }
}

void
KilnorFile_Release(KilnorFile *file)
{
   if (file != nullptr && --file->refCount <= 0) {
      FreeFile(file);
   }
}

KilnorError
KilnorFile_Save(KilnorFile *file)
{
   if (file == nullptr) {
      return KILNOR_FAIL;
   }
   if (file->path == nullptr) {
      return KILNOR_OK;
   }
   KilnorError err = KilnorFile_CheckAccess(file, W_OK);
   if (err != KILNOR_OK) {
      return err;
   }
   FileSafeWrite w;
   if (File_SafeWriteOpen(file->path, 0666, &w) < 0) {
      return KILNOR_FAIL;
   }
   oru::IO::Writer *out = nullptr;
   try {
      // Large writes: the default buffer would make one system call per kilobyte.
      out = oru::IO::NewBufferedWriter(new oru::IO::PosixWriter(w.fd, file->path), 65536);
      oru::NodeLib::WriteNode(out, file->root, false);
      out->Flush();
   } catch (oru::Throwable *e) {
      delete e;
      err = KILNOR_FAIL;
   }
   delete out;  // leaves w.fd open: Commit or Abort closes it
   if (err != KILNOR_OK) {
      File_SafeWriteAbort(&w);
      return err;
   }
   return File_SafeWriteCommit(&w) == FILE_SAFEWRITE_OK ? KILNOR_OK : KILNOR_FAIL;
}

KilnorError
KilnorFile_Delete(KilnorFile *file)
{
   if (file == nullptr) {
      return KILNOR_INVALID_ARG;
   }
   if (file->path == nullptr) {
      return KILNOR_OK;
   }
   if (File_UnlinkIfExists(file->path) != 0) {
      return KILNOR_FAIL;
   }
   free(file->path);
   file->path = nullptr;
   return KILNOR_OK;
}

KilnorError
KilnorFile_SetPath(KilnorFile *file, const char *path)
{
   if (file == nullptr || path == nullptr || file->path != nullptr) {
      return KILNOR_FAIL;
   }
   if (File_Exists(path)) {
      return KILNOR_FILE_ALREADY_EXISTS;
   }
   if (!CreateOnDisk(path, true)) {
      return KILNOR_FILE_NOT_FOUND;
   }
   file->path = Util_SafeStrdup(path);
   if (file->lockMode != 0 && FileLock_Lock(path, file->lockMode == 1) != 1) {
      return KILNOR_FILE_ALREADY_LOCKED;
   }
   return KILNOR_OK;
}

KilnorError
KilnorFile_CopyContents(KilnorFile *file, const KilnorFile *source)
{
   if (file == nullptr || source == nullptr || source->document == nullptr) {
      return KILNOR_FAIL;
   }
   if (file == source) {
      return KILNOR_OK;
   }
   Node *copy = nullptr;
   KilnorError err = Guarded(KILNOR_INVALID_XML, [&]() -> KilnorError {
      copy = source->document->DeepClone();
      return KILNOR_OK;
   });
   if (err != KILNOR_OK) {
      return err;
   }
   Node *root = FindRoot(copy);
   if (root == nullptr) {
      // The file keeps the document it had rather than one without a root.
      copy->DeleteTree();
      return KILNOR_INVALID_XML;
   }
   if (file->document != nullptr) {
      file->document->DeleteTree();
   }
   file->document = copy;
   file->root = root;
   file->handleType = source->handleType;
   return KILNOR_OK;
}

KilnorHandleRecord *
KilnorFile_GetOwner(const KilnorFile *file)
{
   return file != nullptr ? file->owner : nullptr;
}

const char *
KilnorFile_GetPath(const KilnorFile *file)
{
   return file != nullptr ? file->path : nullptr;
}

Node *
KilnorFile_GetRoot(const KilnorFile *file)
{
   return file != nullptr ? file->root : nullptr;
}

KilnorError
KilnorFile_CheckAccess(const KilnorFile *file, int mode)
{
   if (file == nullptr) {
      return KILNOR_FAIL;
   }
   if (file->path == nullptr) {
      return KILNOR_OK;
   }
   if (!File_Exists(file->path)) {
      return KILNOR_FILE_NOT_FOUND;
   }
   return access(file->path, mode) == 0 ? KILNOR_OK : KILNOR_FILE_ACCESS_ERROR;
}

KilnorError
KilnorFile_Lock(KilnorFile *file, Bool readLock)
{
   if (file == nullptr) {
      return KILNOR_FAIL;
   }
   int mode = readLock ? 1 : 2;
   if (file->lockMode == mode) {
      return KILNOR_FILE_ALREADY_LOCKED;
   }
   if (PathExists(file) && FileLock_Lock(file->path, readLock) != 1) {
      return KILNOR_FILE_ALREADY_LOCKED;
   }
   file->lockMode = mode;
   return KILNOR_OK;
}

KilnorError
KilnorFile_Unlock(KilnorFile *file, Bool readLock)
{
   if (file == nullptr) {
      return KILNOR_FAIL;
   }
   (void)readLock;
   // The lock held is released whatever mode is named: the record is cleared
   // either way, and a lock file left behind would outlive the record.
   if (file->lockMode != 0 && PathExists(file) &&
       FileLock_Unlock(file->path, file->lockMode == 1) != 1) {
      return KILNOR_FAIL;
   }
   file->lockMode = 0;
   return KILNOR_OK;
}

Bool
KilnorFile_IsLocked(KilnorFile *file, Bool readLock)
{
   if (file == nullptr) {
      return FALSE;
   }
   if (file->lockMode != 0) {
      return file->lockMode == (readLock ? 1 : 2);
   }
   if (!PathExists(file)) {
      return FALSE;
   }
   if (FileLock_Lock(file->path, readLock) != 1) {
      return TRUE;
   }
   FileLock_Unlock(file->path, readLock);
   return FALSE;
}

KilnorError
KilnorFile_FindGroup(KilnorFile *file, Node *group, const char *name, int index, Node **outGroup)
{
   if (outGroup != nullptr) {
      *outGroup = nullptr;
   }
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      Node *found;
      KilnorError err = FindChild(parent, name, index, kKindGroup, &found);
      if (err == KILNOR_OK && outGroup != nullptr) {
         *outGroup = found;
      }
      return err;
   });
}

KilnorError
KilnorFile_FindOrAddGroup(KilnorFile *file, Node *group, const char *name, Node **outGroup)
{
   if (outGroup != nullptr) {
      *outGroup = nullptr;
   }
   KilnorError err = KilnorFile_FindGroup(file, group, name, 0, outGroup);
   // A file or group that is unusable fails the add the same way.
   return err == KILNOR_OK ? err : KilnorFile_AddGroup(file, group, name, -1, outGroup);
}

KilnorError
KilnorFile_AddGroup(KilnorFile *file, Node *group, const char *name, int index, Node **outGroup)
{
   if (outGroup != nullptr) {
      *outGroup = nullptr;
   }
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      if (name == nullptr) {
         return KILNOR_INVALID_ARG;
      }
      Node *before = nullptr;
      if (index >= 0) {
         KilnorError err = FindChild(parent, name, index, nullptr, &before);
         if (err != KILNOR_OK) {
            return err;
         }
      }
      Node *added = oru::NodeLib::NewElement(name, false);
      if (before == nullptr) {
         AppendOnNewLine(parent, added);
      } else {
         oru::NodeLib::ElementNode *p = parent->AsElement();
         if (!IsLineBreak(before->GetPreviousSibling())) {
            p->InsertBefore(NewLineBreak(), before);
         }
         p->InsertBefore(added, before);
      }
      if (outGroup != nullptr) {
         *outGroup = added;
      }
      return KILNOR_OK;
   });
}

int
KilnorFile_CountChildren(KilnorFile *file, Node *group, const char *name)
{
   Node *parent;
   if (name == nullptr || ResolveGroup(file, group, &parent) != KILNOR_OK) {
      return 0;
   }
   int n = 0;
   for (Node *c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      n += NameIs(c, name);
   }
   return n;
}

KilnorError
KilnorFile_RemoveChild(KilnorFile *file, Node *group, const char *name, int index)
{
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      Node *child;
      KilnorError err = FindChild(parent, name, index, nullptr, &child);
      if (err == KILNOR_OK) {
         RemoveElement(parent, child);
      }
      return err;
   });
}

KilnorError
KilnorFile_RemoveAllChildren(KilnorFile *file, Node *group, const char *name)
{
   return InGroup(file, group, [&](Node *parent) -> KilnorError {
      if (name == nullptr) {
         return KILNOR_OK;
      }
      for (Node *c = parent->GetFirstChild(); c != nullptr;) {
         if (!NameIs(c, name)) {
            c = c->GetNextSibling();
            continue;
         }
         // Line breaks after c may go with it: go on from the first node past them.
         Node *next = c->GetNextSibling();
         while (IsLineBreak(next)) {
            next = next->GetNextSibling();
         }
         RemoveElement(parent, c);
         c = next;
      }
      return KILNOR_OK;
   });
}

KilnorError
KilnorFile_GetString(KilnorFile *file, Node *group, const char *name, int index, char **outText)
{
   if (outText == nullptr) {
      return KILNOR_OK;
   }
   *outText = nullptr;
   std::string text;
   KilnorError err = GetValue(file, group, name, index, kKindString, text);
   if (err == KILNOR_OK) {
      *outText = (char *)Util_SafeMalloc(text.size() + 1);
      memcpy(*outText, text.data(), text.size() + 1);
   }
   return err;
}

KilnorError
KilnorFile_GetInteger(KilnorFile *file, Node *group, const char *name,
                      const KilnorFileEnum *enumTable, int index, int *outValue)
{
   if (outValue == nullptr) {
      return file == nullptr ? KILNOR_FAIL : KILNOR_INVALID_ARG;
   }
   *outValue = 0;
   std::string text;
   KilnorError err = GetValue(file, group, name, index, kKindInteger, text);
   if (err != KILNOR_OK) {
      return err;
   }
   if (enumTable != nullptr) {
      for (const KilnorFileEnum *e = enumTable; e->name != nullptr; e++) {
         if (strcasecmp(e->name, text.c_str()) == 0) {
            *outValue = e->value;
            return KILNOR_OK;
         }
      }
      return KILNOR_INVALID_XML;
   }
   return ScanInt(text.c_str(), outValue) ? KILNOR_OK : KILNOR_INVALID_XML;
}

KilnorError
KilnorFile_SetString(KilnorFile *file, Node *group, const char *name, int index,
                     const char *text)
{
   return SetValue(file, group, name, index, kKindString, text);
}

KilnorError
KilnorFile_SetInteger(KilnorFile *file, Node *group, const char *name,
                      const KilnorFileEnum *enumTable, int index, int value)
{
   if (file == nullptr) {
      return KILNOR_FAIL;
   }
   std::string text;
   if (enumTable != nullptr) {
      const KilnorFileEnum *e = enumTable;
      while (e->name != nullptr && e->value != value) {
         e++;
      }
      if (e->name == nullptr) {
         return KILNOR_INVALID_ARG;
      }
      text = e->name;
   } else {
      text = std::to_string(value);
   }
   return SetValue(file, group, name, index, kKindInteger, text.c_str());
}
