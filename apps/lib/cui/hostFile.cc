/*
 * The host's file commands (util/file/cmd/##/): listings, writability,
 * directories, renames, file status and name parsing, all answered by the
 * host's services, and the choice of a free name from a listing.
 */
#include <memory>
#include <set>

#include <sigc++/adaptors/track_obj.h>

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
   ListEntries(dir, filter, [done](const std::list<DirEntry> &entries, bool) { done(entries); }, error);
}

void
Host::ListEntries(const std::string &dir, const std::string &filter,
                  const sigc::slot<void, const std::list<DirEntry> &, bool> &done, const ErrorSlot &error)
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
      bool truncated = cmd.Out("truncated/");
      done(entries, truncated);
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

/* One search for a free name, carried from one host answer to the next. */
struct Host::NameSearch {
   std::string dir;
   std::string name;
   std::string pattern;
   PathSlot done;
   ErrorSlot error;
   int first;
   /* The host listed only part of dir: a name it did not list may still be there. */
   bool truncated = false;
   /* The names listed, and those a stat found. */
   std::set<std::string> taken;
   bool numbering = false;
   std::string head;
   std::string tail;
   /* Candidates tried so far: first + tried is the next number. */
   int64_t tried = 0;
};

void
Host::FindAvailablePath(const std::string &dir, const std::string &name, const std::string &pattern,
                        const PathSlot &done, const ErrorSlot &error, int first)
{
   auto search = std::make_shared<NameSearch>();
   search->dir = dir;
   search->name = name;
   search->pattern = pattern;
   search->done = done;
   search->error = error;
   search->first = first;
   ListEntries(dir, "",
               sigc::track_obj(
                  [this, search](const std::list<DirEntry> &entries, bool truncated) {
                     search->truncated = truncated;
                     for (const DirEntry &e : entries) {
                        search->taken.insert(e.path);
                     }
                     ContinueNameSearch(search);
                  },
                  *this),
               error);
}

/*
 * Only the taken names can be taken, and the numbered candidates are all
 * different, so one of the first size + 1 of them is free; a name a stat
 * finds joins the taken ones, which moves that bound along.
 */
void
Host::ContinueNameSearch(const std::shared_ptr<NameSearch> &s)
{
   std::string candidate;
   if (!s->numbering && s->taken.count(s->name) == 0) {
      candidate = s->name;
   } else {
      if (!s->numbering) {
         if (!SplitNumberPattern(s->pattern, &s->head, &s->tail)) {
            ReportError(s->error, false,
                        cui::Error(Format(Localize(kBadNamePattern).c_str(), s->name.c_str(),
                                          s->pattern.c_str())));
            return;
         }
         s->numbering = true;
      }
      while (candidate.empty() && s->tried < (int64_t)s->taken.size() + 1) {
         std::string next = s->head + std::to_string((int64_t)s->first + s->tried) + s->tail;
         s->tried++;
         if (s->taken.count(next) == 0) {
            candidate = next;
         }
      }
      if (candidate.empty()) {
         ReportError(s->error, false, cui::Error(Format(Localize(kFindAvailableFailed).c_str(), (int)s->tried)));
         return;
      }
   }
   if (!s->truncated) {
      s->done(candidate);
      return;
   }
   // Only the host's not-found answer (-16) says the name is free.
   try {
      StatPath(JoinPath(s->dir, candidate),
               sigc::track_obj(
                  [this, s, candidate](const FileStat &) {
                     s->taken.insert(candidate);
                     ContinueNameSearch(s);
                  },
                  *this),
               sigc::track_obj(
                  [s, candidate](bool cancelled, const cui::Error &e) {
                     const tarn::Error *te = dynamic_cast<const tarn::Error *>(&e);
                     if (te != nullptr && te->GetCode() == TARN_E_INVALID_PATH) {
                        s->done(candidate);
                     } else {
                        ReportError(s->error, cancelled, e);
                     }
                  },
                  *this));
   } catch (const cui::Error &e) {
      ReportError(s->error, false, e);
   }
}

}  // namespace cui
