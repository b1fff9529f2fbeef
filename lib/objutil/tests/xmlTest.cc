/*
 * The tokenizer and the loader: edge cases, a generated corpus checked
 * against xmllint (acceptance) and python3 xml.etree (tree dump), the
 * round trip through the writer, and seeded mutations of the fuzz body.
 */
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objutil/oruNode.h"
#include "objutil/oruXml.h"
#include "objutil/oruXmlInt.h"
#include "oruTestUtil.h"
#include "xmlFuzzBody.h"

using namespace oru;
using namespace oru::NodeLib;
using oruTest::Str;

namespace {

// Outcome of one call of Load. On success doc holds the tree, which the caller frees with
// DeleteTree, and error and type stay empty. On an exception doc stays null and error is never
// empty, so either field can be tested.
struct LoadResult {
   Node *doc = nullptr;
   std::string error;      // message of the exception, empty on success
   std::string type;       // "input", "close", "open", "attr", "badchar", "eof", "unimpl", "other"
   // Taken from the exception when it is an InputException; for any other kind, and on success, it
   // stays 0.
   int line = 0;
};

// Runs one text through its own reader, factory and loader and turns a thrown exception into plain
// fields. The three helpers are deleted before the return while the tree is handed on, so the
// tests rely on a document that needs none of them. The text is passed by length, so it may hold
// NUL bytes.
LoadResult
Load(const std::string &text, bool strict = true, bool keepLineEnds = true)
{
   LoadResult res;
   IO::Reader *r = IO::NewStringReader(text.data(), (int)text.size());
   XMLParseLib::Evaluator *f = XMLParseLib::NewNodeFactory();
   XMLParseLib::Loader *l = XMLParseLib::NewLoader(r, f);
   l->SetStrict(strict);
   l->SetKeepLineEnds(keepLineEnds);
   try {
      res.doc = l->Load();
   } catch (Throwable *e) {
      res.error = e->GetMessage();
      // An EOFException carries an empty message. It is given a visible one here, since an empty
      // error stands for success.
      if (res.error.empty()) {
         res.error = "<empty>";
      }
      if (auto *in = dynamic_cast<TokenLib::InputException *>(e)) {
         res.line = in->GetLine();
      }
      // The first cast that succeeds names the type, so the narrow classes are asked before
      // InputException. Were the general class asked first, a class derived from it would be
      // reported as "input" and the table in the Errors test could not tell them apart.
      res.type = dynamic_cast<XMLParseLib::CloseTagException *>(e)   ? "close"
                 : dynamic_cast<XMLParseLib::OpenTagException *>(e)  ? "open"
                 : dynamic_cast<XMLParseLib::AttributeException *>(e) ? "attr"
                 : dynamic_cast<TokenLib::BadCharException *>(e)     ? "badchar"
                 : dynamic_cast<TokenLib::InputException *>(e)       ? "input"
                 : dynamic_cast<IO::EOFException *>(e)               ? "eof"
                 : dynamic_cast<UnimplementedException *>(e)         ? "unimpl"
                                                                      : "other";
      // Exceptions are thrown as pointers, so the handler has to delete this one. That comes last,
      // after the message, line and type have been taken from it.
      delete e;
      // No document was handed out on this path, so the loader is told to drop what it holds while
      // the factory it works with still exists.
      l->Discard();
   }
   delete l;
   delete f;
   delete r;
   return res;
}

// Writes the tree back as markup and returns it as a std::string, so that whole documents can be
// compared with one EXPECT_EQ.
std::string
Flat(const Node *n)
{
   String s;
   NodeToString(n, s);
   return Str(s);
}

/* type:text per child of n, text being static or string text. */
std::string
Children(const Node *n)
{
   std::string out;
   for (Node *c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      String t;
      c->GetText(t);
      // A null name means the node has none, and its text is printed instead. An element root
      // gives "Element:root " and a comment a--b gives "CommentNode:a--b ". The closing blank is
      // part of each entry, which is why the expected strings end in one.
      const char *name = c->GetName();
      out += Str(c->GetType()->GetTypeName()) + ":" + (name != nullptr ? name : Str(t)) + " ";
   }
   return out;
}

// Collects what ReadUntil appends, one character at a time, in a std::string that the test can
// read directly.
class FakeBuffer : public virtual StringLib::StringBuffer {
public:
   void Describe(String &out) const override { out.SetDescription(this, "FakeBuffer"); }
   void Append(char c) override { text += c; }
   std::string text;
};

}  // namespace

TEST(OruTokenizer, Primitives)
{
   TokenLib::Tokenizer t;
   t.SetWhitespace(" \n");
   t.SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", "0123456789");
   // Both terminators are preceded by near misses. In a--b the two dashes begin a match that fails
   // at b, and of the three brackets before the first ">" the first one is content. A scanner that
   // drops a failed partial match, or restarts too late after it, loses characters here.
   std::string input = "a--b-->]]]>]]x]]>ab\xe9z";
   IO::Reader *r = IO::NewStringReader(input.data(), (int)input.size());
   t.SetReader(r);
   FakeBuffer b1, b2, b3;
   t.ReadUntil(&b1, "-->");
   EXPECT_EQ(b1.text, "a--b");
   t.ReadUntil(&b2, "]]>");
   EXPECT_EQ(b2.text, "]");
   t.ReadUntil(&b3, "]]>");
   EXPECT_EQ(b3.text, "]]x");
   String id;
   t.ReadIdentifier(id);
   EXPECT_EQ(Str(id), "ab");  // 0xE9 ends the name
   EXPECT_EQ(oruTest::Thrown<TokenLib::InputException>([&] { t.ReadIdentifier(id); }),
             "Missing identifier");
   // What remains is the 0xE9 byte that no identifier can start with, and the z after it. One Skip
   // passes each, and then the input is at its end.
   t.Skip();
   t.Skip();
   EXPECT_FALSE(t.HasMore());
   // Reading past the end throws with an empty message, the case that Load above rewrites.
   EXPECT_EQ(oruTest::Thrown<IO::EOFException>([&] { t.Peek(); }), "");
   delete r;

   // The general scanner.
   std::string prog = "let x1 = 0x1F + .5e3 >= 'a\\n' ; 12L";
   // The doubled backslash puts a backslash and an n into the scanned text. The token expected for
   // it holds a real line feed, so the scanner has to resolve the escape and drop the quotes.
   r = IO::NewStringReader(prog.data(), (int)prog.size());
   TokenLib::Tokenizer g;
   g.SetWhitespace(" ");
   g.SetIdentifierChars("abcdefghijklmnopqrstuvwxyz", "0123456789");
   g.SetNumberChars("0123456789", "0123456789abcdefABCDEF");
   g.SetQuoteChars("'", "\"");
   // The nine token classes get the types 100 to 108, clear of the 1 to 5 given to the keyword and
   // the operators. The number in a result therefore shows what matched: x1 comes back as 101,
   // while let comes back as 1 although it is spelled like an identifier.
   for (int s = 0; s < 9; s++) {
      g.SetTokenType(s, 100 + s);
   }
   g.AddKeyword("let", 1);
   g.AddOperator("=", 2);
   g.AddOperator(">=", 3);
   g.AddOperator("+", 4);
   g.AddOperator(";", 5);
   // Comes after the last AddOperator and before the first NextToken, so that the table covers all
   // four operators. With both "=" and ">=" known, the text ">=" has to come out as the single
   // token 3.
   g.BuildOperatorTable();
   g.SetReader(r);
   std::vector<std::pair<int, std::string>> toks;
   for (;;) {
      TokenLib::Token tok;
      g.NextToken(tok);
      // A token of length zero marks the end of the input; it is not stored.
      if (tok.length == 0) {
         break;
      }
      toks.push_back({tok.type, tok.Text()});
   }
   std::vector<std::pair<int, std::string>> want = {
      {1, "let"}, {101, "x1"}, {2, "="}, {103, "0x1F"}, {4, "+"}, {106, ".5e3"},
      {3, ">="},  {107, "a\n"}, {5, ";"}, {104, "12L"}};
   EXPECT_EQ(toks, want);
   delete r;
}

TEST(OruLoader, EdgeCases)
{
   // Empty input is no error: it gives a document node without children.
   LoadResult r = Load("");
   ASSERT_NE(r.doc, nullptr);
   EXPECT_EQ(r.doc->GetFirstChild(), nullptr);
   r.doc->DeleteTree();

   // The line feed between the declaration and the root becomes a text node of its own when line
   // ends are kept. The second load of the same text switches that off and the node is gone.
   const std::string decl = "<?xml version=\"1.0\"?>\n<root/>";
   r = Load(decl);
   EXPECT_EQ(Children(r.doc), "ProcessingInstruction:xml TextNode:\n Element:root ");
   String v;
   EXPECT_TRUE(r.doc->GetFirstChild()->GetAttribute(String(String::BORROW, "version"), v));
   EXPECT_EQ(Str(v), "1.0");
   r.doc->DeleteTree();
   r = Load(decl, true, false);
   EXPECT_EQ(Children(r.doc), "ProcessingInstruction:xml Element:root ");
   // The target is the PI's static text.
   String target;
   r.doc->GetFirstChild()->GetText(target);
   EXPECT_EQ(Str(target), "xml");
   r.doc->DeleteTree();

   r = Load("<a:b>x</a:b>");
   Node *ab = r.doc->GetFirstChild();
   EXPECT_STREQ(ab->GetPrefix(), "a");
   EXPECT_STREQ(ab->GetName(), "b");
   r.doc->DeleteTree();
   // A name that starts with a colon has an empty prefix, which differs from having none.
   // EXPECT_STREQ would fail on a null prefix, and the writer needs the difference to put the
   // colon back.
   r = Load("<:b/>");
   EXPECT_STREQ(r.doc->GetFirstChild()->GetPrefix(), "");
   EXPECT_EQ(Flat(r.doc), "<:b/>");
   r.doc->DeleteTree();

   // Text is split at each reference, so this content becomes five nodes. A reference node's own
   // text is what was written between the delimiters, such as x41; the character it stands for is
   // in its child.
   r = Load("<r>x &lt; y&#65;&#x41;</r>");
   Node *root = r.doc->GetFirstChild();
   EXPECT_EQ(Children(root),
             "TextNode:x  EntityRefNode:lt TextNode: y CharRefNode:65 CharRefNode:x41 ");
   String ch;
   root->GetLastChild()->GetFirstChild()->GetText(ch);
   EXPECT_EQ(Str(ch), "A");
   r.doc->DeleteTree();

   // Two dashes or two brackets belong to the content unless ">" follows, so a--b and x]]y come
   // through whole.
   r = Load("<r><!--a--b--><![CDATA[x]]y]]></r>");
   EXPECT_EQ(Children(r.doc->GetFirstChild()), "CommentNode:a--b CDataNode:x]]y ");
   r.doc->DeleteTree();

   // The doctype keeps its name, public id and system id as three children in that order, and
   // either kind of quote may enclose an id.
   r = Load("<!DOCTYPE r PUBLIC \"-//P\" 'r.dtd'><r/>");
   EXPECT_EQ(Children(r.doc->GetFirstChild()), "StaticTextNode:r StaticTextNode:-//P "
                                               "StaticTextNode:r.dtd ");
   r.doc->DeleteTree();
}

TEST(OruLoader, Errors)
{
   // One malformed text per row, with the class and the exact message it must raise. The close,
   // open and attr exceptions carry just the name of the tag or attribute as their message. Input
   // that ends between tags with an element open gives "Premature EOF", while input that ends
   // inside a tag, comment or value gives the bare end-of-file exception.
   struct {
      const char *text;
      bool strict;
      const char *type;
      const char *message;
   } cases[] = {
      {"<a>", true, "input", "Premature EOF"},
      {"<a", true, "eof", "<empty>"},
      {"<a><b></a>", true, "close", "b"},
      {"</a>", true, "open", "a"},
      {"<a x =\"1\"/>", true, "attr", "x"},
      {"<a x=1/>", true, "attr", "x"},
      {"<a/ >", true, "close", "a"},
      {"<a></a x>", true, "close", "a"},
      {"<!-x-->", true, "input", "Unrecognized comment"},
      {"<!ELEMENT x>", true, "input", "Unknown element"},
      {"<![IGNORE[", true, "unimpl", "IGNORE"},
      {"<![CDAT[", true, "badchar", "Bad character"},
      {"<!DOCTYPE r [<!ENTITY x 'y'>]>", true, "unimpl", "DOCTYPE External Subset"},
      {"<!DOCTYPE r OTHER 'x'>", true, "input", "Unexpected external id"},
      {"<!DOCTYPE r SYSTEM x>", true, "input", "Expected quote for string literal"},
      {"<!DOCTYPE r SYSTEM 'x' y>", true, "input", "Missing '>' for DOCTYPE"},
      {"<r>&lt</r>", true, "input", "Missing ';' delimiter for reference"},
      {"<r>&#x;</r>", true, "input", "Missing hex number"},
      {"<r>&#;</r>", true, "input", "Missing number"},
      {"<r>&;</r>", true, "input", "Missing identifier"},
      {"<?pi x='1'>", true, "badchar", "Bad character"},
      {"<r><!-- open", true, "eof", "<empty>"},
      {"<r x='1", true, "eof", "<empty>"},
   };
   for (auto &c : cases) {
      LoadResult r = Load(c.text, c.strict);
      EXPECT_EQ(r.doc, nullptr) << c.text;
      EXPECT_EQ(r.type, c.type) << c.text;
      EXPECT_EQ(r.error, c.message) << c.text;
   }
   // A line feed in an attribute value counts towards the reported line.
   LoadResult r = Load("<a x='1\n2'\n/ >");
   // Counting starts at 1. The line feed inside the value makes 2 and the one after the closing
   // quote makes 3, where the slash not followed directly by ">" is refused.
   EXPECT_EQ(r.line, 3);
   // Char references past 32 bits are refused.
   r = Load("<r>&#99999999999;</r>");
   // The number does not fit 32 bits and fails with an exception outside the classes Load knows by
   // name. A value that fits but is no character is reported as "input" instead, as
   // CharacterReferencesHoldUtf8 checks.
   EXPECT_EQ(r.type, "other");
}

TEST(OruLoader, LenientRecovery)
{
   // Mismatched end tags close the elements inside the one they name, which
   // end empty with their content as following siblings.
   struct {
      const char *text;
      const char *flat;    // the document written back; nullptr: refused
      const char *error;
   } table[] = {
      {"<a><b><c>x</a>", "<a><b/><c/>x</a>", ""},
      {"<a><b>1<c>2</b>3</a>", "<a><b>1<c/>2</b>3</a>", ""},
      {"<a><b><c><d/>t</b></a>", "<a><b><c/><d/>t</b></a>", ""},
      {"<a><b></a><c><d>e</c>", "<a><b/></a><c><d/>e</c>", ""},
      {"<p:a><b>x</p:a>", "<p:a><b/>x</p:a>", ""},
      {"<r><a><b>x</q>", nullptr, "q"},
      {"<a><b></a></a>", nullptr, "a"},
      {"<a><b>x</a y>", nullptr, "a"},
      {"<a><b><c>x</b>", nullptr, "Premature EOF"},
   };
   // In the second row the end tag of b finds c still open. So c ends empty, its text 2 becomes
   // the sibling after it, and b, being named, keeps all of it as content. Recovery needs a
   // matching open element: the refused rows name one that is not open, have extra text in the end
   // tag, or leave the outer element open when the input ends.
   for (auto &c : table) {
      LoadResult r = Load(c.text, false);
      if (c.flat == nullptr) {
         EXPECT_EQ(r.doc, nullptr) << c.text;
         EXPECT_EQ(r.error, c.error) << c.text;
         continue;
      }
      ASSERT_NE(r.doc, nullptr) << c.text << ": " << r.error;
      EXPECT_EQ(Flat(r.doc), c.flat) << c.text;
      r.doc->DeleteTree();
   }

   LoadResult r = Load("<a><b></a>", false);
   ASSERT_NE(r.doc, nullptr) << r.error;
   EXPECT_EQ(Flat(r.doc), "<a><b/></a>");
   r.doc->DeleteTree();
   r = Load("<a><b>t<c/></a>", false);
   EXPECT_EQ(Flat(r.doc), "<a><b/>t<c/></a>");
   r.doc->DeleteTree();
   // Lenient mode takes blanks around the equals sign, an attribute without a value, which reads
   // back as an empty string, and an unquoted value. The unquoted v must stop before the slash
   // that closes the tag.
   r = Load("<a x = \"1\" y z=v/>", false);
   ASSERT_NE(r.doc, nullptr) << r.error;
   String v;
   Node *a = r.doc->GetFirstChild();
   EXPECT_TRUE(a->GetAttribute(String(String::BORROW, "x"), v));
   EXPECT_EQ(Str(v), "1");
   EXPECT_TRUE(a->GetAttribute(String(String::BORROW, "y"), v));
   EXPECT_EQ(Str(v), "");
   EXPECT_TRUE(a->GetAttribute(String(String::BORROW, "z"), v));
   EXPECT_EQ(Str(v), "v");
   r.doc->DeleteTree();
   r = Load("<a></b>", false);
   EXPECT_EQ(r.type, "open");
}

/*
 * One end tag closing every open element, each holding many nodes: each
 * node is shifted once to close the gaps, not once per element closed
 * inside it.  Then the same shape again and again in one document.
 */
TEST(OruLoader, LenientRecoveryMovesEachEntryOnce)
{
   // The b elements open inside one another, so together with doc and r they reach kMaxDepth open
   // elements, the deepest nesting the loader takes. The x elements close themselves.
   const int depth = XMLParseLib::Loader::kMaxDepth - 2;   // inside doc and r
   const int perLevel = 40;
   std::string level = "<b>";
   for (int i = 0; i < perLevel; i++) {
      level += "<x/>";
   }
   std::string round = "<r>";
   for (int d = 0; d < depth; d++) {
      round += level;
   }
   round += "</r>";
   const int rounds = 5;
   std::string text = "<doc>";
   for (int i = 0; i < rounds; i++) {
      text += round;
   }
   text += "</doc>";

   IO::Reader *in = IO::NewStringReader(text.data(), (int)text.size());
   // The loader is set up by hand here, not through Load, because its counter must be read after
   // the load and before the loader is deleted.
   XMLParseLib::Evaluator *f = XMLParseLib::NewNodeFactory();
   XMLParseLib::Loader *l = XMLParseLib::NewLoader(in, f);
   l->SetStrict(false);
   Node *doc = l->Load();
   // What stands above the outermost b's entries once the b elements are
   // nodes: its x nodes, then each other b with its x nodes.  Shifting it
   // once per element closed would be some depth / 2 times as much.
   size_t once = (size_t)rounds * (perLevel + (depth - 1) * (perLevel + 1));
   EXPECT_LE(XMLParseLib::LoaderEntriesMoved(l), once);
   // A counter that never moved would also pass the upper bound, so it must have counted
   // something.
   EXPECT_GT(XMLParseLib::LoaderEntriesMoved(l), 0u);

   // Every r holds its b elements, each empty and followed by its x nodes.
   int rs = 0;
   // The first step down leads from the document node to the doc element and the second to the
   // first r.
   for (Node *r = doc->GetFirstChild()->GetFirstChild(); r != nullptr; r = r->GetNextSibling()) {
      rs++;
      int bs = 0, xs = 0;
      for (Node *c = r->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
         if (strcmp(c->GetName(), "b") == 0) {
            // The b elements were nested in the text but must now stand side by side under r, with
            // the x nodes moved out of them.
            EXPECT_EQ(c->GetFirstChild(), nullptr);
            bs++;
         } else {
            xs++;
         }
      }
      EXPECT_EQ(bs, depth);
      EXPECT_EQ(xs, depth * perLevel);
   }
   EXPECT_EQ(rs, rounds);
   doc->DeleteTree();
   delete l;
   delete f;
   delete in;
}

/*
 * The loader places a start tag's attributes itself: in the order, and with
 * the replacements of repeated names and the cut at a NUL, that SetAttribute
 * one at a time gives, past the list's size into the map as well.  Names
 * from a small set, so that repeats and shared buckets come often.
 */
TEST(OruLoader, ParsedAttributesStandAsSetAttributePutsThem)
{
   // The seed is fixed, so each run builds the same 300 tags and a failing one comes back.
   std::mt19937 rng(7);
   const char *names[] = {"a", "id", "key", "name", "state", "x:y", "b", "type", "n1", "zz"};
   for (int round = 0; round < 300; round++) {
      int count = 1 + (int)(rng() % 18);
      std::string tag = "<e";
      // The expected element is built with SetAttribute, one call per attribute, in the order in
      // which the same attributes are written into the tag.
      Node *want = NewElement("e", false);
      for (int i = 0; i < count; i++) {
         // The ten fixed names repeat often but allow at most ten different attributes on a tag.
         // Every third round draws from k0 to k39 instead, so up to 18 different names can meet on
         // one element and outgrow the list.
         std::string key = round % 3 == 0 ? "k" + std::to_string(rng() % 40) : names[rng() % 10];
         std::string value = "v" + std::to_string(rng() % 1000);
         // About one value in eight gets a NUL followed by more text. Both sides receive the full
         // length, so each has to make the cut itself.
         if (rng() % 8 == 0) {
            value += std::string(1, '\0') + "cut";
         }
         tag += " " + key + "=\"" + value + "\"";
         String v(String::COPY, value.data(), (int)value.size());
         want->SetAttribute(String(String::BORROW, key.c_str()), v);
      }
      tag += "/>";
      LoadResult got = Load(tag);
      ASSERT_NE(got.doc, nullptr) << got.error;
      // One side is a document and the other a bare element. They write the same text because the
      // element is all the document holds.
      EXPECT_EQ(Flat(got.doc), Flat(want)) << tag;
      got.doc->DeleteTree();
      want->DeleteTree();
   }
}

TEST(OruLoader, NestingLimit)
{
   // Nesting of exactly kMaxDepth elements still loads.
   int limit = XMLParseLib::Loader::kMaxDepth;
   std::string ok, deep;
   for (int i = 0; i < limit; i++) {
      ok += "<e>";
   }
   for (int i = 0; i < limit; i++) {
      ok += "</e>";
   }
   LoadResult r = Load(ok);
   ASSERT_NE(r.doc, nullptr) << r.error;
   r.doc->DeleteTree();
   // No end tags are needed: the loader must stop at the limit long before the input ends, or the
   // message would be "Premature EOF". Both modes are tried because lenient recovery must not lift
   // the limit.
   for (int i = 0; i < 100000; i++) {
      deep += "<e>";
   }
   r = Load(deep);
   EXPECT_EQ(r.error, "Elements nested too deeply");
   r = Load(deep, false);
   EXPECT_EQ(r.error, "Elements nested too deeply");
}

// One factory and one loader serve two documents. Between the loads the factory is told to start a
// new document and the loader gets the next reader. The first tree is compared after the second
// load, so reuse must not touch nodes already handed out.
TEST(OruLoader, LoadsAgainAfterNewDocument)
{
   XMLParseLib::Evaluator *f = XMLParseLib::NewNodeFactory();
   std::string a = "<a/>", b = "<b/>";
   IO::Reader *ra = IO::NewStringReader(a.data(), (int)a.size());
   IO::Reader *rb = IO::NewStringReader(b.data(), (int)b.size());
   XMLParseLib::Loader *l = XMLParseLib::NewLoader(ra, f);
   Node *d1 = l->Load();
   f->NewDocument();
   l->SetReader(rb);
   Node *d2 = l->Load();
   EXPECT_EQ(Flat(d1), "<a/>");
   EXPECT_EQ(Flat(d2), "<b/>");
   d1->DeleteTree();
   d2->DeleteTree();
   delete l;
   delete f;
   delete ra;
   delete rb;
}

/*
 * Loaded nodes are cut one after the other from blocks that go back whole
 * once all of a block is freed.  A subtree kept from a freed document,
 * nodes edited after the load, and trees loaded or freed on threads that
 * end stay intact while later loads take the memory again.
 */
TEST(OruLoader, LoadedNodesOutliveTheirDocument)
{
   // Builds a root with n numbered elements. Number 10 has the id 10, the attribute n of 1010 and
   // three children: the text t10, an entity reference and a comment holding 10. The number in
   // every part makes a node overwritten by another one show up.
   auto doc = [](int n, const std::string &tag) {
      std::string s = "<r>";
      for (int i = 0; i < n; i++) {
         std::string k = std::to_string(i);
         s += "<" + tag + " id=\"" + k + "\" n=\"" + k + k + "\">t" + k + "&amp;<!--" + k +
              "--></" + tag + ">";
      }
      return s + "</r>";
   };
   auto child = [](Node *doc, int i) {
      Node *c = doc->GetFirstChild()->GetFirstChild();
      while (i-- > 0) {
         c = c->GetNextSibling();
      }
      return c;
   };
   // A fresh load of text written back.
   auto flat = [](const std::string &text) {
      // Besides giving the expected text, each call takes node memory and returns it, which puts
      // pressure on the trees that are meant to survive.
      LoadResult r = Load(text);
      std::string out = r.doc != nullptr ? Flat(r.doc) : r.error;
      if (r.doc != nullptr) {
         r.doc->DeleteTree();
      }
      return out;
   };
   const int n = 3000;
   LoadResult a = Load(doc(n, "a"));
   ASSERT_NE(a.doc, nullptr) << a.error;
   // Copied out as a string before the document is touched, so the later comparison does not
   // depend on node memory.
   std::string keptWant = Flat(child(a.doc, n / 2));
   ElementNode *ra = a.doc->GetFirstChild()->AsElement();
   // A removed node no longer goes with the document and has to be freed on its own. Taking the
   // one at n / 2 first leaves the index 10 of the other unchanged.
   Node *kept = ra->RemoveChild(child(a.doc, n / 2));
   Node *edited = ra->RemoveChild(child(a.doc, 10));
   String v(String::COPY, "changed");
   edited->SetAttribute(String(String::BORROW, "id"), v);
   edited->SetName(nullptr, StringLib::Duplicate("renamed"));
   // The text t10 becomes xt10, a change made in place on a loaded text node.
   edited->GetFirstChild()->AsEditableString()->Insert(0, "x", 1);
   // The document goes while two of its former elements are still in use. Memory they occupy must
   // not be handed to the loads that follow.
   a.doc->DeleteTree();

   // One thread's document outlives the thread; another frees one of ours.
   Node *fromThread = nullptr;
   // The join comes first, so the loading thread has ended before its tree is read and freed by
   // this one.
   std::thread([&] { fromThread = Load(doc(n, "t")).doc; }).join();
   std::vector<Node *> later;
   for (int i = 0; i < 3; i++) {
      later.push_back(Load(doc(n, "b" + std::to_string(i))).doc);
   }
   std::string cWant = flat(doc(n, "c"));
   // Here the tree was loaded by this thread and is freed by another, which then loads a document
   // itself and so may draw on the memory it just released.
   std::thread([&] {
      later[0]->DeleteTree();
      EXPECT_TRUE(flat(doc(n, "c")) == cWant);
   }).join();
   // Fills the slot the thread emptied, since the loop at the end compares and frees all three
   // documents.
   later[0] = Load(doc(n, "b0")).doc;

   EXPECT_EQ(Flat(kept), keptWant);
   String id, text;
   EXPECT_TRUE(edited->GetAttribute(String(String::BORROW, "id"), id));
   EXPECT_EQ(Str(id), "changed");
   EXPECT_STREQ(edited->GetName(), "renamed");
   edited->GetFirstChild()->GetText(text);
   EXPECT_EQ(Str(text), "xt10");
   EXPECT_EQ(Flat(edited->GetLastChild()), "<!--10-->");
   // From here on kept belongs to this document and is freed with it; edited stays separate until
   // the last line.
   later[1]->GetFirstChild()->AsElement()->AppendChild(kept);
   for (int i = 0; i < 3; i++) {
      std::string want = flat(doc(n, "b" + std::to_string(i)));
      if (i == 1) {
         // The expected text ends in the four characters of the root's end tag, and the appended
         // element stands directly before them.
         want.insert(want.size() - 4, keptWant);
      }
      // The comparison sits inside EXPECT_TRUE, so a failure prints the index and not two texts of
      // 3000 elements.
      EXPECT_TRUE(Flat(later[i]) == want) << i;
      later[i]->DeleteTree();
   }
   EXPECT_TRUE(Flat(fromThread) == flat(doc(n, "t")));
   fromThread->DeleteTree();
   edited->DeleteTree();
}

namespace {

/* Documents in the common ground of this dialect and XML. */
class Corpus {
public:
   // The same seed gives the same sequence of documents, provided the methods are called in the
   // same order, since they all draw from this one generator.
   explicit Corpus(unsigned seed) : rng(seed) {}

   // Returns 0 to n - 1; n must be above zero, as it is used as a divisor.
   int R(int n) { return (int)(rng() % (unsigned)n); }

   // One letter or underscore and up to five further characters. There is no colon among them,
   // because an undeclared prefix is a namespace matter on which the parsers differ. The sizes are
   // reduced by one to leave out the terminating NUL.
   std::string Name()
   {
      static const char first[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
      static const char rest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-0123456789";
      std::string n(1, first[R(sizeof first - 1)]);
      for (int i = R(6); i > 0; i--) {
         n += rest[R(sizeof rest - 1)];
      }
      return n;
   }

   // Returns 1 to max characters, never an empty string; set must not be empty.
   std::string Chars(const char *set, int max)
   {
      std::string s;
      for (int i = R(max) + 1; i > 0; i--) {
         s += set[R((int)strlen(set))];
      }
      return s;
   }

   // Joins one to four pieces, each with a chance of one in three of being a reference. The plain
   // characters leave out "<" and "&", which would start markup, and "]", so that the sequence
   // "]]>", which XML forbids in text, cannot arise.
   std::string Text()
   {
      std::string s;
      for (int i = R(4) + 1; i > 0; i--) {
         switch (R(6)) {
         case 0: {
            static const char *const ents[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
            s += ents[R(5)];
            break;
         }
         case 1: {
            // Gives a line feed or a code from 32 to 126, all of them characters that XML allows.
            int v = R(10) == 0 ? 10 : 32 + R(95);
            char buf[16];
            snprintf(buf, sizeof buf, R(2) ? "&#%d;" : "&#x%x;", v);
            s += buf;
            break;
         }
         default:
            s += Chars("abc XYZ 0189 \t\n>'\"!?=/;:.,%", 12);
         }
      }
      return s;
   }

   // Recursion ends at depth 6, where the draws 3 to 5 that would add a child fall through to a
   // CDATA section.
   std::string Element(int depth)
   {
      std::string name = Name();
      std::string s = "<" + name;
      std::set<std::string> used;
      for (int i = R(4); i > 0; i--) {
         std::string a = Name();
         // XML refuses an element that has the same attribute twice, so a repeated name is skipped
         // and the element gets one attribute fewer.
         if (!used.insert(a).second) {
            continue;
         }
         bool dq = R(2) != 0;
         // Each set holds just the quote that does not delimit the value, and neither "<" nor "&",
         // so the value can neither end early nor break the tag.
         std::string v = R(5) == 0 ? "" : Chars(dq ? "ab c1-/'=" : "ab c1-/\"=", 10);
         s += " " + a + "=" + (dq ? "\"" : "'") + v + (dq ? "\"" : "'");
      }
      if (R(4) == 0) {
         return s + (R(2) ? "/>" : " />");
      }
      s += ">";
      for (int i = R(5); i > 0; i--) {
         int what = R(8);
         if (what < 3) {
            s += Text();
         } else if (what < 6 && depth < 6) {
            s += Element(depth + 1);
         } else if (what == 6) {
            // Without a dash in the set the comment cannot contain two in a row, which XML
            // forbids. The set for CDATA has no "]" for a like reason: the section cannot end
            // before its terminator.
            s += "<!--" + Chars("ab c&>\n", 8) + "-->";
         } else {
            s += "<![CDATA[" + Chars("ab c&>'\"\n", 8) + "]]>";
         }
      }
      return s + "</" + name + (R(3) == 0 ? " >" : ">");
   }

   /* A document; rootStart and rootEnd bound its root element. */
   std::string Document(size_t *rootStart, size_t *rootEnd)
   {
      std::string s;
      if (R(2)) {
         s += "<?xml version=\"1.0\"?>";
         s += R(2) ? "\n" : "";
      }
      if (R(4) == 0) {
         // The name need not be that of the root element. Without validation xmllint checks
         // well-formedness, and there the two are unrelated.
         s += "<!DOCTYPE " + Name() + " SYSTEM \"x.dtd\">\n";
      }
      if (R(4) == 0) {
         s += "<!-- head -->\n";
      }
      *rootStart = s.size();
      s += Element(0);
      *rootEnd = s.size();
      if (R(2)) {
         s += "\n";
      }
      return s;
   }

   /* A malformed variant of a document. */
   std::string Break(const std::string &doc, size_t rootStart, size_t rootEnd)
   {
      switch (R(4)) {
      case 0: {  // mismatched end tag
         std::vector<size_t> ends;
         // The generator puts "<" into markup alone, so each match is a real end tag. Inserting zq
         // after the slash changes its name and it no longer fits the start tag. A document whose
         // root closes itself has no end tag and is cut short instead.
         for (size_t p = doc.find("</"); p != std::string::npos; p = doc.find("</", p + 1)) {
            ends.push_back(p);
         }
         if (ends.empty()) {
            break;
         }
         std::string out = doc;
         out.insert(ends[R((int)ends.size())] + 2, "zq");
         return out;
      }
      case 1: {  // unquoted attribute
         std::string out = doc;
         // Steps over the root's name to the blank, slash or ">" behind it, so the unquoted
         // attribute becomes the first one in the tag.
         size_t p = rootStart + 1;
         while (p < out.size() && out[p] != ' ' && out[p] != '>' && out[p] != '/') {
            p++;
         }
         out.insert(p, " zq=1");
         return out;
      }
      case 2:  // unclosed
         // Searching backwards from the end of the root finds the root's own end tag, and
         // everything from there on is dropped. A root that closes itself has none and takes the
         // cut below.
         if (doc.compare(rootEnd - 2, 2, "/>") != 0) {
            return doc.substr(0, doc.rfind("</", rootEnd));
         }
         break;
      // The cut also serves the cases above that found nothing to change. It keeps at least the
      // first character of the root and loses at least its last, so the root element is never
      // complete.
      default:
         break;
      }
      // cut short inside the root element
      return doc.substr(0, rootStart + 1 + R((int)(rootEnd - rootStart - 1)));
   }

private:
   std::mt19937 rng;
};

// Two lower-case digits per byte, the form python's bytes.hex() prints, so both dumps can be
// compared as strings. The unsigned loop variable matters: a negative char would index before the
// digits.
std::string
Hex(const std::string &s)
{
   static const char digits[] = "0123456789abcdef";
   std::string h;
   for (unsigned char c : s) {
      h += digits[c >> 4];
      h += digits[c & 15];
   }
   return h;
}

/* Character data of n with references resolved; markup other than text drops out. */
std::string
Resolved(const Node *n)
{
   NodeType *t = n->GetType();
   String text;
   if (t == NT_TEXT() || t == NT_CDATA()) {
      n->GetText(text);
      return Str(text);
   }
   if (t == NT_CHAR_REF()) {
      // The reference's own text is its digits; the character is in the child node.
      n->GetFirstChild()->GetText(text);
      return Str(text);
   }
   if (t == NT_ENTITY_REF()) {
      static const std::map<std::string, std::string> predefined = {
         {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
      n->GetText(text);
      auto it = predefined.find(Str(text));
      // An entity outside the five predefined ones becomes a question mark, which shows up as a
      // difference in the comparison.
      return it == predefined.end() ? "?" : it->second;
   }
   return "";
}

/* The element as the python dump writes it: tag, sorted attributes, text, tail. */
void
Dump(const Node *e, bool root, std::string &out)
{
   // The map puts the attributes in name order, as sorted() does in the python script, so the
   // order in the tag does not matter.
   std::map<std::string, std::string> attrs;
   StringLib::_StringMapIterator *it;
   if (e->GetAttributes(it)) {
      String k;
      char *v;
      while (it->Next(k, &v)) {
         attrs[Str(k)] = v;
      }
      delete it;
   }
   std::string a;
   for (auto &kv : attrs) {
      a += (a.empty() ? "" : ",") + kv.first + "=" + Hex(kv.second);
   }
   std::string text, tail;
   const Node *c = e->GetFirstChild();
   // etree knows no text nodes: an element's text is what precedes its first child element.
   // Comments add nothing and do not split the text. The loop leaves c at that first child
   // element, where the recursion below goes on.
   for (; c != nullptr && c->GetType() != NT_ELEMENT(); c = c->GetNextSibling()) {
      text += Resolved(c);
   }
   // The tail is the text from the end of this element to the next sibling element. The root gets
   // none, matching the script, so a line feed after the root is left out.
   if (!root) {
      for (const Node *s = e->GetNextSibling(); s != nullptr && s->GetType() != NT_ELEMENT();
           s = s->GetNextSibling()) {
         tail += Resolved(s);
      }
   }
   // The four parts are kept apart by single blanks even when empty. An element r without
   // attributes, with the text A and no tail, has two blanks after its name, then 41, then one
   // blank.
   out += "<" + std::string(e->GetName()) + " " + a + " " + Hex(text) + " " + Hex(tail);
   for (; c != nullptr; c = c->GetNextSibling()) {
      if (c->GetType() == NT_ELEMENT()) {
         Dump(c, false, out);
      }
   }
   out += ">";
}

// Starts at the first element among the document's children, passing over the declaration, the
// doctype, comments and line ends before it.
std::string
DumpDocument(const Node *doc)
{
   for (const Node *c = doc->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c->GetType() == NT_ELEMENT()) {
         std::string out;
         Dump(c, true, out);
         return out;
      }
   }
   return "<no root>";
}

// Prints one line per file: the path, a tab and the dump. The layout has to match Dump character
// for character, so a change to either needs the same change in the other. The default etree
// parser drops comments and joins the text around them, as Resolved does by returning nothing for
// them.
const char kPythonDump[] =
   "import sys, xml.etree.ElementTree as ET\n"
   "def d(e, out, root):\n"
   "    a = ','.join(k + '=' + v.encode().hex() for k, v in sorted(e.attrib.items()))\n"
   "    out.append('<%s %s %s %s' % (e.tag, a, (e.text or '').encode().hex(),\n"
   "               '' if root else (e.tail or '').encode().hex()))\n"
   "    for c in e: d(c, out, False)\n"
   "    out.append('>')\n"
   "for f in sys.argv[1:]:\n"
   "    out = []\n"
   "    d(ET.parse(f).getroot(), out, True)\n"
   "    print(f + '\\t' + ''.join(out))\n";

/*
 * xmllint --noout's verdict per file, 0 for accepted: one run over all of
 * them, a file refused when an error line names it.
 */
std::map<std::string, int>
Xmllint(const std::vector<std::string> &files, const std::string &listFile)
{
   std::string list;
   for (auto &f : files) {
      list += f + "\n";
   }
   oruTest::WriteFile(listFile, list);
   int status = 0;
   // The order of the redirections matters: standard error goes to the captured output first and
   // then standard output is discarded. The other way round both would be lost. A refused file
   // makes the tool exit with an error, which "|| true" keeps from counting as a failed command.
   std::string out = oruTest::Run("xargs xmllint --noout 2>&1 >/dev/null < " + listFile +
                                  " || true; command -v xmllint >/dev/null || echo missing",
                                  &status);
   std::map<std::string, int> st;
   if (out.find("missing") == 0) {
      return st;
   }
   for (auto &f : files) {
      st[f] = 0;
   }
   std::istringstream in(out);
   std::string line;
   while (std::getline(in, line)) {
      // The path is taken as the part before the first colon, so the file names must not contain
      // one. The source excerpts and position marks printed with an error begin with no listed
      // path and are passed over.
      size_t colon = line.find(':');
      if (colon != std::string::npos && st.count(line.substr(0, colon))) {
         st[line.substr(0, colon)] = 1;
      }
   }
   return st;
}

std::map<std::string, std::string>
PythonDumps(const std::vector<std::string> &files, const oruTest::TempDir &dir)
{
   oruTest::WriteFile(dir.File("dump.py"), kPythonDump);
   // The paths go on the command line unquoted, so they must be free of blanks. The script has no
   // handler for a parse error and ends at the first refused file; the files after it would be
   // missing from the result.
   std::string cmd = "python3 " + dir.File("dump.py");
   for (auto &f : files) {
      cmd += " " + f;
   }
   std::map<std::string, std::string> dumps;
   std::istringstream in(oruTest::Run(cmd));
   std::string line;
   while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      dumps[line.substr(0, tab)] = line.substr(tab + 1);
   }
   return dumps;
}

// Loads one file and returns its dump. The caller passes error in empty: it is left alone on
// success, and on failure it gets a text that is never empty, so it alone tells whether the file
// was accepted.
std::string
FileLoad(const std::string &path, std::string *error)
{
   IO::Reader *r = IO::OpenFileReader(path.c_str());
   XMLParseLib::Evaluator *f = XMLParseLib::NewNodeFactory();
   XMLParseLib::Loader *l = XMLParseLib::NewLoader(r, f);
   std::string dump;
   try {
      Node *doc = l->Load();
      dump = DumpDocument(doc);
      doc->DeleteTree();
   } catch (Throwable *e) {
      *error = e->GetMessage();
      if (error->empty()) {
         *error = "EOF";
      }
      delete e;
      l->Discard();
   }
   // Success and failure meet here, so the file is closed and the three objects are deleted on
   // either path.
   r->Close();
   delete l;
   delete f;
   delete r;
   return dump;
}

}  // namespace

TEST(OruXmlCorpus, AgreesWithXmllintAndEtree)
{
   oruTest::TempDir dir;
   Corpus gen(20251);
   std::vector<std::string> files;
   std::set<std::string> valid;
   for (int i = 0; i < 150; i++) {
      size_t rs, re;
      std::string doc = gen.Document(&rs, &re);
      std::string good = dir.File("good" + std::to_string(i) + ".xml");
      oruTest::WriteFile(good, doc);
      files.push_back(good);
      valid.insert(good);
      std::string bad = dir.File("bad" + std::to_string(i) + ".xml");
      // Broken variants are not entered in valid. For them the test asks that the loader and
      // xmllint give the same verdict, while a good file must also be accepted.
      oruTest::WriteFile(bad, gen.Break(doc, rs, re));
      files.push_back(bad);
   }
   std::map<std::string, int> lint = Xmllint(files, dir.File("list"));
   ASSERT_EQ(lint.size(), files.size()) << "xmllint missing (libxml2-utils)?";

   std::vector<std::string> accepted;
   std::map<std::string, std::string> ours;
   for (auto &f : files) {
      std::string error;
      std::string dump = FileLoad(f, &error);
      bool oruOk = error.empty();
      EXPECT_EQ(oruOk, lint[f] == 0) << f << ": " << error << "\n"
                                     << oruTest::Run("cat " + f);
      if (valid.count(f)) {
         EXPECT_TRUE(oruOk) << f << ": " << error;
      }
      // Files accepted by both go on to the tree comparison, because the python script cannot get
      // past a refused one.
      if (oruOk && lint[f] == 0) {
         accepted.push_back(f);
         ours[f] = dump;
      }
   }
   // The 150 good files must all be among them. Without this check an empty list would let the
   // loops below pass with nothing compared.
   EXPECT_GE(accepted.size(), 150u);
   std::map<std::string, std::string> py = PythonDumps(accepted, dir);
   for (auto &f : accepted) {
      EXPECT_EQ(ours[f], py[f]) << f << "\n" << oruTest::Run("cat " + f);
   }

   // Round trip: written back flat and with line breaks, still XML and the same tree.
   std::vector<std::string> written;
   // Maps each written file to its source, whose dump is the one expected for it.
   std::map<std::string, std::string> origin;
   for (auto &f : accepted) {
      std::string error;
      IO::Reader *r = IO::OpenFileReader(f.c_str());
      XMLParseLib::Evaluator *fac = XMLParseLib::NewNodeFactory();
      XMLParseLib::Loader *l = XMLParseLib::NewLoader(r, fac);
      Node *doc = l->Load();
      // Both layouts are written from the same loaded tree. The one with line breaks must give the
      // same dump, so a break placed in character data would show up in a text or a tail.
      for (bool lf : {false, true}) {
         std::string out = f + (lf ? ".lf.xml" : ".flat.xml");
         IO::Writer *w = IO::NewBufferedWriter(IO::OpenFileWriter(out.c_str()), 256);
         WriteNode(w, doc, lf);
         // The writer is buffered, so it is closed before other programs read the file.
         w->Close();
         delete w;
         written.push_back(out);
         origin[out] = f;
      }
      doc->DeleteTree();
      r->Close();
      delete l;
      delete fac;
      delete r;
   }
   lint = Xmllint(written, dir.File("list2"));
   py = PythonDumps(written, dir);
   for (auto &w : written) {
      EXPECT_EQ(lint[w], 0) << w << "\n" << oruTest::Run("cat " + w);
      EXPECT_EQ(py[w], ours[origin[w]]) << w;
      std::string error;
      // The loader reads its own output once more, so all three parsers have to find the original
      // tree in the written file.
      EXPECT_EQ(FileLoad(w, &error), ours[origin[w]]) << w << ": " << error;
   }
}

/*
 * A character reference keeps its digits as written (they are what is
 * written back) and holds the character as UTF-8.  References to what is
 * no character are refused.  The expected bytes of the XML characters are
 * checked against python3's parser too.
 */
TEST(OruLoader, CharacterReferencesHoldUtf8)
{
   struct {
      const char *ref;
      const char *utf8;   // nullptr: refused
      bool xmlChar;       // a character XML allows, so etree takes it too
   } table[] = {
      {"&#65;", "A", true},
      {"&#x41;", "A", true},
      {"&#0000065;", "A", true},
      {"&#9;", "\t", true},
      {"&#x7F;", "\x7f", true},
      {"&#x80;", "\xc2\x80", true},
      {"&#233;", "\xc3\xa9", true},
      {"&#xe9;", "\xc3\xa9", true},
      {"&#x7FF;", "\xdf\xbf", true},
      {"&#x800;", "\xe0\xa0\x80", true},
      {"&#x263A;", "\xe2\x98\xba", true},
      {"&#xD7FF;", "\xed\x9f\xbf", true},
      {"&#xE000;", "\xee\x80\x80", true},
      {"&#xFFFD;", "\xef\xbf\xbd", true},
      {"&#x10000;", "\xf0\x90\x80\x80", true},
      {"&#128512;", "\xf0\x9f\x98\x80", true},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf", true},
      // Scalar values outside XML's characters: taken, as a non-validating loader does.
      {"&#1;", "\x01", false},
      {"&#xFFFE;", "\xef\xbf\xbe", false},
      {"&#0;", nullptr, false},
      {"&#x0;", nullptr, false},
      {"&#xD800;", nullptr, false},
      {"&#56319;", nullptr, false},
      {"&#xDFFF;", nullptr, false},
      {"&#x110000;", nullptr, false},
      {"&#1114112;", nullptr, false},
      {"&#x7FFFFFFF;", nullptr, false},
   };
   oruTest::TempDir dir;
   std::vector<std::string> files;
   std::map<std::string, std::string> ours;
   // Many rows sit at the edges where the encoding changes: 7F and 80, 7FF and 800, 10000, 10FFFF
   // and 110000, and D7FF and E000 on either side of the surrogates. As an example, 233 is E9,
   // binary 11 101001, which gives the bytes C3 and A9. The refused 56319 is the surrogate DBFF in
   // decimal.
   for (auto &c : table) {
      std::string ref = c.ref;
      std::string text = "<r>" + ref + "</r>";
      LoadResult r = Load(text);
      if (c.utf8 == nullptr) {
         EXPECT_EQ(r.doc, nullptr) << ref;
         EXPECT_EQ(r.type, "input") << ref;
         EXPECT_EQ(r.error, "Reference to a value that is no character") << ref;
         continue;
      }
      ASSERT_NE(r.doc, nullptr) << ref << ": " << r.error;
      Node *cr = r.doc->GetFirstChild()->GetFirstChild();
      ASSERT_EQ(cr->GetType(), NT_CHAR_REF()) << ref;
      String digits, ch;
      cr->GetText(digits);
      cr->GetFirstChild()->GetText(ch);
      // Drops the two leading characters and the semicolon: six characters with x41 inside give a
      // substring of length 3. Leading zeros stay, since the digits are kept as written.
      EXPECT_EQ(Str(digits), ref.substr(2, ref.size() - 3));
      EXPECT_EQ(Str(ch), c.utf8) << ref;
      EXPECT_EQ(Flat(r.doc), text);
      r.doc->DeleteTree();
      // The other rows hold values XML does not allow. The script would end at such a file and
      // leave the later ones without a dump.
      if (c.xmlChar) {
         std::string file = dir.File("ref" + std::to_string(files.size()) + ".xml");
         oruTest::WriteFile(file, text);
         files.push_back(file);
         // The dump of an r element without attributes, hence the two blanks, and without a tail,
         // hence the blank before the end.
         ours[file] = "<r  " + Hex(c.utf8) + " >";
      }
   }
   std::map<std::string, std::string> py = PythonDumps(files, dir);
   for (auto &file : files) {
      EXPECT_EQ(py[file], ours[file]) << oruTest::Run("cat " + file);
   }
}

TEST(OruXmlFuzz, SeededMutations)
{
   Corpus gen(7);
   std::mt19937 rng(99);
   // Hand-written seeds for constructs the generator does not produce, such as unquoted
   // attributes, mismatched tags, prefixes and control characters. The 40 generated documents
   // added below bring the number to 50.
   std::vector<std::string> seeds = {
      "", "<a/>", "<?xml version=\"1.0\"?>\n<r a='1' b=\"x'y\"><c>t&lt;&#65;</c><!--x--></r>",
      "<!DOCTYPE r PUBLIC \"p\" 's'><r><![CDATA[a]]b]]></r>", "<a><b></a>", "<a x y=1 z = 'q'/>",
      "<p:q:r>&e;&#x4a;</p:q:r>", "<r>\x01\x1f%</r>",
      // An empty prefix or name must survive being written back.
      "<:x>t</:x>", "<r><:>x</r>"};
   for (int i = 0; i < 40; i++) {
      size_t rs, re;
      seeds.push_back(gen.Document(&rs, &re));
   }
   // Mostly the characters that open, close or separate markup, so an inserted one is likely to
   // change how the rest is read.
   static const char alphabet[] = "<>/!?-[]&#;:='\" \nxaCDT0";
   for (const std::string &seed : seeds) {
      // Each seed runs unchanged first and then in 60 mutated forms, 3050 inputs in all. The loop
      // checks no result itself; what counts as a failure is up to the fuzz body.
      OruXmlFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int m = 0; m < 60; m++) {
         std::string s = seed;
         for (int k = (int)(rng() % 4) + 1; k > 0; k--) {
            // The position may equal the length, which is valid for inserting at the end and for
            // the cut. Erasing and overwriting need an existing character, hence their own test of
            // it.
            size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 4) {
            case 0:
               s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
               break;
            case 1:
               // Asks for one to three characters; near the end std::string removes as many as
               // there are.
               if (at < s.size()) s.erase(at, 1 + rng() % 3);
               break;
            case 2:
               // Takes the low byte of the random number, so any byte value can appear, NUL and
               // bytes above 7F included.
               if (at < s.size()) s[at] = (char)rng();
               break;
            default:
               s = s.substr(0, at);
            }
         }
         OruXmlFuzzOne((const uint8_t *)s.data(), s.size());
      }
   }
}
