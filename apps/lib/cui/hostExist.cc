/*
 * Whether a path names something on the host, for the entry fields and
 * wizard pages that check what the user typed: resolved with the host's
 * path syntax and answered by the host's "stat".
 */
#include <sigc++/adaptors/track_obj.h>

#include "cui/host.h"

namespace cui {

namespace {

const char kUnknownType[] =
   "@&!*@*@(msg.cui.validate.existence.unknown_type)The path specifies an unknown filesystem type.";
const char kStatFailed[] =
   "@&!*@*@(msg.cui.validate.existence.status)Unable to collect status information with the given paths: %s";
const char kBadPaths[] =
   "@&!*@*@(msg.cui.validate.existence.badPaths)Could not determine existence with the given paths.";

cui::Error
StatFailure(const cui::Error &e)
{
   return cui::Error(Format(Localize(kStatFailed).c_str(), e.what()));
}

}  // namespace

/*
 * Only the host's not-found answer (-16) means nothing is there: a stat
 * that failed otherwise (a lost connection, no permission) says nothing
 * about the path and goes to error, never as "absent".
 */
void
Host::ValidateExistence(const std::string &path, const std::string &baseDir, const ExistenceSlot &done,
                        const ErrorSlot &error)
{
   try {
      std::string target = filePath->GetPathType(path) == FilePath::PATH_ABSOLUTE
                              ? filePath->Normalize(path)
                              : filePath->MakeAbsolute(baseDir, path);
      StatPath(target,
               sigc::track_obj(
                  [done, error](const FileStat &st) {
                     if (st.isDir) {
                        done(EXISTS_DIR);
                     } else if (st.isReg) {
                        done(EXISTS_FILE);
                     } else if (st.isLnk) {
                        done(EXISTS_LINK);
                     } else {
                        ReportError(error, false, cui::Error(Localize(kUnknownType)));
                     }
                  },
                  *this),
               sigc::track_obj(
                  [done, error](bool cancelled, const cui::Error &e) {
                     const tarn::Error *te = dynamic_cast<const tarn::Error *>(&e);
                     if (te != nullptr && te->GetCode() == TARN_E_INVALID_PATH) {
                        done(EXISTS_NOT);
                     } else {
                        ReportError(error, cancelled, StatFailure(e));
                     }
                  },
                  *this));
   } catch (const tarn::Error &e) {
      ReportError(error, false, StatFailure(e));
   } catch (const cui::Error &e) {
      ReportError(error, false, *e.what() != '\0' ? e : cui::Error(Localize(kBadPaths)));
   }
}

}  // namespace cui
