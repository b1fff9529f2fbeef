/*
 * The host's file commands (util/file/cmd/##/): listings, writability,
 * directories, renames, file status and name parsing, all answered by the
 * host's services, and the choice of a free name from a listing.
 */
#include <set>

#include "cui/host.h"
#include "cui/hostCmdInt.h"

namespace cui {

namespace {

const char kFileCmds[] = "util/file/cmd/##/";

const char kFindAvailableFailed[] =
   "@&!*@*@(msg.cui.Host.FindAvailableFailed)Unable to find available directory; giving up after "
   "trying %d times.";
const char kBadNamePattern[] =
   "@&!*@*@(msg.cui.Host.FindAvailableBadPattern)Unable to number the name \"%s\": its pattern "
   "\"%s\" must hold exactly one %%d, and %%%% for each other %%.";
const char kBadListingType[] =
   "@&!*@*@(msg.cui.Host.badListingType)The host listed \"%s\" as neither a file nor a folder.";

/*
 * The text around the one "%d" of a numbering pattern, with each "%%"
 * made '%'.  False for any other use of '%' and for a pattern without, or
 * with more than one, "%d".
 */
bool
SplitNumberPattern(const std::string &pattern, std::string *head, std::string *tail)
{
   std::string parts[2];
   int conversions = 0;
   for (size_t i = 0; i < pattern.size(); i++) {
      char c = pattern[i];
      if (c == '%') {
         char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
         i++;
         if (next == 'd' && conversions == 0) {
            conversions++;
            continue;
         }
         if (next != '%') {
            return false;
         }
      }
      parts[conversions] += c;
   }
   if (conversions != 1) {
      return false;
   }
   *head = parts[0];
   *tail = parts[1];
   return true;
}

}  // namespace

void
Host::GetWritablePath(const std::string &path, const ErrorSlot &error, const WritablePathSlot &done)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "getWritablePath");
   c.In("path/") = tarn::Value(path);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      bool writable = cmd.Out("writable/");
      std::string existing = cmd.Out("existingPath/");
      std::string remaining = cmd.Out("remainingPath/");
      done(writable, existing, remaining);
   });
   hostcmd::Send(c, error);
}

/* A listing element of another type is a failure of the command, never of the console. */
void
Host::ListDirectory(const std::string &dir, const std::string &filter, const ListingSlot &done,
                    const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "ls");
   c.In("dir/") = tarn::Value(dir);
   c.In("filter/") = tarn::Value(filter);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      std::list<DirEntry> entries;
      for (tarn::ArrayIterator item = cmd.Out("item/#/").Begin(); item; ++item) {
         std::string type = cmd.Out(*item + "type/");
         std::string path = cmd.Out(*item + "path/");
         if (type != "file" && type != "dir") {
            throw tarn::Error(TARN_E_TYPE_MISMATCH, Format(Localize(kBadListingType).c_str(), path.c_str()));
         }
         entries.push_back(DirEntry{type == "file" ? DirEntry::TYPE_FILE : DirEntry::TYPE_DIR, path});
      }
      done(entries);
   });
   hostcmd::Send(c, error);
}

void
Host::MakeDirectory(const std::string &dir, const DoneSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "mkdir");
   c.In("dir/") = tarn::Value(dir);
   c->doneSignal.connect(sigc::hide(done));
   hostcmd::Send(c, error);
}

void
Host::MovePath(const std::string &src, const std::string &dst, const DoneSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "mv");
   c.In("src/") = tarn::Value(src);
   c.In("dst/") = tarn::Value(dst);
   c->doneSignal.connect(sigc::hide(done));
   hostcmd::Send(c, error);
}

void
Host::StatPath(const std::string &path, const FileStatSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "stat");
   c.In("path/") = tarn::Value(path);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      FileStat st;
      st.size = (tarn::int64)cmd.Out("size");
      st.atime = (tarn::int64)cmd.Out("atime");
      st.mtime = (tarn::int64)cmd.Out("mtime");
      st.ctime = (tarn::int64)cmd.Out("ctime");
      st.isFifo = cmd.Out("isFifo");
      st.isDir = cmd.Out("isDir");
      st.isChr = cmd.Out("isChr");
      st.isBlk = cmd.Out("isBlk");
      st.isReg = cmd.Out("isReg");
      st.isLnk = cmd.Out("isLnk");
      st.isSock = cmd.Out("isSock");
      done(st);
   });
   hostcmd::Send(c, error);
}

void
Host::ParsePath(const std::string &filename, const ParsedPathSlot &done, const ErrorSlot &error)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kFileCmds, "parse");
   c.In("filename/") = tarn::Value(filename);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      std::string dirname = cmd.Out("dirname");
      std::string basename = cmd.Out("basename");
      std::string suffix = cmd.Out("suffix");
      done(dirname, basename, suffix);
   });
   hostcmd::Send(c, error);
}

void
Host::FindAvailablePath(const std::string &dir, const std::string &name, const std::string &pattern,
                        const PathSlot &done, const ErrorSlot &error, int first)
{
   ListDirectory(dir, "",
                 sigc::bind(sigc::mem_fun(*this, &Host::OnListingForName), name, pattern, done, error, first),
                 error);
}

/*
 * Only the listing's names can be taken, and the numbered candidates are
 * all different, so one of the first size + 1 of them is free.
 */
void
Host::OnListingForName(const std::list<DirEntry> &entries, const std::string &name,
                       const std::string &pattern, const PathSlot &done, const ErrorSlot &error,
                       int first)
{
   std::set<std::string> taken;
   for (const DirEntry &e : entries) {
      taken.insert(e.path);
   }
   if (taken.count(name) == 0) {
      done(name);
      return;
   }
   std::string head;
   std::string tail;
   if (!SplitNumberPattern(pattern, &head, &tail)) {
      ReportError(error, false,
                  cui::Error(Format(Localize(kBadNamePattern).c_str(), name.c_str(), pattern.c_str())));
      return;
   }
   int64_t tries = (int64_t)taken.size() + 1;
   for (int64_t i = 0; i < tries; i++) {
      std::string candidate = head + std::to_string((int64_t)first + i) + tail;
      if (taken.count(candidate) == 0) {
         done(candidate);
         return;
      }
   }
   ReportError(error, false, cui::Error(Format(Localize(kFindAvailableFailed).c_str(), (int)tries)));
}

}  // namespace cui
