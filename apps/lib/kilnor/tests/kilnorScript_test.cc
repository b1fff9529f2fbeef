/*
 * Scripts and script lists: object and plain scripts on disk, their
 * commits, and the list of a VM record made here (no VM open involved).
 */
#include <sys/stat.h>

#include <set>
#include <vector>

#include "file/file.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorVM.h"
#include "kilnorScriptFixture.h"

namespace {

// Takes scripts from creation to deletion, first as single files and then as the list of a VM
// record. The list tests start with MakeOwner, which puts a bare KilnorVM behind a VM handle; the
// list's directory follows from that handle's file, so vm/a.ryxf leads to vm/scripts. Loads and
// adds then fill vm_->scripts, which the tests read both directly and through the public calls.
// DropOwner takes the record apart before the base fixture counts the handles.
class ScriptTest : public KilnorScriptFixture {
protected:
   void TearDown() override
   {
      DropOwner();
      KilnorScriptFixture::TearDown();
   }

   /* A VM record whose object file is <dir>/vm/a.ryxf, saved to disk. */
   void MakeOwner()
   {
      mkdir(Path("vm").c_str(), 0755);
      KilnorFile *f = nullptr;
      ASSERT_EQ(KilnorFile_Create(NULL, Path("vm/a.ryxf").c_str(), KILNOR_HANDLETYPE_VM, &f),
                KILNOR_OK);
      ASSERT_EQ(KilnorFile_Save(f), KILNOR_OK);
      ownerRec_ = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, f, NULL, &owner_);
      KilnorFile_Release(f);
      ASSERT_NE(ownerRec_, nullptr);
      owner_ = ownerRec_->id;
      // Zeroed memory, so the script list inside the record starts with count 0 and null pointers
      // before its first load.
      vm_ = (KilnorVM *)calloc(1, sizeof *vm_);
      ownerRec_->object = vm_;
   }
   void DropOwner()
   {
      // Tests that work on single scripts have no owner, and TearDown comes here for them too.
      if (ownerRec_ == nullptr) {
         return;
      }
      // The list is part of vm_ and has to be destroyed before that memory is freed. The handle's
      // object pointer is cleared before the release, which would otherwise still find the freed
      // record there.
      KilnorScriptList_Destroy(&vm_->scripts);
      ownerRec_->object = nullptr;   /* ours, not the VM type's */
      free(vm_);
      Kilnor_ReleaseHandle(owner_);
      ownerRec_ = nullptr;
   }
   int Count()
   {
      // No real count is -1, so a call that succeeds without writing its output is noticed.
      int n = -1;
      EXPECT_EQ(Kilnor_GetNumScripts(owner_, &n), KILNOR_OK);
      return n;
   }
   std::set<std::string> Codes()
   {
      // A set, because the order in which a load finds the files is not checked. Equal codes would
      // merge into one, so the tests compare the count as well.
      std::set<std::string> codes;
      for (int i = 0; i < vm_->scripts.count; i++) {
         codes.insert(StringProperty(vm_->scripts.scripts[i], KILNOR_PROPERTY_SCRIPT_CODE));
      }
      return codes;
   }
   /* An object script with the given code, written to path and closed. */
   void MakeObjectScript(const std::string &path, const char *code)
   {
      KilnorHandle s = 0, copy = 0;
      // Creating writes an empty script; the code goes in through a working copy, which Commit
      // releases. With the last handle closed as well, a later load or open has to read the code
      // from the file.
      ASSERT_EQ(KilnorScript_Create(host_, path.c_str(), 0, &s), KILNOR_OK);
      ASSERT_EQ(KilnorHandle_BeginEdit(s, 0, &copy), KILNOR_OK);
      ASSERT_EQ(Kilnor_SetProperties(copy, KILNOR_PROPERTY_SCRIPT_CODE, code, 0), KILNOR_OK);
      ASSERT_EQ(Commit(copy), KILNOR_OK);
      Kilnor_ReleaseHandle(s);
   }

   KilnorHandle owner_ = 0;
   KilnorHandleRecord *ownerRec_ = nullptr;
   KilnorVM *vm_ = nullptr;
};

TEST_F(ScriptTest, NewScriptObjectFileHoldsDefaults)
{
   const std::string path = Path("s.xml");
   KilnorHandle s = 0;
   ASSERT_EQ(KilnorScript_Create(host_, path.c_str(), 0, &s), KILNOR_OK);
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_ERROR_RESPONSE), "exit");
   // Closed before the file is examined, so the checks below see what creating the script saved,
   // with no edit or commit in between.
   Kilnor_ReleaseHandle(s);

   /* What reached the disk, read back without the script type. */
   KilnorFile *f = nullptr;
   int type = 0;
   ASSERT_EQ(KilnorFile_Open(NULL, path.c_str(), &f, &type), KILNOR_OK);
   EXPECT_EQ(type, KILNOR_HANDLETYPE_SCRIPT);
   oru::NodeLib::Node *el = nullptr, *md = nullptr, *group = nullptr;
   // The groups nest: ClientMetaData lies in VMScript, and the attribute and history groups lie in
   // ClientMetaData, present even while they have no content.
   ASSERT_EQ(KilnorFile_FindGroup(f, NULL, "VMScript", 0, &el), KILNOR_OK);
   ASSERT_EQ(KilnorFile_FindGroup(f, el, "ClientMetaData", 0, &md), KILNOR_OK);
   EXPECT_EQ(KilnorFile_FindGroup(f, md, "clientMetaDataAttributes", 0, &group), KILNOR_OK);
   EXPECT_EQ(KilnorFile_FindGroup(f, md, "HistoryEventList", 0, &group), KILNOR_OK);
   // Code and Description are stored as empty strings, while Interpreter, checked after the loop,
   // is not stored at all until it is set.
   const struct {
      const char *name, *value;
   } expected[] = {{"Code", ""}, {"ErrorResponse", "exit"}, {"Language", "vmRun"},
                   {"Description", ""}};
   for (const auto &e : expected) {
      char *v = nullptr;
      EXPECT_EQ(KilnorFile_GetString(f, el, e.name, 0, &v), KILNOR_OK) << e.name;
      EXPECT_STREQ(v, e.value) << e.name;
      free(v);
   }
   char *v = nullptr;
   EXPECT_EQ(KilnorFile_GetString(f, el, "Interpreter", 0, &v), KILNOR_NOT_FOUND);
   KilnorFile_Release(f);

   /* The file now exists; bad arguments and hosts. */
   EXPECT_EQ(KilnorScript_Create(host_, path.c_str(), 0, &s), KILNOR_FILE_ALREADY_EXISTS);
   EXPECT_EQ(KilnorScript_Create(host_, Path("t.xml").c_str(), 0, NULL), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorScript_Create(0, Path("t.xml").c_str(), 0, &s), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorScript_Open(host_, NULL, &s), KILNOR_INVALID_ARG);
   // With the plain flag the call takes an existing text file and makes none, so a missing path
   // fails here, where the object form would have created it.
   EXPECT_EQ(KilnorScript_Create(host_, Path("missing.txt").c_str(), KILNOR_SCRIPT_PLAIN, &s),
             KILNOR_FILE_ERROR);
   /* A fifo is no text file: refused at once instead of blocking the open. */
   ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
   EXPECT_EQ(KilnorScript_Create(host_, Path("fifo").c_str(), KILNOR_SCRIPT_PLAIN, &s),
             KILNOR_FILE_ERROR);
   EXPECT_EQ(KilnorScript_Open(host_, Path("fifo").c_str(), &s), KILNOR_FILE_ERROR);
   // s still held the number of the script released above, so 0 shows that failing calls clear
   // their output.
   EXPECT_EQ(s, 0);
}

TEST_F(ScriptTest, OpenObjectScriptTwiceGivesOneHandle)
{
   const std::string path = Path("s.xml");
   MakeObjectScript(path, "run me");
   KilnorHandle a = 0, b = 0;
   ASSERT_EQ(KilnorScript_Open(host_, path.c_str(), &a), KILNOR_OK);
   ASSERT_EQ(KilnorScript_Open(host_, path.c_str(), &b), KILNOR_OK);
   // Both opens give the same handle but add a reference each, so it is released twice below; one
   // release fewer would show in TearDown's count.
   EXPECT_EQ(a, b);
   EXPECT_EQ(StringProperty(a, KILNOR_PROPERTY_SCRIPT_CODE), "run me");
   KilnorHandle md = 0;
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(a, &md), KILNOR_OK);
   EXPECT_EQ(KilnorHandle_GetType(md), KILNOR_HANDLETYPE_CLIENT_METADATA);
   Kilnor_ReleaseHandle(md);
   Kilnor_ReleaseHandle(a);
   Kilnor_ReleaseHandle(b);

   /* An object file of another kind is refused. */
   KilnorFile *f = nullptr;
   ASSERT_EQ(KilnorFile_Create(NULL, Path("vm.xml").c_str(), KILNOR_HANDLETYPE_VM, &f), KILNOR_OK);
   oru::NodeLib::Node *el = nullptr;
   ASSERT_EQ(KilnorFile_AddGroup(f, NULL, "VM", -1, &el), KILNOR_OK);
   ASSERT_EQ(KilnorFile_Save(f), KILNOR_OK);
   KilnorFile_Release(f);
   EXPECT_EQ(KilnorScript_Open(host_, Path("vm.xml").c_str(), &a),
             KILNOR_ERROR_INCORRECT_FILE_TYPE);
}

TEST_F(ScriptTest, PlainScriptReadsTextAndCommitReplacesItWhole)
{
   const std::string path = Path("p.sh");
   // The first code has 40 bytes and its replacements 3 and 0, so a commit that wrote over the
   // file without shortening it would leave old bytes behind.
   const std::string longCode = "echo one two three four five six\nexit 0\n";
   WriteText(path, longCode);
   KilnorHandle s = 0;
   ASSERT_EQ(KilnorScript_Open(host_, path.c_str(), &s), KILNOR_OK);
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_CODE), longCode);
   // A text file has no place for a language, so the default is reported.
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_LANGUAGE), "vmRun");

   for (const char *code : {"ls\n", ""}) {
      KilnorHandle copy = 0;
      ASSERT_EQ(KilnorHandle_BeginEdit(s, 0, &copy), KILNOR_OK);
      ASSERT_EQ(Kilnor_SetProperties(copy, KILNOR_PROPERTY_SCRIPT_CODE, code, 0), KILNOR_OK);
      ASSERT_EQ(Commit(copy), KILNOR_OK);
      /* No old bytes past the new code, and the original reads the new text. */
      EXPECT_EQ(ReadText(path), code);
      EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_CODE), code);
   }
   /* The commit's temporary file is gone. */
   char **ids = nullptr;
   // Just p.sh may be left in the directory. The caller owns the array as well as its strings.
   int n = File_ListDirectory(dir_.c_str(), &ids);
   EXPECT_EQ(n, 1);
   for (int i = 0; i < n; i++) {
      free(ids[i]);
   }
   free(ids);

   /* A text file that went away cannot be committed to. */
   KilnorHandle copy = 0;
   // The working copy is made while the file still exists, so the error below comes from the
   // commit and not from beginning the edit. Commit releases the copy on failure too.
   ASSERT_EQ(KilnorHandle_BeginEdit(s, 0, &copy), KILNOR_OK);
   ASSERT_EQ(unlink(path.c_str()), 0);
   ASSERT_EQ(mkdir(path.c_str(), 0755), 0);   /* a directory in its place */
   EXPECT_EQ(Commit(copy), KILNOR_FILE_ERROR);
   Kilnor_ReleaseHandle(s);
}

TEST_F(ScriptTest, ObjectScriptCommitSavesValuesAndMetadata)
{
   const std::string path = Path("s.xml");
   KilnorHandle s = 0, copy = 0, md = 0;
   ASSERT_EQ(KilnorScript_Create(host_, path.c_str(), 0, &s), KILNOR_OK);
   ASSERT_EQ(KilnorHandle_BeginEdit(s, 0, &copy), KILNOR_OK);
   ASSERT_EQ(Kilnor_SetProperties(copy, KILNOR_PROPERTY_SCRIPT_INTERPRETER, "/bin/sh",
                                  KILNOR_PROPERTY_SCRIPT_DESCRIPTION, "backup", 0),
             KILNOR_OK);
   // The metadata handle is taken from the working copy, not from s, so the attribute belongs to
   // the edit and is saved by the same commit as the two properties.
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(copy, &md), KILNOR_OK);
   EXPECT_EQ(Kilnor_SetClientMetadataAttribute(md, "owner", "ops"), KILNOR_OK);
   Kilnor_ReleaseHandle(md);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   // Released before the file is opened again: while a handle is open a second open returns that
   // same handle, and the values would not have to come from disk.
   Kilnor_ReleaseHandle(s);

   ASSERT_EQ(KilnorScript_Open(host_, path.c_str(), &s), KILNOR_OK);
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_INTERPRETER), "/bin/sh");
   EXPECT_EQ(StringProperty(s, KILNOR_PROPERTY_SCRIPT_DESCRIPTION), "backup");
   ASSERT_EQ(Kilnor_GetClientMetadataHandle(s, &md), KILNOR_OK);
   char *v = nullptr;
   EXPECT_EQ(Kilnor_GetClientMetadataAttribute(md, "owner", &v), KILNOR_OK);
   EXPECT_STREQ(v, "ops");
   free(v);
   Kilnor_ReleaseHandle(md);

   /* A commit in progress makes the script busy; then delete removes the file. */
   KilnorHandleRecord *rec = KilnorHandle_Find(s, KILNOR_HANDLETYPE_SCRIPT, NULL);
   ASSERT_NE(rec, nullptr);
   // Commits complete inline in this fixture and cannot be caught halfway, so the test sets the
   // bit by hand. It is cleared again before the delete that should succeed.
   rec->editBits |= KILNOR_EDITBIT_COMMITTING;
   EXPECT_EQ(KilnorScript_Delete(s), KILNOR_ERROR_OBJECT_IS_BUSY);
   rec->editBits &= ~KILNOR_EDITBIT_COMMITTING;
   EXPECT_EQ(KilnorScript_Delete(s), KILNOR_OK);
   EXPECT_EQ(ReadText(path), "<missing>");
   EXPECT_TRUE(KilnorHandle_IsDeleted(s));
   // Deleting the script does not end the handle. It stays valid but marked as deleted, refuses a
   // second delete and still needs its release.
   EXPECT_EQ(KilnorScript_Delete(s), KILNOR_INVALID_ARG);
   Kilnor_ReleaseHandle(s);
}

TEST_F(ScriptTest, ListLoadSkipsDirectoriesAndFilesThatDoNotOpen)
{
   MakeOwner();
   const std::string scripts = Path("vm/scripts");
   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   // The zeroed list has no directory of its own; the load derives it from the owner's file and
   // stores it.
   EXPECT_STREQ(vm_->scripts.directory, scripts.c_str());
   struct stat st;
   ASSERT_EQ(stat(scripts.c_str(), &st), 0);   /* made by the load */
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_EQ(Count(), 0);

   // Six entries are placed here, and two of them count: obj.xml and plain.txt. The sub directory
   // holds a good script to show that the load does not descend, and team.xml is a readable object
   // file of the wrong kind.
   MakeObjectScript(scripts + "/obj.xml", "object code");
   WriteText(scripts + "/plain.txt", "plain code");
   ASSERT_EQ(mkdir((scripts + "/sub").c_str(), 0755), 0);
   WriteText(scripts + "/sub/inner.txt", "inner code");
   ASSERT_EQ(symlink((scripts + "/nowhere").c_str(), (scripts + "/dangling.txt").c_str()), 0);
   ASSERT_EQ(mkfifo((scripts + "/pipe.txt").c_str(), 0644), 0);   /* would block an open */
   KilnorFile *f = nullptr;
   ASSERT_EQ(KilnorFile_Create(NULL, (scripts + "/team.xml").c_str(), KILNOR_HANDLETYPE_VMTEAM, &f),
             KILNOR_OK);
   oru::NodeLib::Node *el = nullptr;
   ASSERT_EQ(KilnorFile_AddGroup(f, NULL, "VMTeam", -1, &el), KILNOR_OK);
   ASSERT_EQ(KilnorFile_Save(f), KILNOR_OK);
   KilnorFile_Release(f);

   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   EXPECT_EQ(Count(), 2);
   EXPECT_EQ(Codes(), (std::set<std::string>{"object code", "plain code"}));
   KilnorHandle s = 0;
   // With two scripts the valid indexes are 0 and 1, so 2 is the first one past the end. A null
   // output is accepted for a valid index.
   EXPECT_EQ(Kilnor_GetScript(owner_, 2, &s), KILNOR_NOT_FOUND);
   EXPECT_EQ(Kilnor_GetScript(owner_, -1, &s), KILNOR_NOT_FOUND);
   EXPECT_EQ(Kilnor_GetScript(owner_, 1, NULL), KILNOR_OK);

   /* A second load keeps the object script's handle and replaces the plain one. */
   ASSERT_EQ(vm_->scripts.count, 2);
   // The handles are copied out, since the next load rebuilds the list they are read from.
   std::vector<KilnorHandle> before(vm_->scripts.scripts, vm_->scripts.scripts + 2);
   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   EXPECT_EQ(Count(), 2);
   int kept = 0;
   for (KilnorHandle h : before) {
      for (int i = 0; i < vm_->scripts.count; i++) {
         // Adds 1 for an old handle found again in the new list. The object script is found and
         // the plain one is not, which gives 1.
         kept += vm_->scripts.scripts[i] == h;
      }
   }
   EXPECT_EQ(kept, 1);

   /* Owners of another type or stale handles. */
   EXPECT_EQ(Kilnor_GetNumScripts(host_, NULL), KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE);
   EXPECT_EQ(Kilnor_AddScript(99999, "x.xml", 0, NULL), KILNOR_INVALID_HANDLE);
}

TEST_F(ScriptTest, AddRemoveAndDeleteAll)
{
   MakeOwner();
   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   const std::string scripts = Path("vm/scripts");
   KilnorHandle a = 0, b = 0;
   ASSERT_EQ(Kilnor_AddScript(owner_, "a.xml", 0, &a), KILNOR_OK);
   // With a null output the test receives no reference, so there is none to release for b.xml.
   ASSERT_EQ(Kilnor_AddScript(owner_, "b.xml", 0, NULL), KILNOR_OK);
   EXPECT_EQ(Kilnor_AddScript(owner_, "a.xml", 0, &b), KILNOR_FILE_ALREADY_EXISTS);
   /* A name never reaches outside the scripts directory. */
   for (const char *name : {"../out.xml", "sub/in.xml", "..", ".", ""}) {
      EXPECT_EQ(Kilnor_AddScript(owner_, name, 0, NULL), KILNOR_INVALID_ARG) << name;
   }
   // The first bad name would have landed here, one level above the scripts directory, so the
   // refusal left nothing on disk.
   EXPECT_EQ(ReadText(Path("vm/out.xml")), "<missing>");
   // Adding a plain script needs its text file in place beforehand; an empty one will do.
   WriteText(scripts + "/c.txt", "");
   ASSERT_EQ(Kilnor_AddScript(owner_, "c.txt", KILNOR_SCRIPT_PLAIN, &b), KILNOR_OK);
   EXPECT_EQ(Count(), 3);

   EXPECT_EQ(Kilnor_RemoveScript(owner_, a), KILNOR_OK);
   EXPECT_EQ(ReadText(scripts + "/a.xml"), "<missing>");
   EXPECT_EQ(Count(), 2);
   // The first removal deleted the file and took the script off the list, but the test's own
   // reference keeps the handle valid, so the second fails for want of a list entry.
   EXPECT_EQ(Kilnor_RemoveScript(owner_, a), KILNOR_FAIL);
   Kilnor_ReleaseHandle(a);

   // Removes the files of b.xml and c.txt as well as the list entries, and then the directory
   // itself, which the stat below no longer finds.
   ASSERT_EQ(KilnorScriptList_DeleteAll(&vm_->scripts), KILNOR_OK);
   EXPECT_EQ(Count(), 0);
   EXPECT_TRUE(KilnorHandle_IsDeleted(b));
   Kilnor_ReleaseHandle(b);
   struct stat st;
   EXPECT_NE(stat(scripts.c_str(), &st), 0);
}

TEST_F(ScriptTest, WorkingCopiesOfAListCommitAndRelease)
{
   MakeOwner();
   const std::string scripts = Path("vm/scripts");
   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   // The file can be written only after the first load has made the scripts directory; the second
   // load then finds it.
   WriteText(scripts + "/p.txt", "old old old old");
   ASSERT_EQ(KilnorScriptList_Load(ownerRec_, &vm_->scripts), KILNOR_OK);
   ASSERT_EQ(Count(), 1);

   for (int round = 0; round < 2; round++) {
      KilnorScriptList copies = {};
      ASSERT_EQ(KilnorScriptList_MakeWorkingCopies(&vm_->scripts, &copies), KILNOR_OK);
      ASSERT_EQ(copies.count, 1);
      EXPECT_STREQ(copies.directory, scripts.c_str());
      EXPECT_TRUE(KilnorHandle_IsWorkingCopy(copies.scripts[0]));
      // "new 0" has 5 bytes where the file held 15, so text left over from the old code would show
      // in the comparison.
      std::string code = "new " + std::to_string(round);
      ASSERT_EQ(Kilnor_SetProperties(copies.scripts[0], KILNOR_PROPERTY_SCRIPT_CODE,
                                     code.c_str(), 0),
                KILNOR_OK);
      EXPECT_EQ(KilnorScriptList_CommitAll(&copies), KILNOR_OK);
      EXPECT_EQ(ReadText(scripts + "/p.txt"), code);
      /* Released copies leave the originals free for the next edit. */
      KilnorScriptList_ReleaseCopies(&copies);
      EXPECT_EQ(copies.count, 0);
      // Releasing the copies empties the list but leaves its directory string, which is the test's
      // to free.
      free(copies.directory);
   }
}

TEST_F(ScriptTest, RemoveScriptFilesTakesOnlyScriptExtensions)
{
   const std::string scripts = Path("scripts");
   ASSERT_EQ(mkdir(scripts.c_str(), 0755), 0);
   // Both extensions count whatever their case; notes.txt below has neither and stays.
   for (const char *name : {"a.xml", "B.XML", "c.ryac", "d.Ryac"}) {
      WriteText(scripts + "/" + name, "x");
   }
   WriteText(scripts + "/notes.txt", "keep");
   // The call is given the directory above and finds "scripts" in it by itself.
   KilnorScriptList_RemoveScriptFiles(dir_.c_str());
   char **ids = nullptr;
   int n = File_ListDirectory(scripts.c_str(), &ids);
   ASSERT_EQ(n, 1);
   EXPECT_STREQ(ids[0], "notes.txt");
   free(ids[0]);
   free(ids);

   // The directory outlived the first call because notes.txt was still in it. Now e.xml is its one
   // file, and once that is removed the directory goes too.
   unlink((scripts + "/notes.txt").c_str());
   WriteText(scripts + "/e.xml", "x");
   KilnorScriptList_RemoveScriptFiles(dir_.c_str());
   struct stat st;
   EXPECT_NE(stat(scripts.c_str(), &st), 0);
}

}  // namespace
