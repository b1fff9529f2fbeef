/*
 * Exercises the reference-counted XML object file: opening and classifying it, typed reads and
 * writes below group nodes, line-break layout, saving, deleting and locking. Tests run in a
 * temporary directory and mostly work on one handle kept by the fixture, which is released at
 * teardown; nodes such as VM or VMTeam are reached through that handle. Saved output is also
 * checked by outside XML parsers, and locks are checked from forked processes, so the code under
 * test is not its own only witness. A last test sends mutated documents through a fuzz body.
 */
#include "kilnor/kilnorFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file/fileLock.h"
#include "file/tests/fileTestUtil.h"
#include "objutil/oruNode.h"
#include "../../../../tests/peers/seedMutation.h"
#include "objectFileFuzzBody.h"

using oru::NodeLib::Node;

namespace {

class KilnorFileTest : public TempDirTest {
protected:
   // The handle is released before the base class tears down. It is still null when a test opened
   // nothing, which KilnorFile_Release accepts.
   void TearDown() override
   {
      KilnorFile_Release(file);
      TempDirTest::TearDown();
   }

   std::string Write(const char *name, const std::string &text) const
   {
      std::string p = Path(name);
      WriteFile(p, text);
      return p;
   }

   // Reuses the single name t.rytm, so a second call in a test replaces both the file on disk and
   // the handle. Nodes found through the earlier handle must not be used afterwards. The pointer
   // is cleared before the open so that a released handle can't linger in it.
   KilnorError Open(const std::string &text, int *type = nullptr)
   {
      KilnorFile_Release(file);
      file = nullptr;
      return KilnorFile_Open(nullptr, Write("t.rytm", text).c_str(), &file, type);
   }

   // Folds the error into the returned text, for example "error 5", so one comparison checks both
   // status and value. The string belongs to the caller and is freed here; on failure it is null
   // and free does nothing.
   std::string String(Node *group, const char *name, int index = 0)
   {
      char *s = nullptr;
      KilnorError err = KilnorFile_GetString(file, group, name, index, &s);
      std::string out = err == KILNOR_OK ? std::string(s) : "error " + std::to_string(err);
      free(s);
      return out;
   }

   // The fixture owns one reference through this pointer. A test that makes a second handle has to
   // release that one itself.
   KilnorFile *file = nullptr;
};

/* The children of n: "|" a line break, an element by name, "T" other text. */
std::string
Shape(Node *n)
{
   std::string out;
   for (Node *c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      oru::String t;
      c->GetText(t);
      if (c->GetName() != nullptr) {
         out += c->GetName();
      } else {
         // Only a text of exactly one newline counts as a line break; two newlines in one text
         // node would show as "T".
         out += t.Length() == 1 && t.CharAt(0) == '\n' ? "|" : "T";
      }
   }
   return out;
}

TEST_F(KilnorFileTest, OpenDecidesVersionAndKind)
{
   // Names match in any case and a missing version counts as 1. The first child of a known kind
   // decides the type: Notes is skipped and Batch wins over the later VM. "1abc" reads as 1, but
   // 4294967297 is 2^32 + 1 and would also become 1 if cut to 32 bits, so it has to be refused.
   const struct {
      const char *text;
      KilnorError err;
      int type;
      int version;
   } cases[] = {
      {"<KILNOR version=\"1\">\n<vmteam/></KILNOR>", KILNOR_OK, KILNOR_HANDLETYPE_VMTEAM, 1},
      {"<Kilnor><VM/></Kilnor>", KILNOR_OK, KILNOR_HANDLETYPE_VM, 1},
      {"<Kilnor VERSION=\"0\"><VMScript/></Kilnor>", KILNOR_OK, KILNOR_HANDLETYPE_SCRIPT, 0},
      {"<Kilnor version=\"1abc\"><VM/></Kilnor>", KILNOR_OK, KILNOR_HANDLETYPE_VM, 1},
      {"<Kilnor><Notes/><Batch/><VM/></Kilnor>", KILNOR_OK, KILNOR_HANDLETYPE_BATCH, 1},
      {"<?xml version=\"1.0\"?><!-- c --><Other/><Kilnor><VM/></Kilnor>", KILNOR_OK,
       KILNOR_HANDLETYPE_VM, 1},
      {"<Kilnor version=\"2\"><VM/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor version=\"-1\"><VM/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor version=\"x\"><VM/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor version=\"\"><VM/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor version=\"4294967297\"><VM/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor><Notes/></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Other><VM/></Other>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor><VM>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor><VM>&#x;</VM></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"<Kilnor><VM>&#x123456789ab;</VM></Kilnor>", KILNOR_INVALID_XML, 0, 0},
      {"", KILNOR_INVALID_XML, 0, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      int type = -1;
      ASSERT_EQ(Open(c.text, &type), c.err);
      if (c.err == KILNOR_OK) {
         EXPECT_EQ(type, c.type);
         EXPECT_EQ(file->handleType, c.type);
         EXPECT_EQ(file->version, c.version);
         // A fresh handle carries one reference, the one handed to the caller.
         EXPECT_EQ(file->refCount, 1);
      } else {
         EXPECT_EQ(file, nullptr);
      }
   }

   // A non-null junk pointer proves that a failed open clears the output instead of leaving it
   // alone.
   KilnorFile *f = (KilnorFile *)1;
   EXPECT_EQ(KilnorFile_Open(nullptr, Path("missing.rytm").c_str(), &f, nullptr),
             KILNOR_FILE_NOT_FOUND);
   EXPECT_EQ(f, nullptr);
   EXPECT_EQ(KilnorFile_Open(nullptr, nullptr, &f, nullptr), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorFile_Open(nullptr, Path("x").c_str(), nullptr, nullptr), KILNOR_INVALID_ARG);
   // A directory exists but holds no document, so it is reported as bad XML and not as a missing
   // file.
   EXPECT_EQ(KilnorFile_Open(nullptr, dir_.c_str(), &f, nullptr), KILNOR_INVALID_XML);
}

TEST_F(KilnorFileTest, ValuesReadIgnoringCaseAndUnescape)
{
   ASSERT_EQ(Open("<Kilnor><VM>"
                  "<Name type=\"String\">a&#x3c;b&lt;c&AMP;d&#60;&quot;</Name>"
                  "<Empty type=\"string\"/>"
                  "<Untyped>42</Untyped>"
                  "<n type=\"integer\">12abc</n>"
                  "<n type=\"integer\">abc</n>"
                  "<n type=\"integer\">4294967296</n>"
                  "<n type=\"integer\"> -7</n>"
                  "<Color type=\"integer\">RED</Color>"
                  "<Sub type=\"string\"/>"
                  "</VM></Kilnor>"),
             KILNOR_OK);
   Node *vm = nullptr;
   // A null group stands for the root element, so this looks for VM directly below Kilnor.
   ASSERT_EQ(KilnorFile_FindGroup(file, nullptr, "vm", 0, &vm), KILNOR_OK);
   // Hexadecimal references and the names lt and amp, in any case, are decoded. The decimal
   // reference &#60; and &quot; come back as written.
   EXPECT_EQ(String(vm, "NAME"), "a<b<c&d&#60;&quot;");
   EXPECT_EQ(String(vm, "Empty"), "");
   // An element without a type attribute answers to every reader: string here, integer next, and
   // group further down.
   EXPECT_EQ(String(vm, "Untyped"), "42");
   int v = -1;
   EXPECT_EQ(KilnorFile_GetInteger(file, vm, "Untyped", nullptr, 0, &v), KILNOR_OK);
   EXPECT_EQ(v, 42);

   // The index counts only elements of the asked name, in any case. "12abc" gives its leading 12
   // and " -7" gives -7, while "abc" and 4294967296, which is 2^32, are errors. Index 4 is one
   // past the last n.
   const struct {
      int index;
      KilnorError err;
      int value;
   } ints[] = {{0, KILNOR_OK, 12},         {1, KILNOR_INVALID_XML, 0}, {2, KILNOR_INVALID_XML, 0},
               {3, KILNOR_OK, -7},         {4, KILNOR_NOT_FOUND, 0}};
   for (const auto &c : ints) {
      SCOPED_TRACE(c.index);
      // Reset to -1 so that the 0 stored by a failed read can be told from a value left untouched.
      v = -1;
      EXPECT_EQ(KilnorFile_GetInteger(file, vm, "N", nullptr, c.index, &v), c.err);
      EXPECT_EQ(v, c.value);
   }

   // Two names may share a number, and the null name ends the table. "RED" finds "Red" without
   // regard to case.
   static const KilnorFileEnum colors[] = {{"Red", 1}, {"Green", 2}, {"Rouge", 1}, {nullptr, 0}};
   EXPECT_EQ(KilnorFile_GetInteger(file, vm, "Color", colors, 0, &v), KILNOR_OK);
   EXPECT_EQ(v, 1);
   // With a table given, the text has to be one of its names; 42 is refused although it read as a
   // plain integer above.
   EXPECT_EQ(KilnorFile_GetInteger(file, vm, "Untyped", colors, 0, &v), KILNOR_INVALID_XML);

   EXPECT_EQ(String(vm, "n"), "error " + std::to_string(KILNOR_TYPE_MISMATCH));
   Node *g = nullptr;
   // An element typed as a string is a value even when it is empty, so it can't serve as a group.
   EXPECT_EQ(KilnorFile_FindGroup(file, vm, "Sub", 0, &g), KILNOR_TYPE_MISMATCH);
   EXPECT_EQ(g, nullptr);
   Node *sub;
   ASSERT_EQ(KilnorFile_FindGroup(file, vm, "Untyped", 0, &sub), KILNOR_OK);
   EXPECT_EQ(KilnorFile_FindGroup(file, vm, "Sub", 0, &sub), KILNOR_TYPE_MISMATCH);
   // A value handed in as a group fails every call on it.
   Node *value = vm->GetFirstChild();
   EXPECT_EQ(KilnorFile_CountChildren(file, value, "x"), 0);
   EXPECT_EQ(KilnorFile_SetString(file, value, "x", 0, "y"), KILNOR_TYPE_MISMATCH);
   EXPECT_EQ(KilnorFile_CountChildren(file, vm, "n"), 4);
}

/*
 * Texts of every size come back whole and alone: around the reader's reused
 * text buffer's first size, past the parser's read size, and a short one
 * right after a long one, which must not keep the long one's tail.
 */
TEST_F(KilnorFileTest, TextsOfEverySizeReadBackWhole)
{
   const size_t lengths[] = {1, 255, 256, 257, 3, 70000, 2, 513};
   std::string xml = "<Kilnor><VM>";
   for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
      // Each text repeats its own letter, so a leftover or a neighbour's text can't pass for it:
      // index 5 is 70000 times "f".
      std::string v(lengths[i], (char)('a' + i));
      xml += "<v type=\"string\">" + v + "</v>";
   }
   ASSERT_EQ(Open(xml + "</VM></Kilnor>"), KILNOR_OK);
   Node *vm = nullptr;
   ASSERT_EQ(KilnorFile_FindGroup(file, nullptr, "VM", 0, &vm), KILNOR_OK);
   for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
      EXPECT_EQ(String(vm, "v", (int)i), std::string(lengths[i], (char)('a' + i))) << i;
   }
}

TEST_F(KilnorFileTest, NullFileAndArguments)
{
   // The outputs start as junk so the checks below can see that they are reset even when there is
   // no file.
   Node *g = (Node *)1;
   char *s = (char *)1;
   int v = 5;
   EXPECT_EQ(KilnorFile_FindGroup(nullptr, nullptr, "a", 0, &g), KILNOR_FAIL);
   EXPECT_EQ(g, nullptr);
   EXPECT_EQ(KilnorFile_FindOrAddGroup(nullptr, nullptr, "a", &g), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_AddGroup(nullptr, nullptr, "a", -1, &g), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_CountChildren(nullptr, nullptr, "a"), 0);
   EXPECT_EQ(KilnorFile_RemoveChild(nullptr, nullptr, "a", 0), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_RemoveAllChildren(nullptr, nullptr, "a"), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_GetString(nullptr, nullptr, "a", 0, &s), KILNOR_FAIL);
   EXPECT_EQ(s, nullptr);
   // With no place to put the string the call reports success, even though the file is null too.
   EXPECT_EQ(KilnorFile_GetString(nullptr, nullptr, "a", 0, nullptr), KILNOR_OK);
   EXPECT_EQ(KilnorFile_GetInteger(nullptr, nullptr, "a", nullptr, 0, &v), KILNOR_FAIL);
   EXPECT_EQ(v, 0);
   EXPECT_EQ(KilnorFile_SetString(nullptr, nullptr, "a", 0, "x"), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_SetInteger(nullptr, nullptr, "a", nullptr, 0, 1), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_Lock(nullptr, TRUE), KILNOR_FAIL);
   EXPECT_EQ(KilnorFile_Unlock(nullptr, TRUE), KILNOR_FAIL);
   // Delete and Create treat the null as a bad argument, unlike the calls above, which report a
   // plain failure.
   EXPECT_EQ(KilnorFile_Delete(nullptr), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_VM, nullptr), KILNOR_INVALID_ARG);
   // These two return nothing; the check is that null passes through without a crash.
   KilnorFile_AddRef(nullptr);
   KilnorFile_Release(nullptr);
}

TEST_F(KilnorFileTest, LineBreaksAroundAddedAndRemovedElements)
{
   // Without a path the file lives in memory only, which is enough to look at the node layout.
   ASSERT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_VMTEAM, &file), KILNOR_OK);
   Node *root = KilnorFile_GetRoot(file);
   Node *g[3];
   for (Node *&n : g) {
      ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "G", -1, &n), KILNOR_OK);
   }
   EXPECT_EQ(Shape(root), "|G|G|G");
   // Removing an element takes one line break with it, otherwise "|G||G" would be left. The name
   // matches in any case, and index 1 is the middle group.
   ASSERT_EQ(KilnorFile_RemoveChild(file, nullptr, "g", 1), KILNOR_OK);
   EXPECT_EQ(Shape(root), "|G|G");
   EXPECT_EQ(root->GetLastChild(), g[2]);

   Node *h;
   // An index means "before the existing element of this same name with that index". No H exists
   // yet, so there is no position to find; -1 appends without looking.
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "H", 0, &h), KILNOR_NOT_FOUND);
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "H", -1, &h), KILNOR_OK);
   // H exists by now, but the position is searched under the new element's own name, F.
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "F", 0, &h), KILNOR_NOT_FOUND);
   // Inserted after the line break that stood before the found element.
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "G", 1, &h), KILNOR_OK);
   // The new group takes over the break that belonged to g[2], which leaves g[2] directly behind
   // it with none of its own.
   EXPECT_EQ(h->GetNextSibling(), g[2]);
   EXPECT_EQ(Shape(root), "|G|GG|H");
   // g[2] is now the third G and has no break before it, so this insertion adds one for the new
   // group: "|G|GG|H" becomes "|G|G|GG|H".
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "G", 2, &h), KILNOR_OK);
   EXPECT_EQ(Shape(root), "|G|G|GG|H");

   ASSERT_EQ(KilnorFile_SetString(file, h, "V", -1, "1"), KILNOR_OK);
   EXPECT_EQ(Shape(h), "|V");
   ASSERT_EQ(KilnorFile_RemoveAllChildren(file, nullptr, "G"), KILNOR_OK);
   EXPECT_EQ(Shape(root), "|H");
   ASSERT_EQ(KilnorFile_RemoveChild(file, nullptr, "H", 0), KILNOR_OK);
   // Removing the only element left keeps its line break. The group added below then reuses it,
   // giving "|VMList" and not "||VMList".
   EXPECT_EQ(Shape(root), "|");
   EXPECT_EQ(KilnorFile_RemoveChild(file, nullptr, "H", 0), KILNOR_NOT_FOUND);

   Node *found = nullptr;
   ASSERT_EQ(KilnorFile_FindOrAddGroup(file, nullptr, "VMList", &found), KILNOR_OK);
   Node *again = nullptr;
   // The lookup ignores case, so the existing VMList is returned and no second one is made.
   ASSERT_EQ(KilnorFile_FindOrAddGroup(file, nullptr, "vmlist", &again), KILNOR_OK);
   EXPECT_EQ(found, again);
   EXPECT_EQ(Shape(root), "|VMList");
}

TEST_F(KilnorFileTest, SetValueReplacesOrAppends)
{
   ASSERT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_VM, &file), KILNOR_OK);
   Node *vm;
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "VM", -1, &vm), KILNOR_OK);
   // Index 0 with no Code present, and index 1 with one present, both append. Index 0 in the third
   // call finds an element and replaces its text, and -1 appends regardless. The values end up as
   // "again", "second" and an empty string, the last from the null text.
   ASSERT_EQ(KilnorFile_SetString(file, vm, "Code", 0, "first"), KILNOR_OK);
   ASSERT_EQ(KilnorFile_SetString(file, vm, "Code", 1, "second"), KILNOR_OK);
   ASSERT_EQ(KilnorFile_SetString(file, vm, "code", 0, "again"), KILNOR_OK);
   ASSERT_EQ(KilnorFile_SetString(file, vm, "Code", -1, nullptr), KILNOR_OK);
   EXPECT_EQ(KilnorFile_CountChildren(file, vm, "CODE"), 3);
   EXPECT_EQ(String(vm, "Code", 0), "again");
   EXPECT_EQ(String(vm, "Code", 1), "second");
   EXPECT_EQ(String(vm, "Code", 2), "");
   // A set does not change the type of an existing element: Code holds a string, so an integer is
   // refused.
   EXPECT_EQ(KilnorFile_SetInteger(file, vm, "Code", nullptr, 0, 1), KILNOR_TYPE_MISMATCH);

   static const KilnorFileEnum modes[] = {{"off", 0}, {"On", 1}, {"yes", 1}, {nullptr, 0}};
   ASSERT_EQ(KilnorFile_SetInteger(file, vm, "Mode", modes, 0, 1), KILNOR_OK);
   // The enum value was stored under an integer type, so reading it as a string is a mismatch.
   EXPECT_EQ(String(vm, "Mode"), "error " + std::to_string(KILNOR_TYPE_MISMATCH));
   // 7 has no name in the table and is turned down before anything changes; the read below still
   // gives 1.
   EXPECT_EQ(KilnorFile_SetInteger(file, vm, "Mode", modes, 0, 7), KILNOR_INVALID_ARG);
   int v = -1;
   EXPECT_EQ(KilnorFile_GetInteger(file, vm, "mode", modes, 0, &v), KILNOR_OK);
   EXPECT_EQ(v, 1);
   // The lowest 32-bit value has no positive counterpart, so reading it back needs the sign taken
   // into account before the range check.
   ASSERT_EQ(KilnorFile_SetInteger(file, vm, "Delay", nullptr, 0, INT32_MIN), KILNOR_OK);
   EXPECT_EQ(KilnorFile_GetInteger(file, vm, "Delay", nullptr, 0, &v), KILNOR_OK);
   EXPECT_EQ(v, INT32_MIN);
   // Replacing through the name "code" kept the element's first spelling, "Code".
   EXPECT_EQ(Shape(vm), "|Code|Code|Code|Mode|Delay");

   // A copy is deep: editing it leaves the source alone.
   KilnorFile *copy;
   // Created with another type on purpose, so the check below shows that copying brings the
   // source's type along.
   ASSERT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_SCRIPT, &copy), KILNOR_OK);
   ASSERT_EQ(KilnorFile_CopyContents(copy, file), KILNOR_OK);
   EXPECT_EQ(copy->handleType, KILNOR_HANDLETYPE_VM);
   Node *cvm;
   ASSERT_EQ(KilnorFile_FindGroup(copy, nullptr, "VM", 0, &cvm), KILNOR_OK);
   EXPECT_NE(cvm, vm);
   ASSERT_EQ(KilnorFile_SetString(copy, cvm, "Code", 0, "changed"), KILNOR_OK);
   EXPECT_EQ(String(vm, "Code"), "again");
   KilnorFile_Release(copy);
}

TEST_F(KilnorFileTest, SavedFileIsWellFormedAndReadsBack)
{
   std::string path = Path("dir/sub/a.rytm");
   // Create makes the missing parent directories and leaves an empty file at the path at once;
   // content arrives with the first save.
   ASSERT_EQ(KilnorFile_Create(nullptr, path.c_str(), KILNOR_HANDLETYPE_VMTEAM, &file), KILNOR_OK);
   EXPECT_EQ(ReadFile(path), "");
   // Holds the markup characters, both quotes, a literal "&amp;" that must return as five
   // characters, and a two-byte UTF-8 letter.
   const char *tricky = "a<b&c>d \"q\" 'p' &amp; \xc3\xa9";
   Node *team, *list, *vm;
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "VMTeam", -1, &team), KILNOR_OK);
   ASSERT_EQ(KilnorFile_SetString(file, team, "name", 0, tricky), KILNOR_OK);
   ASSERT_EQ(KilnorFile_FindOrAddGroup(file, team, "VMList", &list), KILNOR_OK);
   ASSERT_EQ(KilnorFile_AddGroup(file, list, "VM", -1, &vm), KILNOR_OK);
   ASSERT_EQ(KilnorFile_SetInteger(file, vm, "StartDelay", nullptr, 0, -12), KILNOR_OK);
   // An unusual mode is set before saving, so the stat below can tell whether the save kept the
   // permissions.
   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
   ASSERT_EQ(KilnorFile_Save(file), KILNOR_OK);

   std::string text = ReadFile(path);
   EXPECT_EQ(text.find("<?xml"), std::string::npos);
   // The writer turns <, > and & into uppercase hexadecimal references and leaves quotes in
   // element text alone.
   EXPECT_NE(text.find("<name type=\"string\">a&#x3C;b&#x26;c&#x3E;d \"q\" 'p' &#x26;amp; "),
             std::string::npos)
      << text;
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);

   // Needs xmllint on the PATH, and the command after it needs python3; a missing tool fails the
   // test.
   std::string cmd = "xmllint --noout '" + path + "'";
   EXPECT_EQ(system(cmd.c_str()), 0);
   // The script sits inside shell double quotes, so it uses only single quotes itself. It prints
   // version, name and delay joined by "|", which for this file starts with "1|" and ends with
   // "|-12".
   std::string py = "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot();"
                    "sys.stdout.buffer.write((r.get('version') + '|' + r.find('VMTeam/name').text + '|' +"
                    "r.find('VMTeam/VMList/VM/StartDelay').text).encode())\" '" + path + "' > '" +
                    Path("py.out") + "'";
   ASSERT_EQ(system(py.c_str()), 0);
   EXPECT_EQ(ReadFile(Path("py.out")), std::string("1|") + tricky + "|-12");

   KilnorFile *back;
   int type;
   ASSERT_EQ(KilnorFile_Open(nullptr, path.c_str(), &back, &type), KILNOR_OK);
   EXPECT_EQ(type, KILNOR_HANDLETYPE_VMTEAM);
   // String reads through the fixture's handle, so the reopened file is moved there. The original
   // handle is now in back and is released at the end of the test.
   std::swap(file, back);
   ASSERT_EQ(KilnorFile_FindGroup(file, nullptr, "VMTeam", 0, &team), KILNOR_OK);
   EXPECT_EQ(String(team, "name"), tricky);
   // Saving what was read writes the same bytes, references included.
   ASSERT_EQ(KilnorFile_Save(file), KILNOR_OK);
   EXPECT_EQ(ReadFile(path), text);
   KilnorFile_Release(back);
}

TEST_F(KilnorFileTest, FailedSaveKeepsTheOldFile)
{
   std::string path = Path("a.rytm");
   ASSERT_EQ(KilnorFile_Create(nullptr, path.c_str(), KILNOR_HANDLETYPE_SCRIPT, &file), KILNOR_OK);
   Node *script;
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "VMScript", -1, &script), KILNOR_OK);
   // Eight such values put 1.6 million bytes ahead of the element that fails. A save writing
   // straight into the old file would have destroyed it by then.
   std::string big(200000, 'x');
   for (int i = 0; i < 8; i++) {
      ASSERT_EQ(KilnorFile_SetString(file, script, "Code", -1, big.c_str()), KILNOR_OK);
   }
   ASSERT_EQ(KilnorFile_Save(file), KILNOR_OK);
   std::string old = ReadFile(path);

   // An attribute no quoting can hold fails the writer after megabytes went out.
   ASSERT_EQ(KilnorFile_SetString(file, script, "Code", -1, "late"), KILNOR_OK);
   Node *last = script->GetLastChild();
   // The borrowed texts are literals that live as long as the program, so they stay valid while
   // the node is in use.
   oru::String k(oru::String::BORROW, "note"), v(oru::String::BORROW, "a'b\"c");
   last->SetAttribute(k, v);
   EXPECT_EQ(KilnorFile_Save(file), KILNOR_FAIL);
   EXPECT_EQ(ReadFile(path), old);

   DIR *d = opendir(dir_.c_str());
   ASSERT_NE(d, nullptr);
   int entries = 0;
   while (readdir(d) != nullptr) {
      entries++;
   }
   closedir(d);
   EXPECT_EQ(entries, 3);  // ".", ".." and the file: no temporary left

   // Once the file has been removed, a save reports that and does not create it anew.
   ASSERT_EQ(unlink(path.c_str()), 0);
   EXPECT_EQ(KilnorFile_Save(file), KILNOR_FILE_NOT_FOUND);
}

TEST_F(KilnorFileTest, PathsCreateAndDelete)
{
   std::string path = Write("exists.rytm", "x");
   // The refused create has to clear this pointer and leave the existing file's content alone.
   KilnorFile *f = (KilnorFile *)1;
   EXPECT_EQ(KilnorFile_Create(nullptr, path.c_str(), KILNOR_HANDLETYPE_VM, &f),
             KILNOR_FILE_ALREADY_EXISTS);
   EXPECT_EQ(f, nullptr);
   EXPECT_EQ(ReadFile(path), "x");

   ASSERT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_BATCH, &file), KILNOR_OK);
   // With no path there is nothing on disk to touch, so Save, CheckAccess and Delete all succeed,
   // and the handle stays usable.
   EXPECT_EQ(KilnorFile_GetPath(file), nullptr);
   EXPECT_EQ(KilnorFile_Save(file), KILNOR_OK);
   EXPECT_EQ(KilnorFile_CheckAccess(file, W_OK), KILNOR_OK);
   EXPECT_EQ(KilnorFile_Delete(file), KILNOR_OK);
   // A refused path leaves the handle without one, which is why the next SetPath can still
   // succeed. After that the path is fixed, and a further SetPath fails.
   EXPECT_EQ(KilnorFile_SetPath(file, path.c_str()), KILNOR_FILE_ALREADY_EXISTS);
   std::string fresh = Path("new/b.rytm");
   ASSERT_EQ(KilnorFile_SetPath(file, fresh.c_str()), KILNOR_OK);
   EXPECT_EQ(KilnorFile_SetPath(file, Path("c.rytm").c_str()), KILNOR_FAIL);
   ASSERT_EQ(KilnorFile_AddGroup(file, nullptr, "Batch", -1, nullptr), KILNOR_OK);
   ASSERT_EQ(KilnorFile_Save(file), KILNOR_OK);
   // Breaks are written only before elements, so the closing tag follows Batch directly.
   EXPECT_EQ(ReadFile(fresh), "<Kilnor version=\"1\">\n<Batch/></Kilnor>");

   ASSERT_EQ(chmod(fresh.c_str(), 0444), 0);
   // Root passes permission checks whatever the mode says, so these two expectations hold only for
   // other users.
   if (geteuid() != 0) {
      EXPECT_EQ(KilnorFile_CheckAccess(file, W_OK), KILNOR_FILE_ACCESS_ERROR);
      EXPECT_EQ(KilnorFile_Save(file), KILNOR_FILE_ACCESS_ERROR);
   }
   // Deleting works on the read-only file because unlink needs write permission on the directory,
   // not on the file. The handle then has no path again, so the access check succeeds.
   ASSERT_EQ(KilnorFile_Delete(file), KILNOR_OK);
   EXPECT_EQ(KilnorFile_GetPath(file), nullptr);
   EXPECT_EQ(access(fresh.c_str(), F_OK), -1);
   EXPECT_EQ(KilnorFile_CheckAccess(file, W_OK), KILNOR_OK);
}

/* What FileLock_Lock answers on path in a second process. */
int
LockInChild(const std::string &path, Bool readLock)
{
   // The child tries the lock, gives back what it got and ends with _exit, which skips the exit
   // handlers and buffered output inherited from the test. An exit status can't be negative, so
   // answers -1, 0 and 1 travel as 0, 1 and 2 and are shifted back; -2 means that the child did
   // not exit normally.
   pid_t pid = fork();
   if (pid == 0) {
      int r = FileLock_Lock(path.c_str(), readLock);
      if (r == 1) {
         FileLock_Unlock(path.c_str(), readLock);
      }
      _exit(r + 1);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) - 1 : -2;
}

TEST_F(KilnorFileTest, LocksAgainstASecondProcess)
{
   std::string path = Path("l.rytm");
   ASSERT_EQ(KilnorFile_Create(nullptr, path.c_str(), KILNOR_HANDLETYPE_VM, &file), KILNOR_OK);
   // Unlocking a file that was never locked is allowed and changes nothing.
   EXPECT_EQ(KilnorFile_Unlock(file, FALSE), KILNOR_OK);
   EXPECT_FALSE(KilnorFile_IsLocked(file, FALSE));

   ASSERT_EQ(KilnorFile_Lock(file, FALSE), KILNOR_OK);
   // The lock does not nest: even the handle that holds it is told it is already locked.
   EXPECT_EQ(KilnorFile_Lock(file, FALSE), KILNOR_FILE_ALREADY_LOCKED);
   EXPECT_TRUE(KilnorFile_IsLocked(file, FALSE));
   // While this handle holds the lock, the answer depends on the mode asked about: the lock was
   // taken with FALSE, so TRUE gets no.
   EXPECT_FALSE(KilnorFile_IsLocked(file, TRUE));
   EXPECT_EQ(LockInChild(path, FALSE), 0);
   EXPECT_EQ(LockInChild(path, TRUE), 0);
   ASSERT_EQ(KilnorFile_Unlock(file, FALSE), KILNOR_OK);
   EXPECT_EQ(LockInChild(path, FALSE), 1);

   // Locks taken with TRUE can be shared between processes, but they keep out one asked for with
   // FALSE.
   ASSERT_EQ(KilnorFile_Lock(file, TRUE), KILNOR_OK);
   EXPECT_EQ(LockInChild(path, TRUE), 1);
   EXPECT_EQ(LockInChild(path, FALSE), 0);
   // Unlocking in the other mode still lets the held lock go.
   ASSERT_EQ(KilnorFile_Unlock(file, FALSE), KILNOR_OK);
   EXPECT_EQ(LockInChild(path, FALSE), 1);

   // Held by another process: seen as locked, and not ours to take.
   int ready[2], go[2];
   ASSERT_EQ(pipe(ready), 0);
   ASSERT_EQ(pipe(go), 0);
   pid_t holder = fork();
   if (holder == 0) {
      // A failed lock is reported as 'n', so the parent stops at its assertion and does not wait
      // for a byte that never comes.
      char c = FileLock_Lock(path.c_str(), FALSE) == 1 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      FileLock_Unlock(path.c_str(), FALSE);
      _exit(0);
   }
   char c = 0;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   ASSERT_EQ(c, 'y');
   EXPECT_TRUE(KilnorFile_IsLocked(file, FALSE));
   EXPECT_EQ(KilnorFile_Lock(file, TRUE), KILNOR_FILE_ALREADY_LOCKED);
   // The refused attempt must not record a mode, or this handle would claim a lock owned by the
   // other process.
   EXPECT_EQ(file->lockMode, 0);
   (void)!write(go[1], &c, 1);
   // Waiting for the child to end makes sure its lock is gone before the final IsLocked check.
   waitpid(holder, nullptr, 0);
   for (int fd : {ready[0], ready[1], go[0], go[1]}) {
      close(fd);
   }
   EXPECT_FALSE(KilnorFile_IsLocked(file, FALSE));

   // A lock taken in memory follows the file onto its first path.
   KilnorFile *mem;
   ASSERT_EQ(KilnorFile_Create(nullptr, nullptr, KILNOR_HANDLETYPE_VM, &mem), KILNOR_OK);
   ASSERT_EQ(KilnorFile_Lock(mem, FALSE), KILNOR_OK);
   std::string p2 = Path("m.rytm");
   ASSERT_EQ(KilnorFile_SetPath(mem, p2.c_str()), KILNOR_OK);
   EXPECT_EQ(LockInChild(p2, FALSE), 0);
   ASSERT_EQ(KilnorFile_Unlock(mem, FALSE), KILNOR_OK);
   EXPECT_EQ(LockInChild(p2, FALSE), 1);
   // mem is not the fixture's handle, so teardown would not release it.
   KilnorFile_Release(mem);
}

/* Object files made by the writer, mutated, through the reader's fuzz body. */
TEST(KilnorObjectFileFuzz, SeededMutations)
{
   // The character list mixes XML punctuation with letters from names and types the reader looks
   // for, which keeps many changes close to real markup. The start values are constants, not taken
   // from a clock.
   peers::Mutator m = {0xA0761D6478BD642FULL, 0, "<>/=\"&;# \nKilnorVMtypestringinteger0123"};
   peers::RunSeededMutations(KilnorObjectFileFuzzSeeds(), 150, m, [](const std::string &in) {
      KilnorObjectFileFuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace
