/*
 * Debug output over the database records: callback, subscription and
 * update dumps, and the value and delimiter texts the subtree dump uses.
 */
#include <inttypes.h>
#include <string.h>

#include "tarn/tarnDebugInt.h"
#include "user/log.h"


// Only the low three bits choose the pair, higher bits are ignored: 0x11 gives 1 and so
// parentheses, 0x0f gives 7 and so square brackets, while 3 falls to angle brackets. Each output
// receives one character with no terminator.
void
TarnGetGroupDelimiters(uint32_t flags, char *open, char *close)
{
   switch (flags & 7) {
   case 1:
      *open = '(';
      *close = ')';
      break;
   case 7:
      *open = '[';
      *close = ']';
      break;
   default:
      *open = '<';
      *close = '>';
      break;
   }
}


// Each known type's text starts with a comma, so it continues a line the caller has begun. For a
// schema entry an empty value is left out, except for an ENUM, and an INT of "0" is left out too;
// for an instance the same "0" prints as ", 0".
void
TarnPrintValue(FILE *fout, const TarnSchemaInfo *si, Bool isSchema, const char *value)
{
   bool has = value != NULL && value[0] != '\0';
   switch (si->dataType) {
   case TARN_TYPE_STR:
      if (!isSchema || has) {
         fprintf(fout, ", \"%s\"", value != NULL ? value : "");
      }
      break;
   case TARN_TYPE_INT:
      if (!isSchema || (has && strcmp(value, "0") != 0)) {
         fprintf(fout, ", %s", value != NULL ? value : "");
      }
      break;
   case TARN_TYPE_BOOL:
      if (!isSchema || has) {
         // Only the exact text "0" counts as false.
         fprintf(fout, value != NULL && strcmp(value, "0") == 0 ? ", false" : ", true");
      }
      break;
   case TARN_TYPE_ENUM:
      fprintf(fout, ", %s", value != NULL ? value : "");
      break;
   case TARN_TYPE_XREF:
   case TARN_TYPE_ONEOF:
      if (!isSchema || has) {
         fprintf(fout, ", %s", value != NULL ? value : "");
      }
      break;
   default:
      fprintf(fout, "<unknown type>)");
      break;
   }
}


Bool
TarnCheckSchemaForm(const char *absPath, const char *expectedPath)
{
   if (absPath == NULL || expectedPath == NULL) {
      return FALSE;
   }
   // The length is tested first, since an empty string has no last character to look at. An
   // expected path without its final slash, such as "/db/info", never matches.
   size_t n = strlen(expectedPath);
   if (n == 0 || expectedPath[n - 1] != '/') {
      return FALSE;
   }
   char buf[TARN_PATH_SIZE];
   const char *schema = TarnGetSchemaPath(absPath, buf);
   return schema != NULL && strcmp(schema, expectedPath) == 0;
}


int
TarnGetNumCallbacksOnCtx(MemPool *mp, _TarnCtx *ctx)
{
   // Handles are pool references with 0 as the end of the list, so each one is turned into a
   // pointer before its next link is read. The list must not change during the walk.
   int n = 0;
   for (MemHandle h = ctx->cbListHeadH; h != 0; h = TARN_H2P(mp, VmCallbackList, h)->nextH) {
      n++;
   }
   return n;
}


int
TarnGetNumDbCallbacks(TarnDb *db)
{
   int n = 0;
   // Adds up the contexts' own counts: three contexts with 2, 0 and 1 callbacks give 3.
   for (MemHandle h = db->_db->firstCtxH; h != 0;) {
      _TarnCtx *ctx = TARN_H2P(&db->mp, _TarnCtx, h);
      n += TarnGetNumCallbacksOnCtx(&db->mp, ctx);
      h = ctx->nextH;
   }
   return n;
}


void
Tarn_PrintDbCallbacks(TarnDb *db)
{
   MemPool *mp = &db->mp;
   int total = 0;
   Warning("Call back list : \n");
   for (MemHandle h = db->_db->firstCtxH; h != 0;) {
      _TarnCtx *ctx = TARN_H2P(mp, _TarnCtx, h);
      Warning("On context %p : \n", (void *)ctx);
      // Numbering restarts for each context, and only total runs on: contexts with 2 and 1 entries
      // print CB 1, CB 2, CB 1 and a total of 3.
      int n = 0;
      for (MemHandle e = ctx->cbListHeadH; e != 0;) {
         VmCallbackList *entry = TARN_H2P(mp, VmCallbackList, e);
         TarnCb *cb = TARN_H2P(mp, TarnCb, entry->cbH);
         // An entry without a callback record is still listed and counted, with flags shown as 0.
         Warning("CB %d : %s (%x) \n", ++n, TarnStrForPrint(mp, entry->pathH),
                 cb != NULL ? cb->cbFlags : 0u);
         e = entry->nextH;
      }
      total += n;
      h = ctx->nextH;
   }
   Warning("Total number of callbacks = %d\n", total);
}


/* The connection path is the connection tree's key for the record. */
static const char *
ConnectionPath(TarnDb *db, uint32_t cnxH)
{
   Rbtree cnxs;
   TarnInitTree(&cnxs, &db->mp, db->_db->cnxsH, NULL);
   // The tree is keyed by path, so finding a record by its handle means walking the nodes until
   // the value matches. The subscription dump does this once per line.
   for (RbtNode *n = RBT_First(&cnxs); n != NULL; n = RBT_Next(&cnxs, n)) {
      if (n->val == cnxH) {
         return RBT_GetKey(&cnxs, n);
      }
   }
   return "(null)";
}


/* Prints the record's handle where an address would not be the same in every process. */
void
Tarn_PrintDbSubscriptions(FILE *fout, TarnDb *db)
{
   RbtPFP subs;
   TarnInitTree(&subs, &db->mp, db->_db->subsH, NULL);
   for (RbtPFPNode *n = RBTPFP_First(&subs); n != NULL; n = RBTPFP_Next(&subs, n)) {
      const char *key = RBTPFP_GetKey(&subs, n);
      fprintf(fout, "%s -> 0x%x (%s)\n", key != NULL ? key : "(null)", n->val,
              ConnectionPath(db, n->val));
   }
}


void
Tarn_PrintUpdates(FILE *fout, TarnUpdate *update, TarnDb *db)
{
   MemPool *mp = &db->mp;
   // Starts at the given update and follows the links to the end of the chain; a NULL start prints
   // nothing. Ignored updates are printed too, marked by the last number.
   for (TarnUpdate *u = update; u != NULL; u = TARN_H2P(mp, TarnUpdate, u->nextH)) {
      const char *value = TarnStrFromH(mp, u->valueH);
      fprintf(fout, "%s %s -> %s (%" PRIu64 ") (%d)\n", TarnActionName(u->action, u->isLocalArrayUnset),
              TarnStrForPrint(mp, u->pathH), value != NULL ? value : "(null)", (uint64_t)u->seq,
              (int)u->ignore);
   }
}
