/*
 * Holds the name and location of a new virtual machine while its wizard runs, and decides when its
 * name and location page may be left. A proposed name is searched for on the host, and the answer
 * goes through SetName, which also moves the location. The configuration file's path is built from
 * name, location and extension, and its length is checked on Next before the host is asked about
 * the path. Host answers arrive later through slots bound to two trackables, one for name searches
 * and one for checks, and replacing a trackable drops its pending answers. Except for the
 * three-argument SetLocation and GetCfgPath, the methods that use the host need it to be set.
 */
#include "cui/wizard/new.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/teamEditable.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"
#include "misc/url.h"
#include "tarnxx/tarn.h"

namespace cui {
namespace wizard {

namespace {

const char kInvalidName[] =
   "@&!*@*@(msg.cui.wizard.new.invalidName)Invalid character '%c' in name. The characters %s cannot be used";
const char kLongName[] =
   "@&!*@*@(msg.cui.wizard.new.nameTooLong)The name \"%s\" is too long: this console takes virtual "
   "machine names of at most %u bytes, as it names the virtual machine's files after them. Please shorten "
   "the name";
const char kLongDirectory[] =
   "@&!*@*@(msg.cui.wizard.new.longDirectory)The directory name \"%s\" is too long, and would result in "
   "an invalid file path for your system. Please shorten the directory name";
// Takes the path's actual length first, then the limit, both cast to unsigned for %u by
// GetLongLocationText.
const char kLongLocation[] =
   "@&!*@*@(msg.cui.wizard.new.pathTooLong)The chosen name and location make a file path of %u bytes, "
   "more than the %u a path may have on the host. Please shorten the name and/or location";
const char kLongEncodedLocation[] =
   "@&!*@*@(msg.cui.wizard.new.encodedPathTooLong)The chosen name and location make a file path of %u "
   "characters once percent-encoded, more than the %u this console allows for its own use of the path. "
   "Please shorten the name and/or location";
const char kNotWritable[] =
   "@&!*@*@(msg.cui.wizard.new.notWritable)The path \"%s\" cannot be written to. Please enter another "
   "path and try again";
const char kPathExists[] =
   "@&!*@*@(msg.cui.wizard.new.pathExists)The path \"%s\" already exists. Please enter another path and "
   "try again";
// NewWizardText looks for this prefix to tell a message string from plain text.
const char kMsgMarker[] = "@&!*@*@(";

/* Lengths are in bytes: the host's file-name and path limits are. */
const size_t kMaxNameLength = 199;
// Applies to each folder of the location by itself, not to the joined path.
const size_t kMaxComponentLength = 255;
const size_t kMaxPathBytes = 4096;
/* Each byte encodes to at most three characters. */
const size_t kEncodeBufferSize = 3 * kMaxPathBytes + 1;
// Comes to 241 characters. The encoded form can pass it while the raw path is short: 100 bytes of
// which 80 encode to three characters each make 20 + 240 = 260.
const size_t kMaxEncodedPath = 255 - 14;

/* A concrete wizard's own text: a message string is localized, plain text taken as it is. */
std::string
NewWizardText(const std::string &text)
{
   // Text shorter than the marker, the empty string included, compares unequal and is returned
   // unchanged.
   return text.compare(0, strlen(kMsgMarker), kMsgMarker) == 0 ? Localize(text.c_str()) : text;
}

}  // namespace

New::New(cui::Host *h) : host(h), searchReplies(new sigc::trackable), checkReplies(new sigc::trackable)
{
   ASSERT(host != nullptr);
   // Cancel leaves the object alive, so its pending slots have to be dropped explicitly.
   cancelledSignal.connect(sigc::mem_fun(*this, &New::DropReplies));
   defaultDirectory = host->GetSettings()->GetDefaultVMPath();
}

// Without a host the wizard serves only to hold a name and location and to join them in
// GetCfgPath; SetName, the name search and the validator use the host unchecked.
New::New() : searchReplies(new sigc::trackable), checkReplies(new sigc::trackable)
{
   host = nullptr;
}

// Both trackables go with the wizard, so a late host answer cannot call a slot that captured this.
New::~New() = default;

void
New::LoadDefaults()
{
   defaultDirectory = host->GetSettings()->GetDefaultVMPath();
   if (defaultDirectory.empty()) {
      defaultDirectory = host->GetRootDirectory();
   }
   // Comes last, so that pages and whatever they start find defaultDirectory already set.
   CreatePages();
}

/* Replies still on their way are for a wizard the user has left. */
void
New::DropReplies()
{
   searchReplies.reset(new sigc::trackable);
   checkReplies.reset(new sigc::trackable);
   // With the search slots gone EndNameSearch would not run for this page, and a stale pointer
   // here would keep UpdateNameLocationPage from touching it.
   searchPage = nullptr;
}

// Setting the name also sets the location to the default folder joined with the name, unless both
// the location and this name come from the user. A name from the wizard therefore replaces even a
// location the user typed.
void
New::SetName(const std::string &n, bool byUser)
{
   // An equal name returns before nameByUser is stored, so the earlier origin of the name stands.
   if (n == name) {
      return;
   }
   name = n;
   nameByUser = byUser;
   nameChangedSignal.emit();
   if (!locationByUser || !byUser) {
      SetLocation(host->JoinPath(host->GetSettings()->GetDefaultVMPath(), name), false);
   }
   UpdateNameLocationPage();
}

void
New::SetLocation(const std::string &l, bool byUser)
{
   if (l == location) {
      return;
   }
   location = l;
   locationByUser = byUser;
   locationChangedSignal.emit();
   UpdateNameLocationPage();
}

void
New::SetLocation(const std::string &folder, const std::string &n, const std::string &ext)
{
   // Set before the signals below, so that a handler calling GetCfgPath gets the new extension.
   extension = ext;
   if (host == nullptr) {
      name = n;
      location = folder;
      nameChangedSignal.emit();
      locationChangedSignal.emit();
      return;
   }
   // The order matters: SetName with false overwrites the location, so the given folder has to be
   // set after it. The folder then counts as the user's, and later names typed by the user leave
   // it alone.
   SetName(n, false);
   SetLocation(folder, true);
}

// Either message may be empty: without directoryFailure a failed name search is not retried in the
// root directory, and without pathExists the standard text is shown.
void
New::SetFileNaming(const std::string &ext, const std::string &directoryFailure, const std::string &pathExists)
{
   extension = ext;
   directoryFailureMessage = directoryFailure;
   pathExistsMessage = pathExists;
}

void
New::UpdateNameLocationPage()
{
   // A running name search keeps Next off until its answer.
   if (nameLocationPage != nullptr && nameLocationPage != searchPage) {
      nameLocationPage->SetCanGoForward(IsNameLocationValid());
   }
}

/*
 * Only what needs no word: a name or location too long is refused on Next,
 * where the refusal says why.
 */
bool
New::IsNameLocationValid() const
{
   // A name of blanks only counts as empty here and keeps Next off.
   return !TrimWhitespace(name).empty() && !TrimWhitespace(location).empty();
}

std::string
New::GetFullLocation() const
{
   // A relative location is resolved against defaultDirectory, which a failed name search may have
   // switched to the host's root directory.
   return host->IsAbsolutePath(location) ? location : host->JoinPath(defaultDirectory, location);
}

std::string
New::GetCfgPath() const
{
   if (name.empty()) {
      return "";
   }
   // The extension is not added twice: with ".cfg", both "a" and "a.cfg" give "a.cfg". An empty
   // extension matches every name and leaves it as it is.
   bool hasExtension = name.size() >= extension.size() &&
                       name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
   std::string file = hasExtension ? name : name + extension;
   if (host == nullptr) {
      // With no host to join the path, a slash is added only where needed: "/vms" and "/vms/" both
      // give "/vms/a.cfg", and an empty location gives the bare file name.
      return location.empty() || location.back() == '/' ? location + file : location + "/" + file;
   }
   return host->JoinPath(GetFullLocation(), file);
}

/* The path's percent-encoded length; 0 where the console's rule of it does not apply. */
size_t
New::EncodedLength(const std::string &path) const
{
   if (host->GetOSType() != cui::Host::OS_LINUX || !encodedLengthRule) {
      return 0;
   }
   // The buffer holds the encoding of at most 4096 bytes, so callers test the raw length first.
   std::vector<char> encoded(kEncodeBufferSize);
   URL_EncodeURL(path.c_str(), encoded.data(), encoded.size());
   return strlen(encoded.data());
}

/* Which limit the configuration file's path passes, and by how much. */
std::string
New::GetLongLocationText() const
{
   std::string path = GetCfgPath();
   // Tests the limits in the same order as IsPathTooLong, so the message names the limit that
   // caused the refusal.
   if (path.size() > kMaxPathBytes) {
      return Format(Localize(kLongLocation).c_str(), (unsigned)path.size(), (unsigned)kMaxPathBytes);
   }
   return Format(Localize(kLongEncodedLocation).c_str(), (unsigned)EncodedLength(path), (unsigned)kMaxEncodedPath);
}

bool
New::IsPathTooLong(const std::string &path) const
{
   // The raw length goes first: a longer path stops there and is not handed to EncodedLength.
   // Where the encoding rule does not apply, the 0 returned never exceeds the limit.
   return path.size() > kMaxPathBytes || EncodedLength(path) > kMaxEncodedPath;
}

void
New::ProposeName(const std::string &base, const std::string &format)
{
   // Repeating the last proposal starts no new search, and a name the user chose ends all
   // proposing.
   if ((base == proposedBase && format == proposedFormat) || nameByUser) {
      return;
   }
   proposedBase = base;
   proposedFormat = format;
   // If a search is already running, its page stays the one to be released, even when the user is
   // on another page by now.
   if (searchPage == nullptr && GetCurrentPage() != nullptr) {
      searchPage = GetCurrentPage();
      searchPage->SetCanGoForward(false);
   }
   // An answer to an earlier proposal is dropped with the trackable it is bound to.
   searchReplies.reset(new sigc::trackable);
   FindName();
}

void
New::FindName()
{
   try {
      host->FindAvailablePath(defaultDirectory, proposedBase, proposedFormat,
                              sigc::track_obj([this](const std::string &n) { OnNameFound(n); }, *searchReplies),
                              sigc::track_obj([this](bool, const cui::Error &e) { OnNameSearchFailed(e); },
                                              *searchReplies),
                              2);
   } catch (const cui::Error &e) {
      // A failure thrown by the call itself takes the same path as one reported later, so Next is
      // released in both cases.
      OnNameSearchFailed(e);
   }
}

void
New::OnNameFound(const std::string &found)
{
   // Checked again because the user may have typed a name while the search ran.
   if (!nameByUser) {
      SetName(found, false);
   }
   EndNameSearch();
}

void
New::OnNameSearchFailed(const cui::Error &error)
{
   std::string root = host->GetRootDirectory();
   if (!directoryFailureMessage.empty() && defaultDirectory != root) {
      std::string dir = host->GetSettings()->GetDefaultVMPath();
      NewError(Format(NewWizardText(directoryFailureMessage).c_str(), dir.c_str(), error.what()), "");
      // This bounds the retry: if the search in the root fails too, the condition above is false
      // and the proposed base is used unsearched. searchPage stays set meanwhile, so Next remains
      // off.
      defaultDirectory = root;
      FindName();
      return;
   }
   // The user's own name is never replaced by the fallback.
   if (!nameByUser) {
      SetName(proposedBase, false);
   }
   EndNameSearch();
}

void
New::EndNameSearch()
{
   Page *page = searchPage;
   // Cleared before Next is decided, so later edits reach the page through UpdateNameLocationPage
   // again. The page is null when the search began with no current page or was dropped.
   searchPage = nullptr;
   if (page != nullptr) {
      page->SetCanGoForward(page == nameLocationPage ? IsNameLocationValid() : true);
   }
}

void
New::SetNameLocationPage(Page *page)
{
   nameLocationPage = page;
   page->SetValidator(sigc::mem_fun(*this, &New::ValidateNameLocation));
   UpdateNameLocationPage();
}

// Runs the local checks first and asks the host last. Every path reports through done, either at
// once or from a host slot; an error thrown on the way is reported as a refusal.
void
New::ValidateNameLocation(const DoneSlot &done)
{
   try {
      char bad = '\0';
      if (!kilnor::ValidateNameChars(name, kilnor::kInvalidNameChars, &bad)) {
         done(false, Format(Localize(kInvalidName).c_str(), bad, kilnor::kInvalidNameChars.c_str()));
         return;
      }
      // The files named after the VM add up to 20 bytes and the extension to its name.
      size_t longest = std::min(kMaxNameLength, 255 - 20 - std::min<size_t>(extension.size(), 235));
      // An extension of up to 36 bytes leaves the limit at 199; one of 40 lowers it to 255 - 20 -
      // 40 = 195. Capping the extension at 235 keeps the unsigned subtraction from wrapping.
      if (name.size() > longest) {
         done(false, Format(Localize(kLongName).c_str(), name.c_str(), (unsigned)longest));
         return;
      }

      std::deque<std::string> components;
      std::string rest = location;
      while (!rest.empty()) {
         std::string dir;
         std::string last;
         SplitPath(rest, &dir, &last);
         if (last.size() > kMaxComponentLength) {
            done(false, Format(Localize(kLongDirectory).c_str(), last.c_str()));
            return;
         }
         if (!last.empty()) {
            // Splitting works from the end of the path, so each folder goes in front: "a/b" yields
            // b, then a, and the list reads a, b.
            components.push_front(last);
         }
         // A split that no longer shortens the path ends the loop, which would otherwise not
         // finish.
         if (dir == rest) {
            break;
         }
         rest = dir;
      }
      // SplitPath drops a Linux root; it goes in front again.
      std::string joined;
      if (host->GetOSType() == cui::Host::OS_LINUX && host->IsAbsolutePath(location)) {
         joined = host->GetRootDirectory();
      }
      for (const std::string &c : components) {
         joined = joined.empty() ? c : host->JoinPath(joined, c);
      }
      if (joined != location) {
         // Has to precede the length check, since GetCfgPath reads the location. The rebuilt
         // location counts as the user's from here on.
         SetLocation(joined, true);
      }

      if (IsPathTooLong(GetCfgPath())) {
         done(false, GetLongLocationText());
         return;
      }

      if (host->GetProductType() != cui::Host::PRODUCT_DESKTOP) {
         // A relative location would be looked up against the server's own working directory.
         std::string full = GetFullLocation();
         // The answers are reversed here: a successful stat means the location is taken, and the
         // failure slot decides whether it is free.
         host->StatPath(full,
                        sigc::track_obj(
                           [this, done, full](const cui::Host::FileStat &) {
                              done(false, pathExistsMessage.empty()
                                             ? Format(Localize(kPathExists).c_str(), full.c_str())
                                             : NewWizardText(pathExistsMessage));
                           },
                           *checkReplies),
                        sigc::track_obj(
                           [this, done](bool cancelled, const cui::Error &e) { OnStatFailed(cancelled, e, done); },
                           *checkReplies));
         return;
      }
      // Asks about the configuration file itself, not only its folder. A cancelled query refuses
      // with an empty text, an error with its own.
      host->GetWritablePath(GetCfgPath(),
                            sigc::track_obj(
                               [done](bool cancelled, const cui::Error &e) {
                                  done(false, cancelled ? std::string() : std::string(e.what()));
                               },
                               *checkReplies),
                            sigc::track_obj(
                               [this, done](const bool &writable, const std::string &existing,
                                            const std::string &remaining) {
                                  OnWritablePath(writable, existing, remaining, done);
                               },
                               *checkReplies));
   } catch (const cui::Error &e) {
      done(false, e.what());
   }
}

/* Only the host's not-found answer says the location is free; any other failure says nothing. */
void
New::OnStatFailed(bool cancelled, const cui::Error &error, const DoneSlot &done)
{
   const tarn::Error *te = dynamic_cast<const tarn::Error *>(&error);
   // An error of another type gives a null pointer and so counts as a refusal.
   if (te != nullptr && te->GetCode() == TARN_E_INVALID_PATH) {
      done(true, "");
   } else {
      done(false, cancelled ? std::string() : std::string(error.what()));
   }
}

void
New::OnWritablePath(bool writable, const std::string &existing, const std::string &remaining,
                    const DoneSlot &done)
{
   if (writable) {
      // When not writable, a non-empty remaining part means the existing part of the path refuses
      // new files; an empty one means the whole path is already there.
      done(true, "");
   } else if (!remaining.empty()) {
      done(false, Format(Localize(kNotWritable).c_str(), existing.c_str()));
   } else {
      done(false, Format(Localize(kPathExists).c_str(), GetCfgPath().c_str()));
   }
}

}  // namespace wizard
}  // namespace cui
