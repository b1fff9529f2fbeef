/*
 * One fuzz input as a Kilnor object file: opened through the XML loader;
 * when it opens, every element of the tree is read through the file's API
 * (as a group, a string and an integer, by name and index), a value is
 * set, and the contents are copied into a new file, saved and opened
 * again.  What the second file answers must be what the first did, and
 * the value set must read back as it was given.  Shared by
 * fuzz/kilnorObjectFile.cc and the seeded-mutation test.
 */
#ifndef QARSEN_KILNOR_TESTS_OBJECTFILEFUZZBODY_H
#define QARSEN_KILNOR_TESTS_OBJECTFILEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnor/kilnorFile.h"
#include "objutil/oruNode.h"

/* The prefix is joined to the first argument by literal concatenation, so that argument must be a
   string literal. The process aborts after printing, so code after a failed check can rely on the
   condition having held. */
#define OBJFILE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "kilnorObjectFile: " __VA_ARGS__); abort(); } while (0)

/* The files of the target, in a directory made once per process and removed at exit. */
static inline const std::string &
KilnorObjectFileFuzzDir(void)
{
   /* Built on the first call and then shared: the fuzz body and the seed maker both work in this
      directory, and both use out.xml there. */
   static peers::TempDir dir;
   return dir.path;
}

/*
 * What the file's API answers for every element below group, one line
 * each: its path of names and indexes, then its group, string and integer
 * readings.  The first string value found goes to *firstString.
 */
static inline void
KilnorObjectFileFuzzView(KilnorFile *file, oru::NodeLib::Node *group, const std::string &at,
                         int depth, std::vector<std::string> *view, std::string *firstName,
                         oru::NodeLib::Node **firstGroup)
{
   /* A NULL group stands for the top level. Only the walk needs the root node; the API calls below
      are still given group itself, NULL included. */
   oru::NodeLib::Node *parent = group != NULL ? group : KilnorFile_GetRoot(file);
   /* Counts siblings by lower-cased name, as the index passed to the API is taken to ignore case:
      children VM, vm, VM become VM[0], vm[1], VM[2]. */
   std::map<std::string, int> seen;
   /* The limit is on the view shared by all levels of the recursion, so it bounds the whole walk
      and not one group: the type line and at most 1999 elements. */
   for (oru::NodeLib::Node *c = parent->GetFirstChild(); c != NULL && view->size() < 2000;
        c = c->GetNextSibling()) {
      if (c->GetType() != oru::NodeLib::NT_ELEMENT() || c->GetName() == NULL) {
         continue;
      }
      std::string name = c->GetName();
      std::string lower;
      for (char ch : name) {
         /* Only ASCII letters are folded, whatever the locale; bytes of multi-byte characters pass
            unchanged. */
         lower += (char)(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
      }
      int index = seen[lower]++;
      std::string line = at + "/" + name + "[" + std::to_string(index) + "]";
      oru::NodeLib::Node *sub = NULL;
      /* The error codes are recorded, not judged. An element that is no group or no integer is
         fine as long as the saved copy gives the same codes. */
      KilnorError g = KilnorFile_FindGroup(file, group, name.c_str(), index, &sub);
      char *text = NULL;
      KilnorError s = KilnorFile_GetString(file, group, name.c_str(), index, &text);
      int value = 0;
      KilnorError i = KilnorFile_GetInteger(file, group, name.c_str(), NULL, index, &value);
      line += " g" + std::to_string(g) + " s" + std::to_string(s) + " i" + std::to_string(i) +
              "=" + std::to_string(value) + " n" +
              std::to_string(KilnorFile_CountChildren(file, group, name.c_str()));
      if (s == KILNOR_OK) {
         line += " \"" + std::string(text) + "\"";
         /* Filled once, by the first readable string in document order. A caller that passes a
            name already set keeps both its name and its group. */
         if (firstName->empty()) {
            *firstName = name;
            *firstGroup = group;
         }
      }
      free(text);
      /* Added before the descent, so a parent's line precedes those of its children. */
      view->push_back(line);
      /* The top level is depth 0, so elements at depth 16 still get a line but are not entered. */
      if (g == KILNOR_OK && depth < 16) {
         /* The path is the line up to its first space, which is the one before "g", since an XML
            name holds no space: "/VM[0] g..." gives "/VM[0]". */
         KilnorObjectFileFuzzView(file, sub, line.substr(0, line.find(' ')), depth + 1, view,
                                  firstName, firstGroup);
      }
   }
}

static inline std::vector<std::string>
KilnorObjectFileFuzzViewOf(KilnorFile *file, std::string *firstName,
                           oru::NodeLib::Node **firstGroup)
{
   std::vector<std::string> view;
   /* Type and version lead the view, so comparing two views compares them too. */
   view.push_back("type " + std::to_string(file->handleType) + " version " +
                  std::to_string(file->version));
   KilnorObjectFileFuzzView(file, NULL, "", 0, &view, firstName, firstGroup);
   return view;
}

static inline void
KilnorObjectFileFuzzOne(const uint8_t *data, size_t size)
{
   const std::string &dir = KilnorObjectFileFuzzDir();
   std::string in = dir + "/in.xml", out = dir + "/out.xml";
   /* Mode "w" truncates, so nothing of a longer earlier input is left behind in the reused file. */
   FILE *f = fopen(in.c_str(), "we");
   /* fclose is checked because buffered bytes may fail to reach the file only then. An input of
      size 0 passes and leaves an empty file. */
   if (f == NULL || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      OBJFILE_FUZZ_FAIL("cannot write the input\n");
   }
   KilnorFile *file = NULL;
   int type = 0;
   KilnorError err = KilnorFile_Open(NULL, in.c_str(), &file, &type);
   if (err != KILNOR_OK) {
      /* Refusing an input is a normal result, but it must leave file NULL and give one of these
         two errors. */
      if (file != NULL || (err != KILNOR_INVALID_XML && err != KILNOR_FILE_ERROR)) {
         OBJFILE_FUZZ_FAIL("a refused file answered %d\n", err);
      }
      return;
   }
   if ((type != KILNOR_HANDLETYPE_VM && type != KILNOR_HANDLETYPE_VMTEAM &&
        type != KILNOR_HANDLETYPE_SCRIPT && type != KILNOR_HANDLETYPE_BATCH) ||
       file->version < 0 || file->version > 1) {
      OBJFILE_FUZZ_FAIL("an object of type %d, version %d\n", type, file->version);
   }
   std::string firstName;
   oru::NodeLib::Node *firstGroup = NULL;
   std::vector<std::string> before = KilnorObjectFileFuzzViewOf(file, &firstName, &firstGroup);

   /* A value of the file's own, replaced by text that needs escaping. */
   static const char kSet[] = "<a & \"b\" 'c' > &amp; &#x26; \xc3\xa9";
   if (!firstName.empty()) {
      if (KilnorFile_SetString(file, firstGroup, firstName.c_str(), 0, kSet) != KILNOR_OK) {
         OBJFILE_FUZZ_FAIL("cannot set %s\n", firstName.c_str());
      }
      /* The new value changes its own line, so the view is taken again. firstName is already set
         and therefore stays. */
      before = KilnorObjectFileFuzzViewOf(file, &firstName, &firstGroup);
   }

   /* All inputs share out.xml, so an earlier copy is removed before Create. */
   unlink(out.c_str());
   KilnorFile *copy = NULL;
   if (KilnorFile_Create(NULL, out.c_str(), type, &copy) != KILNOR_OK ||
       KilnorFile_CopyContents(copy, file) != KILNOR_OK || KilnorFile_Save(copy) != KILNOR_OK) {
      OBJFILE_FUZZ_FAIL("cannot save a copy\n");
   }
   KilnorFile_Release(copy);
   KilnorFile *again = NULL;
   int typeAgain = 0;
   err = KilnorFile_Open(NULL, out.c_str(), &again, &typeAgain);
   if (err != KILNOR_OK) {
      OBJFILE_FUZZ_FAIL("the saved copy does not open: %d\n", err);
   }
   /* Node pointers belong to one file's tree, so firstGroup cannot be used with the reopened file;
      this walk finds the matching group for itself. */
   std::string name2;
   oru::NodeLib::Node *group2 = NULL;
   std::vector<std::string> after = KilnorObjectFileFuzzViewOf(again, &name2, &group2);
   if (after != before) {
      for (size_t i = 0; i < before.size() || i < after.size(); i++) {
         const char *b = i < before.size() ? before[i].c_str() : "(none)";
         const char *a = i < after.size() ? after[i].c_str() : "(none)";
         if (strcmp(a, b) != 0) {
            OBJFILE_FUZZ_FAIL("saved and opened again, line %zu reads\n  %s\nnot\n  %s\n", i, a, b);
         }
      }
   }
   /* Relies on the views having matched: the first string then sits at the same place in both
      trees, so group2 goes with firstName. */
   if (!firstName.empty()) {
      char *text = NULL;
      /* kSet already contains "&amp;" and "&#x26;" as plain text. They must come back letter for
         letter, which fails if the writer leaves their ampersands unescaped or the reader decodes
         twice. */
      if (KilnorFile_GetString(again, group2, firstName.c_str(), 0, &text) != KILNOR_OK ||
          strcmp(text, kSet) != 0) {
         OBJFILE_FUZZ_FAIL("the value set reads back as \"%s\"\n", text != NULL ? text : "");
      }
      free(text);
   }
   KilnorFile_Release(again);
   KilnorFile_Release(file);
}

/* Seeds: object files of each kind, made and saved by the file's own writer. */
static inline std::vector<std::pair<std::string, std::string>>
KilnorObjectFileFuzzSeeds(void)
{
   std::vector<std::pair<std::string, std::string>> seeds;
   /* This is also the path the fuzz body saves its copy to, so the two must not run interleaved. */
   const std::string path = KilnorObjectFileFuzzDir() + "/out.xml";
   struct Member {
      const char *url;
      int group, delay;
   };
   const struct {
      const char *name;
      int type;
      const char *kind;
   } kinds[] = {
      {"vm.xml", KILNOR_HANDLETYPE_VM, "VM"},
      {"team.xml", KILNOR_HANDLETYPE_VMTEAM, "VMTeam"},
      {"script.xml", KILNOR_HANDLETYPE_SCRIPT, "VMScript"},
      {"batch.xml", KILNOR_HANDLETYPE_BATCH, "Batch"},
   };
   for (const auto &k : kinds) {
      unlink(path.c_str());
      KilnorFile *file = NULL;
      oru::NodeLib::Node *obj = NULL, *list = NULL, *entry = NULL;
      if (KilnorFile_Create(NULL, path.c_str(), k.type, &file) != KILNOR_OK ||
          KilnorFile_AddGroup(file, NULL, k.kind, -1, &obj) != KILNOR_OK) {
         OBJFILE_FUZZ_FAIL("cannot make a %s\n", k.kind);
      }
      /* Both values hold characters that XML escapes, so the seed files contain entities. */
      KilnorFile_SetString(file, obj, "VMId", 0, "564d-77aa-12 <copy>");
      KilnorFile_SetString(file, obj, "ryxPathName", 0, "vm & more.ryx");
      if (k.type == KILNOR_HANDLETYPE_VMTEAM) {
         KilnorFile_SetString(file, obj, "VMTeamId", 0, "team-1");
         KilnorFile_FindOrAddGroup(file, obj, "VMList", &list);
         for (const Member &m : {Member{"/vm/a.ryx", 1, 0}, Member{"/vm/b.ryx", 2, 30}}) {
            KilnorFile_AddGroup(file, list, "VM", -1, &entry);
            KilnorFile_SetString(file, entry, "URL", -1, m.url);
            KilnorFile_SetInteger(file, entry, "StartGroup", NULL, 0, m.group);
            KilnorFile_SetInteger(file, entry, "StartDelay", NULL, 0, m.delay);
            KilnorFile_SetInteger(file, entry, "StartCompletion", NULL, 0, -1);
         }
      } else if (k.type != KILNOR_HANDLETYPE_VM) {
         KilnorFile_AddGroup(file, obj, "Event", -1, &entry);
         KilnorFile_SetString(file, entry, "Description", 0, "power on > 3");
         KilnorFile_SetInteger(file, entry, "EventType", NULL, 0, 4);
         KilnorFile_SetString(file, entry, "StartTime", 0, "2024-01-02 03:04:05");
      }
      if (KilnorFile_Save(file) != KILNOR_OK) {
         OBJFILE_FUZZ_FAIL("cannot save a %s\n", k.kind);
      }
      KilnorFile_Release(file);
      FILE *f = fopen(path.c_str(), "rb");
      std::string bytes;
      char buf[4096];
      size_t n;
      /* Reads blocks until fread returns 0: a 5000-byte file comes as 4096, then 904, then 0.
         Testing f first keeps fread from being called on NULL. */
      while (f != NULL && (n = fread(buf, 1, sizeof buf, f)) > 0) {
         bytes.append(buf, n);
      }
      if (f != NULL) {
         fclose(f);
      }
      seeds.push_back({k.name, bytes});
   }
   unlink(path.c_str());
   return seeds;
}

#endif
