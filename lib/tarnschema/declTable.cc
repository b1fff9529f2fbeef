/*
 * Runs a schema table against a declaration block (see declTableInt.h).
 *
 * The runner keeps the keys it has descended into (and the keys a path
 * move stepped into, which only a path move may leave again), so that it
 * can reach the level each row names with the fewest ascents and descents,
 * the same steps a hand-written routine would make.
 */
#include "tarnschema/declTableInt.h"

#include <string.h>

#include <vector>

#include "misc/panic.h"
#include "tarnschema/tarnSchema.h"

static const TarnSchemaDeclOps kDbOps = {
   _TarndeclSetCurPath, _TarndeclPushKey, _TarndeclPopKey, _TarndeclTuple,
   _TarndeclXref, _TarndeclDerive, _TarndeclSetSchemaFlags, _TarndeclError,
};

static const TarnSchemaDeclOps *gOps = &kDbOps;

const TarnSchemaDeclOps *
TarnSchemaSetDeclOps(const TarnSchemaDeclOps *ops)
{
   const TarnSchemaDeclOps *old = gOps;
   gOps = ops != nullptr ? ops : &kDbOps;
   return old;
}

namespace {

struct Comp {
   const char *s;
   size_t len;
   bool moved;         /* entered by a path move, not by a descent */
};

struct Scope {
   int32_t level;
   uint32_t saved;
   size_t depth;       /* keys entered when the scope began */
};

class Runner {
public:
   Runner(_TarnDeclBlock *b, const DeclTable &t) : b_(b), t_(t), ops_(gOps) {}

   void Run()
   {
      for (size_t i = 0; i < t_.count; i++) {
         if (!Step(t_.rows[i])) {
            Unwind();
            return;
         }
      }
      line_ = t_.count > 0 ? t_.rows[t_.count - 1].line : 0;
      if (!scopes_.empty()) {
         TableBug();
      }
      if (!Reach("", 0)) {
         return;
      }
   }

private:
   NORETURN void TableBug() { Panic("ASSERT %s:%d\n", t_.file, line_); }

   void Store(TarnRet ret)
   {
      b_->ret = ret;
      ops_->error(t_.file, line_, ret);
   }

   bool Descend(const char *key, size_t len)
   {
      if (b_->ret < 0) {
         return false;
      }
      if (b_->lastKey == nullptr || strlen(b_->lastKey) != len ||
          strncmp(b_->lastKey, key, len) != 0) {
         TableBug();
      }
      Store(ops_->pushKey(b_->path, b_->lastKey));
      b_->level++;
      b_->flags[b_->level] = b_->flags[b_->level - 1];
      keys_.push_back(Comp{key, len, false});
      return true;
   }

   bool Ascend()
   {
      if (b_->ret < 0) {
         return false;
      }
      if (keys_.empty() || keys_.back().moved) {
         TableBug();
      }
      Store(ops_->popKey(b_->path));
      b_->lastKey = nullptr;
      b_->level--;
      if (b_->level < 0) {
         Panic("ASSERT %s:%d\n", t_.file, line_);
      }
      keys_.pop_back();
      return true;
   }

   /*
    * Ascends and descends to the level inside `at` (its first len chars).
    * Runs for every row, so it compares in place rather than splitting.
    */
   bool Reach(const char *at, size_t len)
   {
      size_t common = 0, pos = 0;
      while (pos < len && common < keys_.size()) {
         size_t end = ComponentEnd(at, pos, len);
         const Comp &k = keys_[common];
         if (k.len != end - pos || strncmp(k.s, at + pos, k.len) != 0) {
            break;
         }
         common++;
         pos = end + 1;
      }
      while (keys_.size() > common) {
         if (!Ascend()) {
            return false;
         }
      }
      while (pos < len) {
         size_t end = ComponentEnd(at, pos, len);
         if (!Descend(at + pos, end - pos)) {
            return false;
         }
         pos = end + 1;
      }
      return true;
   }

   static size_t ComponentEnd(const char *at, size_t pos, size_t len)
   {
      while (pos < len && at[pos] != '/') {
         pos++;
      }
      return pos;
   }

   bool ReachParent(const char *path, const char **key)
   {
      const char *slash = strrchr(path, '/');
      *key = slash != nullptr ? slash + 1 : path;
      return Reach(path, slash != nullptr ? (size_t)(slash - path) : 0);
   }

   bool Declare(const DeclRow &r)
   {
      const char *key;
      if (!ReachParent(r.path, &key)) {
         return false;
      }
      bool own = r.flags != DECL_FLAGS_IN;
      uint32_t saved = b_->flags[b_->level];
      if (own) {
         b_->flags[b_->level] = r.flags == DECL_FLAGS_SECRET ? saved & ~TARN_PROT_READ : r.flags;
      }
      bool done = b_->ret >= 0;
      if (done) {
         b_->lastKey = key;
         switch (r.op) {
         case DECL_KEY:
            if (r.type == TARN_TYPE_ENUM) {
               size_t n = 0;
               while (r.tags[n] != nullptr) {
                  b_->enumTags[n] = r.tags[n];
                  n++;
               }
               b_->enumTags[n] = nullptr;
               Store(ops_->tuple(b_->db, b_->path, key, b_->flags[b_->level],
                                 TARN_DECL_ENUM(b_->enumTags), r.text));
            } else {
               Store(ops_->tuple(b_->db, b_->path, key, b_->flags[b_->level],
                                 (TarnDeclType)r.type, r.text));
            }
            break;
         case DECL_XREF:
            Store(ops_->xref(b_->db, b_->path, key, b_->flags[b_->level], r.text));
            break;
         default:
            Store(ops_->derive(b_->db, b_->path, key, r.text));
            break;
         }
      }
      if (own) {
         b_->flags[b_->level] = saved;
      }
      return done;
   }

   bool MovePath(const DeclRow &r)
   {
      if (!Reach(r.path, strlen(r.path))) {
         return false;
      }
      if (b_->ret < 0) {
         return false;
      }
      Store(ops_->setCurPath(b_->path, r.text));
      b_->lastKey = nullptr;
      if (b_->ret < 0) {
         return true;   /* the next tested step ends the routine */
      }
      const char *p = r.text;
      while (*p != '\0') {
         const char *e = strchr(p, '/');
         size_t len = e != nullptr ? (size_t)(e - p) : strlen(p);
         if (len == 2 && strncmp(p, "..", 2) == 0) {
            if (keys_.empty() || !keys_.back().moved) {
               TableBug();
            }
            keys_.pop_back();
         } else if (len > 0 && !(len == 1 && *p == '.')) {
            keys_.push_back(Comp{p, len, true});
         }
         p += len + (e != nullptr ? 1 : 0);
      }
      return true;
   }

   bool Step(const DeclRow &r)
   {
      line_ = r.line;
      switch (r.op) {
      case DECL_KEY:
      case DECL_XREF:
      case DECL_DERIVE:
         return Declare(r);
      case DECL_SET_FLAGS:
         if (!Reach(r.path, strlen(r.path))) {
            return false;
         }
         b_->flags[b_->level] = r.flags;
         return true;
      case DECL_SCOPE:
         if (!Reach(r.path, strlen(r.path))) {
            return false;
         }
         scopes_.push_back(Scope{b_->level, b_->flags[b_->level], keys_.size()});
         b_->flags[b_->level] = r.flags;
         return true;
      case DECL_END_SCOPE: {
         if (scopes_.empty()) {
            TableBug();
         }
         Scope s = scopes_.back();
         while (keys_.size() > s.depth) {
            if (!Ascend()) {
               return false;
            }
         }
         b_->flags[s.level] = s.saved;
         scopes_.pop_back();
         return true;
      }
      case DECL_INCLUDE:
         if (!Reach(r.path, strlen(r.path))) {
            return false;
         }
         r.fn(b_);
         return true;
      case DECL_SCHEMA_FLAGS:
         if (!Reach(r.path, strlen(r.path))) {
            return false;
         }
         ops_->setSchemaFlags(b_->db, b_->path, r.text, r.flags);
         return true;
      case DECL_CUR_PATH:
         return MovePath(r);
      }
      TableBug();
   }

   /* A scoped-flags step puts its level's flags back even after a failure. */
   void Unwind()
   {
      while (!scopes_.empty()) {
         b_->flags[scopes_.back().level] = scopes_.back().saved;
         scopes_.pop_back();
      }
   }

   _TarnDeclBlock *b_;
   const DeclTable &t_;
   const TarnSchemaDeclOps *ops_;
   std::vector<Comp> keys_;
   std::vector<Scope> scopes_;
   int line_ = 0;
};

}  // namespace

void
TarnSchemaRunTable(_TarnDeclBlock *b, const DeclTable &table)
{
   ASSERT(b != nullptr);
   Runner(b, table).Run();
}

TarnRet
TarnSchema_InitDeclBlock(_TarnDeclBlock *b, TarnDb *db, const char *rootPath, uint32_t flags)
{
   ASSERT(b != nullptr && rootPath != nullptr);
   memset(b, 0, sizeof *b);
   b->db = db;
   b->flags[0] = flags;
   b->ret = TARN_E_INVALID_PATH;
   size_t len = strlen(rootPath);
   if (rootPath[0] != '/' || len + (rootPath[len - 1] == '/' ? 0 : 1) > TARN_PATH_MAX_LEN) {
      return b->ret;
   }
   memcpy(b->path, "/", 2);
   b->ret = gOps->setCurPath(b->path, rootPath);
   return b->ret;
}
