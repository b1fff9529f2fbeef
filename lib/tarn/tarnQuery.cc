/*
 * Queries over Tarn arrays: SELECT FROM $<array> WHERE <condition>.
 *
 * The parser turns the text into an expression tree (terms comparing a
 * key below an element with a constant or another key, AND / OR / NOT,
 * parentheses, EXISTS over a nested array); the executor walks the array's
 * elements through a context and keeps the matching elements' absolute
 * paths.  Operators group to the right: "a and b or c" is a and (b or c).
 * Everything here lives on the process heap.
 *
 * The text may come from a peer (the command module runs queries for its
 * clients on the poll loop), so a walk never leaves its array and its work
 * is bounded:
 *   - every FROM and EXISTS path names an array by its wildcard ("#" or
 *     "##") and only that array's elements are visited; any other path is
 *     refused, never widened to the siblings that follow it;
 *   - EXISTS nests at most MAX_EXISTS_DEPTH levels, checked before the walk;
 *   - one execution visits at most MAX_QUERY_VISITS nodes (elements stepped
 *     to and keys read), since nested EXISTS cost elements^depth.
 * Each refusal is TARN_E_INVALID_ARG with the execute error Tarn_InvalidPath
 * naming the array concerned.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "misc/panic.h"
#include "tarn/tarnCtxInt.h"
#include "user/log.h"

namespace {

// A piece of the query text. quoted and paren keep content apart from syntax: a quoted "and" is
// not an operator, and a quoted "$x" is a constant and not a key. position is the offset of the
// token's first character, opening quote included, and is what most parse errors report.
struct Token {
   std::string text;
   int32_t position = 0;
   bool quoted = false;
   bool paren = false;      /* "(" or ")" */
};

// State of one parse. cp is the next unread byte; saved holds at most one token handed back by
// PushBack, which ReadToken returns before it reads further text.
struct Scanner {
   std::string str;
   size_t cp = 0;
   bool haveSaved = false;
   Token saved;
   Tarn_ParseError *err;
   int depth = 0;           /* nested expressions being read */
};

/*
 * Each "(", "and", "or", "not" and EXISTS reads the rest one level deeper;
 * the text may come from a peer, so the depth is bounded well inside a
 * thread's stack.
 */
#define MAX_QUERY_DEPTH 1000

#define MAX_EXISTS_DEPTH 16
#define MAX_QUERY_VISITS 1000000

// Keeps a single error: a later call overwrites an earlier one, so code that sees a failure
// already recorded below it returns without recording again. Callers may pass no error record,
// hence the NULL test.
void
Record(Scanner *s, Tarn_ParseErrorCode code, int32_t pos)
{
   if (s->err != NULL) {
      s->err->errorCode = code;
      s->err->errorPos = pos;
   }
}

// A lone "!" is not a relation, so a!b stays one word, while a!=b splits into a, != and b without
// needing spaces.
bool
StartsRelation(const std::string &str, size_t i)
{
   char c = str[i];
   return c == '<' || c == '=' || c == '>' || (c == '!' && i + 1 < str.size() && str[i + 1] == '=');
}

/* 1 with a token, 0 at the end of the text, -1 on a recorded error. */
int
ReadToken(Scanner *s, Token *t)
{
   if (s->haveSaved) {
      s->haveSaved = false;
      *t = s->saved;
      return 1;
   }
   const std::string &str = s->str;
   while (s->cp < str.size() && (str[s->cp] == ' ' || str[s->cp] == '\t' || str[s->cp] == '\n' ||
                                 str[s->cp] == '\r' || str[s->cp] == '\f' || str[s->cp] == '\v')) {
      s->cp++;
   }
   if (s->cp >= str.size()) {
      return 0;
   }
   *t = Token();
   t->position = (int32_t)s->cp;
   char c = str[s->cp];
   if (c == '"') {
      s->cp++;
      bool ended = false;
      bool cut = false;
      while (s->cp < str.size()) {
         char d = str[s->cp++];
         // Tested on the raw byte, before escapes are decoded, so an escaped quote does not end
         // the string: "a\"b" gives a"b.
         if (d == '"') {
            ended = true;
            break;
         }
         if (d == '\\' && s->cp < str.size()) {
            char e = str[s->cp++];
            switch (e) {
            case '"': d = '"'; break;
            case '\\': d = '\\'; break;
            case 'a': d = '\a'; break;
            case 'b': d = '\b'; break;
            case 'f': d = '\f'; break;
            case 'n': d = '\n'; break;
            case 'r': d = '\r'; break;
            case 't': d = '\t'; break;
            case 'v': d = '\v'; break;
            default: d = '\0'; break;
            }
         }
         // An unknown escape becomes a zero byte too. Scanning still goes on to the closing quote
         // so that cp ends up behind the string, but nothing more is added: "ab\qcd" gives ab.
         if (d == '\0') {
            cut = true;   /* a zero byte ends the string's text */
         }
         if (!cut) {
            t->text += d;
         }
      }
      if (!ended) {
         Record(s, Tarn_UnmatchedQuote, (int32_t)str.size());
         return -1;
      }
      t->quoted = true;
      return 1;
   }
   if (c == '(' || c == ')') {
      t->text = c;
      t->paren = true;
      s->cp++;
      return 1;
   }
   if (StartsRelation(str, s->cp)) {
      // StartsRelation accepts "!" only when "=" follows, so taking two bytes stays inside the
      // text. The other relations are one byte each, which makes "<=" two tokens, "<" and "=".
      size_t n = c == '!' ? 2 : 1;
      t->text = str.substr(s->cp, n);
      s->cp += n;
      return 1;
   }
   // Blanks, quotes, parentheses and relations were dealt with above, so the word has at least one
   // byte and cp moves forward. A quote inside a word is an ordinary character.
   size_t start = s->cp;
   while (s->cp < str.size()) {
      char d = str[s->cp];
      if (d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == '\f' || d == '\v' || d == '(' ||
          d == ')' || StartsRelation(str, s->cp)) {
         break;
      }
      s->cp++;
   }
   t->text = str.substr(start, s->cp - start);
   return 1;
}

// There is a single slot, so a second call before the next ReadToken would lose the first token.
// ReadExpressionAt uses it to leave a ")" for the level that opened the parenthesis.
void
PushBack(Scanner *s, const Token &t)
{
   s->saved = t;
   s->haveSaved = true;
}

// Matches without regard to case, and only on bare words, so select and SELECT are the same while
// a quoted "SELECT" is data.
bool
IsWord(const Token &t, const char *word)
{
   return !t.quoted && !t.paren && strcasecmp(t.text.c_str(), word) == 0;
}

// Covers only the clause words. The operators and, or and not are tested separately in
// ReadExpressionAt, before this check.
bool
IsKeyword(const Token &t)
{
   return IsWord(t, "SELECT") || IsWord(t, "FROM") || IsWord(t, "WHERE") || IsWord(t, "EXISTS");
}

// Returns InvalidRelation for whatever is not one of the four operators, which the parser uses as
// its test for a missing relation. A quoted "=" counts as a constant.
TarnRelationType
Relation(const Token &t)
{
   if (t.quoted || t.paren) {
      return InvalidRelation;
   }
   if (t.text == "=") {
      return EqualTo;
   }
   if (t.text == "<") {
      return LessThan;
   }
   if (t.text == ">") {
      return GreaterThan;
   }
   if (t.text == "!=") {
      return DifferentFrom;
   }
   return InvalidRelation;
}

bool
IsKey(const Token &t)
{
   return !t.quoted && !t.paren && !t.text.empty() && t.text[0] == '$';
}

void FreeExpression(TarnExpression *exp);

// Frees the iterator with its path and its whole condition. It and FreeExpression call each other
// for nested EXISTS; the parser's depth limit bounds that recursion.
void
FreeIterator(TarnIterator *it)
{
   if (it != NULL) {
      free(it->basePath);
      FreeExpression(it->exp);
      free(it);
   }
}

void
FreeTerm(TarnTerm *t)
{
   if (t != NULL) {
      free(t->value);
      free(t);
   }
}

// Each node owns what expValue points to, and type alone says what that is, so the two must agree.
// NULL is accepted, which lets the parser's failure paths call this before anything has been read.
void
FreeExpression(TarnExpression *exp)
{
   if (exp == NULL) {
      return;
   }
   switch (exp->type) {
   case CompoundExp: {
      TarnCompoundExpression *c = (TarnCompoundExpression *)exp->expValue;
      FreeExpression(c->exp1);
      FreeExpression(c->exp2);
      free(c);
      break;
   }
   case TermExp: {
      TarnTermExpression *t = (TarnTermExpression *)exp->expValue;
      FreeTerm(t->term1);
      FreeTerm(t->term2);
      free(t);
      break;
   }
   case IteratorExp:
      FreeIterator((TarnIterator *)exp->expValue);
      break;
   }
   free(exp);
}

// Takes ownership of value, which FreeExpression later frees according to type. calloc leaves not_
// clear, so a new node is not negated. Running out of memory while parsing is an assertion
// failure, not a returned error.
TarnExpression *
NewExpression(TarnExpressionType type, void *value)
{
   TarnExpression *e = (TarnExpression *)calloc(1, sizeof *e);
   ASSERT_MEM_ALLOC(e);
   e->type = type;
   e->expValue = value;
   return e;
}

// Stores a key without its "$", so $name becomes a KeyTerm with "name". The type has to be kept
// beside it, because the text alone no longer tells a key from a constant.
TarnTerm *
NewTerm(const Token &t)
{
   TarnTerm *term = (TarnTerm *)calloc(1, sizeof *term);
   ASSERT_MEM_ALLOC(term);
   bool key = IsKey(t);
   term->type = key ? KeyTerm : ConstantTerm;
   term->value = strdup(key ? t.text.c_str() + 1 : t.text.c_str());
   ASSERT_MEM_ALLOC(term->value);
   return term;
}

// Copies basePath but takes over exp, so the caller must not free exp afterwards.
TarnIterator *
NewIterator(const std::string &basePath, TarnExpression *exp)
{
   TarnIterator *it = (TarnIterator *)calloc(1, sizeof *it);
   ASSERT_MEM_ALLOC(it);
   it->basePath = strdup(basePath.c_str());
   ASSERT_MEM_ALLOC(it->basePath);
   it->exp = exp;
   return it;
}

/* The key's path without "$"; a word without "$" records ExpectingKey and is used as it is. */
std::string
KeyPath(Scanner *s, const Token &t)
{
   if (IsKey(t)) {
      return t.text.substr(1);
   }
   Record(s, Tarn_ExpectingKey, t.position);
   return t.text;
}

TarnExpression *ReadExpression(Scanner *s);

/* NULL on failure. */
TarnExpression *
ReadExpressionAt(Scanner *s)
{
   // The expression read so far at this level. It is owned here until it is returned or becomes
   // part of a larger node, and fail releases it on the way out.
   TarnExpression *current = NULL;
   auto fail = [&]() -> TarnExpression * {
      FreeExpression(current);
      return NULL;
   };
   for (;;) {
      Token t;
      int r = ReadToken(s, &t);
      if (r < 0) {
         return fail();
      }
      if (r == 0) {
         break;
      }
      if (t.paren && t.text == ")") {
         // The ")" belongs to the caller that read the matching "(", so it is handed back and not
         // consumed here.
         PushBack(s, t);
         break;
      }
      if (t.paren) {
         TarnExpression *inner = ReadExpression(s);
         if (inner == NULL) {
            return fail();
         }
         Token close;
         // ReadExpression stops only at the end of the text or in front of a ")", so what is
         // missing here is a ")" that the text never reached. The error then points at the end of
         // the text; a negative r has been recorded by ReadToken already.
         r = ReadToken(s, &close);
         if (r <= 0 || !close.paren || close.text != ")") {
            if (r >= 0) {
               Record(s, Tarn_UnmatchedOpenParen, r > 0 ? close.position : (int32_t)s->str.size());
            }
            FreeExpression(inner);
            return fail();
         }
         FreeExpression(current);
         current = inner;
      } else if (IsWord(t, "and") || IsWord(t, "or")) {
         if (current == NULL) {
            Record(s, Tarn_InvalidBoolOp, t.position);
            return fail();
         }
         // Reads everything up to the end or the closing parenthesis as the right operand, which
         // is what makes operators group to the right. For "a and b or c", exp1 is a and exp2 is
         // the whole of "b or c".
         TarnExpression *rest = ReadExpression(s);
         if (rest == NULL) {
            return fail();
         }
         TarnCompoundExpression *c = (TarnCompoundExpression *)calloc(1, sizeof *c);
         ASSERT_MEM_ALLOC(c);
         c->exp1 = current;
         c->exp2 = rest;
         c->boolOp = IsWord(t, "and") ? And : Or;
         current = NewExpression(CompoundExp, c);
      } else if (IsWord(t, "not")) {
         if (current != NULL) {
            Record(s, Tarn_InvalidBoolOp, t.position);
            return fail();
         }
         // Negates the whole rest of this level, not just the next term: "not a and b" is not (a
         // and b), and "(not a) and b" limits it to a.
         current = ReadExpression(s);
         if (current == NULL) {
            return NULL;
         }
         // Toggled and not set, so that "not not a" cancels out: the inner call sets the flag on
         // the same node and the outer one clears it.
         current->not_ = !current->not_;
      } else if (IsKeyword(t)) {
         if (!IsWord(t, "EXISTS")) {
            Record(s, Tarn_InvalidKeyword, t.position);
            return fail();
         }
         Token key;
         if (ReadToken(s, &key) <= 0) {
            return fail();
         }
         if (!IsKey(key)) {
            Record(s, Tarn_ExpectingKey, key.position);
            return fail();
         }
         Token where;
         if (ReadToken(s, &where) <= 0) {
            return fail();
         }
         if (!IsWord(where, "WHERE")) {
            // Another clause word in this place is reported as a misplaced keyword, and other text
            // as something missing before it.
            Record(s, IsKeyword(where) ? Tarn_InvalidKeyword : Tarn_ExpectingRelation,
                   where.position);
            return fail();
         }
         // The condition takes in the rest of this level, so in "EXISTS $b/# WHERE $x = 1 and $y =
         // 2" both terms are tested on the elements of b. Parentheses around the EXISTS leave a
         // following term to the outer element.
         TarnExpression *cond = ReadExpression(s);
         if (cond == NULL) {
            return fail();
         }
         FreeExpression(current);
         current = NewExpression(IteratorExp, NewIterator(key.text.substr(1), cond));
      } else if (IsKey(t)) {
         Token rel;
         r = ReadToken(s, &rel);
         if (r < 0) {
            return fail();
         }
         // Text that ends right after the key fails without a recorded error; only a token that is
         // present but is no relation has a position to report.
         if (r == 0 || Relation(rel) == InvalidRelation) {
            if (r > 0) {
               Record(s, Tarn_ExpectingRelation, rel.position);
            }
            return fail();
         }
         Token value;
         if (ReadToken(s, &value) <= 0) {
            return fail();
         }
         TarnTermExpression *te = (TarnTermExpression *)calloc(1, sizeof *te);
         ASSERT_MEM_ALLOC(te);
         te->rel = Relation(rel);
         // The left side is known to be a key at this point. The right side may be a key or a
         // constant, which NewTerm decides from the token.
         te->term1 = NewTerm(t);
         te->term2 = NewTerm(value);
         FreeExpression(current);
         current = NewExpression(TermExp, te);
      } else {
         Record(s, Tarn_UnexpectedToken, t.position);
         return fail();
      }
   }
   // Reached with nothing read for an empty condition, such as "WHERE" at the end of the text or
   // "()". The NULL returned makes the callers fail.
   if (current == NULL) {
      Record(s, Tarn_UnexpectedToken, (int32_t)s->cp);
   }
   return current;
}

TarnExpression *
ReadExpression(Scanner *s)
{
   // Counts open levels, so the thousandth nested call is still read and the next one fails. The
   // same limit bounds the recursion of the functions that later free, check and evaluate the
   // tree.
   if (s->depth >= MAX_QUERY_DEPTH) {
      Record(s, Tarn_UnexpectedToken, (int32_t)s->cp);
      return NULL;
   }
   s->depth++;
   TarnExpression *e = ReadExpressionAt(s);
   s->depth--;
   return e;
}

/* Reads the keyword word; 0 ok, -1 failed (recorded unless at the end). */
int
ExpectKeyword(Scanner *s, const char *word)
{
   Token t;
   int r = ReadToken(s, &t);
   if (r <= 0) {
      return -1;
   }
   if (IsWord(t, word)) {
      return 0;
   }
   Record(s, IsKeyword(t) ? Tarn_InvalidKeyword : Tarn_ExpectingRelation, t.position);
   return -1;
}

// Walks from firstResult, since currentResult moves on as results are read and would miss those
// already returned.
void
FreeResultSet(TarnResultSet *rs)
{
   if (rs == NULL) {
      return;
   }
   for (TarnResultSetEntry *e = rs->firstResult; e != NULL;) {
      // Saved first because e is gone after free.
      TarnResultSetEntry *next = e->next;
      free(e->value);
      free(e);
      e = next;
   }
   free(rs);
}

// Reads a leading decimal integer and ignores what follows: "12ab" is 12, "2.9" is 2 and "abc" is
// 0. Values out of range are clamped to the limits of long long.
long long
AsNumber(const std::string &v)
{
   return strtoll(v.c_str(), NULL, 10);
}

/* State of one execution, shared by the query and its nested EXISTS walks. */
struct Walk {
   uint64_t visits = 0;      /* nodes visited so far */
   uint64_t maxVisits = 0;   /* the budget: MAX_QUERY_VISITS but in tests */
   const TarnIterator *it = NULL;   /* the innermost iterator being walked */
};

/* TARN_E_INVALID_ARG with the array named in the execute error. */
TarnRet
Refuse(const TarnIterator *it, Tarn_ExecuteError *error)
{
   if (error != NULL) {
      error->errorCode = Tarn_InvalidPath;
      error->errorStr = it->basePath;
   }
   return TARN_E_INVALID_ARG;
}

/* Counts one node visit; FALSE (error filled) once the budget is spent. */
bool
Visit(Walk *walk, Tarn_ExecuteError *error)
{
   // Counts before comparing, so a budget of 3 allows three visits and fails the fourth.
   // TarnIterate sets walk->it before its first call here, so there is an array to name.
   if (++walk->visits <= walk->maxVisits) {
      return true;
   }
   Warning("Tarn query: stopped after %" PRIu64 " node visits in %s\n", walk->maxVisits,
           walk->it->basePath);
   Refuse(walk->it, error);
   return false;
}

/* The first iterator nested deeper than room levels of EXISTS within exp, or NULL. */
const TarnIterator *
TooDeep(const TarnExpression *exp, int room)
{
   if (exp == NULL) {
      return NULL;
   }
   switch (exp->type) {
   case CompoundExp: {
      const TarnCompoundExpression *c = (const TarnCompoundExpression *)exp->expValue;
      const TarnIterator *deep = TooDeep(c->exp1, room);
      return deep != NULL ? deep : TooDeep(c->exp2, room);
   }
   case IteratorExp: {
      const TarnIterator *it = (const TarnIterator *)exp->expValue;
      // room is the number of further EXISTS levels allowed. Starting from 16, each level passes
      // on one less; the sixteenth EXISTS is entered with room 1 and passes 0 to its condition, so
      // a seventeenth inside it is returned.
      return room == 0 ? it : TooDeep(it->exp, room - 1);
   }
   default:
      return NULL;
   }
}

TarnRet TarnIterate(TarnCtx *ctx, TarnIterator *it, Bool isQuery, Bool *result, Tarn_Query *query,
                    Tarn_ExecuteError *error, Walk *walk);

TarnRet
GetTermValue(TarnCtx *ctx, const TarnTerm *term, std::string *out, Tarn_ExecuteError *error,
             Walk *walk)
{
   // Constants cost no visit; only reading a key counts against the budget.
   if (term->type == ConstantTerm) {
      *out = term->value;
      return TARN_S_OK;
   }
   if (!Visit(walk, error)) {
      return TARN_E_INVALID_ARG;
   }
   char *value = NULL;
   // The key is read relative to the context's current path, which TarnIterate has set to the
   // element being tested.
   TarnRet ret = Tarn_AllocGet(ctx, NULL, term->value, &value);
   if (ret < 0) {
      if (error != NULL) {
         error->errorCode = Tarn_InvalidKey;
         error->errorStr = term->value;
      }
      return ret;
   }
   *out = value != NULL ? value : "";
   free(value);
   return TARN_S_OK;
}

// Evaluates exp against the context's current element. *result is written only on success; on an
// error the callee has filled in error, and callers pass the code up unchanged.
TarnRet
TarnEvaluateExp(TarnCtx *ctx, const TarnExpression *exp, Bool *result, Tarn_ExecuteError *error,
                Walk *walk)
{
   if (exp == NULL) {
      *result = TRUE;
      return TARN_S_OK;
   }
   TarnRet ret = TARN_S_OK;
   Bool r = FALSE;
   switch (exp->type) {
   case TermExp: {
      const TarnTermExpression *te = (const TarnTermExpression *)exp->expValue;
      std::string a;
      std::string b;
      ret = GetTermValue(ctx, te->term1, &a, error, walk);
      if (ret == TARN_S_OK) {
         ret = GetTermValue(ctx, te->term2, &b, error, walk);
      }
      if (ret < 0) {
         return ret;
      }
      switch (te->rel) {
      // Equality compares the texts while "<" and ">" compare numbers, so "01" and "1" differ
      // under "=" and yet neither is less than the other.
      case EqualTo: r = a == b; break;
      case DifferentFrom: r = a != b; break;
      case LessThan: r = AsNumber(a) < AsNumber(b); break;
      case GreaterThan: r = AsNumber(a) > AsNumber(b); break;
      default: r = FALSE; break;
      }
      break;
   }
   case CompoundExp: {
      const TarnCompoundExpression *c = (const TarnCompoundExpression *)exp->expValue;
      ret = TarnEvaluateExp(ctx, c->exp1, &r, error, walk);
      if (ret < 0) {
         return ret;
      }
      // The second side is evaluated only while it can still change the outcome. Otherwise r
      // already holds the answer, and no visits are spent on the keys or arrays of exp2.
      if ((c->boolOp == And && r) || (c->boolOp == Or && !r)) {
         ret = TarnEvaluateExp(ctx, c->exp2, &r, error, walk);
         if (ret < 0) {
            return ret;
         }
      }
      break;
   }
   case IteratorExp:
      // A nested walk gets no query, since it yields only whether some element matched, but it
      // shares walk, so its visits count against the same budget.
      ret = TarnIterate(ctx, (TarnIterator *)exp->expValue, FALSE, &r, NULL, error, walk);
      if (ret < 0) {
         return ret;
      }
      break;
   }
   *result = exp->not_ ? !r : r;
   return TARN_S_OK;
}

/* "#" or "##": the key by which a path names an array rather than one node. */
bool
IsArrayWildcard(const char *key)
{
   return strcmp(key, "#") == 0 || strcmp(key, "##") == 0;
}

TarnRet
TarnIterate(TarnCtx *ctx, TarnIterator *it, Bool isQuery, Bool *result, Tarn_Query *query,
            Tarn_ExecuteError *error, Walk *walk)
{
   // Only the outer query collects results; for EXISTS query is NULL. The set is created before
   // the path is checked, so a refused query has an empty set, owned by the query.
   if (isQuery) {
      query->rs = (TarnResultSet *)calloc(1, sizeof *query->rs);
      if (query->rs == NULL) {
         return TARN_E_NO_MEMORY;
      }
   }
   *result = FALSE;
   // The caller's current path. For a nested EXISTS this is the outer element, which the terms
   // still to be evaluated there depend on.
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      if (error != NULL) {
         error->errorCode = Tarn_InvalidCurrentPath;
         error->errorStr = it->basePath;
      }
      return ret;
   }
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   // Splits the path at its last key: items/# gives the parent items and the key "#". A relative
   // path is resolved from the current path, so an EXISTS array is looked up below the element
   // being tested.
   if (!TarnSplitPath(it->basePath, parent, key)) {
      ret = TARN_E_INVALID_PATH;
   } else if (!IsArrayWildcard(key)) {
      return Refuse(it, error);
   } else {
      ret = Tarn_SetCurrentPath(ctx, parent);
   }
   if (ret < 0) {
      if (error != NULL) {
         error->errorCode = Tarn_InvalidPath;
         error->errorStr = it->basePath;
      }
      return ret;
   }
   char parentAbs[TARN_PATH_SIZE];
   // Read back after setting it, so that elem is absolute even when basePath was relative. elem
   // starts as the wildcard path itself, and the first element is then its next sibling.
   Tarn_GetCurrentPath(ctx, parentAbs);
   char elem[TARN_PATH_SIZE];
   ret = TarnJoinPath(parentAbs, key, elem);
   if (ret == TARN_S_OK) {
      // The lock is held only for the schema lookup and is released at the end of this block,
      // before the walk begins.
      TarnCtxLock lock(ctx);
      if (!TarnDbHasSchema(ctx->db, elem)) {
         ret = Refuse(it, error);   /* the parent holds no such array */
      }
   }
   if (ret < 0) {
      // For TARN_E_INVALID_ARG, Refuse has filled in the error already.
      if (ret != TARN_E_INVALID_ARG && error != NULL) {
         error->errorCode = Tarn_InvalidPath;   /* no room for the element's key */
         error->errorStr = it->basePath;
      }
      Tarn_SetCurrentPath(ctx, saved);
      return ret;
   }
   // Remembers the enclosing array, so that Visit names the innermost array being walked and goes
   // back to the outer one when this walk ends.
   const TarnIterator *outer = walk->it;
   walk->it = it;
   size_t keyLen = strlen(key);
   // Points at the link where the next match goes, first the list head and then the last entry's
   // next, so matches are appended in walk order without searching for the end.
   TarnResultSetEntry **tail = isQuery ? &query->rs->firstResult : NULL;
   while (ret == TARN_S_OK) {
      char next[TARN_PATH_SIZE];
      char nextKey[TARN_PATH_SIZE];
      ret = Tarn_GetNextSibling(ctx, elem, next);
      if (ret != TARN_S_OK) {
         break;
      }
      /* Elements share the wildcard's prefix and sort together right after it. */
      if (!TarnSplitPath(next, parent, nextKey) || strncmp(nextKey, key, keyLen) != 0) {
         break;
      }
      // Counted before the element is entered, so elements that do not match use up the budget as
      // well.
      if (!Visit(walk, error)) {
         return TARN_E_INVALID_ARG;
      }
      ret = Tarn_GetAbsPath(ctx, next, elem);
      if (ret < 0) {
         break;
      }
      // Makes the element the current path, against which the condition's keys and any nested
      // EXISTS path are resolved.
      ret = Tarn_SetCurrentPath(ctx, elem);
      if (ret < 0) {
         break;
      }
      Bool match = FALSE;
      ret = TarnEvaluateExp(ctx, it->exp, &match, error, walk);
      if (ret < 0) {
         return ret;
      }
      if (match) {
         // For EXISTS the first match settles the answer, so the walk stops early. The outer
         // element's path is put back first, because the rest of the outer condition is evaluated
         // from it.
         if (!isQuery) {
            Tarn_SetCurrentPath(ctx, saved);
            walk->it = outer;
            *result = TRUE;
            return TARN_S_OK;
         }
         TarnResultSetEntry *e = (TarnResultSetEntry *)calloc(1, sizeof *e);
         // strdup is reached only if calloc succeeded, so in both failing cases e is either NULL
         // or an entry without a value, and freeing e alone is enough.
         if (e == NULL || (e->value = strdup(elem)) == NULL) {
            free(e);
            ret = TARN_E_NO_MEMORY;
            break;
         }
         *tail = e;
         tail = &e->next;
         // True only for the first match, as nothing advances currentResult during the walk. It
         // becomes the starting point for Tarn_NextResult.
         if (query->rs->currentResult == NULL) {
            query->rs->currentResult = e;
         }
      }
      // Back to the array's parent, so that each step starts from the same current path as the
      // first.
      ret = Tarn_SetCurrentPath(ctx, "..");
   }
   walk->it = outer;
   Tarn_SetCurrentPath(ctx, saved);
   if (ret < 0 && error != NULL) {
      error->errorCode = Tarn_InvalidPath;   /* stepping between elements failed */
      error->errorStr = it->basePath;
   }
   // The walk also ends on a non-negative code other than TARN_S_OK, when there is no further
   // sibling. That is a normal end, so it is returned as success.
   return ret < 0 ? ret : TARN_S_OK;
}

}  // namespace


// Returns a zeroed query, or NULL without memory. The cleared it and rs are what the other
// functions test for "not parsed" and "no results". Release it with Tarn_FreeQuery.
Tarn_Query *
Tarn_AllocQuery(void)
{
   return (Tarn_Query *)calloc(1, sizeof(Tarn_Query));
}


// Returns 0 or -1. The return value decides: text that ends too early can fail with nothing
// recorded, and a FROM path without "$" records an error although parsing goes on. NULL text is
// read as empty text and fails.
int
Tarn_ParseQuery(Tarn_Query *query, const char *queryStr, Tarn_ParseError *parseError)
{
   Scanner s;
   s.str = queryStr != NULL ? queryStr : "";
   s.err = parseError;
   if (ExpectKeyword(&s, "SELECT") < 0 || ExpectKeyword(&s, "FROM") < 0) {
      return -1;
   }
   Token from;
   if (ReadToken(&s, &from) <= 0) {
      return -1;
   }
   std::string base = KeyPath(&s, from);
   if (ExpectKeyword(&s, "WHERE") < 0) {
      return -1;
   }
   TarnExpression *exp = ReadExpression(&s);
   if (exp == NULL) {
      return -1;
   }
   // The old condition is replaced only now that the new one is complete, so a failed parse leaves
   // the query as it was.
   FreeIterator(query->it);
   query->it = NewIterator(base, exp);
   return 0;
}


/* Tarn_ExecuteQuery with a budget of maxVisits node visits, so tests need not spend a million. */
TarnRet
TarnQueryExecuteBounded(Tarn_Query *query, TarnCtx *ctx, Tarn_ExecuteError *error,
                        uint64_t maxVisits)
{
   // Old results go first, before any check can return, so a failed execution does not leave the
   // previous run's matches behind. Clearing rs keeps Tarn_FreeQuery from freeing them again.
   FreeResultSet(query->rs);
   query->rs = NULL;
   if (query->it == NULL) {
      return TARN_E_INVALID_ARG;
   }
   // Done on the tree alone, before the context is touched, so a query that nests too deeply costs
   // no visits.
   const TarnIterator *deep = TooDeep(query->it->exp, MAX_EXISTS_DEPTH);
   if (deep != NULL) {
      Warning("Tarn query: EXISTS nested deeper than %d levels at %s\n", MAX_EXISTS_DEPTH,
              deep->basePath);
      return Refuse(deep, error);
   }
   Walk walk;
   walk.maxVisits = maxVisits;
   // Required by TarnIterate but not used here, since the outer query reports its matches through
   // query->rs.
   Bool result;
   return TarnIterate(ctx, query->it, TRUE, &result, query, error, &walk);
}


TarnRet
Tarn_ExecuteQuery(Tarn_Query *query, TarnCtx *ctx, Tarn_ExecuteError *error)
{
   return TarnQueryExecuteBounded(query, ctx, error, MAX_QUERY_VISITS);
}


// Copies out the next match and moves on. result needs room for TARN_PATH_SIZE bytes; at the end,
// or before any execution, it becomes an empty string and TARN_S_FALSE is returned. Executing
// again is the only way back to the first match.
TarnRet
Tarn_NextResult(Tarn_Query *query, char *result)
{
   result[0] = '\0';
   if (query->rs == NULL || query->rs->currentResult == NULL) {
      return TARN_S_FALSE;
   }
   TarnResultSetEntry *e = query->rs->currentResult;
   size_t n = strlen(e->value);
   if (n > TARN_PATH_SIZE - 1) {
      n = TARN_PATH_SIZE - 1;
   }
   memcpy(result, e->value, n);
   result[n] = '\0';
   // Only the cursor moves. The entry stays in the list and is freed with the result set.
   query->rs->currentResult = e->next;
   return TARN_S_OK;
}


void
Tarn_FreeQuery(Tarn_Query *query)
{
   if (query == NULL) {
      return;
   }
   FreeResultSet(query->rs);
   FreeIterator(query->it);
   free(query);
}


// Logs the tree fully parenthesized, which shows how the text was grouped: "a and b or c" comes
// out with "b or c" in parentheses of its own.
void
DebugExpression(const TarnExpression *exp)
{
   if (exp == NULL) {
      return;
   }
   if (exp->not_) {
      Warning("NOT ");
   }
   Warning("( ");
   switch (exp->type) {
   case TermExp: {
      const TarnTermExpression *te = (const TarnTermExpression *)exp->expValue;
      // Indexed by the relation's numeric value, so the order of these strings has to follow the
      // enum. Larger values fall back to the InvalidRelation entry.
      static const char *const rels[] = { " = ", " < ", " > ", " != ", " ? " };
      Warning("%s ", te->term1->value);
      Warning("%s", rels[te->rel <= InvalidRelation ? te->rel : InvalidRelation]);
      Warning("%s ", te->term2->value);
      break;
   }
   case CompoundExp: {
      const TarnCompoundExpression *c = (const TarnCompoundExpression *)exp->expValue;
      DebugExpression(c->exp1);
      Warning(c->boolOp == And ? "AND " : "OR ");
      DebugExpression(c->exp2);
      break;
   }
   case IteratorExp: {
      const TarnIterator *it = (const TarnIterator *)exp->expValue;
      Warning("EXISTS ");
      Warning("%s ", it->basePath);
      Warning(" WHERE ");
      DebugExpression(it->exp);
      break;
   }
   }
   Warning(") ");
}
