/*
 * Debug output and path checks that go through a context: subtree and
 * schema dumps, value lists, Tarn_CheckPath and Tarn_IsValidPath.
 */
#include <inttypes.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn/tarnDebugInt.h"
#include "user/log.h"


// Checks paths against the schema and prints database contents as text, using a context to resolve
// relative paths and read values. Tarn_CheckPath compares a path's schema form with an expected
// one, while Tarn_IsValidPath needs a schema entry to be found. Tarn_Print walks a tree
// recursively: Children picks what is shown below a node, TarnPrintTuple writes the node itself,
// and PrintSubtree adds depth, indentation and braces. The tuple dumps instead enumerate stored
// value records and hand them to PrintDbTuple, which writes to a stream or to the log.
Bool
Tarn_CheckPath(TarnCtx *ctx, const char *givenPath, const char *expectedPath)
{
   if (givenPath == NULL) {
      return FALSE;
   }
   size_t n = strlen(givenPath);
   // A non-empty path must end with "/". An empty one passes only with a context, since without
   // one there is nothing to resolve it against.
   if (n == 0 ? ctx == NULL : givenPath[n - 1] != '/') {
      return FALSE;
   }
   char abs[TARN_PATH_SIZE];
   const char *path = givenPath;
   if (ctx != NULL) {
      if (Tarn_GetAbsPath(ctx, givenPath, abs) < 0) {
         return FALSE;
      }
      path = abs;
   }
   return TarnCheckSchemaForm(path, expectedPath);
}


// Unlike Tarn_CheckPath this needs a context, because the database is taken from it. An empty path
// is let through and left to Tarn_GetAbsPath.
Bool
Tarn_IsValidPath(TarnCtx *ctx, const char *path)
{
   if (path == NULL) {
      return FALSE;
   }
   size_t n = strlen(path);
   if (n > 0 && path[n - 1] != '/') {
      return FALSE;
   }
   char abs[TARN_PATH_SIZE];
   if (Tarn_GetAbsPath(ctx, path, abs) < 0) {
      return FALSE;
   }
   TarnDb *db = ctx->db;
   TarnSchemaInfo info;
   memset(&info, 0, sizeof info);
   if (Tarn_GetSchema(db, abs, &info) < 0) {
      return FALSE;
   }
   Bool valid = TRUE;
   // For a cross reference the schema entry alone is not enough: reading it must also succeed with
   // a result other than TARN_S_FALSE.
   if (info.dataType == TARN_TYPE_XREF) {
      char ref[TARN_PATH_SIZE];
      TarnRet ret = Tarn_Get(ctx, abs, ref, sizeof ref);
      valid = ret >= 0 && ret != TARN_S_FALSE;
   }
   Tarn_FreeSchemaInfoMembers(db, &info);
   return valid;
}


void
TarnPrintTuple(FILE *fout, TarnCtx *ctx, const char *path, Bool isSchema)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   // A path that cannot be split is printed with an empty key.
   if (!TarnSplitPath(path, parent, key)) {
      key[0] = '\0';
   }
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   TarnRet ret = Tarn_GetSchema(ctx->db, path, &si);
   if (ret < 0) {
      fprintf(fout, "(%s:error=%d[%s])", key, ret, Tarn_GetErrorText(ret));
      return;
   }
   char open, close;
   TarnGetGroupDelimiters(si.flags, &open, &close);
   // Typed nodes print their type and value. With flags & 7 == 1, an enum "mode" with tags a and b
   // starts as "(mode, ENUM:{a, b}" in a schema dump.
   if (si.dataType != TARN_TYPE_NONE) {
      fprintf(fout, "%c%s, %s", open, key, TarnDataTypeName(si.dataType));
      if (isSchema) {
         if (si.dataType == TARN_TYPE_ENUM) {
            fprintf(fout, ":{");
            for (int32_t i = 0; i < si.enumTagsSize; i++) {
               fprintf(fout, "%s%s", i > 0 ? ", " : "", si.enumTags[i]);
            }
            fprintf(fout, "}");
         } else if (si.dataType == TARN_TYPE_XREF) {
            fprintf(fout, ":%s", si.xrefPath != NULL ? si.xrefPath : "");
         }
         TarnPrintValue(fout, &si, TRUE, si.defaultValue);
      } else {
         char value[128];
         // A negative result is printed in place of the value, so one unreadable node does not end
         // the dump.
         ret = Tarn_Get(ctx, path, value, sizeof value);
         if (ret < 0) {
            fprintf(fout, ", error=%d[%s]", ret, Tarn_GetErrorText(ret));
         } else {
            // "@@" in front of the value marks one that Tarn_IsSet reports as not set.
            if (Tarn_IsSet(ctx, path) == TARN_S_FALSE) {
               fprintf(fout, "@@");
            }
            TarnPrintValue(fout, &si, FALSE, value);
         }
      }
      fputc(close, fout);
   } else {
      char child[TARN_PATH_SIZE];
      const char *array = NULL;
      // Only the first child decides whether the node is shown as an array: "disk" with an index
      // below it becomes "(disk/#)" for flags & 7 == 1. The local test comes first, so an index
      // passing both tests shows as "##".
      if (Tarn_GetFirstChild(ctx, path, child) == TARN_S_OK) {
         if (TarnIsPathLocalArrayIndex(child)) {
            array = "##";
         } else if (TarnIsPathArrayIndex(child)) {
            array = "#";
         }
      }
      if (array != NULL) {
         fprintf(fout, "%c%s/%s%c", open, key, array, close);
      } else {
         fprintf(fout, "%c%s%c", open, key, close);
      }
   }
   Tarn_FreeSchemaInfoMembers(ctx->db, &si);
}


namespace {

// TRUE only for the literal keys "#" and "##"; an actual index such as "#5" is an ordinary child.
bool
IsWildcard(const char *path)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   return TarnSplitPath(path, parent, key) && (strcmp(key, "#") == 0 || strcmp(key, "##") == 0);
}

// Number of keys in an absolute path that ends with "/": "/a/b/" has three slashes and gives 2,
// "/" gives 0.
int
Depth(const char *path)
{
   int d = 0;
   for (const char *s = path; *s != '\0'; s++) {
      d += *s == '/';
   }
   return d > 0 ? d - 1 : 0;
}

/* The children a dump shows below path (wildcard levels of a schema dump folded in). */
void
Children(TarnCtx *ctx, const char *path, Bool printSchema, std::vector<std::string> *out)
{
   char buf[TARN_PATH_SIZE];
   if (!printSchema) {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      // A one-of node's value names the child in use, so a value dump shows that child alone, or
      // none when the value is empty or unreadable.
      if (Tarn_GetSchema(ctx->db, path, &si) >= 0 && si.dataType == TARN_TYPE_ONEOF) {
         char value[TARN_PATH_SIZE];
         if (Tarn_Get(ctx, path, value, sizeof value) >= 0 && value[0] != '\0' &&
             TarnGetAbsPath(path, value, buf) != NULL) {
            out->push_back(TarnGetAbsPath(path, value, buf));
         }
         Tarn_FreeSchemaInfoMembers(ctx->db, &si);
         return;
      }
      Tarn_FreeSchemaInfoMembers(ctx->db, &si);
   }
   if (Tarn_GetFirstChild(ctx, path, buf) != TARN_S_OK) {
      return;
   }
   char abs[TARN_PATH_SIZE];
   for (;;) {
      if (Tarn_GetAbsPath(ctx, buf, abs) < 0) {
         return;
      }
      // A wildcard level gets no line of its own. A schema dump lists its children in its place,
      // so "/a/#/b/" appears directly below "/a/"; a value dump skips it.
      if (IsWildcard(abs)) {
         if (printSchema) {
            Children(ctx, abs, printSchema, out);
         }
      } else {
         out->push_back(abs);
      }
      if (Tarn_GetNextSibling(ctx, abs, buf) != TARN_S_OK) {
         return;
      }
   }
}

// The prefix holds the path's real depth and the printed depth, which differ once wildcard levels
// are folded in: in a schema dump from "/", the entry "/a/#/b/" starts with "(03/02)" and four
// spaces.
void
PrintSubtree(FILE *fout, TarnCtx *ctx, const char *path, Bool printSchema, int printDepth)
{
   std::vector<std::string> children;
   Children(ctx, path, printSchema, &children);
   fprintf(fout, "(%02d/%02d)%*s", Depth(path), printDepth, printDepth * 2, "");
   TarnPrintTuple(fout, ctx, path, printSchema);
   if (children.empty()) {
      fprintf(fout, ";\n");
      return;
   }
   fprintf(fout, " {\n");
   for (const std::string &c : children) {
      PrintSubtree(fout, ctx, c.c_str(), printSchema, printDepth + 1);
   }
   fprintf(fout, "(%02d/%02d)%*s}\n", Depth(path), printDepth, printDepth * 2, "");
}

}  // namespace


void
Tarn_Print(TarnCtx *ctx, const char *path, Bool printSchema)
{
   fputs(printSchema ? "====================TARN=SCHEMA=BEGIN======================\n"
                     : "=======================TARN=BEGIN==========================\n",
         stdout);
   // A relative path is therefore resolved from the root, whatever the current path was. The
   // context is left at the root afterwards.
   Tarn_SetCurrentPath(ctx, "/");
   char abs[TARN_PATH_SIZE];
   // When the path cannot be resolved, the two banner lines are printed with nothing between them.
   if (Tarn_GetAbsPath(ctx, path, abs) >= 0) {
      PrintSubtree(stdout, ctx, abs, printSchema, 0);
   }
   fputs("========================TARN=END===========================\n", stdout);
}


namespace {

// Lives on the caller's stack for one enumeration; a NULL fout selects the log.
struct TupleDump {
   FILE *fout;
   MemPool *mp;
};

TarnRet
PrintDbTuple(void *data, const char *, const char *entryPath, void *entry)
{
   TupleDump *d = static_cast<TupleDump *>(data);
   const TarnTuple *t = static_cast<const TarnTuple *>(entry);
   // An empty value has handle 0 and comes back as NULL, hence the "" fallbacks below.
   const char *value = TarnStrFromH(d->mp, t->valueH);
   if (d->fout != NULL) {
      // A set value 5 with sequence number 12 prints as "/a/b/ = 5 (12)"; an unset record gets "
      // not set" appended.
      fprintf(d->fout, "%s = %s (%" PRIu64 ")%s\n", entryPath, value != NULL ? value : "",
              (uint64_t)t->seq, t->isSet ? "" : " not set");
   } else if (t->isSet) {
      Warning("  SET(%s, %s)\n", entryPath, value != NULL ? value : "");
   } else {
      Warning("UNSET(%s, %s)\n", entryPath, value != NULL ? value : "");
   }
   return TARN_S_OK;
}

}  // namespace


// There is no context here, so path goes to the enumeration as given, and the enumeration's result
// is dropped.
void
Tarn_PrintDbTuples(FILE *fout, const char *path, TarnDb *db)
{
   TupleDump d = { fout, &db->mp };
   TarnDbEnumSubtree(db, path, FALSE, PrintDbTuple, &d);
}


TarnRet
Tarn_PrintTuples(TarnCtx *ctx, const char *path)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   // The NULL stream sends each record to the log as a SET or UNSET line.
   TupleDump d = { NULL, &ctx->db->mp };
   return TarnDbEnumSubtree(ctx->db, abs, FALSE, PrintDbTuple, &d);
}
