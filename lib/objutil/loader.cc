/*
 * The XML loader and the node factory.
 *
 * The loader keeps a stack of (kind, value) entries: an open element's
 * marker, a new[] C string, a finished node.  An open element is three
 * entries (marker, qualified name, element node) with its content so far
 * above them; the positions of the open markers are kept innermost last, so
 * an end tag finds its element without scanning the content.  After a
 * failed Load the entries stay until Discard or the next Load.
 *
 * With the node factory the loader makes the nodes itself: element nodes
 * on the stack, the name of an open element in its node, and what an open
 * element holds linked into it as it is made rather than stacked above it.
 * Most constructs are then read in place from the tokenizer's buffer
 * (Scan), the general path reading only those the buffer's end cuts, the
 * rare kinds and the malformed ones.
 */
#include "objutil/oruXml.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "objutil/oruNodeInt.h"
#include "objutil/oruXmlInt.h"

namespace oru {
namespace XMLParseLib {

using NodeLib::ElementNode;
using NodeLib::Node;
using TokenLib::InputException;

namespace {

enum {
   MARKER = 0,
   STRING = 1,
   NODE = 2,
   GONE = 3,      // only while an end tag closes up
   NAMELESS = 4,  // an open element's name that its node holds
};

/* Unicode scalar values: what a character reference may name. */
bool
IsCharacter(int value)
{
   return value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

/* The UTF-8 bytes of a scalar value into out (room for 4); returns their number. */
int
EncodeUtf8(uint32_t v, char *out)
{
   if (v < 0x80) {
      out[0] = (char)v;
      return 1;
   }
   if (v < 0x800) {
      out[0] = (char)(0xC0 | v >> 6);
      out[1] = (char)(0x80 | (v & 0x3F));
      return 2;
   }
   if (v < 0x10000) {
      out[0] = (char)(0xE0 | v >> 12);
      out[1] = (char)(0x80 | (v >> 6 & 0x3F));
      out[2] = (char)(0x80 | (v & 0x3F));
      return 3;
   }
   out[0] = (char)(0xF0 | v >> 18);
   out[1] = (char)(0x80 | (v >> 12 & 0x3F));
   out[2] = (char)(0x80 | (v >> 6 & 0x3F));
   out[3] = (char)(0x80 | (v & 0x3F));
   return 4;
}

/*
 * One text at a time, reused for every text of a load: it only grows, so
 * after the first few texts an append is a bounds check and a copy.
 */
struct TextBuffer final : public virtual StringLib::StringBuffer {
   TextBuffer() : chars(256) {}
   void Describe(String &out) const override { out.SetDescription(this, "TextBuffer"); }
   void Append(char c) override
   {
      if (used == chars.size()) {
         chars.resize(chars.size() * 2);
      }
      chars[used++] = c;
   }
   void AppendRun(const char *p, int n) override
   {
      if (n <= 0) {
         return;
      }
      if (chars.size() - used < (size_t)n) {
         chars.resize(std::max(chars.size() * 2, used + (size_t)n));
      }
      memcpy(chars.data() + used, p, (size_t)n);
      used += (size_t)n;
   }
   bool Is(const char *s) const { return used == strlen(s) && memcmp(chars.data(), s, used) == 0; }
   std::vector<char> chars;
   size_t used = 0;
};

class NodeFactory final : public virtual Evaluator {
public:
   explicit NodeFactory(bool staticText)
      : document(NodeLib::NewDocument(NodeLib::NT_DOCUMENT())), staticText(staticText),
        elementType(NodeLib::NT_ELEMENT()), textType(NodeLib::NT_TEXT()),
        commentType(NodeLib::NT_COMMENT()), entityRefType(NodeLib::NT_ENTITY_REF())
   {
   }
   ~NodeFactory() override
   {
      if (document != nullptr) {
         document->DeleteTree();
      }
   }
   void Describe(String &out) const override { out.SetDescription(this, "NodeFactory"); }

   Node *FinishDocument(void **vals, int count) override
   {
      if (document == nullptr) {
         NewDocument();
      }
      document->AsElement()->SetChildren(reinterpret_cast<Node **>(vals), 0, count);
      Node *d = document;
      document = nullptr;
      return d;
   }

   Node *NewProcessingInstruction(String &target, void **vals, int start, int count) override
   {
      Node *n = NodeLib::NewNodeWithText(NodeLib::NT_PROCESSING_INSTRUCTION(), target);
      TakeAttributes(n, vals, start, count);
      return n;
   }

   Node *NewDeclaration(const String &name, const String &publicId, const String &systemId,
                        Node *extra) override
   {
      Node *n = NodeLib::NewElementNode(NodeLib::NT_DECLARATION());
      NodeLib::ElementNode *e = n->AsElement();
      e->LinkLast(NodeLib::NewNodeWithText(NodeLib::NT_STATIC_TEXT(), name));
      e->LinkLast(NodeLib::NewNodeWithText(NodeLib::NT_STATIC_TEXT(), publicId));
      e->LinkLast(NodeLib::NewNodeWithText(NodeLib::NT_STATIC_TEXT(), systemId));
      if (extra != nullptr) {
         e->LinkLast(extra);
      }
      return n;
   }

   Node *NewExternal(void **vals, int start, int count) override
   {
      Node *n = NodeLib::NewElementNode(NodeLib::NT_EXTERNAL());
      for (int i = start; i < start + count; i++) {
         n->AsElement()->LinkLast(static_cast<Node *>(vals[i]));
      }
      return n;
   }

   Node *NewElement(String &prefix, String &localName, void **vals, int start,
                    int count) override
   {
      Node *n = NodeLib::NT_ELEMENT()->NewNode();
      // An empty prefix before a colon is kept: ":x" must not be written back as "x".
      char *p = prefix.Owns() ? prefix.Detach() : nullptr;
      NodeLib::TakeName(n, p, localName);
      TakeAttributes(n, vals, start, count);
      return n;
   }

   Node *EndElement(Node *element, void **vals, int start, int count) override
   {
      NodeLib::ElementNode *e = element->AsElement();
      for (int i = start; i < start + count; i++) {
         e->LinkLast(static_cast<Node *>(vals[i]));
      }
      return element;
   }

   Node *NewEntityRef(const String &name) override
   {
      return MakeEntityRef(name.Chars(), name.Length());
   }

   Node *NewCharRef(int value, const String &digits) override
   {
      Node *n = NodeLib::NewNodeWithText(NodeLib::NT_CHAR_REF(), digits);
      char bytes[4];
      String ch(String::BORROW, bytes, EncodeUtf8((uint32_t)value, bytes));
      n->AsElement()->LinkLast(NodeLib::NewNodeWithText(NodeLib::NT_STATIC_TEXT(), ch));
      return n;
   }

   void BeginCData(StringLib::StringBuffer *&buf, Node *&node) override
   {
      Begin(NodeLib::NT_CDATA(), buf, node);
   }
   Node *EndCData(StringLib::StringBuffer *, Node *node) override { return node; }
   void BeginComment(StringLib::StringBuffer *&buf, Node *&node) override
   {
      Begin(commentType, buf, node);
   }
   Node *EndComment(StringLib::StringBuffer *, Node *node) override { return node; }
   void BeginText(StringLib::StringBuffer *&buf, Node *&node) override
   {
      if (staticText) {
         // Straight into our buffer: no string node is made for it.
         text.used = 0;
         buf = &text;
         node = nullptr;
         return;
      }
      Begin(textType, buf, node);
   }
   Node *EndText(StringLib::StringBuffer *, Node *node) override
   {
      return staticText ? MakeText(text.chars.data(), (int)text.used) : node;
   }

   void NewDocument() override
   {
      if (document != nullptr) {
         document->DeleteTree();
      }
      document = NodeLib::NewDocument(NodeLib::NT_DOCUMENT());
   }

   void DiscardNode(Node *node) override
   {
      if (node != nullptr) {
         node->DeleteTree();
      }
   }

   /*
    * What the loader makes itself, from characters it read, as the calls
    * above make them.
    */
   NodeLib::ElementNode *MakeText(const char *chars, int n) const
   {
      return staticText ? WithStaticText(textType, chars, n) : WithString(textType, chars, n);
   }
   NodeLib::ElementNode *MakeComment(const char *chars, int n) const
   {
      return WithString(commentType, chars, n);
   }
   NodeLib::ElementNode *MakeEntityRef(const char *name, int n) const
   {
      return WithStaticText(entityRefType, name, n);
   }
   /*
    * An element named by the n characters of its qualified name (false
    * colon: it holds none), with count attributes of list.
    */
   NodeLib::ElementNode *MakeElement(const char *qname, int n, bool colon = true,
                                     const NodeLib::AttributeView *list = nullptr,
                                     int count = 0) const
   {
      return NodeLib::NewParsedElement(elementType, qname, n, colon, list, count);
   }
   /* FinishDocument of the nodes the loader made. */
   Node *FinishMade(NodeLib::ElementNode *const *nodes, int count)
   {
      if (document == nullptr) {
         NewDocument();
      }
      document->AsElement()->LinkAll(nodes, count);
      Node *d = document;
      document = nullptr;
      return d;
   }

private:
   /* A node of type with a static text or a string of the n characters. */
   static NodeLib::ElementNode *WithStaticText(NodeLib::NodeType *type, const char *chars, int n)
   {
      return NodeLib::NewParsedStaticText(type, chars, n);
   }
   static NodeLib::ElementNode *WithString(NodeLib::NodeType *type, const char *chars, int n)
   {
      return NodeLib::NewParsedString(type, chars, n);
   }

   static void Begin(NodeLib::NodeType *type, StringLib::StringBuffer *&buf, Node *&node)
   {
      NodeLib::StringNode *s = new NodeLib::StringNode(type);
      buf = s;
      node = s;
   }

   /* Name and value strings, pair by pair; the names are freed, the values adopted. */
   static void TakeAttributes(Node *n, void **vals, int start, int count)
   {
      for (int i = start; i + 1 < start + count; i += 2) {
         char *name = static_cast<char *>(vals[i]);
         char *value = static_cast<char *>(vals[i + 1]);
         String key(String::BORROW, name);
         String v(String::ADOPT, value, (int)strlen(value));
         n->SetAttribute(key, v);
         delete[] name;
      }
   }

   Node *document;
   const bool staticText;
   NodeLib::NodeType *const elementType;
   NodeLib::NodeType *const textType;
   NodeLib::NodeType *const commentType;
   NodeLib::NodeType *const entityRefType;
   TextBuffer text;
};

class LoaderImpl : public virtual Loader {
public:
   LoaderImpl(IO::Reader *reader, Evaluator *evaluator)
      : strict(true), keepLineEnds(true), evaluator(evaluator), direct(nullptr), moved(0)
   {
      tok.SetWhitespace(" \t\n\r");
      tok.SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", "");
      tok.SetIdentifierChars("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "");
      tok.SetIdentifierChars("_%:-", "0123456789");
      tok.SetQuoteChars("'", "\"");
      tok.SetNumberChars("0123456789", "0123456789abcdefABCDEF");
      for (int c = 0; c < 256; c++) {
         int k = tok.ClassOf((unsigned char)c);
         cls[c] = (unsigned char)(((k & TokenLib::FLAG_IDENT) != 0 ? kIdent : 0) |
                                  ((k & 15) == TokenLib::KIND_SPACE ? kSpace : 0) |
                                  (c == '<' || c == '&' ? kMarkup : 0) |
                                  (c == ':' ? kColon : 0));
      }
      kinds.reserve(200);
      values.reserve(200);
      if (reader != nullptr) {
         tok.SetReader(reader);
      }
   }

   void Describe(String &out) const override { out.SetDescription(this, "LoaderImpl"); }
   void SetEvaluator(Evaluator *e) override { evaluator = e; }
   Evaluator *GetEvaluator() const override { return evaluator; }
   void SetReader(IO::Reader *r) override { tok.SetReader(r); }
   IO::Reader *GetReader() const override { return tok.GetReader(); }
   void ClearReader() override { tok.ClearReader(); }
   void SetStrict(bool s) override { strict = s; }
   bool IsStrict() const override { return strict; }
   void SetKeepLineEnds(bool k) override { keepLineEnds = k; }
   bool KeepsLineEnds() const override { return keepLineEnds; }

   Node *Load() override
   {
      Discard();
      // The node factory's nodes are made here, without a call per
      // construct, from load blocks, and mostly read in place by Scan.
      direct = dynamic_cast<NodeFactory *>(evaluator);
      std::unique_ptr<NodeLib::LoadArena> arena(direct != nullptr ? new NodeLib::LoadArena()
                                                                  : nullptr);
      while (tok.HasMore()) {
         if (direct != nullptr && Scan()) {
            continue;
         }
         char c = tok.Peek();
         if (c == '<') {
            char c2 = tok.PeekNext();
            if (c2 == '!') {
               tok.Skip();
               Markup();
            } else if (c2 == '/') {
               tok.Skip();
               EndTag();
            } else if (c2 == '?') {
               tok.Skip();
               ProcessingInstruction();
            } else {
               StartTag();
            }
         } else if (c == '&') {
            tok.Skip();
            Reference();
         } else {
            Text();
         }
      }
      if (!open.empty()) {
         throw tok.NewInputException("Premature EOF");
      }
      Node *doc = direct != nullptr
                     ? direct->FinishMade(reinterpret_cast<ElementNode **>(values.data()),
                                          (int)values.size())
                     : evaluator->FinishDocument(values.data(), (int)values.size());
      kinds.clear();
      values.clear();
      return doc;
   }

   void Discard() override
   {
      for (size_t i = 0; i < kinds.size(); i++) {
         if (kinds[i] == STRING) {
            delete[] static_cast<char *>(values[i]);
         } else if (kinds[i] == NODE) {
            evaluator->DiscardNode(NodeAt(i));
         }
      }
      kinds.clear();
      values.clear();
      open.clear();
   }

   size_t EntriesMoved() const { return moved; }

private:
   // What Scan asks of a character (cls).
   enum { kIdent = 1, kSpace = 2, kMarkup = 4, kColon = 8 };

   void Push(int kind, void *value)
   {
      kinds.push_back(kind);
      values.push_back(value);
   }

   /*
    * Node entries hold the evaluator's nodes, or with the node factory the
    * element nodes the loader made, linked without a call per node.
    */
   void PushNode(Node *n)
   {
      if (direct != nullptr && n != nullptr) {
         AddNode(n->AsElement());
      } else {
         Push(NODE, n);
      }
   }
   /*
    * A node finished on the direct path: the innermost open element's last
    * child, or at the top level an entry.  Open elements stay entries
    * until they end, so the stack holds no content of theirs.
    */
   void AddNode(ElementNode *n)
   {
      if (open.empty()) {
         Push(NODE, n);
      } else {
         static_cast<ElementNode *>(values[open.back() + 2])->LinkLast(n);
      }
   }
   Node *NodeAt(size_t i) const
   {
      return direct != nullptr ? static_cast<ElementNode *>(values[i])
                               : static_cast<Node *>(values[i]);
   }

   /* Pushes a node made by a Begin/End pair, freeing it when reading fails. */
   template <typename Begin, typename Read, typename End>
   void Collect(Begin begin, Read read, End end)
   {
      StringLib::StringBuffer *buf = nullptr;
      Node *node = nullptr;
      (evaluator->*begin)(buf, node);
      try {
         read(buf);
      } catch (...) {
         evaluator->DiscardNode(node);
         throw;
      }
      PushNode((evaluator->*end)(buf, node));
   }

   /*
    * The first '<' or '&' at or after p, or end: where a text ends.  Sixteen
    * bytes are looked at at once while as many are left.
    */
   const char *FindMarkup(const char *p, const char *end) const
   {
#if defined(__SSE2__)
      const __m128i lt = _mm_set1_epi8('<');
      const __m128i amp = _mm_set1_epi8('&');
      for (; end - p >= 16; p += 16) {
         __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
         unsigned m = (unsigned)_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
         if (m != 0) {
            return p + __builtin_ctz(m);
         }
      }
#endif
      return Find(p, end, kMarkup);
   }
   /* The first character at or after p that cls marks with flag, or end. */
   const char *Find(const char *p, const char *end, int flag) const
   {
      while (p < end && (cls[(unsigned char)*p] & flag) == 0) {
         p++;
      }
      return p;
   }
   /*
    * The closing quote c of a value starting at p, before end; null when
    * there is none, or when a NUL comes first (the general path cuts the
    * value there).  Values are short, so their first bytes are looked at
    * here, without a call.
    */
   static const char *ValueEnd(const char *p, const char *end, char c)
   {
      const char *near = end - p > 32 ? p + 32 : end;
      for (; p < near; p++) {
         if (*p == c) {
            return p;
         }
         if (*p == '\0') {
            return nullptr;
         }
      }
      if (p == end) {
         return nullptr;
      }
      const char *q = static_cast<const char *>(memchr(p, c, (size_t)(end - p)));
      return q != nullptr && memchr(p, '\0', (size_t)(q - p)) == nullptr ? q : nullptr;
   }
   /* Skip(p, end, kIdent), telling whether the name it passes holds a colon. */
   const char *SkipName(const char *p, const char *end, bool &colon) const
   {
      unsigned seen = 0;
      while (p < end && (cls[(unsigned char)*p] & kIdent) != 0) {
         seen |= cls[(unsigned char)*p];
         p++;
      }
      colon = (seen & kColon) != 0;
      return p;
   }
   /* The first character at or after p that cls does not mark with flag, or end. */
   const char *Skip(const char *p, const char *end, int flag) const
   {
      while (p < end && (cls[(unsigned char)*p] & flag) != 0) {
         p++;
      }
      return p;
   }

   /*
    * The common constructs, read in place from the tokenizer's buffer while
    * each lies whole in it: texts, start and end tags, entity references
    * and comments, made into nodes as the general path below makes them.
    * Stops at the first construct it leaves to the general path (one the
    * buffer's end cuts, a malformed one, a rarer kind), which then reads it
    * from its start, errors and their positions included.  True when it
    * consumed something.
    */
   bool Scan()
   {
      int avail = 0;
      const char *start = tok.Window(avail);
      const char *p = start;
      const char *end = start + avail;
      while (p < end) {
         const char *next;
         if (*p == '<') {
            next = end - p < 2 ? nullptr
                   : p[1] == '/' ? ScanEndTag(p + 2, end)
                   : p[1] == '!' ? ScanComment(p + 2, end)
                   : p[1] == '?' ? nullptr
                                 : ScanStartTag(p + 1, end);
         } else if (*p == '&') {
            next = ScanEntityRef(p + 1, end);
         } else {
            next = ScanText(p, end);
         }
         if (next == nullptr) {
            break;
         }
         p = next;
      }
      tok.Consume((int)(p - start));
      return p != start;
   }

   const char *ScanText(const char *p, const char *end)
   {
      const char *q = FindMarkup(p, end);
      if (q == end) {
         return nullptr;  // it may go on past the buffer
      }
      int n = (int)(q - p);
      if (keepLineEnds || !IsLineEnd(p, n)) {
         AddNode(direct->MakeText(p, n));
      }
      return q;
   }

   /* p after "<". */
   const char *ScanStartTag(const char *p, const char *end)
   {
      bool colon;
      const char *q = SkipName(p, end, colon);
      int n = (int)(q - p);
      if (n == 0) {
         return nullptr;
      }
      attributes.clear();
      for (;;) {
         q = Skip(q, end, kSpace);
         const char *a = q;
         q = Skip(q, end, kIdent);
         if (q == end) {
            return nullptr;
         }
         if (q == a) {
            break;
         }
         if (!strict || end - q < 2 || q[0] != '=' || (q[1] != '"' && q[1] != '\'')) {
            return nullptr;
         }
         const char *v = q + 2;
         const char *ve = ValueEnd(v, end, q[1]);
         if (ve == nullptr) {
            return nullptr;
         }
         // Field by field: a whole struct built on the stack and copied
         // would wait for its halves to be stored.
         attributes.emplace_back();
         NodeLib::AttributeView &view = attributes.back();
         view.key = a;
         view.keyLength = (int)(q - a);
         view.value = v;
         view.valueLength = (int)(ve - v);
         q = ve + 1;
      }
      bool empty = *q == '/';
      if (empty ? end - q < 2 || q[1] != '>' : *q != '>') {
         return nullptr;
      }
      if (!empty && (int)open.size() >= kMaxDepth) {
         return nullptr;
      }
      if (empty) {
         AddNode(direct->MakeElement(p, n, colon, attributes.data(), (int)attributes.size()));
         return q + 2;
      }
      int marker = (int)values.size();
      OpenElement(p, n, colon, attributes.data(), (int)attributes.size());
      open.push_back(marker);
      return q + 1;
   }

   /* p after "</". */
   const char *ScanEndTag(const char *p, const char *end)
   {
      const char *q = Skip(p, end, kIdent);
      int n = (int)(q - p);
      q = Skip(q, end, kSpace);
      if (n == 0 || q == end || *q != '>' || open.empty() || !OpenNameIs(open.back(), p, n)) {
         return nullptr;
      }
      CloseElement(open.back());
      return q + 1;
   }

   /* p after "<!". */
   const char *ScanComment(const char *p, const char *end)
   {
      if (end - p < 2 || p[0] != '-' || p[1] != '-') {
         return nullptr;
      }
      p += 2;
      // Comments are short: their first bytes are looked at here, without a call.
      const char *hit = nullptr;
      const char *near = end - p > 64 ? p + 64 : end;
      for (const char *c = p; c + 3 <= near; c++) {
         if (c[0] == '-' && c[1] == '-' && c[2] == '>') {
            hit = c;
            break;
         }
      }
      if (hit == nullptr && near != end) {
         hit = static_cast<const char *>(memmem(p, (size_t)(end - p), "-->", 3));
      }
      if (hit == nullptr) {
         return nullptr;
      }
      AddNode(direct->MakeComment(p, (int)(hit - p)));
      return hit + 3;
   }

   /* p after "&". */
   const char *ScanEntityRef(const char *p, const char *end)
   {
      const char *q = Skip(p, end, kIdent);
      if (q == p || q == end || *q != ';') {
         return nullptr;
      }
      AddNode(direct->MakeEntityRef(p, (int)(q - p)));
      return q + 1;
   }

   /* A line end alone, which the loader drops unless it keeps line ends. */
   static bool IsLineEnd(const char *p, int n)
   {
      return (n == 1 && p[0] == '\n') || (n == 2 && p[0] == '\r' && p[1] == '\n');
   }

   void Markup()
   {
      char c = tok.Peek();
      if (c == '-') {
         tok.Skip();
         if (tok.Next() != '-') {
            throw tok.NewInputException("Unrecognized comment");
         }
         if (direct != nullptr) {
            text.used = 0;
            tok.ReadUntil(&text, "-->");
            AddNode(direct->MakeComment(text.chars.data(), (int)text.used));
            return;
         }
         Collect(&Evaluator::BeginComment,
                 [this](StringLib::StringBuffer *b) { tok.ReadUntil(b, "-->"); },
                 &Evaluator::EndComment);
         return;
      }
      if (c == '[') {
         tok.Skip();
         if (tok.Peek() != 'C') {
            tok.SkipWhitespace();
            String name;
            tok.ReadToken(TokenLib::FLAG_IDENT, name);
            throw new UnimplementedException(name);
         }
         tok.Expect("CDATA[");
         Collect(&Evaluator::BeginCData,
                 [this](StringLib::StringBuffer *b) { tok.ReadUntil(b, "]]>"); },
                 &Evaluator::EndCData);
         return;
      }
      String name;
      tok.ReadIdentifier(name);
      if (!name.Equals("DOCTYPE")) {
         throw tok.NewInputException("Unknown element");
      }
      Doctype();
   }

   void Doctype()
   {
      String name, publicId, systemId;
      tok.SkipWhitespace();
      tok.ReadIdentifier(name);
      tok.SkipWhitespace();
      char c = tok.Peek();
      if (c == '[') {
         throw NewUnimplementedException("DOCTYPE External Subset");
      }
      if (c != '>') {
         String keyword;
         tok.ReadToken(TokenLib::FLAG_IDENT, keyword);
         if (keyword.Equals("SYSTEM")) {
            tok.SkipWhitespace();
            tok.ReadLiteral(systemId);
         } else if (keyword.Equals("PUBLIC")) {
            tok.SkipWhitespace();
            tok.ReadLiteral(publicId);
            tok.SkipWhitespace();
            tok.ReadLiteral(systemId);
         } else {
            throw tok.NewInputException("Unexpected external id");
         }
         tok.SkipWhitespace();
         if (tok.Peek() != '>') {
            throw tok.NewInputException("Missing '>' for DOCTYPE");
         }
      }
      tok.Skip();
      PushNode(evaluator->NewDeclaration(name, publicId, systemId, nullptr));
   }

   /* A new[] copy of the n characters in the tokenizer's scratch. */
   char *ScratchCopy(int n)
   {
      char *s = new char[n + 1];
      memcpy(s, tok.Scratch(), (size_t)n);
      s[n] = '\0';
      return s;
   }

   /*
    * After an attribute's name: its value read into the tokenizer's scratch,
    * strictly (=, then a quoted value) or leniently (spaces around the =, an
    * unquoted value, or none); returns the value's length.  name, a copy of
    * the name, is for the message.
    */
   int AttributeValue(const char *name)
   {
      if (strict) {
         char eq = tok.Next();
         char q = eq == '=' ? tok.Next() : '\0';
         if (q != '"' && q != '\'') {
            throw new AttributeException(name, tok.GetSourceName(), tok.GetLine(),
                                         tok.GetColumn());
         }
         return tok.ReadQuotedRun(q);
      }
      if (tok.Peek() == ' ') {
         tok.Skip();
      }
      if (tok.Peek() != '=') {
         return 0;
      }
      tok.Skip();
      if (tok.Peek() == ' ') {
         tok.Skip();
      }
      char q = tok.Peek();
      if (q == '"' || q == '\'') {
         tok.Skip();
         return tok.ReadQuotedRun(q);
      }
      return tok.ReadClass(TokenLib::FLAG_IDENT);
   }

   /*
    * Pushes name and value strings; returns how many entries it pushed.
    * Both are read into the tokenizer's scratch and copied once from there.
    */
   int Attributes()
   {
      int pushed = 0;
      for (;;) {
         tok.SkipWhitespace();
         int n = tok.ReadClass(TokenLib::FLAG_IDENT);
         if (n == 0) {
            return pushed;
         }
         std::unique_ptr<char[]> name(ScratchCopy(n));
         char *value = ScratchCopy(AttributeValue(name.get()));
         Push(STRING, name.release());
         Push(STRING, value);
         pushed += 2;
      }
   }

   /*
    * The node factory's attributes, straight onto element: as Attributes
    * and NodeFactory::NewElement make them, without a string per name and
    * value.
    */
   void DirectAttributes(ElementNode *element)
   {
      for (;;) {
         tok.SkipWhitespace();
         int n = tok.ReadClass(TokenLib::FLAG_IDENT);
         if (n == 0) {
            return;
         }
         attributeName.assign(tok.Scratch(), (size_t)n);
         int v = AttributeValue(attributeName.c_str());
         element->AddParsedAttribute(attributeName.data(), n, tok.Scratch(), v);
      }
   }

   /*
    * The node factory's element named by the n characters of qname, with
    * the count attributes of list, pushed as an open element's three
    * entries (marker, no name: the element has it, node).  The general
    * path pushes it before it reads the attributes, so a failure among
    * them frees it.
    */
   ElementNode *OpenElement(const char *qname, int n, bool colon = true,
                            const NodeLib::AttributeView *list = nullptr, int count = 0)
   {
      Push(MARKER, this);
      Push(NAMELESS, nullptr);
      ElementNode *e = direct->MakeElement(qname, n, colon, list, count);
      Push(NODE, e);
      return e;
   }

   void StartTag()
   {
      int n = tok.ReadClass(TokenLib::FLAG_IDENT);
      if (n == 0) {
         throw tok.NewInputException("Missing identifier");
      }
      int marker = (int)values.size();
      if (direct != nullptr) {
         ElementNode *e = OpenElement(tok.Scratch(), n);
         DirectAttributes(e);
         EndStartTag(marker, e, e->GetName());
         return;
      }
      char *qname = ScratchCopy(n);
      Push(MARKER, this);
      Push(STRING, qname);
      const char *colonAt = static_cast<const char *>(memchr(qname, ':', (size_t)n));
      int colon = colonAt != nullptr ? (int)(colonAt - qname) : -1;
      String prefix;  // stays the borrowed empty string without a colon
      if (colon >= 0) {
         prefix.Assign(String::COPY, qname, colon);
      }
      // Borrows the qualified name on the stack, which stays until the end tag.
      String local(String::BORROW, qname + colon + 1, n - colon - 1);
      int start = (int)values.size();
      // For messages: the name's copy on the stack.
      String localName(String::BORROW, qname + colon + 1);
      int count = Attributes();
      Node *element = evaluator->NewElement(prefix, local, values.data(), start, count);
      // The evaluator took the attribute strings over.
      kinds.resize(start);
      values.resize(start);
      Push(NODE, element);
      EndStartTag(marker, element, localName.Chars());
   }

   /* After the attributes: an empty element ends, another opens. */
   void EndStartTag(int marker, void *element, const char *localName)
   {
      char c = tok.Next();
      if (c == '/') {
         if (tok.Next() != '>') {
            throw new CloseTagException(localName, tok.GetSourceName(), tok.GetLine(),
                                        tok.GetColumn());
         }
         if (direct != nullptr) {
            kinds.resize(marker);
            values.resize(marker);
            AddNode(static_cast<ElementNode *>(element));
         } else {
            PopElement(marker, evaluator->EndElement(static_cast<Node *>(element),
                                                     values.data(), 0, 0));
         }
         return;
      }
      if (c != '>') {
         throw new CloseTagException(localName, tok.GetSourceName(), tok.GetLine(),
                                     tok.GetColumn());
      }
      open.push_back(marker);
      if ((int)open.size() > kMaxDepth) {
         throw tok.NewInputException("Elements nested too deeply");
      }
   }

   /* Replaces the element's entries from marker on by its finished node (the general path). */
   void PopElement(int marker, Node *done)
   {
      delete[] static_cast<char *>(values[marker + 1]);
      kinds.resize(marker);
      values.resize(marker);
      Push(NODE, done);
   }

   /* Whether the open element of the entries at marker m is named by the n characters of name. */
   bool OpenNameIs(int m, const char *name, int n) const
   {
      if (kinds[m + 1] == NAMELESS) {
         return NodeLib::QualifiedNameIs(static_cast<ElementNode *>(values[m + 2]), name, n);
      }
      const char *openName = static_cast<const char *>(values[m + 1]);
      return strncmp(openName, name, (size_t)n) == 0 && openName[n] == '\0';
   }

   /* The open element's name as written, for messages. */
   std::string OpenName(int m) const
   {
      if (kinds[m + 1] == NAMELESS) {
         return NodeLib::QualifiedName(static_cast<ElementNode *>(values[m + 2]));
      }
      return static_cast<const char *>(values[m + 1]);
   }

   /* A name read into the tokenizer's scratch, which it keeps until the next name. */
   String ScratchName()
   {
      int n = tok.ReadClass(TokenLib::FLAG_IDENT);
      if (n == 0) {
         throw tok.NewInputException("Missing identifier");
      }
      return String(String::BORROW, tok.Scratch(), n);
   }

   void EndTag()
   {
      const String name = ScratchName();
      // The open element the tag ends: the innermost one, or in lenient mode
      // the innermost of that name.
      size_t match = open.size();
      while (match > 0) {
         if (OpenNameIs(open[match - 1], name.Chars(), name.Length())) {
            break;
         }
         if (strict) {
            std::string openName = OpenName(open[match - 1]);
            throw new CloseTagException(openName.c_str(), tok.GetSourceName(), tok.GetLine(),
                                        tok.GetColumn());
         }
         match--;
      }
      if (match < open.size()) {
         CloseUnmatched(match);
      }
      if (match == 0) {
         throw new OpenTagException(name.Chars(), tok.GetSourceName(), tok.GetLine(),
                                    tok.GetColumn());
      }
      tok.SkipWhitespace();
      if (tok.Next() != '>') {
         throw new CloseTagException(name.Chars(), tok.GetSourceName(), tok.GetLine(),
                                     tok.GetColumn());
      }
      CloseElement(open.back());
   }

   /* Ends the innermost open element, of the entries at marker m, with what stands above them. */
   void CloseElement(int m)
   {
      if (direct != nullptr) {
         ElementNode *e = static_cast<ElementNode *>(values[m + 2]);
         kinds.resize(m);
         values.resize(m);
         open.pop_back();
         AddNode(e);
         return;
      }
      int start = m + 3;
      Node *done = evaluator->EndElement(static_cast<Node *>(values[m + 2]), values.data(), start,
                                         (int)values.size() - start);
      PopElement(m, done);
      open.pop_back();
   }

   /*
    * Lenient recovery: the open elements from open[keep] inward end empty,
    * innermost first, and their content becomes their following siblings.
    * Each leaves one node entry where its marker was; the gaps are closed in
    * one pass, so the cost is the stack above them, not that times the
    * number of elements closed.  On the direct path the content is linked
    * already: each element joins the children of the one the tag ends,
    * followed by its own, so each node moves once too.
    */
   void CloseUnmatched(size_t keep)
   {
      if (direct != nullptr) {
         std::vector<ElementNode *> closed;
         for (size_t i = keep; i < open.size(); i++) {
            closed.push_back(static_cast<ElementNode *>(values[open[i] + 2]));
         }
         kinds.resize((size_t)open[keep]);
         values.resize((size_t)open[keep]);
         open.resize(keep);
         ElementNode *top =
            keep > 0 ? static_cast<ElementNode *>(values[open[keep - 1] + 2]) : nullptr;
         for (ElementNode *e : closed) {
            if (top == nullptr) {
               Push(NODE, e);  // no element ends: the load fails, these are discarded
               continue;
            }
            top->LinkLast(e);
            moved += (size_t)top->AdoptChildren(e);
         }
         return;
      }
      size_t from = (size_t)open[keep] + 1;
      while (open.size() > keep) {
         int m = open.back();
         Node *done = evaluator->EndElement(static_cast<Node *>(values[m + 2]), values.data(), 0, 0);
         delete[] static_cast<char *>(values[m + 1]);
         kinds[m] = NODE;
         values[m] = done;
         kinds[m + 1] = GONE;
         kinds[m + 2] = GONE;
         open.pop_back();
      }
      size_t to = from;
      for (size_t i = from; i < kinds.size(); i++) {
         if (kinds[i] == GONE) {
            continue;
         }
         if (to != i) {
            kinds[to] = kinds[i];
            values[to] = values[i];
            moved++;
         }
         to++;
      }
      kinds.resize(to);
      values.resize(to);
   }

   void ProcessingInstruction()
   {
      String target;
      tok.ReadIdentifier(target);
      int start = (int)values.size();
      int count = Attributes();
      tok.SkipWhitespace();
      tok.Expect("?>");
      Node *pi = evaluator->NewProcessingInstruction(target, values.data(), start, count);
      kinds.resize(start);
      values.resize(start);
      PushNode(pi);
   }

   void Reference()
   {
      if (tok.Peek() == '#') {
         tok.Skip();
         String digits;
         int value;
         if (tok.Peek() == 'x') {
            tok.Skip();
            String hex;
            tok.ReadToken(TokenLib::FLAG_HEX, hex);
            if (hex.IsEmpty()) {
               throw tok.NewInputException("Missing hex number");
            }
            value = StringLib::ParseHexInt(hex.Chars(), hex.Length());
            String::Concat("x", hex, digits);
         } else {
            tok.ReadToken(TokenLib::FLAG_DIGIT, digits);
            if (digits.IsEmpty()) {
               throw tok.NewInputException("Missing number");
            }
            value = StringLib::ParseInt(digits.Chars(), digits.Length());
         }
         if (tok.Next() != ';') {
            throw tok.NewInputException("Missing ';' delimiter for reference");
         }
         if (!IsCharacter(value)) {
            throw tok.NewInputException("Reference to a value that is no character");
         }
         PushNode(evaluator->NewCharRef(value, digits));
         return;
      }
      const String name = ScratchName();
      if (tok.Next() != ';') {
         throw tok.NewInputException("Missing ';' delimiter for reference");
      }
      PushNode(evaluator->NewEntityRef(name));
   }

   void Text()
   {
      if (direct != nullptr) {
         text.used = 0;
         tok.ReadText(&text);
         if (keepLineEnds || !IsLineEnd(text.chars.data(), (int)text.used)) {
            AddNode(direct->MakeText(text.chars.data(), (int)text.used));
         }
         return;
      }
      Collect(&Evaluator::BeginText, [this](StringLib::StringBuffer *b) { tok.ReadText(b); },
              &Evaluator::EndText);
      if (!keepLineEnds) {
         Node *n = static_cast<Node *>(values.back());
         String t;
         n->GetText(t);
         if (t.Equals("\n") || t.Equals("\r\n")) {
            kinds.pop_back();
            values.pop_back();
            evaluator->DiscardNode(n);
         }
      }
   }

   TokenLib::Tokenizer tok;
   bool strict;
   bool keepLineEnds;
   Evaluator *evaluator;
   NodeFactory *direct;  // the evaluator, from a load on, when it is the node factory
   unsigned char cls[256];  // kIdent, kSpace and kMarkup by character
   TextBuffer text;            // the direct path's text being read
   std::string attributeName;  // the direct path's attribute name being read
   std::vector<NodeLib::AttributeView> attributes;  // Scan's attributes of a start tag
   std::vector<int> kinds;
   std::vector<void *> values;
   std::vector<int> open;  // stack positions of the open elements' markers
   size_t moved;           // entries shifted by lenient recovery, over the loader's life
};

}  // namespace

Loader *
NewLoader(IO::Reader *reader, Evaluator *evaluator)
{
   return new LoaderImpl(reader, evaluator);
}

Evaluator *
NewNodeFactory()
{
   return new NodeFactory(false);
}

Evaluator *
NewStaticTextNodeFactory()
{
   return new NodeFactory(true);
}

size_t
LoaderEntriesMoved(const Loader *loader)
{
   const LoaderImpl *impl = dynamic_cast<const LoaderImpl *>(loader);
   return impl != nullptr ? impl->EntriesMoved() : 0;
}

}  // namespace XMLParseLib
}  // namespace oru
