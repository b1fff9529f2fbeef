/*
 * Team handles (type 5).  The team file holds, inside "VMTeam", the team's
 * id, client metadata, one "Network" per LAN segment and one "VM" per
 * member; the record mirrors those lists and owns one reference on every
 * segment, member VM and pending VM handle.
 *
 * A team working copy gives every member its own VM working copy, so the
 * team and its members commit together: the copy's commit first commits
 * the member copies (and deletes or commits the VMs that left) on its
 * commit watcher, then the team file is copied back and the original
 * rebuilds its member list from it.
 *
 * Calls that change the team require a working copy (7004 otherwise) and
 * are refused while a team power operation runs on it or on its original.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "file/file.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnor/kilnorVMTeam.h"
#include "misc/util.h"
#include "uuid/uuid.h"

// Zero-initialised as a global, so the hooks are NULL until the power code fills them in. The
// users here test a hook before calling it; without one, no state bit is added and no LAN settings
// are sent.
KilnorTeamPowerHooks kilnorTeamPowerHooks;

namespace {

const char kTeamElement[] = "VMTeam";
const char kTeamId[] = "VMTeamId";
const char kNetworkList[] = "NetworkList";
const char kNetwork[] = "Network";
const char kVMList[] = "VMList";
const char kVM[] = "VM";

/* A path argument longer than this is refused rather than cut. */
const size_t kMaxPathLength = 511;

/* VM state bits that block removing a member: anything but powered off. */
const uint32_t kNotPoweredOff = 0xBD;
/* A VM using its NICs: powered on, suspending or suspended. */
const uint32_t kUsesNetwork = 0x38;

// Declared ahead of its body because RegisterMember and KilnorTeamMember_Clear pass it too: a
// registration is taken back with the same VM, event type, function and key it was made with.
void MemberEvent(KilnorHandle vm, int eventType, KilnorHandle arg, void *clientData);

// The callback key is the team's handle id, not its address. MemberEvent looks the id up again, so
// an event arriving after the team has gone finds no record instead of a dangling pointer.
void *
TeamKey(const KilnorTeam *team)
{
   return (void *)(intptr_t)team->handle->id;
}

// NULL for a team that is not a working copy, and for a copy no longer linked to its original, so
// callers must test the result.
KilnorTeam *
OriginalOf(const KilnorTeam *team)
{
   KilnorHandleRecord *original = team->handle->original;
   return original != NULL ? static_cast<KilnorTeam *>(original->object) : NULL;
}

/* The original VM of a VM handle: itself unless it is a linked working copy. */
KilnorHandle
OriginalVM(KilnorHandle vm)
{
   // An unknown handle and an unlinked working copy both give 0. Callers must treat 0 as "no VM"
   // and not as a match for another empty slot.
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL) {
      return 0;
   }
   KilnorRecordLock lock(rec);
   return rec->isWorkingCopy ? (rec->original != NULL ? rec->original->id : 0) : vm;
}

// A VM that cannot be found or read gives 0, which adds no bits when a team's state is combined
// and passes the "is it running" masks.
uint32_t
VMState(KilnorHandle vm)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   int32_t state = 0;
   if (rec == NULL || KilnorHandle_GetIntProperty(rec, KILNOR_VM_PROPERTY_STATE, &state) != 0) {
      return 0;
   }
   return (uint32_t)state;
}

/* Ends an edit that is still linked to its original; a committed copy is left alone. */
void
AbortIfEditing(KilnorHandle copy)
{
   // The lookup hands back a reference. It matters here only whether one came back, so it is given
   // up before the abort starts.
   KilnorHandle original = KilnorHandle_GetOriginal(copy);
   if (original != 0) {
      KILNOR_RELEASE(original);
      KilnorHandle_AbortEdit(copy);
   }
}

// The record keeps this pointer untyped; Bind and Kilnor_CreateTeam store the "VMTeam" node there,
// so it is usable only after one of them has got that far.
oru::NodeLib::Node *
TeamElement(KilnorHandleRecord *rec)
{
   return static_cast<oru::NodeLib::Node *>(rec->fileGroup);
}

// The result of the registration is dropped, so a member stays in the team even if its events
// cannot be had. KilnorTeam_Open registers directly because it does want that error.
void
RegisterMember(KilnorTeam *team, KilnorTeamMember *member)
{
   if (member->vm != 0) {
      Kilnor_RegisterEventCallback(member->vm, KILNOR_TEAMEVENT_STATE, MemberEvent, TeamKey(team));
   }
}

// The struct is copied as it stands, so the array takes over the strings and handles and the
// caller must not clear its own copy afterwards. The realloc may move the array: a
// KilnorTeamMember pointer taken earlier is stale after this call.
void
AppendMember(KilnorTeam *team, const KilnorTeamMember &member)
{
   team->members = (KilnorTeamMember *)Util_SafeRealloc(
      team->members, (size_t)(team->memberCount + 1) * sizeof *team->members);
   team->members[team->memberCount++] = member;
}

// Clearing first unregisters the callback and drops the references; then the tail moves down, so
// order is kept. With members A, B, C, removing index 1 moves one entry and leaves A, C. A loop
// removing at i must therefore look at i again.
void
RemoveMemberAt(KilnorTeam *team, int index)
{
   KilnorTeamMember_Clear(&team->members[index]);
   memmove(&team->members[index], &team->members[index + 1],
           (size_t)(team->memberCount - index - 1) * sizeof *team->members);
   team->memberCount--;
}

// Takes its own reference, separate from the caller's. The entry keeps the VM copy alive until the
// commit settles it or the edit is discarded; the options decide then between deleting and
// committing.
void
AppendPending(KilnorTeam *team, KilnorHandle vm, uint32_t options)
{
   KILNOR_ADDREF(vm);
   team->pending = (KilnorTeamPendingVM *)Util_SafeRealloc(
      team->pending, (size_t)(team->pendingCount + 1) * sizeof *team->pending);
   team->pending[team->pendingCount].vm = vm;
   team->pending[team->pendingCount].options = options;
   team->pendingCount++;
}

int
FindPending(const KilnorTeam *team, KilnorHandle vm)
{
   for (int i = 0; i < team->pendingCount; i++) {
      if (team->pending[i].vm == vm) {
         return i;
      }
   }
   return -1;
}

/* Drops the entry's reference; the last entry fills the gap. */
void
TakePending(KilnorTeam *team, int index)
{
   // Callers that go on using the VM must hold a reference of their own, since this may drop the
   // last one. Order is not kept: taking index 0 of A, B, C leaves C, B.
   KILNOR_RELEASE(team->pending[index].vm);
   team->pending[index] = team->pending[team->pendingCount - 1];
   team->pendingCount--;
}

// Callers may hold references of their own from Kilnor_GetTeamLanSegment, so each segment is
// marked deleted before the team lets go of it. Pointer and count are reset, which leaves the team
// ready for Bind to fill the list again.
void
ReleaseLanSegments(KilnorTeam *team)
{
   for (int i = 0; i < team->lanSegmentCount; i++) {
      KilnorHandle_MarkDeleted(team->lanSegments[i]);
      KILNOR_RELEASE(team->lanSegments[i]);
   }
   free(team->lanSegments);
   team->lanSegments = NULL;
   team->lanSegmentCount = 0;
}

// The caller's reference passes to the list; none is added here.
void
AppendLanSegment(KilnorTeam *team, KilnorHandle segment)
{
   team->lanSegments = (KilnorHandle *)Util_SafeRealloc(
      team->lanSegments, (size_t)(team->lanSegmentCount + 1) * sizeof *team->lanSegments);
   team->lanSegments[team->lanSegmentCount++] = segment;
}

// before must have been read ahead of the change. The comparison is on the combined bits, so when
// one of two members in the same state leaves, nothing differs and no event goes out.
void
FireIfChanged(KilnorTeam *team, uint32_t before)
{
   if (KilnorTeam_GetStateBits(team) != before) {
      KilnorHandle_FireEvent(team->handle, KILNOR_TEAMEVENT_STATE, 0);
   }
}

/*
 * Binds a record to its file: team element, client metadata, scripts (not
 * for a working copy, which gets copies of the original's), the two lists
 * and one segment handle per "Network".
 */
KilnorError
Bind(KilnorHandleRecord *rec, KilnorTeam *team, Bool loadScripts)
{
   // The segment list must be empty on entry, because the loop below only appends. The first
   // failure returns at once and leaves what was bound so far in the team, where
   // ReleaseLanSegments and TeamFree pick it up.
   KilnorFile *file = rec->objectFile;
   oru::NodeLib::Node *element = NULL;
   KilnorError err = KilnorFile_FindGroup(file, NULL, kTeamElement, 0, &element);
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = element;
   // On a second Bind, after a commit, the existing metadata handle is pointed at the new element,
   // so handles already given out keep working.
   if (team->clientMetadata != 0) {
      err = KilnorClientMetadata_Rebind(team->clientMetadata, file, element);
   } else {
      err = KilnorClientMetadata_Open(file, element, rec, &team->clientMetadata);
   }
   if (err == KILNOR_OK && loadScripts) {
      err = KilnorScriptList_Load(rec, &team->scripts);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_FindGroup(file, element, kNetworkList, 0, &team->networkList);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_FindGroup(file, element, kVMList, 0, &team->vmList);
   }
   if (err != KILNOR_OK) {
      return err;
   }
   // Segments are appended in file order, so lanSegments[i] belongs to the i-th "Network" child.
   // Kilnor_RemoveTeamLanSegment relies on this when it uses one index for both.
   int count = KilnorFile_CountChildren(file, team->networkList, kNetwork);
   for (int i = 0; i < count; i++) {
      oru::NodeLib::Node *network = NULL;
      KilnorHandle segment = 0;
      err = KilnorFile_FindGroup(file, team->networkList, kNetwork, i, &network);
      if (err == KILNOR_OK) {
         err = KilnorLanSegment_Open(rec, network, &segment);
      }
      if (err != KILNOR_OK) {
         return err;
      }
      AppendLanSegment(team, segment);
   }
   return KILNOR_OK;
}

/* Every way a start delay enters a member goes through here, so the rest may rely on the range. */
int32_t
ClampStartDelay(int64_t delay)
{
   // The 64-bit parameter lets a caller pass a wider value without it being cut first. For example
   // -5 becomes 0, and one more than KILNOR_TEAM_MAX_START_DELAY becomes the maximum.
   return delay < 0 ? 0 : delay > KILNOR_TEAM_MAX_START_DELAY ? KILNOR_TEAM_MAX_START_DELAY
                                                              : (int32_t)delay;
}

/* Reads one "VM" entry into a fresh record; "URL" and "VMId" must exist. */
KilnorError
ReadMember(KilnorHandleRecord *rec, KilnorTeam *team, KilnorTeamMember *member,
           oru::NodeLib::Node *entry)
{
   // On success the caller owns the two strings and must append or clear the member. The VM is not
   // opened here; vm stays 0.
   KilnorFile *file = rec->objectFile;
   KilnorTeamMember_Init(member);
   member->team = team;
   KilnorError err = KilnorFile_GetString(file, entry, "URL", 0, &member->url);
   if (err == KILNOR_OK) {
      err = KilnorFile_GetString(file, entry, "VMId", 0, &member->vmId);
   }
   if (err != KILNOR_OK) {
      // A partly read entry gives its strings back here and is reset, so the caller may drop it
      // without clearing.
      free(member->url);
      free(member->vmId);
      KilnorTeamMember_Init(member);
      return err;
   }
   /* Start values are optional: a team file written without them still opens. */
   int value;
   // These fallbacks differ from those of KilnorTeamMember_Init: an entry with no start values
   // reads as group 1, completion 1, delay 0, where Init leaves 0, 1 and 10.
   member->startGroup =
      KilnorFile_GetInteger(file, entry, "StartGroup", NULL, 0, &value) == KILNOR_OK ? value : 1;
   member->startCompletion =
      KilnorFile_GetInteger(file, entry, "StartCompletion", NULL, 0, &value) == KILNOR_OK ? value
                                                                                          : 1;
   member->startDelay = ClampStartDelay(
      KilnorFile_GetInteger(file, entry, "StartDelay", NULL, 0, &value) == KILNOR_OK ? value : 0);
   return KILNOR_OK;
}

/* Opens a member's VM; 0 when it cannot be opened.  The caller registers the callback. */
KilnorHandle
OpenMemberVM(KilnorHandle host, const char *url, uint32_t vmOptions, Bool wait)
{
   if (url == NULL) {
      return 0;
   }
   // A private job carries the result of the open, so failures stay inside this function and show
   // up as handle 0. Such a member remains listed and the repair check can report it.
   KilnorHandle job = 0;
   if (KilnorJob_Create(&job) != KILNOR_OK) {
      return 0;
   }
   KilnorVM_Open(host, url, NULL, vmOptions, NULL, job);
   Bool done = FALSE;
   KilnorJob_IsDone(job, &done);
   KilnorHandle vm = 0;
   // An open that has already finished is handled like a waited one, because only then does the
   // job hold an error code and a handle that can be read.
   if (wait || done) {
      KilnorJob_Wait(job);
      // Starts at a value that is not success, so a code that was not filled in cannot pass for
      // one.
      int32_t code = -1;
      if (Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &code, 0) != KILNOR_OK ||
          code != KILNOR_OK ||
          Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_RESULT_HANDLE, &vm, 0) != KILNOR_OK) {
         vm = 0;
      }
   } else {
      /*
       * The open goes on in the background; its handle already exists,
       * registered under the object file's path.
       */
      KilnorHandle_FindByPath(url, 0, KILNOR_HANDLETYPE_VM, &vm);
   }
   KILNOR_RELEASE(job);
   return vm;
}

/* The team found through handle, or null with *outErr set. */
KilnorHandleRecord *
FindTeam(KilnorHandle handle, KilnorTeam **outTeam)
{
   KilnorHandleRecord *rec = NULL;
   *outTeam = KilnorTeam_Find(handle, &rec);
   return *outTeam != NULL ? rec : NULL;
}

/* The refusals common to every change of a team copy; the team is locked. */
KilnorError
CheckEditable(KilnorTeam *team)
{
   // The working-copy test comes first: a caller holding the original is told to begin an edit,
   // whether or not a power operation is running.
   if (!team->handle->isWorkingCopy) {
      return KILNOR_EDIT_WRONG_STATE;
   }
   if (KilnorTeam_IsBusy(team)) {
      return KILNOR_VM_IS_RUNNING;
   }
   return KILNOR_OK;
}

/* The member of vm: its own handle, or the VM whose copy the member holds. */
int
FindMemberOfVM(const KilnorTeam *team, KilnorHandle vm)
{
   // Lets callers name a member by either handle. If a member holds copy 12 of VM 7, the direct
   // search finds 12, and 7 is found by the second pass through OriginalVM. Handle 0 is refused
   // before that pass, so it cannot match a member whose copy has lost its original.
   int index = KilnorTeam_FindMemberIndex(team, vm);
   if (index >= 0 || vm == 0) {
      return index;
   }
   for (int i = 0; i < team->memberCount; i++) {
      if (team->members[i].vm != 0 && OriginalVM(team->members[i].vm) == vm) {
         return i;
      }
   }
   return -1;
}

/* Type operations. */

KilnorError
TeamGetString(KilnorHandleRecord *rec, int id, char **out)
{
   // Serves the one computed string of teamProperties. The path is handed out as a new string, or
   // NULL with success when the team has no path.
   if (id != KILNOR_PROPERTY_TEAM_URL) {
      return KILNOR_INVALID_ARG;
   }
   const char *path = KilnorHandle_GetFilePath(rec);
   *out = path != NULL ? Util_SafeStrdup(path) : NULL;
   return KILNOR_OK;
}

// The counterpart for integers. The state is worked out from the members on each call and not
// stored, so it follows them without being updated.
KilnorError
TeamGetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(rec->object);
   if (id != KILNOR_PROPERTY_TEAM_STATE || team == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *out = (int32_t)KilnorTeam_GetStateBits(team);
   return KILNOR_OK;
}

/* Members of this copy whose VMs are not yet members of the original join it now. */
void
AdoptNewMembers(KilnorTeam *copy, KilnorTeam *original)
{
   // Taken before members join, so that several of them lead to at most one state event at the
   // end.
   uint32_t before = KilnorTeam_GetStateBits(original);
   Bool joined = FALSE;
   for (int i = 0; i < copy->memberCount; i++) {
      KilnorHandle vm = OriginalVM(copy->members[i].vm);
      // A member whose copy has no original gives 0 and is passed over, and one the original
      // already lists is not added twice. A join that fails is skipped without stopping the
      // commit.
      if (vm != 0 && KilnorTeam_FindMemberIndex(original, vm) < 0 &&
          KilnorTeam_AddMember(original, vm) == KILNOR_OK) {
         // KilnorTeam_AddMember appends, so the new member is the last entry. It was given a start
         // group of its own there, which the values chosen in the edit now replace.
         KilnorTeamMember *added = &original->members[original->memberCount - 1];
         added->startGroup = copy->members[i].startGroup;
         added->startCompletion = copy->members[i].startCompletion;
         added->startDelay = copy->members[i].startDelay;
         joined = TRUE;
      }
   }
   if (joined) {
      KilnorHandle_FireEvent(original->handle, KILNOR_TEAMEVENT_MEMBERS, 0);
      FireIfChanged(original, before);
   }
}

KilnorError
TeamPrepareCommit(KilnorHandleRecord *copy, Bool commitMembers, Bool *outPending)
{
   return KilnorTeam_PrepareCommit(copy, commitMembers, outPending);
}

// Runs on the original once its file holds the committed content. It binds to the new elements,
// reads the "VM" entries into a fresh list and lets each entry take over the open handles of the
// old member with the same URL. VMs that stay are thus not reopened, and those adopted during
// PrepareCommit are found the same way.
KilnorError
TeamCommitToOriginal(KilnorHandleRecord *rec, KilnorHandle *outHandle)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(rec->object);
   if (team == NULL) {
      return KILNOR_INVALID_ARG;
   }
   uint32_t before = KilnorTeam_GetStateBits(team);
   // Must come before Bind, which appends one handle per "Network" and would otherwise add the new
   // segments behind the old ones.
   ReleaseLanSegments(team);
   KilnorError err = Bind(rec, team, TRUE);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorFile *file = rec->objectFile;
   int count = KilnorFile_CountChildren(file, team->vmList, kVM);
   // Built beside the old list and swapped in only after every entry has been read, so a bad entry
   // can still be backed out.
   std::vector<KilnorTeamMember> fresh;
   /* Old member each entry of fresh took its handles from; -1 when newly opened. */
   std::vector<int> source;
   Bool joined = FALSE;
   for (int i = 0; i < team->memberCount; i++) {
      // Marks may be left over from an earlier commit; a stale one would keep a member from being
      // matched now.
      team->members[i].matched = FALSE;
   }
   for (int i = 0; i < count && err == KILNOR_OK; i++) {
      oru::NodeLib::Node *entry = NULL;
      KilnorTeamMember member;
      err = KilnorFile_FindGroup(file, team->vmList, kVM, i, &entry);
      if (err == KILNOR_OK) {
         err = ReadMember(rec, team, &member, entry);
      }
      if (err != KILNOR_OK) {
         break;
      }
      int from = -1;
      for (int j = 0; j < team->memberCount; j++) {
         KilnorTeamMember *old = &team->members[j];
         // The match ignores case. An old member is used up by its first match, so two entries
         // with the same URL cannot both claim one set of handles.
         if (!old->matched && old->url != NULL && strcasecmp(old->url, member.url) == 0) {
            old->matched = TRUE;
            // The handles are moved, not copied. With the old fields at 0, clearing the old member
            // later neither unregisters the callback nor releases a VM the new entry now owns.
            member.vm = old->vm;
            member.completionJob = old->completionJob;
            old->vm = 0;
            old->completionJob = 0;
            from = j;
            break;
         }
      }
      if (member.vm == 0) {
         KilnorHandle host = Kilnor_GetHostHandle();
         // Does not wait for the connection, so a slow VM does not hold up the commit. If it
         // cannot be opened the entry stays in the list with vm 0.
         member.vm = OpenMemberVM(host, member.url, KILNOR_VMOPEN_NO_WAIT_CONNECT, FALSE);
         KILNOR_RELEASE(host);
         if (member.vm != 0) {
            RegisterMember(team, &member);
            joined = TRUE;
            // The first newly opened VM is reported, with a reference of its own for the caller; a
            // handle already in *outHandle is left alone.
            if (outHandle != NULL && *outHandle == 0) {
               KILNOR_ADDREF(member.vm);
               *outHandle = member.vm;
            }
         }
      }
      fresh.push_back(member);
      source.push_back(from);
   }
   if (err != KILNOR_OK) {
      /* What was read is dropped; each old member gets its own handles back. */
      for (size_t k = 0; k < fresh.size(); k++) {
         KilnorTeamMember &m = fresh[k];
         if (source[k] >= 0) {
            KilnorTeamMember *old = &team->members[source[k]];
            old->vm = m.vm;
            old->completionJob = m.completionJob;
            old->matched = FALSE;
            // Zeroed so that the clear below frees only the strings just read. A VM opened for
            // this attempt keeps its handle here and is unregistered and released by that clear.
            m.vm = 0;
            m.completionJob = 0;
         }
         KilnorTeamMember_Clear(&m);
      }
      return err;
   }
   /* Unmatched members left the team; matched ones gave their handles away. */
   for (int i = 0; i < team->memberCount; i++) {
      // Old members that still hold a VM are the ones no entry matched; this drops their callbacks
      // and references. For the rest only strings are left to free.
      KilnorTeamMember_Clear(&team->members[i]);
   }
   free(team->members);
   team->members = NULL;
   team->memberCount = 0;
   for (const KilnorTeamMember &m : fresh) {
      AppendMember(team, m);
   }
   // The events go out after the new list is in place, so a listener that asks for the members
   // sees the committed ones.
   FireIfChanged(team, before);
   if (joined) {
      KilnorHandle_FireEvent(rec, KILNOR_TEAMEVENT_MEMBERS, 0);
   }
   return KILNOR_OK;
}

void TeamFree(void *object);

KilnorError
TeamInitWorkingCopy(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   KilnorTeam *source = static_cast<KilnorTeam *>(original->object);
   if (source == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // A power operation works on the original's member list, so no edit may start until it ends.
   if (source->powerOp != NULL) {
      return KILNOR_VMTEAM_IS_IN_POWER_OP;
   }
   KilnorTeam *team = (KilnorTeam *)Util_SafeCalloc(1, sizeof *team);
   team->handle = copy;
   team->host = source->host;
   KILNOR_ADDREF(team->host);
   copy->object = team;   /* from here on the type's FreeObject cleans up */

   // Scripts are not loaded here, because the copies made below from the original's list take
   // their place.
   KilnorError err = Bind(copy, team, FALSE);
   if (err == KILNOR_OK) {
      err = KilnorHandle_AttachWorkingCopy(source->clientMetadata, team->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = KilnorScriptList_MakeWorkingCopies(&source->scripts, &team->scripts);
   }
   if (err != KILNOR_OK) {
      return err;
   }
   for (int i = 0; i < source->memberCount; i++) {
      const KilnorTeamMember *from = &source->members[i];
      KilnorTeamMember member;
      KilnorTeamMember_Init(&member);
      member.team = team;
      // The strings are duplicated, since each member frees its own in KilnorTeamMember_Clear;
      // sharing them would free them twice.
      member.url = from->url != NULL ? Util_SafeStrdup(from->url) : NULL;
      member.vmId = from->vmId != NULL ? Util_SafeStrdup(from->vmId) : NULL;
      member.startGroup = from->startGroup;
      member.startCompletion = from->startCompletion;
      member.startDelay = from->startDelay;
      // A VM that cannot be edited does not stop the team's edit. Its member keeps URL and id with
      // vm 0, which is enough for PrepareCommit to write the entry back.
      if (from->vm != 0 && KilnorHandle_BeginEdit(from->vm, 0, &member.vm) != KILNOR_OK) {
         member.vm = 0;
      }
      RegisterMember(team, &member);
      AppendMember(team, member);
   }
   // Bind made these segments from the copy's own file, so they are attached as working copies
   // with no original handle behind them (0).
   for (int i = 0; i < team->lanSegmentCount; i++) {
      KilnorHandle_AttachWorkingCopy(0, team->lanSegments[i]);
   }
   return KILNOR_OK;
}

// Ends the member edits together with the team's. The record itself is freed later by TeamFree, so
// each list that is released here is also reset to empty; otherwise TeamFree would release its
// entries a second time.
KilnorError
TeamDiscardWorkingCopy(KilnorHandleRecord *copy)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(copy->object);
   if (team == NULL) {
      return KILNOR_OK;
   }
   KilnorError err = KILNOR_OK;
   for (int i = 0; i < team->memberCount; i++) {
      KilnorTeamMember *member = &team->members[i];
      if (member->vm != 0) {
         // A member copy that has already been committed has no original, and is then released
         // without an abort.
         KilnorHandle original = KilnorHandle_GetOriginal(member->vm);
         if (original != 0) {
            KILNOR_RELEASE(original);
            err = KilnorHandle_AbortEdit(member->vm);
         }
      }
      KilnorTeamMember_Clear(member);
   }
   free(team->members);
   team->members = NULL;
   team->memberCount = 0;
   ReleaseLanSegments(team);
   // VMs taken out during the edit are no longer members, but their copies are still open edits
   // and have to be ended too.
   for (int i = 0; i < team->pendingCount; i++) {
      AbortIfEditing(team->pending[i].vm);
      KILNOR_RELEASE(team->pending[i].vm);
   }
   free(team->pending);
   team->pending = NULL;
   team->pendingCount = 0;
   KilnorScriptList_ReleaseCopies(&team->scripts);
   if (team->clientMetadata != 0) {
      AbortIfEditing(team->clientMetadata);
      KilnorHandle_MarkDeleted(team->clientMetadata);
      KILNOR_RELEASE(team->clientMetadata);
      team->clientMetadata = 0;
   }
   return err;
}

// Installed as the BeforeSave operation. It gives the team's current path to each open member, so
// that they go on pointing at the right file, and stops at the first one that refuses.
KilnorError
TeamOnPathSet(KilnorHandleRecord *rec)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(rec->object);
   if (team == NULL) {
      return KILNOR_INVALID_ARG;
   }
   const char *path = KilnorHandle_GetFilePath(rec);
   for (int i = 0; i < team->memberCount; i++) {
      if (team->members[i].vm != 0) {
         Bool matched = FALSE;
         KilnorError err =
            KilnorVM_SetParentTeamPath(team->members[i].vm, path, NULL, NULL, &matched);
         if (err != KILNOR_OK) {
            return err;
         }
      }
   }
   // Scripts need a directory; a list that already has one is kept and not loaded again.
   return team->scripts.directory == NULL ? KilnorScriptList_Load(rec, &team->scripts)
                                          : KILNOR_OK;
}

// The LAN settings are sent on the copy's commit watcher, so that job must exist first.
// EnsureCommitWatcher sees to it even where PrepareCommit had no member to commit and made none.
KilnorError
TeamFinishCommit(KilnorHandleRecord *copy)
{
   KilnorError err = KilnorHandle_EnsureCommitWatcher(copy);
   if (err == KILNOR_OK && kilnorTeamPowerHooks.sendLanSettings != NULL) {
      err = kilnorTeamPowerHooks.sendLanSettings(copy, copy->commitWatcher);
   }
   return err;
}

// Frees whatever the team still holds, from any stage: after a complete life, after a discard that
// has emptied the lists, or after an open or create that failed halfway.
void
TeamFree(void *object)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(object);
   ReleaseLanSegments(team);
   if (team->clientMetadata != 0) {
      KilnorHandle_MarkDeleted(team->clientMetadata);
      KILNOR_RELEASE(team->clientMetadata);
   }
   // Read once up front, as it decides two things: whether member VMs are edits to be aborted, and
   // how the scripts are let go.
   Bool copy = team->handle != NULL && team->handle->isWorkingCopy;
   for (int i = 0; i < team->memberCount; i++) {
      if (copy && team->members[i].vm != 0) {
         AbortIfEditing(team->members[i].vm);
      }
      KilnorTeamMember_Clear(&team->members[i]);
   }
   for (int i = 0; i < team->pendingCount; i++) {
      AbortIfEditing(team->pending[i].vm);
      KILNOR_RELEASE(team->pending[i].vm);
   }
   // The hook owns the layout of the power operation and so does the clean-up; with no hook
   // installed only the block itself can be freed.
   if (team->powerOp != NULL) {
      if (kilnorTeamPowerHooks.endPowerOp != NULL) {
         kilnorTeamPowerHooks.endPowerOp(team);
      } else {
         free(team->powerOp);
      }
      team->powerOp = NULL;
   }
   KILNOR_RELEASE(team->host);
   // A copy gives up only its script copies and the directory string. The full destroy is for a
   // list that was loaded from the team's own scripts.
   if (copy) {
      KilnorScriptList_ReleaseCopies(&team->scripts);
      free(team->scripts.directory);
   } else {
      KilnorScriptList_Destroy(&team->scripts);
   }
   free(team->members);
   free(team->pending);
   free(team);
}

// Assigned by name on a zeroed struct, so an operation not listed here stays NULL. These are the
// entry points through which the handle code drives a team's edit, commit, discard and free.
KilnorTypeOps
MakeTeamOps()
{
   KilnorTypeOps ops = {};
   ops.GetStringProperty = TeamGetString;
   ops.GetIntProperty = TeamGetInt;
   ops.CommitToOriginal = TeamCommitToOriginal;
   ops.InitWorkingCopy = TeamInitWorkingCopy;
   ops.DiscardWorkingCopy = TeamDiscardWorkingCopy;
   ops.BeforeSave = TeamOnPathSet;
   ops.FreeObject = TeamFree;
   ops.PrepareCommit = TeamPrepareCommit;
   ops.FinishCommit = TeamFinishCommit;
   ops.GetClientMetadata = KilnorHandle_GetOwnClientMetadata<KilnorTeam>;
   return ops;
}

const KilnorTypeOps teamOps = MakeTeamOps();

#define TEAM_ROW(id, type, storage, name) \
   {id, type, storage, 0, name, NULL, NULL, 0, FALSE, NULL, NULL, NULL}

// The COMPUTED rows are answered by TeamGetString and TeamGetInt, so a new one needs a case there
// as well; the FILE rows are named by their key in the team file. The row with id 0 ends the
// table.
const KilnorPropertyDesc teamProperties[] = {
   TEAM_ROW(KILNOR_PROPERTY_TEAM_URL, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_COMPUTED, "url"),
   TEAM_ROW(KILNOR_PROPERTY_TEAM_NAME, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_FILE, "name"),
   TEAM_ROW(KILNOR_PROPERTY_TEAM_ID, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_FILE, kTeamId),
   TEAM_ROW(KILNOR_PROPERTY_TEAM_STATE, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_COMPUTED,
            NULL),
   TEAM_ROW(0, 0, 0, NULL),
};

// Stands in for the hook where a plain function is needed. Having nothing to send with counts as
// success, so a commit is not refused for it.
KilnorError
SendLanSettings(KilnorHandleRecord *teamRec, KilnorHandle job)
{
   return kilnorTeamPowerHooks.sendLanSettings != NULL
             ? kilnorTeamPowerHooks.sendLanSettings(teamRec, job)
             : KILNOR_OK;
}

/* A member VM's state event, passed on to the team under its lock. */
void
MemberEvent(KilnorHandle, int eventType, KilnorHandle arg, void *clientData)
{
   // clientData is the handle id made by TeamKey. The VM's handle is not passed on: listeners
   // learn that some member changed and read the combined state from the team.
   KilnorTeam *team = NULL;
   KilnorHandleRecord *rec = FindTeam((KilnorHandle)(intptr_t)clientData, &team);
   if (rec == NULL) {
      return;
   }
   KilnorRecordLock lock(rec);
   KilnorHandle_FireEvent(rec, eventType, arg);
}

/* Delete: the team's own job collects the members' results, then the files go. */
struct DeleteOp {
   KilnorHandle team;
   KilnorHandle callerJob;
   // Collects one result per member; its completion calls DeleteDone, which removes the team file.
   // The caller's job is finished separately, so the caller sees a single result.
   KilnorHandle ownJob;
   KilnorError skipped;   /* first error of a member that could not be taken out of the team */
};

/* First failure among the member results collected on job; 0 when all succeeded. */
KilnorError
FirstMemberError(KilnorHandle job)
{
   // A job without a readable result count has no member error to report and yields success. A
   // result that cannot be selected is passed over in the same way.
   int count = 0;
   if (KilnorCallback_GetNumResults(job, &count) != KILNOR_OK) {
      return KILNOR_OK;
   }
   for (int i = 0; i < count; i++) {
      if (KilnorCallback_SelectResult(job, i) == KILNOR_OK) {
         KilnorError err = KilnorCallback_GetError(job);
         if (err != KILNOR_OK) {
            return err;
         }
      }
   }
   return KILNOR_OK;
}

void
DeleteDone(KilnorHandle job, int, KilnorHandle, void *clientData)
{
   DeleteOp *op = static_cast<DeleteOp *>(clientData);
   // Taken off first, with the same arguments as the registration, because op is deleted at the
   // end and must not be reached through this callback again.
   Kilnor_UnregisterEventCallback(job, KILNOR_EVENT_JOB_COMPLETED, DeleteDone, clientData);
   KilnorError err = KILNOR_INVALID_ARG;
   KilnorTeam *team = NULL;
   KilnorHandleRecord *rec = FindTeam(op->team, &team);
   if (rec != NULL) {
      // The lock covers only the work on the team. It is gone before the caller's job is finished
      // and the references are dropped below.
      KilnorRecordLock lock(rec);
      ReleaseLanSegments(team);
      for (int i = 0; i < team->memberCount; i++) {
         KilnorTeamMember_Clear(&team->members[i]);
      }
      team->memberCount = 0;
      for (int i = 0; i < team->pendingCount; i++) {
         KILNOR_RELEASE(team->pending[i].vm);
      }
      team->pendingCount = 0;
      KilnorScriptList_DeleteAll(&team->scripts);
      // The directory is worked out before the file is deleted. "/a/b/team" gives "/a/b" and a
      // bare "team" gives "."; "/team" gives an empty string, for which the directory step is
      // skipped.
      const char *path = KilnorFile_GetPath(rec->objectFile);
      std::string dir;
      if (path != NULL) {
         const char *slash = strrchr(path, '/');
         dir = slash != NULL ? std::string(path, (size_t)(slash - path)) : std::string(".");
      }
      // Whatever the reason, a failed delete is reported as a file access error. The directory is
      // tried only after the file is gone, as it could not be empty before.
      err = KilnorFile_Delete(rec->objectFile) == KILNOR_OK ? KILNOR_OK : KILNOR_FILE_ACCESS_ERROR;
      if (err == KILNOR_OK && !dir.empty()) {
         File_DeleteEmptyDirectory(dir.c_str());
      }
      KilnorHandle_MarkDeleted(op->team);
   }
   // The first failure wins in this order: the team file, then the members' own results, then a
   // member that could not be taken out at all.
   if (err == KILNOR_OK) {
      err = FirstMemberError(job);
   }
   if (err == KILNOR_OK) {
      err = op->skipped;
   }
   if (op->callerJob != 0) {
      KilnorJob_Finish(op->callerJob, op->team, err);
   }
   // These balance the references taken in Kilnor_DeleteTeam and the one ownJob was created with.
   // Up to here they kept the handles valid across the wait.
   KILNOR_RELEASE(op->callerJob);
   KILNOR_RELEASE(op->ownJob);
   KILNOR_RELEASE(op->team);
   delete op;
}

/* Repair: the check walks the members from the cursor; the repair acts on the member there. */

KilnorRepairState *
RepairState(KilnorHandleRecord *rec)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(rec->object);
   return team != NULL ? &team->repair : NULL;
}

KilnorError
CheckRepair(KilnorHandle handle, char **outPath, int32_t *outIndex, int32_t *outCheck)
{
   // Finds the next member with a problem, starting at the cursor. KILNOR_REPAIRCHECK_NONE with
   // success means the rest of the list is in order. *outPath and *outIndex are written only when
   // a problem is found, and *outPath is then the caller's to free.
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || outCheck == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCheck = KILNOR_REPAIRCHECK_NONE;
   KilnorRecordLock lock(rec);
   char *teamId = NULL;
   // Without a team id there is nothing to compare the members against, so no problem is reported.
   if (KilnorFile_GetString(rec->objectFile, TeamElement(rec), kTeamId, 0, &teamId) != KILNOR_OK) {
      return KILNOR_OK;
   }
   KilnorError err = KILNOR_OK;
   const char *teamPath = KilnorTeam_GetPath(team);
   // The cursor moves together with i and stops where the loop breaks. With four members and no VM
   // for index 2, members 0 and 1 pass, index 2 is reported and the cursor stays at 2, which is
   // the member Repair then acts on.
   for (int i = team->repair.cursor; i < team->memberCount; i++, team->repair.cursor++) {
      KilnorTeamMember *member = &team->members[i];
      int32_t check = KILNOR_REPAIRCHECK_NONE;
      char *path = NULL;
      if (member->vm == 0) {
         check = KILNOR_TEAMREPAIRCHECK_NO_VM;
      } else {
         Bool matched = FALSE;
         // Passes the team's path, its id and the VM id listed for the member; matched tells
         // whether the VM at that URL is really the one the team means.
         err = KilnorVM_SetParentTeamPath(member->vm, teamPath, teamId, member->vmId, &matched);
         if (err != KILNOR_OK) {
            break;
         }
         if (!matched) {
            // The wrong VM is let go so that the member counts as having none;
            // KILNOR_TEAMREPAIR_ADOPT_VM requires that. Unregistering comes first, while the
            // handle is still held.
            Kilnor_UnregisterEventCallback(member->vm, KILNOR_TEAMEVENT_STATE, MemberEvent,
                                           TeamKey(team));
            KILNOR_RELEASE(member->vm);
            member->vm = 0;
            check = KILNOR_TEAMREPAIRCHECK_OTHER_VM;
         } else {
            // The VM is the right one but may have a problem of its own, whose check code and path
            // are handed on unchanged.
            err = KilnorVM_CheckRepair(member->vm, &path, &check);
            if (err != KILNOR_OK) {
               free(path);
               break;
            }
         }
      }
      if (check != KILNOR_REPAIRCHECK_NONE) {
         *outCheck = check;
         // Where the VM named no path, the member's listed URL tells the caller which file is
         // meant.
         if (path == NULL && member->url != NULL) {
            path = Util_SafeStrdup(member->url);
         }
         if (outPath != NULL) {
            *outPath = path;
         } else {
            free(path);
         }
         if (outIndex != NULL) {
            *outIndex = i;
         }
         break;
      }
      free(path);
   }
   free(teamId);
   return err;
}

KilnorError
Repair(KilnorHandle handle, int kind, uint32_t options, const char *path, KilnorHandle job)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   KilnorError err = KILNOR_OK;
   if (rec == NULL) {
      err = KILNOR_INVALID_ARG;
   } else {
      KilnorRecordLock lock(rec);
      // Set by CheckRepair. Once the check has run to the end the cursor equals memberCount, so
      // there is no member to repair and the call is refused.
      int index = team->repair.cursor;
      KilnorTeamMember *member =
         index >= 0 && index < team->memberCount ? &team->members[index] : NULL;
      if (member == NULL) {
         err = KILNOR_INVALID_ARG;
      } else if (kind == KILNOR_TEAMREPAIR_REMOVE_MEMBER) {
         // The next member moves to the cursor's place, so a following check goes on with it.
         // PrepareCommit then rewrites the "VM" entries to match the shorter list; FALSE keeps it
         // from committing member VMs.
         RemoveMemberAt(team, index);
         err = KilnorTeam_PrepareCommit(rec, FALSE, NULL);
      } else if (kind == KILNOR_TEAMREPAIR_ADOPT_VM && member->vm == 0 && path != NULL) {
         // Waits for the open, unlike the other background opens, because the VM's identity has to
         // be known before it can be accepted.
         KilnorHandle vm =
            OpenMemberVM(team->host, path, options | KILNOR_VMOPEN_NO_WAIT_CONNECT, TRUE);
         char *teamId = NULL;
         Bool matched = FALSE;
         KilnorFile_GetString(rec->objectFile, TeamElement(rec), kTeamId, 0, &teamId);
         // The VM at the new path is accepted only if it is the one this member was listed with;
         // another VM asks for a different repair and leaves the member as it was.
         if (vm == 0 ||
             KilnorVM_SetParentTeamPath(vm, KilnorTeam_GetPath(team), teamId, member->vmId,
                                        &matched) != KILNOR_OK ||
             !matched) {
            KILNOR_RELEASE(vm);
            err = KILNOR_NEED_DIFFERENT_REPAIR;
         } else {
            member->vm = vm;
            RegisterMember(team, member);
            free(member->url);
            member->url = Util_SafeStrdup(path);
            oru::NodeLib::Node *entry = NULL;
            // Only the URL of the existing entry changes. Entry and member share an index because
            // the list was read from the file in order.
            err = KilnorFile_FindGroup(rec->objectFile, team->vmList, kVM, index, &entry);
            if (err == KILNOR_OK) {
               err = KilnorFile_SetString(rec->objectFile, entry, "URL", 0, path);
            }
         }
         free(teamId);
      } else if (kind == KILNOR_TEAMREPAIR_VM && member->vm != 0 && path != NULL &&
                 File_Exists(path)) {
         /* The VM's own repair reports on job. */
         return KilnorVM_Repair(member->vm, KILNOR_REPAIR_ADOPT_CONFIG_FILE, options, path, job);
      } else {
         err = KILNOR_NEED_DIFFERENT_REPAIR;
      }
   }
   // Success goes through FinishRepair, which also gets the job. A failure finishes the job here,
   // if there is one, and is returned as well.
   if (err == KILNOR_OK) {
      return KilnorHandle_FinishRepair(handle, KILNOR_OK, job);
   }
   if (job != 0) {
      KilnorJob_Finish(job, 0, err);
   }
   return err;
}

}  // namespace

/* Record access. */

KilnorTeam *
KilnorTeam_Find(KilnorHandle handle, KilnorHandleRecord **outRec)
{
   void *object = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VMTEAM, &object);
   // A record is created before its team is attached, so a handle without an object is treated
   // like an unknown one.
   if (rec == NULL || object == NULL) {
      if (outRec != NULL) {
         *outRec = NULL;
      }
      return NULL;
   }
   if (outRec != NULL) {
      *outRec = rec;
   }
   return static_cast<KilnorTeam *>(object);
}

// A copy is also busy while its original runs a power operation, since both stand for the same
// team.
Bool
KilnorTeam_IsBusy(KilnorTeam *team)
{
   KilnorTeam *original = OriginalOf(team);
   return team->powerOp != NULL || (original != NULL && original->powerOp != NULL);
}

int
KilnorTeam_FindMemberIndex(const KilnorTeam *team, KilnorHandle vm)
{
   // Members without an open VM hold 0, so a search for 0 would find the first of them instead of
   // nothing.
   if (vm == 0) {
      return -1;
   }
   for (int i = 0; i < team->memberCount; i++) {
      if (team->members[i].vm == vm) {
         return i;
      }
   }
   return -1;
}

// The bits are a union and not one state: members at 0x02 and 0x08 give 0x0A. A mask test on the
// result therefore asks whether some member is in that state. With no open members and no power
// operation the result is 0.
uint32_t
KilnorTeam_GetStateBits(KilnorTeam *team)
{
   uint32_t bits = 0;
   if (team->powerOp != NULL && kilnorTeamPowerHooks.powerOpStateBit != NULL) {
      bits |= kilnorTeamPowerHooks.powerOpStateBit(team);
   }
   for (int i = 0; i < team->memberCount; i++) {
      if (team->members[i].vm != 0) {
         bits |= VMState(team->members[i].vm);
      }
   }
   return bits;
}

KilnorError
KilnorTeam_BuildLanSettings(KilnorTeam *team, int *outCount, uint8_t **outData,
                            uint32_t *outSize)
{
   return KilnorLanSegment_BuildSettings(team->lanSegments, team->lanSegmentCount, outCount,
                                         outData, outSize);
}

const char *
KilnorTeam_GetPath(KilnorTeam *team)
{
   return KilnorHandle_GetFilePath(team->handle);
}

// Type and object are checked because the function is installed as a hook and may be given a
// record of another kind, for which it answers NULL.
KilnorScriptList *
KilnorTeam_GetScriptList(KilnorHandleRecord *teamRec)
{
   if (teamRec == NULL || teamRec->type != KILNOR_HANDLETYPE_VMTEAM || teamRec->object == NULL) {
      return NULL;
   }
   return &static_cast<KilnorTeam *>(teamRec->object)->scripts;
}

/* Members. */

void
KilnorTeamMember_Init(KilnorTeamMember *member)
{
   // Zeroing comes first and gives the empty strings and handles that KilnorTeamMember_Clear can
   // work on; the two start values are then set over it.
   memset(member, 0, sizeof *member);
   member->startCompletion = 1;
   member->startDelay = 10;
}

// Gives up what the member holds. The callback goes first, while the VM reference still keeps the
// handle valid. Pointers and handles are reset, so clearing twice does no harm; the team pointer
// and the start values stay.
void
KilnorTeamMember_Clear(KilnorTeamMember *member)
{
   if (member->vm != 0 && member->team != NULL) {
      Kilnor_UnregisterEventCallback(member->vm, KILNOR_TEAMEVENT_STATE, MemberEvent,
                                     TeamKey(member->team));
   }
   free(member->url);
   free(member->vmId);
   member->url = NULL;
   member->vmId = NULL;
   KILNOR_RELEASE(member->vm);
   KILNOR_RELEASE(member->completionJob);
   member->vm = 0;
   member->completionJob = 0;
}

// Appends the VM with a reference of its own, leaving the caller's untouched. It does not check
// for a duplicate and fires no team event; callers do both. On failure the list is unchanged.
KilnorError
KilnorTeam_AddMember(KilnorTeam *team, KilnorHandle vm)
{
   KilnorHandleRecord *vmRec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (vmRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorTeamMember member;
   KilnorTeamMember_Init(&member);
   member.team = team;
   member.startGroup = 0;
   // The new member starts after the others, in the highest group plus one: groups 0, 2, 1 give 3.
   // The i == 0 test makes the first member count whatever its value, so a single group of -5
   // gives -4. An empty team gives 0.
   for (int i = 0; i < team->memberCount; i++) {
      if (i == 0 || team->members[i].startGroup + 1 > member.startGroup) {
         member.startGroup = team->members[i].startGroup + 1;
      }
   }
   // URL and VM id are read under one lock, so both describe the VM at the same moment.
   KILNOR_LOCK(vmRec);
   KilnorError err = KilnorHandle_GetStringProperty(vmRec, KILNOR_VM_PROPERTY_URL, &member.url);
   if (err == KILNOR_OK) {
      err = KilnorHandle_GetStringProperty(vmRec, KILNOR_VM_PROPERTY_VM_ID, &member.vmId);
   }
   KILNOR_UNLOCK(vmRec);
   if (err != KILNOR_OK) {
      /* A member without its URL could never be written to the team file. */
      free(member.url);
      free(member.vmId);
      return err;
   }
   KILNOR_ADDREF(vm);
   member.vm = vm;
   RegisterMember(team, &member);
   AppendMember(team, member);
   return KILNOR_OK;
}

// Moves a VM copy from the member list to the pending list, where the commit deletes or commits
// it. With byOriginal the member is looked up by its original handle, as when a team is deleted;
// otherwise by the copy's, and the team must then be a linked working copy. Past the range checks
// the member is out even if an error follows.
KilnorError
KilnorTeam_RemoveMember(KilnorTeam *team, Bool byOriginal, uint32_t options, uint32_t stateBefore,
                        KilnorHandle original, KilnorHandle copy)
{
   KilnorTeam *source = OriginalOf(team);
   if (!byOriginal && source == NULL) {
      return KILNOR_INVALID_ARG;
   }
   int index = KilnorTeam_FindMemberIndex(team, byOriginal ? original : copy);
   if (index < 0) {
      return KILNOR_NOT_FOUND;
   }
   RemoveMemberAt(team, index);
   AppendPending(team, copy, options);
   // With FALSE and no path or id, the VM copy forgets its team; this reaches the VM's file when
   // the pending copy is committed.
   KilnorError err = KilnorVM_SetTeamMembership(copy, FALSE, NULL, NULL);
   KilnorHandle_FireEvent(team->handle, KILNOR_TEAMEVENT_MEMBER_REMOVED, 0);
   if (err != KILNOR_OK || byOriginal) {
      return err;
   }
   if (KilnorTeam_FindMemberIndex(source, original) < 0) {
      /* Joined in this edit only: leaving undoes the join. */
      int at = FindPending(team, copy);
      if (at >= 0) {
         // TakePending drops the entry's reference, so one is held here to keep the copy valid
         // through the abort.
         KILNOR_ADDREF(copy);
         TakePending(team, at);
         err = KilnorHandle_AbortEdit(copy);
         KILNOR_RELEASE(copy);
      }
   }
   FireIfChanged(team, stateBefore);
   return err;
}

// Brings the copy's file in line with the member list, then starts the member commits on the
// commit watcher. It returns without waiting for them: *outPending tells the caller whether
// results are still to come. With commitMembers FALSE it stops after the file work and leaves
// *outPending untouched.
KilnorError
KilnorTeam_PrepareCommit(KilnorHandleRecord *copy, Bool commitMembers, Bool *outPending)
{
   KilnorTeam *team = static_cast<KilnorTeam *>(copy->object);
   if (team == NULL || team->vmList == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorFile *file = copy->objectFile;
   // The list is written anew instead of being patched, so additions, removals and changed start
   // values need no tracking. Changes to a member have to be made in the record, as those made to
   // an entry are lost here.
   KilnorError err = KilnorFile_RemoveAllChildren(file, team->vmList, kVM);
   for (int i = 0; i < team->memberCount && err == KILNOR_OK; i++) {
      KilnorTeamMember *member = &team->members[i];
      // An entry without a URL would make ReadMember fail and with it the next open of the team,
      // so none is written.
      if (member->url == NULL) {
         continue;
      }
      char *vmId = NULL;
      // The id is read afresh from an open VM, because it may have changed since the member was
      // listed.
      if (member->vm != 0) {
         KilnorHandleRecord *vmRec = KilnorHandle_Find(member->vm, KILNOR_HANDLETYPE_VM, NULL);
         if (vmRec != NULL) {
            KilnorRecordLock lock(vmRec);
            KilnorHandle_GetStringProperty(vmRec, KILNOR_VM_PROPERTY_VM_ID, &vmId);
         }
      }
      /* A member whose VM is not open keeps the id it was listed with, so it stays repairable. */
      const char *id = vmId != NULL ? vmId : member->vmId != NULL ? member->vmId : "";
      oru::NodeLib::Node *entry = NULL;
      err = KilnorFile_AddGroup(file, team->vmList, kVM, -1, &entry);
      if (err == KILNOR_OK) {
         err = KilnorFile_SetString(file, entry, "VMId", 0, id);
      }
      free(vmId);
      if (err == KILNOR_OK) {
         err = KilnorFile_SetString(file, entry, "URL", -1, member->url);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_SetInteger(file, entry, "StartGroup", NULL, 0, member->startGroup);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_SetInteger(file, entry, "StartCompletion", NULL, 0,
                                     member->startCompletion);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_SetInteger(file, entry, "StartDelay", NULL, 0, member->startDelay);
      }
   }
   if (err == KILNOR_OK) {
      err = KilnorScriptList_CommitAll(&team->scripts);
   }
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorTeam *original = OriginalOf(team);
   // Done before the members are committed. The original then already holds the new VMs when it
   // rebuilds its list, and takes them over by URL instead of opening them again.
   if (original != NULL) {
      AdoptNewMembers(team, original);
   }
   if (!commitMembers) {
      return KILNOR_OK;
   }
   // A team with neither pending VMs nor open members has nothing to wait for, and no watcher is
   // made for it.
   Bool anything = team->pendingCount > 0;
   for (int i = 0; i < team->memberCount; i++) {
      anything = anything || team->members[i].vm != 0;
   }
   if (outPending != NULL) {
      *outPending = anything;
   }
   if (anything) {
      err = KilnorHandle_EnsureCommitWatcher(copy);
      if (err != KILNOR_OK) {
         return err;
      }
      KilnorHandle job = copy->commitWatcher;
      // The watcher may have completed for an earlier commit and must be able to collect again.
      KilnorJob_ResetIfCompleted(job);
      // Holds the job open while the operations are being counted. Otherwise a member finishing at
      // once could complete it before the later ones were added.
      KilnorJob_BeginOpenEnded(job);
      for (int i = 0; i < team->memberCount; i++) {
         if (team->members[i].vm != 0) {
            KilnorJob_ExpectOneMore(job);
            KilnorHandle_CommitEdit(team->members[i].vm, 0, job);
         }
      }
      for (int i = 0; i < team->pendingCount; i++) {
         KilnorJob_ExpectOneMore(job);
         // The option stored when the VM left the team decides: its files are deleted, or its copy
         // is committed so that it lives on outside the team.
         if (team->pending[i].options & KILNOR_TEAM_DELETE_VM) {
            KilnorTeam_DeleteMemberVM(team->pending[i].vm, team->pending[i].options, job);
         } else {
            KilnorHandle_CommitEdit(team->pending[i].vm, 0, job);
         }
      }
      KilnorJob_EndOpenEnded(job);
   }
   // The operations have been started by now, so the list gives up its references and is reset; a
   // second commit must not start them again.
   for (int i = 0; i < team->pendingCount; i++) {
      KILNOR_RELEASE(team->pending[i].vm);
   }
   free(team->pending);
   team->pending = NULL;
   team->pendingCount = 0;
   return KILNOR_OK;
}

/* Public operations. */

KilnorError
Kilnor_CreateTeam(KilnorHandle host, const char *path, KilnorHandle *outTeam)
{
   // Makes sure the type is registered before the first team handle is created; repeated calls
   // cost nothing.
   KilnorTeam_Setup();
   if (outTeam == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outTeam = 0;
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   if (hostRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorFile *file = NULL;
   KilnorError err = KilnorFile_Create(hostRec, path, KILNOR_HANDLETYPE_VMTEAM, &file);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VMTEAM, file, NULL, NULL);
   KilnorHandle handle = rec != NULL ? rec->id : 0;
   // The file has already been created at this point and no handle will own it, so it is both
   // deleted and released here.
   if (rec == NULL) {
      KilnorFile_Delete(file);
      KilnorFile_Release(file);
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorTeam *team = (KilnorTeam *)Util_SafeCalloc(1, sizeof *team);
   team->handle = rec;
   team->host = host;
   KILNOR_ADDREF(host);
   // The record can be found by other threads once it exists, so it stays locked while the team is
   // attached and filled in.
   KILNOR_LOCK(rec);
   rec->object = team;
   oru::NodeLib::Node *element = NULL;
   err = KilnorFile_AddGroup(file, NULL, kTeamElement, -1, &element);
   if (err == KILNOR_OK) {
      rec->fileGroup = element;
      // Each new team gets a random id of its own; members are later recognised as belonging to
      // the team by it. The string is ours to free once it is stored.
      char *id = UUID_CreateRandom();
      err = KilnorFile_SetString(file, element, kTeamId, -1, id);
      free(id);
   }
   if (err == KILNOR_OK) {
      err = KilnorClientMetadata_Create(file, element, rec, &team->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = KilnorScriptList_Load(rec, &team->scripts);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_AddGroup(file, element, kNetworkList, -1, &team->networkList);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_AddGroup(file, element, kVMList, -1, &team->vmList);
   }
   // Saved only after all elements are in place, so the file on disk holds both lists that Bind
   // insists on.
   if (err == KILNOR_OK) {
      err = KilnorFile_Save(file);
   }
   if (err != KILNOR_OK) {
      /* Nothing of a failed create stays on disk. */
      KilnorFile_Delete(file);
   }
   KILNOR_UNLOCK(rec);
   KilnorFile_Release(file);
   if (err != KILNOR_OK) {
      // The handle owns the team by now, so releasing it frees everything through TeamFree.
      KilnorHandle_MarkDeleted(handle);
      KILNOR_RELEASE(handle);
      return err;
   }
   *outTeam = handle;
   return KILNOR_OK;
}

KilnorError
Kilnor_OpenTeam(KilnorHandle host, const char *path, KilnorHandle *outTeam)
{
   return KilnorTeam_Open(host, path, 0, outTeam);
}

// A member that cannot be opened does not fail the call: it is listed with vm 0 and left to the
// repair check. An unreadable entry or a failed registration does fail it, and *outTeam then stays
// 0.
KilnorError
KilnorTeam_Open(KilnorHandle host, const char *path, uint32_t options, KilnorHandle *outTeam)
{
   KilnorTeam_Setup();
   if (outTeam == NULL || path == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outTeam = 0;
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   if (hostRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandle existing = 0;
   // A team already open under this path is handed out again, so one file has one record. The
   // options have no effect in that case.
   if (KilnorHandle_FindByPath(path, 0, KILNOR_HANDLETYPE_VMTEAM, &existing)) {
      *outTeam = existing;
      return KILNOR_OK;
   }
   KilnorFile *file = NULL;
   int kind = 0;
   KilnorError err = KilnorFile_Open(hostRec, path, &file, &kind);
   if (err != KILNOR_OK) {
      return err;
   }
   if (kind != KILNOR_HANDLETYPE_VMTEAM) {
      KilnorFile_Release(file);
      return KILNOR_ERROR_INCORRECT_FILE_TYPE;
   }
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VMTEAM, file, NULL, NULL);
   KilnorHandle handle = rec != NULL ? rec->id : 0;
   // Released whether or not the handle was made: the record keeps its own hold on the file, which
   // is used through rec->objectFile from here on.
   KilnorFile_Release(file);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorTeam *team = (KilnorTeam *)Util_SafeCalloc(1, sizeof *team);
   team->handle = rec;
   team->host = host;
   KILNOR_ADDREF(host);
   KILNOR_LOCK(rec);
   rec->object = team;
   err = Bind(rec, team, TRUE);
   Bool wait = (options & KILNOR_TEAMOPEN_WAIT_MEMBERS) != 0;
   // The wait bit belongs to the team and is taken out; the remaining bits go to each VM's open
   // unchanged.
   uint32_t vmOptions = options & ~(uint32_t)KILNOR_TEAMOPEN_WAIT_MEMBERS;
   if (!wait) {
      vmOptions |= KILNOR_VMOPEN_NO_WAIT_CONNECT;
   }
   int count = err == KILNOR_OK ? KilnorFile_CountChildren(rec->objectFile, team->vmList, kVM) : 0;
   for (int i = 0; i < count && err == KILNOR_OK; i++) {
      oru::NodeLib::Node *entry = NULL;
      KilnorTeamMember member;
      err = KilnorFile_FindGroup(rec->objectFile, team->vmList, kVM, i, &entry);
      if (err == KILNOR_OK) {
         err = ReadMember(rec, team, &member, entry);
      }
      if (err == KILNOR_OK) {
         member.vm = OpenMemberVM(host, member.url, vmOptions, wait);
         // The member is appended even if its registration fails, so that the clean-up after the
         // loop finds the VM and releases it.
         if (member.vm != 0) {
            err = Kilnor_RegisterEventCallback(member.vm, KILNOR_TEAMEVENT_STATE, MemberEvent,
                                               TeamKey(team));
         }
         AppendMember(team, member);
      }
   }
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      KilnorHandle_MarkDeleted(handle);
      KILNOR_RELEASE(handle);
      return err;
   }
   *outTeam = handle;
   return KILNOR_OK;
}

/* The member and LAN-segment accessors share the lookup, the lock and the range check. */
static KilnorError
GetTeamCount(KilnorHandle handle, int *outCount, int KilnorTeam::*count)
{
   // The pointer to member picks the counter, so one body serves members and segments. The number
   // may be out of date as soon as the lock is gone.
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   *outCount = team->*count;
   return KILNOR_OK;
}

/* *out gets the index-th handle with one reference (0 when the slot holds none). */
static KilnorError
GetTeamHandleAt(KilnorHandle handle, int index, KilnorHandle *out, int KilnorTeam::*count,
                KilnorError outOfRange, KilnorHandle (*pick)(const KilnorTeam *, int))
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *out = 0;
   KilnorRecordLock lock(rec);
   // The error is the caller's choice because the two lists answer differently: KILNOR_NOT_FOUND
   // for members, KILNOR_INVALID_ARG for segments.
   if (index < 0 || index >= team->*count) {
      return outOfRange;
   }
   *out = pick(team, index);
   KILNOR_ADDREF(*out);
   return KILNOR_OK;
}

static KilnorHandle
MemberVMAt(const KilnorTeam *team, int index)
{
   return team->members[index].vm;
}

static KilnorHandle
LanSegmentAt(const KilnorTeam *team, int index)
{
   return team->lanSegments[index];
}

KilnorError
Kilnor_GetTeamNumVMs(KilnorHandle handle, int *outCount)
{
   return GetTeamCount(handle, outCount, &KilnorTeam::memberCount);
}

KilnorError
Kilnor_GetTeamVM(KilnorHandle handle, int index, KilnorHandle *outVM)
{
   return GetTeamHandleAt(handle, index, outVM, &KilnorTeam::memberCount, KILNOR_NOT_FOUND,
                          MemberVMAt);
}

// Goes through Kilnor_GetTeamVM, whose reference keeps the VM alive while its path is read after
// the team's lock is gone. A listed member that is not open gives KILNOR_VM_NOT_FOUND, unlike an
// index past the end.
KilnorError
Kilnor_GetTeamVMPath(KilnorHandle handle, int index, char **outPath)
{
   if (outPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outPath = NULL;
   KilnorHandle vm = 0;
   KilnorError err = Kilnor_GetTeamVM(handle, index, &vm);
   if (err != KILNOR_OK) {
      return err;
   }
   if (vm == 0) {
      return KILNOR_VM_NOT_FOUND;
   }
   err = Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_RYX_PATH_NAME, outPath, 0);
   KILNOR_RELEASE(vm);
   return err;
}

// No match is a success with *outVM 0, so callers must test the handle as well as the error.
KilnorError
Kilnor_FindTeamVMByPath(KilnorHandle handle, const char *path, KilnorHandle *outVM)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || outVM == NULL || path == NULL || strlen(path) > kMaxPathLength) {
      return KILNOR_INVALID_ARG;
   }
   *outVM = 0;
   std::string wanted(path);
   // The path is normalised in place and cut to the returned length, so that it can be compared
   // with the members' path names.
   wanted.resize((size_t)Kilnor_NormalizePath(&wanted[0]));
   wanted = wanted.c_str();
   KilnorRecordLock lock(rec);
   for (int i = 0; i < team->memberCount; i++) {
      KilnorHandle vm = team->members[i].vm;
      if (vm == 0) {
         continue;
      }
      char *vmPath = NULL;
      KilnorError err = Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &vmPath, 0);
      if (err != KILNOR_OK) {
         return err;
      }
      // Equal text settles it cheaply; otherwise the files themselves are compared, which also
      // catches two spellings of one file.
      Bool same = vmPath != NULL &&
                  (strcmp(vmPath, wanted.c_str()) == 0 || File_IsSameFile(vmPath, wanted.c_str()));
      free(vmPath);
      if (same) {
         KILNOR_ADDREF(vm);
         *outVM = vm;
         return KILNOR_OK;
      }
   }
   return KILNOR_OK;
}

// Accepts the member's own handle or that of its original VM. Each output may be NULL when it is
// not wanted.
KilnorError
Kilnor_GetTeamVMStartInfo(KilnorHandle handle, KilnorHandle vm, int *outGroup,
                          int *outCompletion, int *outDelay)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   int index = FindMemberOfVM(team, vm);
   if (index < 0) {
      return KILNOR_NOT_FOUND;
   }
   const KilnorTeamMember *member = &team->members[index];
   if (outGroup != NULL) {
      *outGroup = member->startGroup;
   }
   if (outCompletion != NULL) {
      *outCompletion = member->startCompletion;
   }
   if (outDelay != NULL) {
      *outDelay = member->startDelay;
   }
   return KILNOR_OK;
}

// Changes only the record; the values reach the team file when PrepareCommit rewrites the list.
// The delay is brought into range, while group and completion are kept as given.
KilnorError
Kilnor_SetTeamVMStartInfo(KilnorHandle handle, KilnorHandle vm, int group, int completion,
                          int delay)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorError err = CheckEditable(team);
   if (err != KILNOR_OK) {
      return err;
   }
   int index = FindMemberOfVM(team, vm);
   if (index < 0) {
      return KILNOR_NOT_FOUND;
   }
   KilnorTeamMember *member = &team->members[index];
   member->startGroup = group;
   member->startCompletion = completion;
   member->startDelay = ClampStartDelay(delay);
   return KILNOR_OK;
}

// Adds a VM to a team's working copy by way of the VM's own working copy, so that both are
// committed or discarded together. vm may be an original, for which an edit is begun or an
// existing one reused, or already a copy. Events go out only after the VM has recorded its new
// team.
KilnorError
Kilnor_AddVMToTeam(KilnorHandle handle, KilnorHandle vm)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   KilnorHandleRecord *vmRec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL || vmRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorError err = CheckEditable(team);
   if (err != KILNOR_OK) {
      return err;
   }
   // Read before the list changes, for the comparison at the end.
   uint32_t before = KilnorTeam_GetStateBits(team);
   err = KilnorVM_CheckUsable(vm, KILNOR_VMCHECK_CHANGE_CONFIG);
   if (err != KILNOR_OK) {
      return err;
   }
   Bool isTemplate = FALSE, inTeam = FALSE;
   KilnorHandle original = 0;
   KilnorHandle existingCopy = 0;
   {
      // The braces limit the VM's lock to reading; it is released before the edit is begun and the
      // member added.
      KilnorRecordLock vmLock(vmRec);
      TarnCtx *ctx = vmRec->tarnCtx;
      if (ctx == NULL || vmRec->tarnPath == NULL || Tarn_SetCurrentPath(ctx, vmRec->tarnPath) < 0 ||
          Tarn_GetBool(ctx, "ryx/cfgState/val/opt/templateVM", &isTemplate) < 0 ||
          Tarn_GetBool(ctx, "ryx/cfgState/val/inVMTeam", &inTeam) < 0) {
         return KILNOR_TARN_ERROR;
      }
      original = vmRec->isWorkingCopy ? (vmRec->original != NULL ? vmRec->original->id : 0) : vm;
      if (!vmRec->isWorkingCopy && vmRec->workingCopy != NULL) {
         existingCopy = vmRec->workingCopy->id;
      }
   }
   if (isTemplate) {
      return KILNOR_TEMPLATE_VM;
   }
   KilnorTeam *source = OriginalOf(team);
   // True when the VM belongs to the original team, which happens when it was removed earlier in
   // this edit and is now put back.
   Bool inSource = source != NULL && original != 0 &&
                   KilnorTeam_FindMemberIndex(source, original) >= 0;
   // The VM's own file still says it is in a team until the removal is committed, so that flag
   // alone must not stop it from returning to the same team.
   if (inTeam && !inSource) {
      return KILNOR_VM_IS_IN_VMTEAM;
   }
   if (FindMemberOfVM(team, vm) >= 0) {
      /* Already a member of this copy: nothing to add twice. */
      return KILNOR_OK;
   }
   KilnorHandle copy = 0;
   Bool began = FALSE;
   // In each branch copy ends up with one reference held by this function, which is dropped once
   // at the end. began remembers whether the edit is ours to abort on failure.
   if (vmRec->isWorkingCopy) {
      copy = vm;
      KILNOR_ADDREF(copy);
   } else if (inSource && existingCopy != 0) {
      copy = existingCopy;
      KILNOR_ADDREF(copy);
   } else {
      err = KilnorHandle_BeginEdit(vm, 0, &copy);
      if (err != KILNOR_OK) {
         return err;
      }
      began = TRUE;
   }
   // A copy waiting to leave is taken off the pending list, or the commit would still delete or
   // detach the VM that has just rejoined. Its options are kept so the entry can be restored.
   int at = FindPending(team, copy);
   uint32_t pendingOptions = at >= 0 ? team->pending[at].options : 0;
   if (at >= 0) {
      TakePending(team, at);
   }
   err = KilnorTeam_AddMember(team, copy);
   char *teamId = NULL;
   if (err == KILNOR_OK) {
      err = KilnorFile_GetString(rec->objectFile, TeamElement(rec), kTeamId, 0, &teamId);
   }
   // Remembers whether the failure came before or after the VM was recorded. In the second case
   // the member is already listed and has to be taken out again.
   Bool added = err == KILNOR_OK;
   if (err == KILNOR_OK) {
      err = KilnorVM_SetTeamMembership(copy, TRUE, KilnorTeam_GetPath(team), teamId);
   }
   free(teamId);
   if (err != KILNOR_OK) {
      /* The VM did not record the team: it is no member either, and leaves as it came. */
      int index = added ? KilnorTeam_FindMemberIndex(team, copy) : -1;
      if (index >= 0) {
         RemoveMemberAt(team, index);
      }
      // Puts things back as they were: a VM that was about to leave is pending again with its old
      // options, and an edit begun here is aborted. A copy the caller brought is left open.
      if (at >= 0) {
         AppendPending(team, copy, pendingOptions);
      } else if (began) {
         AbortIfEditing(copy);
      }
   }
   KILNOR_RELEASE(copy);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle_FireEvent(rec, KILNOR_TEAMEVENT_MEMBERS, 0);
   FireIfChanged(team, before);
   return KILNOR_OK;
}

// Takes a VM out of a team's working copy. The options are stored with the pending entry, so
// KILNOR_TEAM_DELETE_VM takes effect at commit and discarding the edit leaves the VM in place.
KilnorError
Kilnor_RemoveVMFromTeam(KilnorHandle handle, KilnorHandle vm, uint32_t options)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   KilnorHandleRecord *vmRec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL || vmRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorError err = CheckEditable(team);
   if (err != KILNOR_OK) {
      return err;
   }
   uint32_t before = KilnorTeam_GetStateBits(team);
   KilnorHandle original = 0, copy = 0;
   {
      KilnorRecordLock vmLock(vmRec);
      // Works out both handles whichever one was passed: the state is judged on the original,
      // while the member list holds the copy.
      if (vmRec->isWorkingCopy) {
         copy = vm;
         original = vmRec->original != NULL ? vmRec->original->id : 0;
      } else {
         original = vm;
         copy = vmRec->workingCopy != NULL ? vmRec->workingCopy->id : 0;
      }
   }
   // Members of a team copy are working copies, so a VM without one cannot be a member here.
   if (copy == 0) {
      return KILNOR_NOT_FOUND;
   }
   KilnorTeam *source = OriginalOf(team);
   Bool inSource = source == NULL ||
                   (original != 0 && KilnorTeam_FindMemberIndex(source, original) >= 0);
   // The mask 0xBD has every bit of the low byte except 0x02 and 0x40, so a VM in some other state
   // is refused. A VM that joined in this edit only is not in the original team and goes straight
   // to the check below.
   if (original != 0 && (VMState(original) & kNotPoweredOff) != 0 && inSource) {
      return KILNOR_VM_IS_RUNNING;
   }
   err = KilnorVM_CheckUsable(copy, KILNOR_VMCHECK_POWERED_OFF);
   if (err != KILNOR_OK) {
      return err;
   }
   return KilnorTeam_RemoveMember(team, FALSE, options, before, original, copy);
}

KilnorError
Kilnor_GetTeamNumLanSegments(KilnorHandle handle, int *outCount)
{
   return GetTeamCount(handle, outCount, &KilnorTeam::lanSegmentCount);
}

KilnorError
Kilnor_GetTeamLanSegment(KilnorHandle handle, int index, KilnorHandle *outSegment)
{
   return GetTeamHandleAt(handle, index, outSegment, &KilnorTeam::lanSegmentCount,
                          KILNOR_INVALID_ARG, LanSegmentAt);
}

/* Index of the segment whose PVN text is pvn exactly; -1 when none; the team is locked. */
static int
FindSegmentByPvn(KilnorTeam *team, const char *pvn)
{
   for (int i = 0; i < team->lanSegmentCount; i++) {
      KilnorHandleRecord *seg =
         KilnorHandle_Find(team->lanSegments[i], KILNOR_HANDLETYPE_LAN_SEGMENT, NULL);
      char *text = NULL;
      if (seg != NULL && KilnorHandle_GetStringProperty(seg, KILNOR_PROPERTY_LAN_PVN, &text) ==
                            KILNOR_OK) {
         Bool same = text != NULL && strcmp(text, pvn) == 0;
         free(text);
         if (same) {
            return i;
         }
      }
   }
   return -1;
}

// As in the search for a VM by path, finding nothing is a success with handle 0; a segment that is
// found comes with a reference of its own.
KilnorError
Kilnor_FindTeamLanSegment(KilnorHandle handle, const char *pvn, KilnorHandle *outSegment)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || outSegment == NULL || pvn == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outSegment = 0;
   KilnorRecordLock lock(rec);
   int index = FindSegmentByPvn(team, pvn);
   if (index >= 0) {
      *outSegment = team->lanSegments[index];
      KILNOR_ADDREF(*outSegment);
   }
   return KILNOR_OK;
}

KilnorError
Kilnor_AddTeamLanSegment(KilnorHandle handle, KilnorHandle *outSegment)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   if (rec == NULL || outSegment == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outSegment = 0;
   KilnorRecordLock lock(rec);
   KilnorError err = CheckEditable(team);
   if (err != KILNOR_OK) {
      return err;
   }
   // The file group comes first because the segment handle is built on it. Both the new group and
   // the new handle go at the end, which keeps the two lists in the same order.
   oru::NodeLib::Node *network = NULL;
   err = KilnorFile_AddGroup(rec->objectFile, team->networkList, kNetwork, -1, &network);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle segment = 0;
   err = KilnorLanSegment_Create(rec, network, &segment);
   if (err == KILNOR_OK) {
      // Marks the new segment as part of an edit, with no original (0), just as
      // TeamInitWorkingCopy does for those read from the file.
      err = KilnorHandle_AttachWorkingCopy(0, segment);
      if (err != KILNOR_OK) {
         KilnorHandle_MarkDeleted(segment);
         KILNOR_RELEASE(segment);
      }
   }
   if (err != KILNOR_OK) {
      // The group was appended, so it is the last child: with three networks after the add, index
      // 2 is removed.
      int last = KilnorFile_CountChildren(rec->objectFile, team->networkList, kNetwork) - 1;
      KilnorFile_RemoveChild(rec->objectFile, team->networkList, kNetwork, last);
      return err;
   }
   AppendLanSegment(team, segment);
   // The list has taken over the first reference; this second one belongs to the caller.
   KILNOR_ADDREF(segment);
   *outSegment = segment;
   return KILNOR_OK;
}

// Refused while a member that is using its network has an adapter on the segment. The checks are
// finished before anything is changed, so a refusal leaves both the file and the list alone.
KilnorError
Kilnor_RemoveTeamLanSegment(KilnorHandle handle, KilnorHandle segment)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   KilnorHandleRecord *segRec = KilnorHandle_Find(segment, KILNOR_HANDLETYPE_LAN_SEGMENT, NULL);
   if (rec == NULL || segRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorError err = CheckEditable(team);
   if (err != KILNOR_OK) {
      return err;
   }
   /* The handle itself must be one of this team's segments, not just share its PVN. */
   int index = -1;
   for (int i = 0; i < team->lanSegmentCount; i++) {
      if (team->lanSegments[i] == segment) {
         index = i;
         break;
      }
   }
   if (index < 0) {
      return KILNOR_NOT_FOUND;
   }
   // Members refer to a segment by its PVN text and not by handle, so the text is needed for the
   // search; without one the members cannot be checked.
   char *pvn = NULL;
   err = KilnorHandle_GetStringProperty(segRec, KILNOR_PROPERTY_LAN_PVN, &pvn);
   if (err != KILNOR_OK || pvn == NULL) {
      free(pvn);
      return err != KILNOR_OK ? err : KILNOR_NOT_FOUND;
   }
   for (int i = 0; i < team->memberCount && err == KILNOR_OK; i++) {
      KilnorHandle vm = team->members[i].vm;
      if (vm == 0) {
         continue;
      }
      if (KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL) == NULL) {
         err = KILNOR_VM_NOT_FOUND;
      } else if ((VMState(vm) & kUsesNetwork) != 0) {
         // Only VMs with one of the bits of 0x38 (0x08, 0x10, 0x20) are asked. For others an
         // adapter on the segment is no obstacle to its removal.
         Bool found = FALSE;
         int32_t nic = -1;
         err = KilnorVM_FindNicOnLanSegment(vm, pvn, &found, &nic);
         if (err == KILNOR_OK && found) {
            err = KILNOR_REMOVE_NETWORK_IN_USE;
         }
      }
   }
   free(pvn);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle found = team->lanSegments[index];
   KilnorHandle_MarkDeleted(found);
   // The same index addresses the file's "Network" child, since both lists are in the same order.
   err = KilnorFile_RemoveChild(rec->objectFile, team->networkList, kNetwork, index);
   memmove(&team->lanSegments[index], &team->lanSegments[index + 1],
           (size_t)(team->lanSegmentCount - index - 1) * sizeof *team->lanSegments);
   team->lanSegmentCount--;
   KILNOR_RELEASE(found);
   return err;
}

// Starts the delete and returns; the team file goes in DeleteDone once each member has reported.
// With KILNOR_TEAM_DELETE_VM the members' files are deleted too, otherwise the VMs are released
// from the team and kept. A failure before the start is both returned and reported on job.
KilnorError
Kilnor_DeleteTeam(KilnorHandle handle, uint32_t options, KilnorHandle job)
{
   KilnorTeam *team;
   KilnorHandleRecord *rec = FindTeam(handle, &team);
   KilnorError err = KILNOR_OK;
   if (rec == NULL || rec->isWorkingCopy) {
      err = KILNOR_INVALID_ARG;
   } else {
      // The lock is held only for the test, so it is not held while the caller's job is finished
      // below.
      KilnorRecordLock lock(rec);
      if (KilnorTeam_IsBusy(team)) {
         err = KILNOR_VM_IS_RUNNING;
      }
   }
   KilnorHandle ownJob = 0;
   if (err == KILNOR_OK) {
      err = KilnorJob_Create(&ownJob);
   }
   if (err != KILNOR_OK) {
      if (job != 0) {
         KilnorJob_Finish(job, handle, err);
      }
      return err;
   }
   // op lives until DeleteDone deletes it. The references taken on team and job are for that wait
   // and are dropped there, or just below if the registration fails.
   DeleteOp *op = new DeleteOp{handle, job, ownJob, KILNOR_OK};
   KILNOR_ADDREF(handle);
   KILNOR_ADDREF(job);
   err = Kilnor_RegisterEventCallback(ownJob, KILNOR_EVENT_JOB_COMPLETED, DeleteDone, op);
   if (err != KILNOR_OK) {
      KILNOR_RELEASE(handle);
      KILNOR_RELEASE(job);
      KILNOR_RELEASE(ownJob);
      delete op;
      if (job != 0) {
         KilnorJob_Finish(job, handle, err);
      }
      return err;
   }
   KilnorRecordLock lock(rec);
   uint32_t before = KilnorTeam_GetStateBits(team);
   // Opened before the first member is counted and closed after the last. The job can thus not
   // complete halfway, and a team without open members still reaches DeleteDone when the bracket
   // closes.
   KilnorJob_BeginOpenEnded(ownJob);
   if (options & KILNOR_TEAM_DELETE_VM) {
      for (int i = 0; i < team->memberCount; i++) {
         if (team->members[i].vm != 0) {
            KilnorJob_ExpectOneMore(ownJob);
            KilnorTeam_DeleteMemberVM(team->members[i].vm, options, ownJob);
         }
      }
   } else {
      /* Each member leaves the team in its own file before the team file goes. */
      for (int i = 0; i < team->memberCount;) {
         KilnorHandle vm = team->members[i].vm;
         KilnorHandle copy = 0;
         if (vm == 0) {
            i++;
            continue;
         }
         KilnorError memberErr = KilnorHandle_BeginEdit(vm, 0, &copy);
         if (memberErr != KILNOR_OK) {
            // The first error is kept for the final result and the loop goes on, so one stubborn
            // member does not keep the others from leaving.
            if (op->skipped == KILNOR_OK) {
               op->skipped = memberErr;
            }
            i++;
            continue;
         }
         int countBefore = team->memberCount;
         // The member is found by its original handle, as this team is no working copy and lists
         // the VMs themselves. The copy is passed along to be marked as outside the team.
         memberErr = KilnorTeam_RemoveMember(team, TRUE, 0, before, vm, copy);
         if (memberErr != KILNOR_OK) {
            if (op->skipped == KILNOR_OK) {
               op->skipped = memberErr;
            }
            AbortIfEditing(copy);
            KILNOR_RELEASE(copy);
            /* A failure after the member was taken out leaves the next one at i. */
            if (team->memberCount == countBefore) {
               i++;
            }
            continue;
         }
         // Counted before the commit starts, so the job already expects the result when it
         // arrives. The local reference can go right after.
         KilnorJob_ExpectOneMore(ownJob);
         KilnorHandle_CommitEdit(copy, 0, ownJob);
         KILNOR_RELEASE(copy);
      }
   }
   KilnorJob_EndOpenEnded(ownJob);
   return KILNOR_OK;
}

// May be called from several threads; call_once makes later callers wait until the first has
// finished registering.
void
KilnorTeam_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      // Segments come first because opening a team creates segment handles, whose type must be
      // known by then.
      KilnorLanSegment_Setup();
      KilnorHandleType_Register(KILNOR_HANDLETYPE_VMTEAM, &teamOps, teamProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_TEAM, teamProperties);
      // From here down hooks are installed, so that shared code can reach a team's scripts, LAN
      // settings and repair without calling this module by name.
      kilnorTeamScriptListHook = KilnorTeam_GetScriptList;
      kilnorTeamSendLanSettingsHook = SendLanSettings;
      kilnorTeamRepairHooks.state = RepairState;
      kilnorTeamRepairHooks.check = CheckRepair;
      kilnorTeamRepairHooks.repair = Repair;
   });
}
