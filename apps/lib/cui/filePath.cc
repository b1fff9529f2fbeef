/*
 * Host path syntax on text.
 */
#include "cui/filePath.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {

namespace {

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

[[noreturn]] void
Fail(const char *msg)
{
   throw cui::Error(Localize(msg));
}

char
UpperDrive(char c)
{
   return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

}  // namespace

FilePath::~FilePath()
{
}

size_t
FilePath::ScanComponent(const std::string &text, size_t pos, ComponentKind *kind) const
{
   size_t end = text.find(sep, pos);
   if (end == std::string::npos) {
      end = text.size();
   }
   size_t len = end - pos;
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

std::string
FilePath::NormalizeComponents(const std::string &text, bool dropLeadingDotdot) const
{
   /*
    * result holds components each followed by the separator; floor is the
    * length of its kept leading ".." run, which no ".." may remove.
    */
   std::string result;
   size_t floor = 0;
   size_t pos = 0;
   for (;;) {
      ComponentKind kind;
      size_t end = ScanComponent(text, pos, &kind);
      switch (kind) {
      case COMPONENT_EMPTY:
      case COMPONENT_DOT:
         break;
      case COMPONENT_NAME:
         result.append(text, pos, end - pos);
         result += sep;
         break;
      case COMPONENT_DOTDOT:
         if (result.size() > floor) {
            result.resize(FindLastComponent(result, floor, result.size() - 1));
         } else if (!dropLeadingDotdot) {
            result += "..";
            result += sep;
            floor = result.size();
         }
         break;
      }
      if (end >= text.size()) {
         break;
      }
      pos = end + 1;
   }
   if (!result.empty()) {
      ASSERT(result.back() == sep);
      result.pop_back();
   }
   return result;
}

std::string
FilePath::LastComponentOf(const std::string &normalized) const
{
   return normalized.substr(FindLastComponent(normalized, 0, normalized.size()));
}

std::string
FilePath::Join(const std::string &head, const std::string &tail) const
{
   std::string text;
   text.reserve(head.size() + 1 + tail.size());
   text += head;
   text += sep;
   text += tail;
   return text;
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
   return GetPathType(path) == PATH_ABSOLUTE &&
          NormalizeComponents(path.substr(1), true).empty();
}

std::string
FilePathPosix::Append(const std::string &path, const std::string &tail) const
{
   switch (GetPathType(path)) {
   case PATH_RELATIVE: {
      std::string n = NormalizeComponents(Join(path, tail), false);
      return n.empty() ? "." : n;
   }
   case PATH_ABSOLUTE:
      return sep + NormalizeComponents(Join(path.substr(1), tail), true);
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
   if (GetPathType(rel) != PATH_RELATIVE) {
      Fail(kNotRelative);
   }
   return sep + NormalizeComponents(Join(base.substr(1), rel), true);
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
   return LastComponentOf(NormalizeComponents(type == PATH_ABSOLUTE ? path.substr(1) : path, true));
}

/* Windows. */

FilePathWin32::Form
FilePathWin32::Parse(const std::string &path) const
{
   Form f;
   size_t n = path.size();
   if (n == 0) {
      return f;
   }
   if (path[0] != sep) {
      if (n >= 2 && path[1] == ':') {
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

std::string
FilePathWin32::Compose(const std::string &path, const Form &form, const std::string &head,
                       const std::string &tail) const
{
   std::string text = Join(head, tail);
   switch (form.kind) {
   case FORM_RELATIVE: {
      std::string n = NormalizeComponents(text, false);
      return n.empty() ? "." : n;
   }
   case FORM_DRIVE_RELATIVE:
      return std::string(1, UpperDrive(path[0])) + ":" + NormalizeComponents(text, false);
   case FORM_ROOTED:
      return sep + NormalizeComponents(text, true);
   case FORM_DRIVE_ABSOLUTE:
      return std::string(1, UpperDrive(path[0])) + ":" + sep + NormalizeComponents(text, true);
   case FORM_SHARE: {
      std::string out = path.substr(0, form.prefixLen) +
                        path.substr(form.shareStart, form.shareEnd - form.shareStart);
      std::string n = NormalizeComponents(text, true);
      if (!n.empty()) {
         out += sep;
         out += n;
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
          NormalizeComponents(path.substr(f.rest), true).empty();
}

std::string
FilePathWin32::Append(const std::string &path, const std::string &tail) const
{
   Form f = Parse(path);
   if (f.kind == FORM_INVALID) {
      Fail(kInvalidStructureNoPeriod);
   }
   return Compose(path, f, path.substr(f.rest), tail);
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
      return Compose(base, b, base.substr(b.rest), rel.substr(2));
   case FORM_ROOTED:
      return Compose(base, b, "", rel.substr(1));
   default:
      return Compose(base, b, base.substr(b.rest), rel);
   }
}

std::string
FilePathWin32::GetRoot(const std::string &path) const
{
   Form f = Parse(path);
   if (PublicType(f.kind) != PATH_ABSOLUTE) {
      Fail(kNotAbsolute);
   }
   return Compose(path, f, "", "");
}

std::string
FilePathWin32::GetLastComponent(const std::string &path) const
{
   Form f = Parse(path);
   if (f.kind == FORM_INVALID) {
      Fail(kInvalidStructure);
   }
   return LastComponentOf(NormalizeComponents(path.substr(f.rest), true));
}

}  // namespace cui
