/*
 * The node types and the XML text writer.  Each type writes its own nodes;
 * the writer adds no declaration and no indentation.  With the line-break
 * flag set, line feeds go inside tags right before their ">", so they never
 * become text.
 *
 * A tree is written as many pieces of a few bytes each, so WriteNode and
 * WriteChildren gather them in a stack buffer (a Stage) and hand the target
 * large runs; a nested call on the same thread with the Stage as its writer
 * adds to it instead of stacking another.  The bytes are the same either
 * way; only the number and size of the target's writes change.  Below an
 * element, TreeWriter walks the node fields itself and writes elements,
 * texts and references inline, calling a type's Write only for the rarer
 * kinds.
 */
#include "objutil/oruNode.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "misc/asan.h"
#include "objutil/oruNodeInt.h"

namespace oru {
namespace NodeLib {

namespace {

#if defined(__SSE2__)
/* Bit i set where byte i of v is one that Escape replaces (kEscapeTable). */
inline unsigned
SpecialMask(__m128i v)
{
   // Unsigned v <= 0x1F: controls, less tab, line feed and carriage return.
   __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
   __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
   __m128i markup = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
   return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(kept, ctl), markup));
}

/* Bit i set where byte i of v is a quote character. */
inline unsigned
QuoteMask(__m128i v)
{
   return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
}

/*
 * The 16 bytes at p, of which only the first n < 16 are the caller's:
 * read whole when they lie in p's page, so the read cannot fault.  Not
 * under AddressSanitizer, which would see the bytes past the object.
 */
inline bool
LoadShort(const char *p, __m128i &v)
{
#if QARSEN_ASAN
   (void)p;
   (void)v;
   return false;
#else
   if (((uintptr_t)p & 4095) > 4096 - 16) {
      return false;
   }
   v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
   return true;
#endif
}
#endif

/* n bytes from p to o, which has room for 16 or n; one block move when n < 16 and p's 16 bytes lie in its page. */
inline void
CopyShort(char *o, const char *p, size_t n)
{
#if defined(__SSE2__)
   __m128i v;
   if (n < 16 && LoadShort(p, v)) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
      return;
   }
#endif
   CopyBytes(o, p, n);
}

class Stage final : public IO::WriterImpl {
public:
   explicit Stage(IO::Writer *target) : target(target), used(0), outer(active)
   {
      active = this;
   }
   ~Stage() override { active = outer; }
   void Describe(String &out) const override { out.SetDescription(this, "Stage"); }
   const char *GetName() const override { return target->GetName(); }

   void Write(const void *data, int n) override { Append((const char *)data, n); }

   void Append(const char *p, int n)
   {
      if (n <= 0) {
         return;
      }
      if (n <= (int)sizeof buffer - used) {
         CopyBytes(buffer + used, p, (size_t)n);
         used += n;
         return;
      }
      Drain();
      if (n >= (int)sizeof buffer) {
         target->Write(p, n);
         return;
      }
      memcpy(buffer, p, (size_t)n);
      used = n;
   }

   /* A literal: its length is known here, so the copy is inlined. */
   template <size_t N>
   void AppendLiteral(const char (&lit)[N])
   {
      if ((int)N - 1 <= (int)sizeof buffer - used) {
         memcpy(buffer + used, lit, N - 1);
         used += (int)N - 1;
      } else {
         Append(lit, (int)N - 1);
      }
   }

   /*
    * Room for n bytes written in place, to be followed by Commit of what
    * was written; null when n is more than the buffer holds.
    */
   char *Reserve(size_t n)
   {
      if (n > sizeof buffer - (size_t)used) {
         Drain();
         if (n > sizeof buffer) {
            return nullptr;
         }
      }
      return buffer + used;
   }
   void Commit(int n) { used += n; }

   /* Hands the gathered bytes to the target without flushing it. */
   void Drain()
   {
      if (used > 0) {
         int n = used;
         used = 0;
         target->Write(buffer, n);
      }
   }

   void Flush() override
   {
      Drain();
      target->Flush();
   }

   void Close() override
   {
      Drain();
      target->Close();
   }

   /* The Stage this thread is writing into when w is one, else null. */
   static Stage *Of(IO::Writer *w)
   {
      Stage *s = active;
      return s != nullptr && static_cast<IO::Writer *>(s) == w ? s : nullptr;
   }

private:
   IO::Writer *target;
   int used;
   Stage *outer;
   char buffer[16384];
   static thread_local Stage *active;
};

thread_local Stage *Stage::active = nullptr;

/*
 * Runs f on a Stage over w, or on w's own Stage when w is one.  Bytes
 * gathered before a failure still reach the target, as they would have
 * unstaged.
 */
template <typename F>
void
Staged(IO::Writer *w, F f)
{
   Stage *s = Stage::Of(w);
   if (s != nullptr) {
      f(s);
      return;
   }
   Stage stage(w);
   try {
      f(&stage);
   } catch (...) {
      stage.Drain();
      throw;
   }
   stage.Drain();
}

void
Put(Stage *s, const char *p, int n)
{
   s->Append(p, n);
}

void
Put(IO::Writer *w, const char *p, int n)
{
   w->Write(p, n);
}

template <size_t N>
void
PutLit(Stage *s, const char (&lit)[N])
{
   s->AppendLiteral(lit);
}

template <typename W>
void
PutStr(W *w, const char *s)
{
   Put(w, s, (int)strlen(s));
}

template <typename W>
void
PutLF(W *w, bool lineBreaks)
{
   if (lineBreaks) {
      PutLit(w, "\n");
   }
}

/* WriteQuoted's body, on the Stage when there is one. */
template <typename W>
void
Quote(W *w, const char *text, int n)
{
   // Values are short: one pass for both quotes, without an early exit.
   bool dq = false, sq = false;
   for (int i = 0; i < n; i++) {
      dq |= text[i] == '"';
      sq |= text[i] == '\'';
   }
   if (dq && sq) {
      // Either quote would end the value early when read back.
      throw new IO::IOException("Value holds both quote characters");
   }
   const char *q = dq ? "'" : "\"";
   Put(w, q, 1);
   Put(w, text, n);
   Put(w, q, 1);
}

/*
 * " key=" and the value quoted to o, which has room for keyLength +
 * valueLength + 20 bytes (a block store may write past what it keeps);
 * returns the end.  Null when the value holds both quote characters, with
 * open set to where its opening quote would have gone.
 */
inline __attribute__((always_inline)) char *
AttributeTo(char *o, const char *key, int keyLength, const char *value, int valueLength,
            char *&open)
{
   *o++ = ' ';
   CopyShort(o, key, (size_t)keyLength);
   o += keyLength;
   *o++ = '=';
   open = o++;
   bool dq = false, sq = false;
   int i = 0;
#if defined(__SSE2__)
   unsigned quotes = 0;
   for (; valueLength - i >= 16; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(value + i));
      quotes |= QuoteMask(v);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
   }
   __m128i v;
   if (i < valueLength && LoadShort(value + i, v)) {
      quotes |= QuoteMask(v) & ((1u << (valueLength - i)) - 1);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
      i = valueLength;
   }
   if (quotes != 0) {
      // Which quotes, only for the few values that hold one.
      for (int k = 0; k < i; k++) {
         dq |= value[k] == '"';
         sq |= value[k] == '\'';
      }
   }
#endif
   for (; i < valueLength; i++) {
      char c = value[i];
      dq |= c == '"';
      sq |= c == '\'';
      o[i] = c;
   }
   if (dq && sq) {
      return nullptr;
   }
   char q = dq ? '\'' : '"';
   *open = q;
   o += valueLength;
   *o++ = q;
   return o;
}

/* " key=" and the value quoted, copied and checked in one pass where it fits. */
void
PutAttribute(Stage *s, const char *key, int keyLength, const char *value, int valueLength)
{
   char *out = s->Reserve((size_t)keyLength + (size_t)valueLength + 20);
   if (out == nullptr) {
      PutLit(s, " ");
      Put(s, key, keyLength);
      PutLit(s, "=");
      Quote(s, value, valueLength);
      return;
   }
   char *open;
   char *end = AttributeTo(out, key, keyLength, value, valueLength, open);
   if (end == nullptr) {
      s->Commit((int)(open - out));  // what Quote leaves when it refuses
      throw new IO::IOException("Value holds both quote characters");
   }
   s->Commit((int)(end - out));
}

void
PutAttribute(void *context, const char *key, int keyLength, const char *value, int valueLength)
{
   PutAttribute(static_cast<Stage *>(context), key, keyLength, value, valueLength);
}

void
Attributes(Stage *w, const Node *node)
{
   VisitAttributes(node, PutAttribute, w);
}

void Kids(Stage *s, const Node *node, bool lineBreaks);

/* Bytes that Escape replaces: the five markup characters and controls but tab, LF, CR. */
struct EscapeTable {
   bool special[256];
   constexpr EscapeTable() : special()
   {
      for (int c = 0; c < 0x20; c++) {
         special[c] = c != '\t' && c != '\n' && c != '\r';
      }
      special[(unsigned char)'<'] = true;
      special[(unsigned char)'>'] = true;
      special[(unsigned char)'&'] = true;
      special[(unsigned char)'\''] = true;
      special[(unsigned char)'"'] = true;
   }
};

constexpr EscapeTable kEscapeTable;

/* What Escape puts for the special byte c into out (room for 6); returns its length. */
int
EscapeOne(unsigned char c, char *out)
{
   const char *esc;
   int len;
   switch (c) {
   case '<': esc = "&lt;"; len = 4; break;
   case '>': esc = "&gt;"; len = 4; break;
   case '&': esc = "&amp;"; len = 5; break;
   case '\'': esc = "&apos;"; len = 6; break;
   case '"': esc = "&quot;"; len = 6; break;
   default: {
      static const char hex[] = "0123456789abcdef";
      out[0] = '%';
      out[1] = hex[c >> 4];
      out[2] = hex[c & 15];
      return 3;
   }
   }
   memcpy(out, esc, (size_t)len);
   return len;
}

// Texts up to this long are copied and checked in one pass.
const int kEscapeInPlace = 512;


/*
 * The n bytes at p escaped to o, which has room for n * 6 + 16 bytes (a
 * block store may write past what it keeps); returns the end.
 */
inline __attribute__((always_inline)) char *
EscapeTo(char *o, const char *p, int n)
{
   const EscapeTable &table = kEscapeTable;
   int i = 0;
#if defined(__SSE2__)
   // Sixteen bytes are checked and stored at once; a special byte ends the
   // block's plain part.
   while (n - i >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      unsigned m = SpecialMask(v);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
      if (m == 0) {
         o += 16;
         i += 16;
         continue;
      }
      int k = __builtin_ctz(m);
      o += k;
      i += k;
      o += EscapeOne((unsigned char)p[i], o);
      i++;
   }
   __m128i v;
   if (i < n && LoadShort(p + i, v) && (SpecialMask(v) & ((1u << (n - i)) - 1)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
      return o + (n - i);
   }
#endif
   for (; i < n; i++) {
      unsigned char c = (unsigned char)p[i];
      if (!table.special[c]) {
         *o++ = (char)c;
      } else {
         o += EscapeOne(c, o);
      }
   }
   return o;
}

/* Escape's general case. */
void
EscapeRun(Stage *s, const char *p, int n)
{
   if (n <= kEscapeInPlace) {
      char *out = s->Reserve((size_t)n * 6 + 16);
      if (out != nullptr) {
         s->Commit((int)(EscapeTo(out, p, n) - out));
         return;
      }
   }
   const EscapeTable &table = kEscapeTable;
   int run = 0;
   for (int i = 0; i < n; i++) {
      unsigned char c = (unsigned char)p[i];
      if (!table.special[c]) {
         continue;
      }
      char esc[6];
      int len = EscapeOne(c, esc);
      s->Append(p + run, i - run);
      s->Append(esc, len);
      run = i + 1;
   }
   s->Append(p + run, n - run);
}

/*
 * Text with the five markup characters as entities and other controls as
 * %xx; inline for the short plain text most text nodes hold.
 */
inline __attribute__((always_inline)) void
Escape(Stage *s, const char *p, int n)
{
#if defined(__SSE2__)
   if (n > 0 && n < 16) {
      __m128i v;
      char *out = s->Reserve(16);
      if (out != nullptr && LoadShort(p, v) && (SpecialMask(v) & ((1u << n) - 1)) == 0) {
         _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
         s->Commit(n);
         return;
      }
   }
#endif
   EscapeRun(s, p, n);
}

}  // namespace

namespace {

class SimpleNodeType : public virtual NodeType {
public:
   explicit SimpleNodeType(const char *typeName) : typeName(String::COPY, typeName) {}
   void Describe(String &out) const override { out.SetDescription(this, "SimpleNodeType"); }
   const String &GetTypeName() const override { return typeName; }
   bool WritesTypeAttribute() const override { return false; }
   const char *GetNodeName(const Node *node) const override { return node->GetName(); }
   void Write(IO::Writer *w, const Node *node, bool lineBreaks) const override
   {
      Staged(w, [&](Stage *s) { node->WriteContent(s, lineBreaks); });
   }

   bool WritePath(IO::StringWriter *w1, IO::StringWriter *w2, const Node *node) const override
   {
      bool wrote = false;
      Node *p = node->GetParent();
      if (p != nullptr && p->GetType()->WritePath(w1, w2, p)) {
         w1->Write("/", 1);
         if (w2->GetLength() > 0) {
            w2->Write("/", 1);
         }
         wrote = true;
      }
      return WritePathStep(w1, w2, node) || wrote;
   }

   Node *NewNode() const override { return NewElementNode(const_cast<SimpleNodeType *>(this)); }

   Node *NewStringNode(const String &text) const override
   {
      return NodeLib::NewStringNode(const_cast<SimpleNodeType *>(this), text);
   }

   bool WritePathStep(IO::StringWriter *w1, IO::StringWriter *w2,
                      const Node *node) const override
   {
      const char *n = GetNodeName(node);
      if (n == nullptr) {
         return false;
      }
      int i = 0;
      for (Node *s = node->GetPreviousSibling(); s != nullptr; s = s->GetPreviousSibling()) {
         const char *sn = s->GetType()->GetNodeName(s);
         if (sn == nullptr || strcmp(sn, n) != 0) {
            break;
         }
         i++;
      }
      bool indexed = i > 0;
      if (!indexed && node->GetNextSibling() != nullptr) {
         const Node *next = node->GetNextSibling();
         const char *nn = next->GetType()->GetNodeName(next);
         indexed = nn != nullptr && strcmp(nn, n) == 0;
      }
      WriteStep(w1, n, indexed, i);
      if (!OmitsSecondPathStep()) {
         WriteStep(w2, n, indexed, i);
      }
      return true;
   }

   bool OmitsSecondPathStep() const override { return false; }

private:
   static void WriteStep(IO::StringWriter *w, const char *n, bool indexed, int i)
   {
      PutStr(w, n);
      if (indexed) {
         String num;
         StringLib::FormatInt(i, num);
         w->Write("[", 1);
         w->Write(num.Chars(), num.Length());
         w->Write("]", 1);
      }
   }

   String typeName;
};

class ElementType : public SimpleNodeType {
public:
   ElementType() : SimpleNodeType("Element") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) { WriteElement(s, node, f); });
   }

private:
   void WriteElement(Stage *s, const Node *node, bool f) const;
};

class DocumentType : public SimpleNodeType {
public:
   DocumentType() : SimpleNodeType("Document") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override { WriteChildren(w, node, f); }
};

class CDataType : public SimpleNodeType {
public:
   CDataType() : SimpleNodeType("CDataNode") {}
   void Write(IO::Writer *w, const Node *node, bool) const override
   {
      Staged(w, [&](Stage *s) {
         PutLit(s, "<![CDATA[");
         node->WriteText(s);
         PutLit(s, "]]>");
      });
   }
};

class CommentType : public SimpleNodeType {
public:
   CommentType() : SimpleNodeType("CommentNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) {
         PutLit(s, "<!--");
         PutLF(s, f);
         node->WriteText(s);
         PutLF(s, f);
         PutLit(s, "-->");
      });
   }
};

class CharRefType : public SimpleNodeType {
public:
   CharRefType() : SimpleNodeType("CharRefNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) {
         PutLit(s, "&#");
         node->WriteContent(s, f);
         PutLit(s, ";");
      });
   }
};

class EntityRefType : public SimpleNodeType {
public:
   EntityRefType() : SimpleNodeType("EntityRefNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) {
         PutLit(s, "&");
         node->WriteContent(s, f);
         PutLit(s, ";");
      });
   }
};

class ProcessingInstType : public SimpleNodeType {
public:
   ProcessingInstType() : SimpleNodeType("ProcessingInstruction") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) {
         PutLit(s, "<?");
         node->WriteContent(s, f);
         Attributes(s, node);
         PutLit(s, " ?>");
      });
   }
};

class DeclarationType : public SimpleNodeType {
public:
   DeclarationType() : SimpleNodeType("Declaration") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Staged(w, [&](Stage *s) { WriteDeclaration(s, node, f); });
   }

private:
   static void WriteDeclaration(Stage *w, const Node *node, bool f)
   {
      PutLit(w, "<!DOCTYPE ");
      Node *nameNode = node->GetFirstChild();
      Node *pubNode = nameNode != nullptr ? nameNode->GetNextSibling() : nullptr;
      Node *sysNode = pubNode != nullptr ? pubNode->GetNextSibling() : nullptr;
      if (nameNode != nullptr) {
         nameNode->WriteContent(w, f);
      }
      String p, s;
      if (pubNode != nullptr) {
         pubNode->GetText(p);
      }
      if (sysNode != nullptr) {
         sysNode->GetText(s);
      }
      if (!p.IsEmpty()) {
         PutLit(w, " PUBLIC");
         PutLF(w, f);
         PutLit(w, "    ");
         Quote(w, p.Chars(), p.Length());
         PutLF(w, f);
         PutLit(w, "    ");
         Quote(w, s.Chars(), s.Length());
      } else {
         PutLit(w, " SYSTEM ");
         Quote(w, s.Chars(), s.Length());
      }
      PutLF(w, f);
      PutLit(w, ">");
   }
};

struct Types {
   NodeType *cdata = new CDataType();
   NodeType *charRef = new CharRefType();
   NodeType *comment = new CommentType();
   NodeType *declaration = new DeclarationType();
   NodeType *document = new DocumentType();
   NodeType *element = new ElementType();
   NodeType *external = new SimpleNodeType("External");
   NodeType *entityRef = new EntityRefType();
   NodeType *pi = new ProcessingInstType();
   NodeType *staticText = new SimpleNodeType("StaticTextNode");
   NodeType *text = new SimpleNodeType("TextNode");
};

const Types &
AllTypes()
{
   static const Types *t = new Types();
   return *t;
}

}  // namespace

/*
 * The walk below an element, on the node fields: elements, texts,
 * references and comments are written here as their types write them, the
 * rarer kinds by their type's Write.
 */
class TreeWriter {
public:
   static const ElementNode *Of(const Node *n) { return const_cast<Node *>(n)->AsElement(); }

   /* What WriteContent writes: string-node text escaped, static text as it is. */
   static void Content(Stage *s, const ElementNode *e)
   {
      if (e->stringText) {
         const StringNode *t = static_cast<const StringNode *>(e);
         Escape(s, t->buffer, t->gap);
         int after = t->length - t->gap;
         if (after > 0) {
            Escape(s, t->buffer + t->capacity - after, after);
         }
      } else if (e->text != nullptr) {
         s->Append(e->text, e->textLength);
      }
   }

   /* What WriteText writes: the text as it is. */
   static void Text(Stage *s, const ElementNode *e)
   {
      if (e->stringText) {
         const StringNode *t = static_cast<const StringNode *>(e);
         int after = t->length - t->gap;
         s->Append(t->buffer, t->gap);
         s->Append(t->buffer + t->capacity - after, after);
      } else if (e->text != nullptr) {
         s->Append(e->text, e->textLength);
      }
   }

   static void Children(Stage *s, const ElementNode *e, bool f)
   {
      const Types &types = AllTypes();
      for (const ElementNode *c = e->firstChild; c != nullptr;) {
         // A loaded tree lies in document order: what follows this node in
         // memory is written next, and the next sibling soon.
         const char *ahead = reinterpret_cast<const char *>(c) + kWriteAhead;
         __builtin_prefetch(ahead);
         __builtin_prefetch(ahead + 64);
         __builtin_prefetch(ahead + 128);
         const ElementNode *next = c->nextSibling;
         __builtin_prefetch(next);
         NodeType *t = c->type;
         if (t == types.text || t == types.staticText) {
            Content(s, c);
         } else if (t == types.element) {
            Element(s, c, f);
         } else if (t == types.entityRef) {
            PutLit(s, "&");
            Content(s, c);
            PutLit(s, ";");
         } else if (t == types.comment) {
            PutLit(s, "<!--");
            PutLF(s, f);
            Text(s, c);
            PutLF(s, f);
            PutLit(s, "-->");
         } else {
            t->Write(s, c, f);
         }
         c = next;
      }
   }

   static void Element(Stage *s, const ElementNode *e, bool f)
   {
      const char *n = e->name;
      if (n == nullptr) {
         Children(s, e, f);
         return;
      }
      int nameLength = e->nameLength;
      const char *prefix = e->extras != nullptr ? e->extras->prefix : nullptr;
      int prefixLength = prefix != nullptr ? (int)strlen(prefix) : 0;
      const AttributeSet *a = e->attributes;
      if ((a == nullptr || a->map == nullptr) && StartTag(s, e, prefix, prefixLength, f)) {
         // Written whole.
      } else {
         PutLit(s, "<");
         if (prefix != nullptr) {
            Put(s, prefix, prefixLength);
            PutLit(s, ":");
         }
         Put(s, n, nameLength);
         if (a != nullptr && a->map != nullptr) {
            VisitAttributes(e, PutAttribute, s);
         } else if (a != nullptr) {
            for (int i = 0; i < a->count; i++) {
               const AttributeItem &it = a->Items()[i];
               PutAttribute(s, it.key, it.keyLength, it.Value(), it.valueLength);
            }
         }
         if (e->firstChild == nullptr) {
            PutLit(s, "/>");
            return;
         }
         PutLF(s, f);
         PutLit(s, ">");
      }
      if (e->firstChild == nullptr) {
         return;
      }
      Children(s, e, f);
      char *out = s->Reserve((size_t)prefixLength + (size_t)nameLength + 20);
      if (out == nullptr) {
         PutLit(s, "</");
         if (prefix != nullptr) {
            Put(s, prefix, prefixLength);
            PutLit(s, ":");
         }
         Put(s, n, nameLength);
         PutLF(s, f);
         PutLit(s, ">");
         return;
      }
      char *o = out;
      *o++ = '<';
      *o++ = '/';
      if (prefix != nullptr) {
         CopyBytes(o, prefix, (size_t)prefixLength);
         o += prefixLength;
         *o++ = ':';
      }
      CopyShort(o, n, (size_t)nameLength);
      o += nameLength;
      if (f) {
         *o++ = '\n';
      }
      *o++ = '>';
      s->Commit((int)(o - out));
   }

private:
   /*
    * The start tag of e, with its listed attributes, in one reserved run
    * ("/>" for an empty element); false, with nothing written, when it does
    * not fit the stage.
    */
   static bool StartTag(Stage *s, const ElementNode *e, const char *prefix, int prefixLength,
                        bool f)
   {
      const AttributeSet *a = e->attributes;
      int count = a != nullptr ? a->count : 0;
      const AttributeItem *items = a != nullptr ? a->Items() : nullptr;
      size_t need = (size_t)prefixLength + e->nameLength + 24;
      for (int i = 0; i < count; i++) {
         need += (size_t)items[i].keyLength + (size_t)items[i].valueLength + 4;
      }
      char *out = s->Reserve(need);
      if (out == nullptr) {
         return false;
      }
      char *o = out;
      *o++ = '<';
      if (prefix != nullptr) {
         CopyBytes(o, prefix, (size_t)prefixLength);
         o += prefixLength;
         *o++ = ':';
      }
      CopyShort(o, e->name, (size_t)e->nameLength);
      o += e->nameLength;
      for (int i = 0; i < count; i++) {
         const AttributeItem &it = items[i];
         char *open;
         char *end = AttributeTo(o, it.key, it.keyLength, it.Value(), it.valueLength, open);
         if (end == nullptr) {
            s->Commit((int)(open - out));  // what PutAttribute leaves when it refuses
            throw new IO::IOException("Value holds both quote characters");
         }
         o = end;
      }
      if (e->firstChild == nullptr) {
         *o++ = '/';
      } else if (f) {
         *o++ = '\n';
      }
      *o++ = '>';
      s->Commit((int)(o - out));
      return true;
   }

private:
   static const size_t kWriteAhead = 2048;
};

namespace {

void
Kids(Stage *s, const Node *node, bool lineBreaks)
{
   TreeWriter::Children(s, TreeWriter::Of(node), lineBreaks);
}

void
ElementType::WriteElement(Stage *s, const Node *node, bool f) const
{
   TreeWriter::Element(s, TreeWriter::Of(node), f);
}

}  // namespace

NodeType *NT_CDATA() { return AllTypes().cdata; }
NodeType *NT_CHAR_REF() { return AllTypes().charRef; }
NodeType *NT_COMMENT() { return AllTypes().comment; }
NodeType *NT_DECLARATION() { return AllTypes().declaration; }
NodeType *NT_DOCUMENT() { return AllTypes().document; }
NodeType *NT_ELEMENT() { return AllTypes().element; }
NodeType *NT_EXTERNAL() { return AllTypes().external; }
NodeType *NT_ENTITY_REF() { return AllTypes().entityRef; }
NodeType *NT_PROCESSING_INSTRUCTION() { return AllTypes().pi; }
NodeType *NT_STATIC_TEXT() { return AllTypes().staticText; }
NodeType *NT_TEXT() { return AllTypes().text; }

void
WriteNode(IO::Writer *w, const Node *node, bool lineBreaks)
{
   Staged(w, [&](Stage *s) { node->GetType()->Write(s, node, lineBreaks); });
}

void
WriteChildren(IO::Writer *w, const Node *node, bool lineBreaks)
{
   Staged(w, [&](Stage *s) { Kids(s, node, lineBreaks); });
}

void
WriteAttributes(IO::Writer *w, const Node *node)
{
   Staged(w, [&](Stage *s) { Attributes(s, node); });
}

void
WriteQuoted(IO::Writer *w, const String &text)
{
   Quote(w, text.Chars(), text.Length());
}

void
EscapeText(IO::Writer *w, const String &text)
{
   EscapeChars(w, text.Chars(), text.Length());
}

void
EscapeChars(IO::Writer *w, const char *chars, int n)
{
   Staged(w, [&](Stage *s) { Escape(s, chars, n); });
}

void
EscapeToString(const String &text, String &out)
{
   IO::StringWriter *sw = IO::NewStringWriter((int)(text.Length() * 1.2));
   EscapeText(sw, text);
   sw->GetString(String::ADOPT, out);
   delete sw;
}

void
NodeToString(const Node *node, String &out)
{
   IO::StringWriter *sw = IO::NewStringWriter(32);
   try {
      WriteNode(sw, node, false);
      sw->GetString(String::ADOPT, out);
   } catch (IO::IOException *e) {
      out.Assign(String::COPY, e->GetMessage());
      delete e;
   }
   delete sw;
}

}  // namespace NodeLib
}  // namespace oru
