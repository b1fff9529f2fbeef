/*
 * The node types and the XML text writer.  Each type writes its own nodes;
 * the writer adds no declaration and no indentation.  With the line-break
 * flag set, line feeds go inside tags right before their ">", so they never
 * become text.  Pieces go straight to the writer, no intermediate string.
 */
#include "objutil/oruNode.h"

#include <string.h>

namespace oru {
namespace NodeLib {

static void
Put(IO::Writer *w, const char *s)
{
   w->Write(s, (int)strlen(s));
}

static void
PutLF(IO::Writer *w, bool lineBreaks)
{
   if (lineBreaks) {
      w->Write("\n", 1);
   }
}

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
      node->WriteContent(w, lineBreaks);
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
      Put(w, n);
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
      const char *n = GetNodeName(node);
      if (n == nullptr) {
         WriteChildren(w, node, f);
         return;
      }
      w->Write("<", 1);
      const char *prefix = node->GetPrefix();
      if (prefix != nullptr) {
         Put(w, prefix);
         w->Write(":", 1);
      }
      Put(w, n);
      if (WritesTypeAttribute()) {
         Put(w, " xsi:type=\"");
         w->Write(GetTypeName().Chars(), GetTypeName().Length());
         w->Write("\"", 1);
      }
      WriteAttributes(w, node);
      if (node->GetFirstChild() == nullptr) {
         w->Write("/>", 2);
         return;
      }
      PutLF(w, f);
      w->Write(">", 1);
      WriteChildren(w, node, f);
      w->Write("</", 2);
      if (prefix != nullptr) {
         Put(w, prefix);
         w->Write(":", 1);
      }
      Put(w, n);
      PutLF(w, f);
      w->Write(">", 1);
   }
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
      Put(w, "<![CDATA[");
      node->WriteText(w);
      Put(w, "]]>");
   }
};

class CommentType : public SimpleNodeType {
public:
   CommentType() : SimpleNodeType("CommentNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Put(w, "<!--");
      PutLF(w, f);
      node->WriteText(w);
      PutLF(w, f);
      Put(w, "-->");
   }
};

class CharRefType : public SimpleNodeType {
public:
   CharRefType() : SimpleNodeType("CharRefNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      w->Write("&#", 2);
      node->WriteContent(w, f);
      w->Write(";", 1);
   }
};

class EntityRefType : public SimpleNodeType {
public:
   EntityRefType() : SimpleNodeType("EntityRefNode") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      w->Write("&", 1);
      node->WriteContent(w, f);
      w->Write(";", 1);
   }
};

class ProcessingInstType : public SimpleNodeType {
public:
   ProcessingInstType() : SimpleNodeType("ProcessingInstruction") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      w->Write("<?", 2);
      node->WriteContent(w, f);
      WriteAttributes(w, node);
      w->Write(" ?>", 3);
   }
};

class DeclarationType : public SimpleNodeType {
public:
   DeclarationType() : SimpleNodeType("Declaration") {}
   void Write(IO::Writer *w, const Node *node, bool f) const override
   {
      Put(w, "<!DOCTYPE ");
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
         Put(w, " PUBLIC");
         PutLF(w, f);
         Put(w, "    ");
         WriteQuoted(w, p);
         PutLF(w, f);
         Put(w, "    ");
         WriteQuoted(w, s);
      } else {
         Put(w, " SYSTEM ");
         WriteQuoted(w, s);
      }
      PutLF(w, f);
      w->Write(">", 1);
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
   node->GetType()->Write(w, node, lineBreaks);
}

void
WriteChildren(IO::Writer *w, const Node *node, bool lineBreaks)
{
   for (Node *c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      WriteNode(w, c, lineBreaks);
   }
}

void
WriteAttributes(IO::Writer *w, const Node *node)
{
   StringLib::_StringMapIterator *it = nullptr;
   if (!node->GetAttributes(it)) {
      return;
   }
   String key;
   char *value;
   try {
      while (it->Next(key, &value)) {
         w->Write(" ", 1);
         w->Write(key.Chars(), key.Length());
         w->Write("=", 1);
         String v(String::BORROW, (const char *)value);
         WriteQuoted(w, v);
      }
   } catch (...) {
      delete it;
      throw;
   }
   delete it;
}

void
WriteQuoted(IO::Writer *w, const String &text)
{
   bool dq = text.IndexOf('"') >= 0;
   if (dq && text.IndexOf('\'') >= 0) {
      // Either quote would end the value early when read back.
      throw new IO::IOException("Value holds both quote characters");
   }
   const char *q = dq ? "'" : "\"";
   w->Write(q, 1);
   w->Write(text.Chars(), text.Length());
   w->Write(q, 1);
}

/* Runs of plain bytes go out in one write each; the output is byte for byte the same. */
void
EscapeText(IO::Writer *w, const String &text)
{
   const char *s = text.Chars();
   int n = text.Length();
   int run = 0;
   for (int i = 0; i < n; i++) {
      unsigned char c = (unsigned char)s[i];
      const char *esc = nullptr;
      char pct[4];
      switch (c) {
      case '<': esc = "&lt;"; break;
      case '>': esc = "&gt;"; break;
      case '&': esc = "&amp;"; break;
      case '\'': esc = "&apos;"; break;
      case '"': esc = "&quot;"; break;
      case '\t': case '\n': case '\r': break;
      default:
         if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            pct[0] = '%';
            pct[1] = hex[c >> 4];
            pct[2] = hex[c & 15];
            pct[3] = '\0';
            esc = pct;
         }
      }
      if (esc != nullptr) {
         if (i > run) {
            w->Write(s + run, i - run);
         }
         Put(w, esc);
         run = i + 1;
      }
   }
   if (n > run) {
      w->Write(s + run, n - run);
   }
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
