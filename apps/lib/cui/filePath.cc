/*
 * Host path syntax on text.
 */
#include "cui/filePath.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {

namespace {

// Two path syntaxes share one normalising engine here. A public call first classifies the start of
// its path, then hands the rest to AppendNormalized, which scans one component at a time and
// treats the output string as a stack. The Posix class writes its one-character root itself, while
// the Windows class records offsets in a Form and has Compose write the prefix back before the
// components. The kind must be checked before any offset is used, because a failed parse leaves
// the offsets at zero. Failures are thrown through Fail, so a caller never receives a partial
// result.
const char kInvalidStructure[] =
   "@&!*@*@(msg.cui.FilePath.invalidPathStructure)The given path does not have a valid structure.";
/* The Windows class's Append has always said it without the period. */
const char kInvalidStructureNoPeriod[] =
   "@&!*@*@(msg.cui.FilePath.invalidPathStructure)The given path does not have a valid structure";
const char kNotAbsolute[] =
   "@&!*@*@(msg.cui.FilePath.nonAbsolutePath)The given path is not absolute.";
const char kNotRelative[] =
   "@&!*@*@(msg.cui.FilePath.nonRelativePath)The given path is not relative.";
const char kNeedFileSystem[] =
   "@&!*@*@(msg.cui.FilePath.needFileSystemKnowledge)Unable to perform the operation without "
   "filesystem knowledge.";

// Being noreturn, it can end a branch of a function that returns a string, as in
// FilePathPosix::Append, with no dummy return after it.
[[noreturn]] void
Fail(const char *msg)
{
   throw cui::Error(Localize(msg));
}

char
UpperDrive(char c)
{
   // Only a to z change, whatever the locale; any other character passes through as it is.
   return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

}  // namespace

FilePath::~FilePath()
{
}

// A pos equal to the text's size is allowed and gives an empty component, so "a/" scans as "a" and
// then as an empty one.
size_t
FilePath::ScanComponent(const std::string &text, size_t pos, ComponentKind *kind) const
{
   /* Components are short: a plain loop beats a library search per component. */
   const char *t = text.data();
   size_t n = text.size();
   size_t end = pos;
   while (end < n && t[end] != sep) {
      end++;
   }
   size_t len = end - pos;
   // The length is tested before any character is read, which keeps the reads inside the text even
   // when pos is at its end.
   if (len == 0) {
      *kind = COMPONENT_EMPTY;
   } else if (len == 1 && text[pos] == '.') {
      *kind = COMPONENT_DOT;
   } else if (len == 2 && text[pos] == '.' && text[pos + 1] == '.') {
      *kind = COMPONENT_DOTDOT;
   } else {
      *kind = COMPONENT_NAME;
   }
   return end;
}

// Searches backwards and leaves end itself out. In "a/b/" with end 3, the final separator is not
// seen and the answer is 2, where "b" begins.
size_t
FilePath::FindLastComponent(const std::string &text, size_t start, size_t end) const
{
   for (size_t i = end; i > start; i--) {
      if (text[i - 1] == sep) {
         return i;
      }
   }
   return start;
}

void
FilePath::AppendNormalized(std::string *out, const std::string &head, size_t from,
                           const std::string &tail, bool dropLeadingDotdot) const
{
   /*
    * out holds, after its kept start, components each followed by the
    * separator; floor ends its kept leading ".." run, which no ".." may
    * remove.  The separator between head and tail ends head's last
    * component, so the two are scanned one after the other.
    */
   const size_t start = out->size();
   // Starting at the old size protects a prefix such as "C:\" already in out: no ".." can cut into
   // it.
   size_t floor = start;
   // from must not exceed head.size(), or this unsigned subtraction wraps.
   out->reserve(start + (head.size() - from) + 1 + tail.size());
   for (int part = 0; part < 2; part++) {
      const std::string *text = part == 0 ? &head : &tail;
      size_t pos = part == 0 ? from : 0;
      for (;;) {
         ComponentKind kind;
         size_t end = ScanComponent(*text, pos, &kind);
         switch (kind) {
         case COMPONENT_EMPTY:
         case COMPONENT_DOT:
            break;
         case COMPONENT_NAME:
            out->append(*text, pos, end - pos);
            *out += sep;
            break;
         case COMPONENT_DOTDOT:
            // The size less one steps over the separator that ends out, so the search finds the
            // start of the last name. "a/../../b" empties out at the first "..", then keeps "../"
            // and raises floor to 3, giving "../b"; with dropLeadingDotdot the second ".."
            // vanishes and "b" is left.
            if (out->size() > floor) {
               out->resize(FindLastComponent(*out, floor, out->size() - 1));
            } else if (!dropLeadingDotdot) {
               *out += "..";
               *out += sep;
               floor = out->size();
            }
            break;
         }
         // The breaks inside the switch leave only the switch; this one ends the scan of the
         // current part.
         if (end >= text->size()) {
            break;
         }
         pos = end + 1;
      }
   }
   // Without the size test, a path with no components would lose the separator that belongs to its
   // root.
   if (out->size() > start) {
      ASSERT(out->back() == sep);
      out->pop_back();
   }
}

std::string
FilePath::NormalizeComponents(const std::string &text, size_t from, bool dropLeadingDotdot) const
{
   std::string out;
   // The empty tail scans as one empty component and so adds nothing.
   AppendNormalized(&out, text, from, std::string(), dropLeadingDotdot);
   return out;
}

std::string
FilePath::LastComponentOf(const std::string &normalized) const
{
   // Relies on the text having no trailing separator: "a/b" gives "b", and empty text gives "".
   return normalized.substr(FindLastComponent(normalized, 0, normalized.size()));
}

/* Posix: the form is told by the first character alone. */

int
FilePathPosix::GetPathType(const std::string &path) const
{
   if (path.empty()) {
      return PATH_INVALID;
   }
   return path[0] == sep ? PATH_ABSOLUTE : PATH_RELATIVE;
}

bool
FilePathPosix::IsRoot(const std::string &path) const
{
   // The type test comes first, so an empty path is never scanned from position 1. "//" and
   // "/a/.." are roots too.
   return GetPathType(path) == PATH_ABSOLUTE && NormalizeComponents(path, 1, true).empty();
}

std::string
FilePathPosix::Append(const std::string &path, const std::string &tail) const
{
   switch (GetPathType(path)) {
   case PATH_RELATIVE: {
      std::string n;
      AppendNormalized(&n, path, 0, tail, false);
      // "a" with tail ".." cancels out to nothing, which is written "." because an empty string
      // would be an invalid path.
      return n.empty() ? "." : n;
   }
   case PATH_ABSOLUTE: {
      std::string n(1, sep);
      // Below the root an excess ".." is dropped, so the parent of "/" is "/".
      AppendNormalized(&n, path, 1, tail, true);
      return n;
   }
   default:
      Fail(kInvalidStructure);
   }
}

std::string
FilePathPosix::MakeAbsolute(const std::string &base, const std::string &rel) const
{
   if (GetPathType(base) != PATH_ABSOLUTE) {
      Fail(kNotAbsolute);
   }
   // An empty rel is PATH_INVALID and is refused here as not relative.
   if (GetPathType(rel) != PATH_RELATIVE) {
      Fail(kNotRelative);
   }
   std::string n(1, sep);
   AppendNormalized(&n, base, 1, rel, true);
   return n;
}

std::string
FilePathPosix::GetRoot(const std::string &path) const
{
   if (GetPathType(path) != PATH_ABSOLUTE) {
      Fail(kNotAbsolute);
   }
   return std::string(1, sep);
}

std::string
FilePathPosix::GetLastComponent(const std::string &path) const
{
   int type = GetPathType(path);
   if (type == PATH_INVALID) {
      Fail(kInvalidStructure);
   }
   // Leading ".." components are dropped even for a relative path, so "../.." has the last
   // component "", although Append would keep both.
   return LastComponentOf(NormalizeComponents(path, type == PATH_ABSOLUTE ? 1 : 0, true));
}

/* Windows. */

FilePathWin32::Form
FilePathWin32::Parse(const std::string &path) const
{
   // The kind begins as FORM_INVALID, so each early return of an untouched f reports failure.
   Form f;
   size_t n = path.size();
   if (n == 0) {
      return f;
   }
   if (path[0] != sep) {
      if (n >= 2 && path[1] == ':') {
         // "c:\x" is absolute with rest 3; "c:x" and a bare "c:" are drive-relative with rest 2.
         bool abs = n >= 3 && path[2] == sep;
         f.kind = abs ? FORM_DRIVE_ABSOLUTE : FORM_DRIVE_RELATIVE;
         f.rest = abs ? 3 : 2;
      } else {
         f.kind = FORM_RELATIVE;
      }
      return f;
   }
   if (n < 2 || path[1] != sep) {
      f.kind = FORM_ROOTED;
      f.rest = 1;
      return f;
   }
   /*
    * A share: the server must be a name followed by a separator, and not
    * "?" (the long-path prefix is no server); the share is the first
    * non-empty component after it and must be a name too.
    */
   ComponentKind kind;
   size_t serverEnd = ScanComponent(path, 2, &kind);
   if (kind != COMPONENT_NAME || serverEnd >= n || (serverEnd == 3 && path[2] == '?')) {
      return f;
   }
   size_t pos = serverEnd + 1;
   size_t end = ScanComponent(path, pos, &kind);
   // Extra separators before the share are skipped. For "\\srv\\data" serverEnd is 5, so prefixLen
   // is 6, while the share runs from 7 to 11; Compose joins the two as "\\srv\data".
   while (kind == COMPONENT_EMPTY && end < n) {
      pos = end + 1;
      end = ScanComponent(path, pos, &kind);
   }
   if (kind != COMPONENT_NAME) {
      return f;
   }
   f.kind = FORM_SHARE;
   f.prefixLen = serverEnd + 1;
   f.shareStart = pos;
   f.shareEnd = end;
   // rest may point at the separator after the share; the scanner reads that as an empty component
   // and skips it.
   f.rest = end;
   return f;
}

int
FilePathWin32::PublicType(FormKind kind)
{
   switch (kind) {
   case FORM_INVALID:
      return PATH_INVALID;
   case FORM_RELATIVE:
   case FORM_DRIVE_RELATIVE:
   case FORM_ROOTED:
      return PATH_RELATIVE;
   case FORM_DRIVE_ABSOLUTE:
   case FORM_SHARE:
      return PATH_ABSOLUTE;
   }
   NOT_REACHED();
}

// The prefix comes from path and form, the components from head and tail. Passing an empty head
// therefore keeps the prefix and discards path's own components.
std::string
FilePathWin32::Compose(const std::string &path, const Form &form, const std::string &head,
                       size_t from, const std::string &tail) const
{
   std::string out;
   switch (form.kind) {
   case FORM_RELATIVE:
      AppendNormalized(&out, head, from, tail, false);
      return out.empty() ? "." : out;
   case FORM_DRIVE_RELATIVE:
      out += UpperDrive(path[0]);
      out += ':';
      AppendNormalized(&out, head, from, tail, false);
      // No "." is added when nothing is left, since "C:" alone already names the drive's current
      // directory.
      return out;
   case FORM_ROOTED:
      out += sep;
      AppendNormalized(&out, head, from, tail, true);
      return out;
   case FORM_DRIVE_ABSOLUTE:
      out += UpperDrive(path[0]);
      out += ':';
      out += sep;
      AppendNormalized(&out, head, from, tail, true);
      return out;
   case FORM_SHARE: {
      /* Separators before the share go; the server keeps its case. */
      out.assign(path, 0, form.prefixLen);
      out.append(path, form.shareStart, form.shareEnd - form.shareStart);
      size_t shareEnd = out.size();
      out += sep;
      AppendNormalized(&out, head, from, tail, true);
      // A share with no components ends without a separator, unlike a drive root, which stays
      // "C:\".
      if (out.size() == shareEnd + 1) {
         out.resize(shareEnd);
      }
      return out;
   }
   case FORM_INVALID:
      break;
   }
   NOT_REACHED();
}

int
FilePathWin32::GetPathType(const std::string &path) const
{
   return PublicType(Parse(path).kind);
}

bool
FilePathWin32::IsRoot(const std::string &path) const
{
   Form f = Parse(path);
   return PublicType(f.kind) == PATH_ABSOLUTE &&
          NormalizeComponents(path, f.rest, true).empty();
}

std::string
FilePathWin32::Append(const std::string &path, const std::string &tail) const
{
   Form f = Parse(path);
   if (f.kind == FORM_INVALID) {
      Fail(kInvalidStructureNoPeriod);
   }
   return Compose(path, f, path, f.rest, tail);
}

std::string
FilePathWin32::MakeAbsolute(const std::string &base, const std::string &rel) const
{
   Form b = Parse(base);
   if (PublicType(b.kind) != PATH_ABSOLUTE) {
      Fail(kNotAbsolute);
   }
   Form r = Parse(rel);
   if (PublicType(r.kind) != PATH_RELATIVE) {
      Fail(kNotRelative);
   }
   switch (r.kind) {
   case FORM_DRIVE_RELATIVE:
      /* Another drive's current directory cannot be known from here. */
      if (b.kind == FORM_SHARE || UpperDrive(base[0]) != UpperDrive(rel[0])) {
         Fail(kNeedFileSystem);
      }
      // The drive prefix of rel is cut off so that only its components are joined: "C:\a" with
      // "c:b" gives "C:\a\b".
      return Compose(base, b, base, b.rest, rel.substr(2));
   case FORM_ROOTED:
      // A rooted rel keeps only the base's drive or share: "C:\a" with "\b" gives "C:\b".
      return Compose(base, b, std::string(), 0, rel.substr(1));
   default:
      return Compose(base, b, base, b.rest, rel);
   }
}

std::string
FilePathWin32::GetRoot(const std::string &path) const
{
   Form f = Parse(path);
   if (PublicType(f.kind) != PATH_ABSOLUTE) {
      Fail(kNotAbsolute);
   }
   return Compose(path, f, std::string(), 0, std::string());
}

std::string
FilePathWin32::GetLastComponent(const std::string &path) const
{
   Form f = Parse(path);
   if (f.kind == FORM_INVALID) {
      Fail(kInvalidStructure);
   }
   return LastComponentOf(NormalizeComponents(path, f.rest, true));
}

}  // namespace cui
