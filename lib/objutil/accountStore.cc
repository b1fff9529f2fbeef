/*
 * The per-user account store.  Document shape:
 *   <oru><AccountInfo><KEY>hex</KEY>...</AccountInfo>
 *        <CertInfo><NAME>hex</NAME>...</CertInfo></oru>
 * where hex is the value (or the certificate file's path) obfuscated byte
 * by byte with one constant and written as two hexadecimal digits per
 * byte, so that every byte value reads back.  Keys and certificate names
 * are element names: names the parser could not read back (and with them
 * any '/' in a certificate's file name) are refused rather than written.
 *
 * The file is replaced by a new one (written, synced, renamed), never
 * truncated in place, so a failed save leaves the previous store.
 */
#include "objutil/oruAccount.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "objutil/oruIO.h"
#include "objutil/oruNode.h"
#include "objutil/oruXml.h"

namespace oru {
namespace Crypto {

using NodeLib::ElementNode;
using NodeLib::Node;

namespace {

const char kStoreFile[] = ".oru-passwd";

// Obfuscation only: it keeps values from showing literally, nothing more.
const unsigned char kObfuscationMask = 0x5c;

void
Wipe(std::string &s)
{
   if (!s.empty()) {
      explicit_bzero(&s[0], s.size());
   }
   s.clear();
}

bool
HomeDirectory(std::string &out)
{
   const char *home = getenv("HOME");
   if (home != nullptr && home[0] != '\0') {
      out = home;
      return true;
   }
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   std::vector<char> buf(size > 0 ? (size_t)size : 16384);
   struct passwd pw;
   struct passwd *found = nullptr;
   if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
       found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return false;
   }
   out = found->pw_dir;
   return true;
}

bool
StorePath(const char *name, std::string &out)
{
   if (!HomeDirectory(out)) {
      return false;
   }
   out += "/";
   out += name;
   return true;
}

/* What the loader reads back as an element name. */
bool
IsElementName(const char *n)
{
   if (n == nullptr || !(isalpha((unsigned char)n[0]) || n[0] == '_')) {
      return false;
   }
   for (const char *p = n + 1; *p != '\0'; p++) {
      if (!(isalnum((unsigned char)*p) || *p == '_' || *p == '-')) {
         return false;
      }
   }
   return true;
}

/* The account key: the name without its first character. */
const char *
AccountKey(const char *name)
{
   if (name == nullptr || strlen(name) <= 2 || !IsElementName(name + 1)) {
      return nullptr;
   }
   return name + 1;
}

void
Obfuscate(const char *data, int length, String &out)
{
   static const char digits[] = "0123456789abcdef";
   std::string hex;
   hex.reserve((size_t)length * 2);
   for (int i = 0; i < length; i++) {
      unsigned char b = (unsigned char)data[i] ^ kObfuscationMask;
      hex += digits[b >> 4];
      hex += digits[b & 15];
   }
   out.Assign(String::COPY, hex.data(), (int)hex.size());
}

int
HexValue(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

/* False for text that is not whole hexadecimal bytes. */
bool
Deobfuscate(const String &hex, std::string &out)
{
   out.clear();
   if (hex.Length() % 2 != 0) {
      return false;
   }
   for (int i = 0; i < hex.Length(); i += 2) {
      int hi = HexValue(hex.CharAt(i));
      int lo = HexValue(hex.CharAt(i + 1));
      if (hi < 0 || lo < 0) {
         Wipe(out);
         return false;
      }
      out += (char)(((hi << 4) | lo) ^ kObfuscationMask);
   }
   return true;
}

struct TreeDeleter {
   void operator()(Node *n) const { n->DeleteTree(); }
};
typedef std::unique_ptr<Node, TreeDeleter> Document;

/*
 * The store's document, the file made empty (mode 0600) when missing.  Null
 * when it can neither be opened nor created; a link in its place is not
 * followed.
 */
Document
OpenDocument(const std::string &path)
{
   int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      return nullptr;
   }
   std::unique_ptr<IO::PosixReader> reader(new IO::PosixReader(fd, path.c_str()));
   std::unique_ptr<XMLParseLib::Evaluator> factory(XMLParseLib::NewNodeFactory());
   std::unique_ptr<XMLParseLib::Loader> loader(
      XMLParseLib::NewLoader(reader.get(), factory.get()));
   Node *doc;
   try {
      doc = loader->Load();
   } catch (Throwable *) {
      loader->Discard();
      close(fd);
      throw;
   }
   close(fd);
   return Document(doc);
}

/* Writes the document to a new file beside the store and renames it over. */
bool
SaveDocument(Node *doc, const std::string &path)
{
   std::string tmp = path + ".XXXXXX";
   int fd = mkostemp(&tmp[0], O_CLOEXEC);  // mode 0600, never through a link
   if (fd < 0) {
      return false;
   }
   IO::PosixWriter writer(fd, tmp.c_str());
   try {
      NodeLib::WriteNode(&writer, doc, false);
   } catch (Throwable *) {
      close(fd);
      unlink(tmp.c_str());
      throw;
   }
   bool ok = fchmod(fd, 0600) == 0 && fsync(fd) == 0;
   ok = close(fd) == 0 && ok;
   ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
   if (!ok) {
      unlink(tmp.c_str());
   }
   return ok;
}

/*
 * The first child of parent that is an element named name (of any name for
 * null).  The file may hold a declaration, comments or instructions of the
 * same names, which are neither written with children nor read as entries.
 */
ElementNode *
ChildElement(Node *parent, const char *name)
{
   for (Node *c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c->GetType() == NodeLib::NT_ELEMENT() &&
          (name == nullptr || (c->GetName() != nullptr && strcmp(c->GetName(), name) == 0))) {
         return c->AsElement();
      }
   }
   return nullptr;
}

/* The element name below parent, made when missing. */
ElementNode *
MakeChildElement(Node *parent, const char *name)
{
   ElementNode *e = ChildElement(parent, name);
   if (e == nullptr) {
      e = NodeLib::NewElement(name, false)->AsElement();
      parent->AsElement()->AppendChild(e);
   }
   return e;
}

/* The section below the root element, both made when missing. */
ElementNode *
Section(Node *doc, const char *name)
{
   Node *root = ChildElement(doc, nullptr);
   return MakeChildElement(root != nullptr ? root : MakeChildElement(doc, "oru"), name);
}

/*
 * The deobfuscated text of the section's element name; false when absent or
 * unreadable.  The store writes an entry as one text of hexadecimal digits:
 * an element of more children (a text cut by references, elements) is not
 * one, or its first part would read as the value once a rewrite escaped it.
 */
bool
ReadEntry(ElementNode *section, const char *name, std::string &out)
{
   Node *e = ChildElement(section, name);
   if (e == nullptr || e->GetFirstChild() == nullptr ||
       e->GetFirstChild()->GetNextSibling() != nullptr) {
      return false;
   }
   String text;
   e->GetFirstChild()->GetText(text);
   return !text.IsEmpty() && Deobfuscate(text, out);
}

/*
 * The entry made the one text hidden, whatever it held (an unreadable entry
 * of several parts too); an empty one keeps the stored text.
 */
void
WriteEntry(ElementNode *section, const char *name, const String &hidden)
{
   if (hidden.IsEmpty()) {
      return;
   }
   ElementNode *e = MakeChildElement(section, name);
   while (Node *c = e->GetFirstChild()) {
      e->RemoveChild(c)->DeleteTree();
   }
   e->AppendChild(NodeLib::NewNodeWithText(NodeLib::NT_STATIC_TEXT(), hidden));
}

class PosixAccountStore : public virtual AccountStore {
public:
   void Describe(String &out) const override { out.Assign(String::BORROW, "PosixAccountStore"); }

   bool GetAccount(const char *name, const char *, String &out) override
   {
      const char *key = AccountKey(name);
      std::string path;
      if (key == nullptr || !StorePath(kStoreFile, path)) {
         return false;
      }
      Document doc = OpenDocument(path);
      std::string value;
      if (doc == nullptr || !ReadEntry(Section(doc.get(), "AccountInfo"), key, value)) {
         return false;
      }
      out.Assign(String::COPY, value.data(), (int)value.size());
      Wipe(value);
      return true;
   }

   bool SetAccount(const char *name, const char *, const String &value) override
   {
      const char *key = AccountKey(name);
      std::string path;
      if (key == nullptr || !StorePath(kStoreFile, path)) {
         return false;
      }
      String hidden;
      Obfuscate(value.Chars(), value.Length(), hidden);
      Document doc = OpenDocument(path);
      if (doc == nullptr) {
         return false;
      }
      WriteEntry(Section(doc.get(), "AccountInfo"), key, hidden);
      return SaveDocument(doc.get(), path);
   }

   bool RemoveAccount(const char *name) override
   {
      const char *key = AccountKey(name);
      std::string path;
      if (key == nullptr || !StorePath(kStoreFile, path)) {
         return false;
      }
      Document doc = OpenDocument(path);
      if (doc == nullptr) {
         return false;
      }
      ElementNode *section = Section(doc.get(), "AccountInfo");
      Node *e = ChildElement(section, key);
      if (e == nullptr) {
         return false;
      }
      section->RemoveChild(e)->DeleteTree();
      return SaveDocument(doc.get(), path);
   }

   bool GetCertificate(const char *name, char *&data, int &length) override
   {
      std::string path;
      if (!IsElementName(name) || !StorePath(kStoreFile, path)) {
         return false;
      }
      Document doc = OpenDocument(path);
      std::string certPath;
      if (doc == nullptr || !ReadEntry(Section(doc.get(), "CertInfo"), name, certPath)) {
         return false;
      }
      FILE *f = fopen(certPath.c_str(), "rbe");
      if (f == nullptr) {
         return false;
      }
      long size = -1;
      if (fseek(f, 0, SEEK_END) == 0) {
         size = ftell(f);
      }
      if (size < 0 || size > INT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
         fclose(f);
         return false;
      }
      char *bytes = new char[size > 0 ? size : 1];
      if ((long)fread(bytes, 1, (size_t)size, f) != size) {
         delete[] bytes;
         fclose(f);
         return false;
      }
      fclose(f);
      data = bytes;
      length = (int)size;
      return true;
   }

   bool SetCertificate(const char *name, const void *data, int length) override
   {
      std::string path, certPath;
      if (!IsElementName(name) || length < 0 || !StorePath(kStoreFile, path) ||
          !StorePath(name, certPath)) {
         return false;
      }
      if (!WriteCertificateFile(certPath, static_cast<const char *>(data), length)) {
         return false;
      }
      String hidden;
      Obfuscate(certPath.data(), (int)certPath.size(), hidden);
      Document doc = OpenDocument(path);
      if (doc == nullptr) {
         return false;
      }
      WriteEntry(Section(doc.get(), "CertInfo"), name, hidden);
      return SaveDocument(doc.get(), path);
   }

private:
   /* A fresh file of mode 0600 with every byte, or false (and no file). */
   static bool WriteCertificateFile(const std::string &path, const char *data, int length)
   {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
         return false;
      }
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
         return false;
      }
      int done = 0;
      while (done < length) {
         ssize_t n = write(fd, data + done, (size_t)(length - done));
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            break;
         }
         done += (int)n;
      }
      bool ok = done == length;
      ok = close(fd) == 0 && ok;
      if (!ok) {
         unlink(path.c_str());
      }
      return ok;
   }
};

}  // namespace

AccountStore *
NewAccountStore()
{
   return new PosixAccountStore();
}

}  // namespace Crypto
}  // namespace oru
