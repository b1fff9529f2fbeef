/*
 * One input through the XML loader with the node factory, strict and
 * lenient, checking what must hold for any bytes: no crash or leak, a
 * failed load discards its partial results, and an accepted document
 * written back loads strictly and, written flat, is a fixed point of
 * writing and loading (attributes aside, whose map order a reload changes).  Shared by
 * the fuzz target and its unit test.
 */
#ifndef QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H
#define QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>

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

/* The tree as text with attributes sorted: map order is not kept by a reload. */
static inline void
OruXmlFuzzCanon(const oru::NodeLib::Node *n, std::string *out)
{
   out->append(n->GetType()->GetTypeName().Chars());
   out->append(n->GetPrefix() != nullptr ? n->GetPrefix() : "-");
   out->append(":");
   out->append(n->GetName() != nullptr ? n->GetName() : "-");
   oru::String text;
   n->GetText(text);
   out->append("{").append(text.Chars(), text.Length()).append("}");
   std::map<std::string, std::string> attrs;
   oru::StringLib::_StringMapIterator *it;
   if (n->GetAttributes(it)) {
      oru::String k;
      char *v;
      while (it->Next(k, &v)) {
         attrs[std::string(k.Chars(), k.Length())] = v;
      }
      delete it;
   }
   for (auto &kv : attrs) {
      out->append(kv.first).append("=").append(kv.second).append(";");
   }
   out->append("(");
   for (const oru::NodeLib::Node *c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      OruXmlFuzzCanon(c, out);
   }
   out->append(")");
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
}

#endif  // QARSEN_OBJUTIL_TESTS_XMLFUZZBODY_H
