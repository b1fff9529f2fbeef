/*
 * The path syntax of a host's operating system, worked out on text alone:
 * the console names files on a Linux or Windows server it cannot look at,
 * so nothing here touches a file system.
 *
 * A path is a prefix that its class recognises (a root, a drive, a share)
 * and a rest of components divided by the class's one separator; the
 * other slash is an ordinary character.  A component is empty, ".", ".."
 * or a name (anything else, "..." and ".x" included).  Normalising skips
 * empty and "." components and lets ".." remove the name before it; below
 * a root a leading ".." is dropped, in a relative path it is kept.
 * Normalising is linear in the length of the path.
 *
 * The objects hold nothing but their separator; they may be shared
 * between threads.  Failures are cui::Error with a localised text.
 */
#ifndef QARSEN_CUI_FILEPATH_H
#define QARSEN_CUI_FILEPATH_H

#include <stddef.h>

#include <string>

namespace cui {

class FilePath {
public:
   /* GetPathType's answers. */
   enum { PATH_INVALID = 0, PATH_RELATIVE = 1, PATH_ABSOLUTE = 2 };

   virtual ~FilePath();

   virtual int GetPathType(const std::string &path) const = 0;
   /* The path is absolute and names its root. */
   virtual bool IsRoot(const std::string &path) const = 0;
   /* The normalised path with tail's text as further components (tail is not parsed). */
   virtual std::string Append(const std::string &path, const std::string &tail) const = 0;
   std::string Normalize(const std::string &path) const { return Append(path, ""); }
   std::string GetParent(const std::string &path) const { return Append(path, ".."); }
   /* rel resolved against the absolute base, normalised. */
   virtual std::string MakeAbsolute(const std::string &base, const std::string &rel) const = 0;
   /* The root of an absolute path: "/", "C:\" or "\\server\share". */
   virtual std::string GetRoot(const std::string &path) const = 0;
   /* The last component of the normalised rest, "" when there is none. */
   virtual std::string GetLastComponent(const std::string &path) const = 0;

   char GetSeparator() const { return sep; }

protected:
   enum ComponentKind { COMPONENT_EMPTY, COMPONENT_DOT, COMPONENT_DOTDOT, COMPONENT_NAME };

   explicit FilePath(char separator) : sep(separator) {}

   /* The end of the component that starts at pos (next separator or end of text), and its kind. */
   size_t ScanComponent(const std::string &text, size_t pos, ComponentKind *kind) const;
   /*
    * Appends to out the normalised components of head from position from,
    * a separator and tail (one text, never copied), without a trailing
    * separator; what out held before is kept whole.  With
    * dropLeadingDotdot a ".." with nothing left to remove is skipped, else
    * it is kept and never removed by a later "..".
    */
   void AppendNormalized(std::string *out, const std::string &head, size_t from,
                         const std::string &tail, bool dropLeadingDotdot) const;
   /* The normalised components of text alone. */
   std::string NormalizeComponents(const std::string &text, size_t from,
                                   bool dropLeadingDotdot) const;
   /* The position after the last separator in [start, end), or start. */
   size_t FindLastComponent(const std::string &text, size_t start, size_t end) const;
   /* What follows the last separator of a normalised rest. */
   std::string LastComponentOf(const std::string &normalized) const;

   const char sep;
};

/* Linux hosts: "/" divides; a path is relative or, beginning with "/", absolute. */
class FilePathPosix : public FilePath {
public:
   FilePathPosix() : FilePath('/') {}

   int GetPathType(const std::string &path) const override;
   bool IsRoot(const std::string &path) const override;
   std::string Append(const std::string &path, const std::string &tail) const override;
   std::string MakeAbsolute(const std::string &base, const std::string &rel) const override;
   std::string GetRoot(const std::string &path) const override;
   std::string GetLastComponent(const std::string &path) const override;
};

/*
 * Windows hosts: the backslash divides.  Absolute are "X:\..." and
 * "\\server\share..."; "X:..." (relative to a drive's current directory)
 * and "\..." (rooted on the current drive) count as relative.  Drive
 * letters come out upper-cased, a server keeps its case.
 */
class FilePathWin32 : public FilePath {
public:
   FilePathWin32() : FilePath('\\') {}

   int GetPathType(const std::string &path) const override;
   bool IsRoot(const std::string &path) const override;
   std::string Append(const std::string &path, const std::string &tail) const override;
   std::string MakeAbsolute(const std::string &base, const std::string &rel) const override;
   std::string GetRoot(const std::string &path) const override;
   std::string GetLastComponent(const std::string &path) const override;

private:
   enum FormKind { FORM_INVALID, FORM_RELATIVE, FORM_DRIVE_RELATIVE, FORM_ROOTED,
                   FORM_DRIVE_ABSOLUTE, FORM_SHARE };
   struct Form {
      FormKind kind = FORM_INVALID;
      size_t rest = 0;        /* where the components begin */
      size_t prefixLen = 0;   /* share: up to and including the separator after the server */
      size_t shareStart = 0;
      size_t shareEnd = 0;
   };

   Form Parse(const std::string &path) const;
   static int PublicType(FormKind kind);
   /* The normalised result for path's form of head from position from, and tail. */
   std::string Compose(const std::string &path, const Form &form, const std::string &head,
                       size_t from, const std::string &tail) const;
};

}  // namespace cui

#endif
