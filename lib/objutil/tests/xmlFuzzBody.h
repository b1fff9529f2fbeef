/*
 * One input through the XML loader with the node factory, strict and
 * lenient, checking what must hold for any bytes: no crash or leak, a
 * failed load discards its partial results, and an accepted document
 * written back loads strictly and, written flat, is a fixed point of
 * writing and loading (attributes aside, whose map order a reload changes).
 * The loader reads the node factory's constructs itself, mostly in place
 * from its buffer; the same input through the evaluator calls (a factory
 * behind a forwarder) and a few bytes per read must come to the same
 * tree, or to the same error at the same place.  Shared by the fuzz target
 * and its unit test.
 */
#ifndef QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H
#define QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "objutil/oruNode.h"
#include "objutil/oruXml.h"

#define ORU_XML_CHECK(cond) do { if (!(cond)) abort(); } while (0)

/* The document of text, or null when the loader refuses it. */
static inline oru::NodeLib::Node *
OruXmlFuzzLoad(const std::string &text, bool strict)
{
   oru::IO::Reader *r = oru::IO::NewStringReader(text.data(), (int)text.size());
   oru::XMLParseLib::Evaluator *f = oru::XMLParseLib::NewNodeFactory();
   oru::XMLParseLib::Loader *l = oru::XMLParseLib::NewLoader(r, f);
   l->SetStrict(strict);
   oru::NodeLib::Node *doc = nullptr;
   try {
      doc = l->Load();
   } catch (oru::Throwable *e) {
      delete e;
      l->Discard();
   }
   delete l;
   delete f;
   delete r;
   return doc;
}

/* False when the writer refuses the tree (a value holding both quotes). */
static inline bool
OruXmlFuzzWrite(const oru::NodeLib::Node *doc, bool lineBreaks, std::string *out)
{
   oru::IO::StringWriter *w = oru::IO::NewStringWriter();
   bool ok = true;
   try {
      oru::NodeLib::WriteNode(w, doc, lineBreaks);
      oru::String s;
      w->GetString(oru::String::COPY, s);
      out->assign(s.Chars() == nullptr ? "" : s.Chars(), s.Length());
   } catch (oru::IO::IOException *e) {
      delete e;
      ok = false;
   }
   delete w;
   return ok;
}

/*
 * The tree as text: each node with its type and class, attributes sorted
 * (a reload does not keep the map's order) or, exact, in their own order.
 */
static inline void
OruXmlFuzzCanon(const oru::NodeLib::Node *n, std::string *out, bool exact = false)
{
   out->append(n->GetType()->GetTypeName().Chars());
   out->append(const_cast<oru::NodeLib::Node *>(n)->AsStringBuffer() != nullptr ? "~" : "=");
   out->append(n->GetPrefix() != nullptr ? n->GetPrefix() : "-");
   out->append(":");
   out->append(n->GetName() != nullptr ? n->GetName() : "-");
   oru::String text;
   n->GetText(text);
   out->append("{").append(text.Chars(), text.Length()).append("}");
   std::vector<std::pair<std::string, std::string>> attrs;
   oru::StringLib::_StringMapIterator *it;
   if (n->GetAttributes(it)) {
      oru::String k;
      char *v;
      while (it->Next(k, &v)) {
         attrs.emplace_back(std::string(k.Chars(), k.Length()), v);
      }
      delete it;
   }
   if (!exact) {
      std::sort(attrs.begin(), attrs.end());
   }
   for (auto &kv : attrs) {
      out->append(kv.first).append("=").append(kv.second).append(";");
   }
   out->append("(");
   for (const oru::NodeLib::Node *c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      OruXmlFuzzCanon(c, out, exact);
   }
   out->append(")");
}

/* Every call to a node factory of its own: the loader then makes no node itself. */
class OruXmlForwarder final : public virtual oru::XMLParseLib::Evaluator {
public:
   explicit OruXmlForwarder(bool staticText)
      : inner(staticText ? oru::XMLParseLib::NewStaticTextNodeFactory()
                         : oru::XMLParseLib::NewNodeFactory())
   {
   }
   ~OruXmlForwarder() override { delete inner; }
   OruXmlForwarder(const OruXmlForwarder &) = delete;
   OruXmlForwarder &operator=(const OruXmlForwarder &) = delete;
   void Describe(oru::String &out) const override { out.SetDescription(this, "OruXmlForwarder"); }

   typedef oru::NodeLib::Node Node;
   typedef oru::StringLib::StringBuffer Buffer;
   Node *FinishDocument(void **v, int n) override { return inner->FinishDocument(v, n); }
   Node *NewProcessingInstruction(oru::String &t, void **v, int s, int n) override
   {
      return inner->NewProcessingInstruction(t, v, s, n);
   }
   Node *NewDeclaration(const oru::String &name, const oru::String &pub, const oru::String &sys,
                        Node *extra) override
   {
      return inner->NewDeclaration(name, pub, sys, extra);
   }
   Node *NewExternal(void **v, int s, int n) override { return inner->NewExternal(v, s, n); }
   Node *NewElement(oru::String &prefix, oru::String &name, void **v, int s, int n) override
   {
      return inner->NewElement(prefix, name, v, s, n);
   }
   Node *EndElement(Node *e, void **v, int s, int n) override
   {
      return inner->EndElement(e, v, s, n);
   }
   Node *NewEntityRef(const oru::String &name) override { return inner->NewEntityRef(name); }
   Node *NewCharRef(int value, const oru::String &d) override
   {
      return inner->NewCharRef(value, d);
   }
   void BeginCData(Buffer *&b, Node *&n) override { inner->BeginCData(b, n); }
   Node *EndCData(Buffer *b, Node *n) override { return inner->EndCData(b, n); }
   void BeginComment(Buffer *&b, Node *&n) override { inner->BeginComment(b, n); }
   Node *EndComment(Buffer *b, Node *n) override { return inner->EndComment(b, n); }
   void BeginText(Buffer *&b, Node *&n) override { inner->BeginText(b, n); }
   Node *EndText(Buffer *b, Node *n) override { return inner->EndText(b, n); }
   void NewDocument() override { inner->NewDocument(); }
   void DiscardNode(Node *n) override { inner->DiscardNode(n); }

private:
   oru::XMLParseLib::Evaluator *inner;
};

/* The text in reads of one to seven bytes, so constructs straddle the loader's buffer. */
class OruXmlTrickle final : public oru::IO::ReaderImpl {
public:
   explicit OruXmlTrickle(const std::string &text) : text(text) {}
   void Describe(oru::String &out) const override { out.SetDescription(this, "OruXmlTrickle"); }
   int Read(void *buf, int size) override
   {
      if (at >= text.size()) {
         return -1;
      }
      size_t n = std::min(text.size() - at, std::min((size_t)size, (size_t)(1 + turn++ % 7)));
      memcpy(buf, text.data() + at, n);
      at += n;
      return (int)n;
   }
   void Close() override {}

private:
   std::string text;
   size_t at = 0;
   unsigned turn = 0;
};

/*
 * How loading text ends: the exact tree, or the exception's class, message
 * and place.  way 0 is the factory itself, 1 behind the forwarder, 2 the
 * factory reading through the trickle.
 */
static inline std::string
OruXmlFuzzOutcome(const std::string &text, bool strict, bool keepLineEnds, bool staticText,
                  int way)
{
   oru::IO::Reader *r = way == 2 ? static_cast<oru::IO::Reader *>(new OruXmlTrickle(text))
                                 : oru::IO::NewStringReader(text.data(), (int)text.size());
   oru::XMLParseLib::Evaluator *f =
      way == 1 ? new OruXmlForwarder(staticText)
      : staticText ? oru::XMLParseLib::NewStaticTextNodeFactory()
                   : oru::XMLParseLib::NewNodeFactory();
   oru::XMLParseLib::Loader *l = oru::XMLParseLib::NewLoader(r, f);
   l->SetStrict(strict);
   l->SetKeepLineEnds(keepLineEnds);
   std::string out;
   try {
      oru::NodeLib::Node *doc = l->Load();
      OruXmlFuzzCanon(doc, &out, true);
      doc->DeleteTree();
   } catch (oru::Throwable *e) {
      const char *m = e->GetMessage();
      out = std::string("error ") + typeid(*e).name() + " " + (m != nullptr ? m : "");
      if (auto *in = dynamic_cast<oru::TokenLib::InputException *>(e)) {
         out += " at " + std::to_string(in->GetLine()) + ":" + std::to_string(in->GetColumn());
      }
      delete e;
      l->Discard();
   }
   delete l;
   delete f;
   delete r;
   return out;
}

static inline void
OruXmlFuzzOne(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   for (bool strict : {true, false}) {
      oru::NodeLib::Node *doc = OruXmlFuzzLoad(text, strict);
      if (doc == nullptr) {
         continue;
      }
      for (bool lineBreaks : {false, true}) {
         std::string w1, w2;
         if (!OruXmlFuzzWrite(doc, lineBreaks, &w1)) {
            continue;
         }
         oru::NodeLib::Node *again = OruXmlFuzzLoad(w1, true);
         ORU_XML_CHECK(again != nullptr);
         // Line breaks go into comments as text, so only the flat form is a fixed point.
         if (!lineBreaks) {
            ORU_XML_CHECK(OruXmlFuzzWrite(again, false, &w2));
            oru::NodeLib::Node *third = OruXmlFuzzLoad(w2, true);
            ORU_XML_CHECK(third != nullptr);
            std::string c1, c2;
            OruXmlFuzzCanon(again, &c1);
            OruXmlFuzzCanon(third, &c2);
            ORU_XML_CHECK(c1 == c2);
            third->DeleteTree();
         }
         again->DeleteTree();
      }
      doc->DeleteTree();
   }
   // One of three settings per input: strict, lenient, or static texts without line ends.
   {
      int k = (int)(size % 3);
      bool strict = k != 1, keepLineEnds = k != 2, staticText = k == 2;
      std::string direct = OruXmlFuzzOutcome(text, strict, keepLineEnds, staticText, 0);
      for (int way = 1; way <= 2; way++) {
         std::string other = OruXmlFuzzOutcome(text, strict, keepLineEnds, staticText, way);
         if (other != direct) {
            fprintf(stderr, "loads differ (way %d, case %d) on:\n%s\n--\n%s\n--\n%s\n", way, k,
                    text.c_str(), direct.c_str(), other.c_str());
            abort();
         }
      }
   }
}

#endif  // QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H
