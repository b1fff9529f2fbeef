/*
 * Utilities across contexts: comparing and copying subtrees, and the text
 * of the answer given to a message node.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnInt.h"

namespace {

// Both subtree calls run through WalkSubtree, which makes the two roots absolute and has the
// traversal call VisitValue node by node; a SubtreeWalk carries the mode in and the verdict out.
// Copying and comparing differ only in the last step of that visit. The message lookup stands
// apart: it reads the answer and its type relative to the context, then takes the text from the
// node's own list or from a fixed table.
struct SubtreeWalk {
   TarnCtx *toCtx;
   const char *fromRoot;
   const char *toRoot;
   bool copy;
   bool differs;
};

/* Frees a value handed out on the process heap. */
struct HeapStr {
   // NULL stands for an empty value, since Tarn_AllocGet allocates nothing for one.
   char *s = NULL;
   ~HeapStr() { free(s); }
   const char *Text() const { return s != NULL ? s : ""; }
};

TarnRet
VisitValue(TarnCtx *ctx, const char *absPath, void *data)
{
   SubtreeWalk *w = static_cast<SubtreeWalk *>(data);
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   TarnRet ret = Tarn_GetSchema(ctx->db, absPath, &si);
   if (ret < 0) {
      return ret;
   }
   TarnDataType type = si.dataType;
   Tarn_FreeSchemaInfoMembers(ctx->db, &si);
   if (type == TARN_TYPE_NONE) {
      return TARN_S_OK;
   }

   size_t rootLen = strlen(w->fromRoot);
   ASSERT(strncmp(absPath, w->fromRoot, rootLen) == 0);
   // With roots "/a/" and "/b/c/", the value at "/a/x/" maps to "/b/c/x/".
   std::string toPath = std::string(w->toRoot) + (absPath + rootLen);
   if (toPath.size() > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }

   HeapStr value;
   ret = Tarn_AllocGet(ctx, NULL, absPath, &value.s);
   if (ret < 0) {
      return ret;
   }
   if (w->copy) {
      // An unset source value reads as its default, and is written only where the target reads
      // differently.
      ret = Tarn_SetIfModified(w->toCtx, toPath.c_str(), value.Text(), NULL);
      return ret < 0 ? ret : TARN_S_OK;
   }
   ret = Tarn_TestEqual(w->toCtx, toPath.c_str(), value.Text());
   if (ret < 0) {
      return ret;
   }
   if (ret == TARN_S_FALSE) {
      // Only ever raised, so a later match cannot hide an earlier mismatch.
      w->differs = true;
   }
   return TARN_S_OK;
}

TarnRet
WalkSubtree(TarnCtx *fromCtx, TarnCtx *toCtx, const char *fromRoot, const char *toRoot, bool copy,
            bool *differs)
{
   char fromAbs[TARN_PATH_SIZE];
   char toAbs[TARN_PATH_SIZE];
   if (Tarn_GetAbsPath(fromCtx, fromRoot, fromAbs) < 0 || Tarn_GetAbsPath(toCtx, toRoot, toAbs) < 0) {
      return TARN_E_INVALID_PATH;
   }
   // The walk borrows both local buffers, so it must not outlive this call.
   SubtreeWalk w = { toCtx, fromAbs, toAbs, copy, false };
   TarnRet ret = Tarn_Traverse(fromCtx, fromAbs, VisitValue, &w, TARN_TRAVERSE_PREORDER);
   *differs = w.differs;
   return ret;
}

}  // namespace


// One-way test: values found only under toRoot go unnoticed. TARN_S_FALSE is not negative, so
// callers must tell it from TARN_S_OK.
TarnRet
TarnUtil_IsCongruentSubset(TarnCtx *fromCtx, TarnCtx *toCtx, const char *fromRoot, const char *toRoot)
{
   bool differs;
   TarnRet ret = WalkSubtree(fromCtx, toCtx, fromRoot, toRoot, false, &differs);
   if (ret < 0) {
      return ret;
   }
   return differs ? TARN_S_FALSE : TARN_S_OK;
}


// Values found only under toRoot stay. Unless toCtx has a transaction open, each write commits by
// itself, and a failure midway leaves the earlier ones in place.
TarnRet
TarnUtil_CopyTree(TarnCtx *fromCtx, TarnCtx *toCtx, const char *fromRoot, const char *toRoot)
{
   bool differs;
   TarnRet ret = WalkSubtree(fromCtx, toCtx, fromRoot, toRoot, true, &differs);
   return ret < 0 ? ret : TARN_S_OK;
}


namespace {

const struct {
   const char *type;
   const char *answer0;
   const char *answer1;
} choiceTable[] = {
   { "ok", "OK", NULL },
   { "yesNo", "Yes", "No" },
   { "okCancel", "OK", "Cancel" },
   { "retryCancel", "Retry", "Cancel" },
   { "retryAbort", "Retry", "Abort" },
};

}  // namespace


// The caller frees *choiceName, which can be NULL even with TARN_S_OK: "yesNo" with answer 1 gives
// "No", but with answer 2 no text.
TarnRet
TarnUtil_GetMsgChoiceText(TarnCtx *ctx, char **choiceName)
{
   *choiceName = NULL;
   int32_t answer;
   TarnRet ret = Tarn_GetInt(ctx, "input/choice", &answer);
   if (ret < 0) {
      return ret;
   }
   char type[TARN_PATH_SIZE];
   ret = Tarn_Get(ctx, "choiceType", type, sizeof type);
   if (ret < 0) {
      return ret;
   }

   if (strcasecmp(type, "custom") == 0) {
      char elem[TARN_PATH_SIZE];
      // Stepping on from the placeholder "#" gives the first real element.
      ret = Tarn_GetNextSibling(ctx, "choiceType/custom/choice/#", elem);
      while (ret == TARN_S_OK) {
         char path[TARN_PATH_SIZE];
         int32_t id;
         // elem ends in "/", so ".../choice/#3/" becomes ".../choice/#3/id".
         if (Str_Snprintf(path, sizeof path, "%sid", elem) < 0) {
            return TARN_E_INVALID_PATH;
         }
         ret = Tarn_GetInt(ctx, path, &id);
         if (ret < 0) {
            return ret;
         }
         if (id == answer) {
            if (Str_Snprintf(path, sizeof path, "%stext", elem) < 0) {
               return TARN_E_INVALID_PATH;
            }
            HeapStr text;
            ret = Tarn_AllocGet(ctx, NULL, path, &text.s);
            if (ret < 0) {
               return ret;
            }
            *choiceName = strdup(text.Text());
            return *choiceName != NULL ? TARN_S_OK : TARN_E_NO_MEMORY;
         }
         char next[TARN_PATH_SIZE];
         ret = Tarn_GetNextSibling(ctx, elem, next);
         memcpy(elem, next, sizeof elem);
      }
      // The loop also ends on errors; only running out of elements may fall back to "Cancel".
      if (ret < 0) {
         return ret;
      }
      *choiceName = strdup("Cancel");
      return *choiceName != NULL ? TARN_S_FALSE : TARN_E_NO_MEMORY;
   }

   for (const auto &row : choiceTable) {
      if (strcasecmp(type, row.type) == 0) {
         const char *text = answer == 0 ? row.answer0 : answer == 1 ? row.answer1 : NULL;
         if (text != NULL) {
            *choiceName = strdup(text);
            if (*choiceName == NULL) {
               return TARN_E_NO_MEMORY;
            }
         }
         break;
      }
   }
   return TARN_S_OK;
}
