/*
 * The node model, the text writer and change notification.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objutil/oruNode.h"
#include "oruTestUtil.h"

using namespace oru;
using namespace oru::NodeLib;
using oruTest::Str;
using oruTest::Thrown;

namespace {

std::string
Xml(const Node *n, bool lineBreaks = false)
{
   IO::StringWriter *w = IO::NewStringWriter();
   WriteNode(w, n, lineBreaks);
   String s;
   w->GetString(String::COPY, s);
   delete w;
   return Str(s);
}

ElementNode *
El(const char *name, bool listeners = false)
{
   return NewElement(name, listeners)->AsElement();
}

void
SetAttr(Node *n, const char *name, const char *value)
{
   String v(String::COPY, value);
   n->SetAttribute(String(String::BORROW, name), v);
}

/* Keeps what it is handed; the queue's events are valid only during the call. */
class RecordingListener : public virtual NodeListener {
public:
   void Describe(String &out) const override { out.SetDescription(this, "RecordingListener"); }
   void Attach(Notifier *) override { attached++; }
   void HandleEvents(const EventQueue &queue) override
   {
      for (NodeEvent *e : queue) {
         kinds.push_back(e->kind);
         paths.push_back(Str(e->path));
         nums.push_back({e->n1, e->n2, e->n3});
         snapshots.push_back(e->snapshot != nullptr ? Xml(e->snapshot) : "");
      }
   }
   int attached = 0;
   std::vector<int> kinds;
   std::vector<std::string> paths;
   std::vector<std::vector<int>> nums;
   std::vector<std::string> snapshots;
};

}  // namespace

TEST(OruNode, AppendMovesAndWrongParentChangesNothing)
{
   ElementNode *a = El("a"), *b = El("b");
   Node *c = El("c");
   a->AppendChild(c);
   b->AppendChild(c);
   EXPECT_EQ(a->GetFirstChild(), nullptr);
   EXPECT_EQ(b->GetLastChild(), c);
   EXPECT_EQ(c->GetParent(), b);
   EXPECT_EQ(Thrown<IllegalArgumentException>([&] { a->RemoveChild(c); }), "Wrong parent");
   EXPECT_EQ(Xml(b), "<b><c/></b>");
   Node *x = El("x");
   EXPECT_EQ(Thrown<IllegalArgumentException>([&] { a->ReplaceChild(x, c); }),
             "Node::ReplaceChild");
   x->DeleteTree();
   // A cycle would make every walk endless.
   EXPECT_NE(Thrown<IllegalArgumentException>([&] { c->AsElement()->AppendChild(b); }), "<none>");
   EXPECT_EQ(Xml(b), "<b><c/></b>");

   Node *d = El("d"), *e = El("e");
   b->InsertBefore(d, c);
   b->InsertAfter(e, c);
   EXPECT_EQ(Xml(b), "<b><d/><c/><e/></b>");
   Node *f = El("f");
   Node *old = b->ReplaceChild(f, c);
   EXPECT_EQ(old, c);
   EXPECT_EQ(c->GetParent(), nullptr);
   EXPECT_EQ(Xml(b), "<b><d/><f/><e/></b>");
   EXPECT_EQ(b->RemoveChild(d), d);
   EXPECT_EQ(Xml(b), "<b><f/><e/></b>");
   c->DeleteTree();
   d->DeleteTree();
   a->DeleteTree();
   b->DeleteTree();
}

TEST(OruNode, SearchesAndChildText)
{
   ElementNode *root = El("root");
   root->SetChildText("empty", String());
   EXPECT_EQ(root->GetFirstChild(), nullptr);
   root->SetChildText("name", String(String::BORROW, "one"));
   EXPECT_EQ(Xml(root), "<root><name>one</name></root>");
   root->SetChildText("name", String(String::BORROW, "two"));
   EXPECT_EQ(Xml(root), "<root><name>two</name></root>");
   String text;
   root->GetChildText("name", text);
   EXPECT_EQ(Str(text), "two");
   EXPECT_EQ(Thrown<RuntimeException>([&] { root->GetChildText("none", text); }),
             "Tag not found");
   root->AppendChild(El("bare"));
   EXPECT_EQ(Thrown<RuntimeException>([&] { root->GetChildText("bare", text); }), "Missing child");

   for (const char *k : {"k1", "k2"}) {
      ElementNode *acc = El("account");
      acc->SetChildText("key", String(String::BORROW, k));
      root->AppendChild(acc);
   }
   Node *k2 = root->FindChildByKey("account", String(String::BORROW, "k2"));
   ASSERT_NE(k2, nullptr);
   EXPECT_EQ(k2->GetPreviousSibling()->GetName(), std::string("account"));
   EXPECT_EQ(root->FindChildByKey("account", String(String::BORROW, "k3")), nullptr);

   Node *repl = El("bare");
   Node *was = root->SetChild(repl);
   EXPECT_NE(was, nullptr);
   was->DeleteTree();
   EXPECT_EQ(root->SetChild(El("fresh")), nullptr);

   SetAttr(root, "x-one", "1");
   SetAttr(root, "x-one", "2");
   String an, av;
   EXPECT_TRUE(root->FindAttributeByPrefix("x-", an, av));
   EXPECT_EQ(Str(an) + "=" + Str(av), "x-one=2");
   EXPECT_FALSE(root->FindAttributeByPrefix("y", an, av));
   StringLib::_StringMapIterator *it;
   ASSERT_TRUE(root->GetAttributes(it));
   int count = 0;
   char *v;
   while (it->Next(an, &v)) {
      count++;
   }
   delete it;
   EXPECT_EQ(count, 1);
   root->DeleteTree();
}

/*
 * Attributes iterate as a 20-bucket string map of the same puts would, below
 * and past the point where the element's short list turns into a map;
 * replacements keep an attribute's place; a clone is filled in that order.
 */
TEST(OruNode, AttributeOrderMatchesTheMap)
{
   unsigned seed = 12345;
   auto rnd = [&seed](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
   };
   for (int round = 0; round < 60; round++) {
      ElementNode *e = El("e");
      StringLib::_StringMap *m = StringLib::NewStringMap((int)sizeof(int), 20, 0.75f);
      std::vector<std::string> keys;
      int puts = (int)rnd(40);
      for (int i = 0; i < puts; i++) {
         std::string k = "k" + std::to_string(rnd(30));
         if (rnd(5) == 0) {
            k = "";
         }
         std::string v = "v" + std::to_string(i);
         SetAttr(e, k.c_str(), v.c_str());
         m->Put(String(String::BORROW, k.c_str(), (int)k.size()), &i, nullptr);
      }
      std::vector<std::string> want, got, cloned;
      StringLib::_StringMapIterator *it = m->NewIterator();
      String key;
      int n;
      while (it->Next(key, &n)) {
         want.push_back(Str(key) + "=v" + std::to_string(n));
      }
      delete it;
      for (Node *node : {static_cast<Node *>(e), e->Clone()}) {
         std::vector<std::string> &out = node == e ? got : cloned;
         StringLib::_StringMapIterator *ai = nullptr;
         if (node->GetAttributes(ai)) {
            char *value;
            while (ai->Next(key, &value)) {
               out.push_back(Str(key) + "=" + value);
               String byKey;
               ASSERT_TRUE(node->GetAttribute(key, byKey));
               EXPECT_STREQ(value, byKey.Chars());
            }
            delete ai;
         }
         if (node != e) {
            node->DeleteTree();
         }
      }
      EXPECT_EQ(want, got) << "round " << round;
      // The writer walks them in the same order.
      std::string written = "<e";
      for (const std::string &kv : got) {
         size_t eq = kv.find('=');
         written += " " + kv.substr(0, eq) + "=\"" + kv.substr(eq + 1) + "\"";
      }
      EXPECT_EQ(Xml(e), written + "/>") << "round " << round;
      // A clone is filled in the original's iteration order.
      StringLib::_StringMap *m2 = StringLib::NewStringMap((int)sizeof(int), 20, 0.75f);
      for (size_t i = 0; i < got.size(); i++) {
         std::string k = got[i].substr(0, got[i].find('='));
         int at = (int)i;
         m2->Put(String(String::BORROW, k.c_str(), (int)k.size()), &at, nullptr);
      }
      std::vector<std::string> wantClone;
      it = m2->NewIterator();
      while (it->Next(key, &n)) {
         wantClone.push_back(got[(size_t)n]);
      }
      delete it;
      delete m2;
      EXPECT_EQ(wantClone, cloned) << "round " << round;
      String missing;
      EXPECT_FALSE(e->GetAttribute(String(String::BORROW, "absent"), missing));
      delete m;
      e->DeleteTree();
   }
}

/*
 * Nodes, names, texts and attributes freed by a thread that then ends,
 * whether it made them or not, serve later trees of another thread intact.
 */
TEST(OruNode, MemoryFreedByAnEndedThreadIsReusedIntact)
{
   auto build = [](int n, const char *tag) {
      ElementNode *root = El("r");
      for (int i = 0; i < n; i++) {
         ElementNode *c = El(tag);
         SetAttr(c, "id", std::to_string(i).c_str());
         c->AppendChild(NewStringNode(NT_TEXT(), std::to_string(i * 7).c_str()));
         root->AppendChild(c);
      }
      return root;
   };
   auto expected = [](int n, const char *tag) {
      std::string s = "<r>";
      for (int i = 0; i < n; i++) {
         s += std::string("<") + tag + " id=\"" + std::to_string(i) + "\">" +
              std::to_string(i * 7) + "</" + tag + ">";
      }
      return s + "</r>";
   };
   std::thread([&] { build(3000, "a")->DeleteTree(); }).join();
   ElementNode *mine = build(3000, "b");
   std::thread([&] { mine->DeleteTree(); }).join();
   std::vector<ElementNode *> trees;
   for (int round = 0; round < 3; round++) {
      trees.push_back(build(4000, round % 2 ? "cc" : "d"));
   }
   for (int round = 0; round < 3; round++) {
      EXPECT_EQ(Xml(trees[round]), expected(4000, round % 2 ? "cc" : "d"));
      trees[round]->DeleteTree();
   }
}

TEST(OruNode, ResolvePath)
{
   ElementNode *doc = NewDocument(NT_DOCUMENT())->AsElement();
   ElementNode *root = El("root");
   doc->AppendChild(root);
   ElementNode *list = El("list");
   root->AppendChild(list);
   for (int i = 0; i < 2; i++) {
      list->AppendChild(El("item"));
   }
   list->AppendChild(El("other"));
   Node *n = nullptr, *p = nullptr;
   struct {
      const char *path;
      bool create;
      bool ok;
      bool found;
   } cases[] = {
      {"root/list/item[1]", false, true, true},
      {"/root//list/item", false, true, true},
      {"root/list/item[2]", false, false, false},
      {"root/list/item[2]", true, true, false},  // exactly two exist: the next one
      {"root/list/item[3]", true, false, false},
      {"root/list/new", true, true, false},
      {"root/list/new[1]", true, false, false},
      {"root/none/x", true, false, false},
   };
   for (auto &c : cases) {
      n = p = nullptr;
      EXPECT_EQ(doc->ResolvePath(String(String::BORROW, c.path), c.create, n, p), c.ok) << c.path;
      EXPECT_EQ(n != nullptr, c.found) << c.path;
      if (c.ok && !c.found) {
         EXPECT_EQ(p, list) << c.path;
      }
   }
   doc->ResolvePath(String(String::BORROW, "root/list/item[1]"), false, n, p);
   EXPECT_EQ(n, list->GetFirstChild()->GetNextSibling());
   EXPECT_EQ(Thrown<NumberFormatException>(
                [&] { doc->ResolvePath(String(String::BORROW, "root[x]"), false, n, p); }),
             "x");
   doc->DeleteTree();
}

TEST(OruNode, GapBufferGrowsAroundTheGap)
{
   StringNode *s = NewStringNode(NT_TEXT(), "abcdefgh");
   s->Insert(2, "XY", 2);  // gap now at 4
   EXPECT_EQ(s->Length(), 10);
   // Gap elsewhere and the buffer must grow.
   std::string big(40, 'z');
   s->Insert(1, big.data(), (int)big.size());
   String t;
   s->GetText(t);
   EXPECT_EQ(Str(t), "a" + big + "bXYcdefgh");
   s->Delete(0, 41);
   s->Replace(1, "--", 2, 2);
   s->GetText(t);
   EXPECT_EQ(Str(t), "b--cdefgh");
   EXPECT_EQ(s->CharAt(8), 'h');
   s->Set("new", 3);
   Node *clone = s->Clone();
   clone->GetText(t);
   EXPECT_EQ(Str(t), "new");
   s->Clear();
   EXPECT_EQ(s->Length(), 0);
   EXPECT_NE(Thrown<IndexOutOfBoundsException>([&] { s->Delete(0, 1); }), "<none>");
   clone->DeleteTree();
   s->DeleteTree();
}

TEST(OruNode, NodeReaderStaysInsideTheSubtree)
{
   ElementNode *root = El("root");
   Node *lone = NewNodeWithText(NT_STATIC_TEXT(), "alone");
   root->AppendChild(lone);
   root->AppendChild(NewNodeWithText(NT_STATIC_TEXT(), "next"));
   IO::Reader *r = NewNodeReader("n", lone);
   char buf[16];
   EXPECT_EQ(r->Read(buf, 16), 5);
   EXPECT_EQ(r->Read(buf, 16), -1);
   delete r;
   ElementNode *mid = El("mid");
   mid->AppendChild(NewStringNode(NT_TEXT(), "ab"));
   mid->AppendChild(El("empty"));
   mid->AppendChild(NewNodeWithText(NT_STATIC_TEXT(), "cd"));
   root->InsertBefore(mid, lone);
   r = NewNodeReader("n", root);
   std::string all;
   int n;
   while ((n = r->Read(buf, 3)) > 0) {
      all.append(buf, n);
   }
   EXPECT_EQ(all, "abcdalonenext");
   delete r;
   root->DeleteTree();
}

TEST(OruWriter, FormsAndEscapes)
{
   ElementNode *e = El("e");
   EXPECT_EQ(Xml(e, true), "<e/>");
   e->AppendChild(El("c"));
   EXPECT_EQ(Xml(e, true), "<e\n><c/></e\n>");

   ElementNode *q = El("q");
   SetAttr(q, "a", "say \"hi\"");
   EXPECT_EQ(Xml(q), "<q a='say \"hi\"'/>");
   ElementNode *q2 = El("q");
   SetAttr(q2, "a", "<&>");
   EXPECT_EQ(Xml(q2), "<q a=\"<&>\"/>");
   ElementNode *q3 = El("q");
   SetAttr(q3, "a", "both ' and \"");
   String msg;
   NodeToString(q3, msg);
   EXPECT_EQ(Str(msg), "Value holds both quote characters");

   ElementNode *t = El("t");
   t->AppendChild(NewStringNode(NT_TEXT(), "<\x07'\"&>\t\n"));
   t->AppendChild(NewNodeWithText(NT_STATIC_TEXT(), "<\x07"));
   EXPECT_EQ(Xml(t), "<t>&lt;%07&apos;&quot;&amp;&gt;\t\n<\x07</t>");

   ElementNode *doc = NewDocument(NT_DOCUMENT())->AsElement();
   Node *decl = NewNodeWithText(NT_PROCESSING_INSTRUCTION(), "xml");
   SetAttr(decl, "version", "1.0");
   doc->AppendChild(decl);
   Node *dt = NewElementNode(NT_DECLARATION());
   for (const char *part : {"r", "", "r.dtd"}) {
      dt->AsElement()->LinkLast(NewNodeWithText(NT_STATIC_TEXT(), part));
   }
   doc->AppendChild(dt);
   Node *root = NewPrefixedElement("p", "r", NT_ELEMENT());
   root->AsElement()->AppendChild(NewNodeWithText(NT_CHAR_REF(), "x41"));
   root->AsElement()->AppendChild(NewNodeWithText(NT_ENTITY_REF(), "lt"));
   root->AsElement()->AppendChild(NewStringNode(NT_CDATA(), "a]]b<"));
   root->AsElement()->AppendChild(NewStringNode(NT_COMMENT(), " c "));
   doc->AppendChild(root);
   EXPECT_EQ(Xml(doc), "<?xml version=\"1.0\" ?><!DOCTYPE r SYSTEM \"r.dtd\">"
                       "<p:r>&#x41;&lt;<![CDATA[a]]b<]]><!-- c --></p:r>");
   EXPECT_EQ(Xml(doc, true), "<?xml version=\"1.0\" ?><!DOCTYPE r SYSTEM \"r.dtd\"\n>"
                             "<p:r\n>&#x41;&lt;<![CDATA[a]]b<]]><!--\n c \n--></p:r\n>");
   dt->GetFirstChild()->GetNextSibling()->AsElement()->SetStaticText("-//P//X", 7);
   EXPECT_EQ(Xml(dt, true), "<!DOCTYPE r PUBLIC\n    \"-//P//X\"\n    \"r.dtd\"\n>");

   String esc;
   EscapeToString(String(String::BORROW, "a<b\x1f"), esc);
   EXPECT_EQ(Str(esc), "a&lt;b%1f");
   for (Node *n : {(Node *)e, (Node *)q, (Node *)q2, (Node *)q3, (Node *)t, (Node *)doc}) {
      n->DeleteTree();
   }
}

/*
 * The writer gathers a tree's bytes in a buffer of its own and copies texts
 * and values into it in place where they fit: a large tree of texts and
 * values of every length (past the buffer, past the in-place limit,
 * straddling the buffer's end), string texts edited around their gap, and
 * a refused value after many bytes, against the text put together here.
 */
TEST(OruWriter, LargeTreesMatchTheirText)
{
   auto escaped = [](const std::string &t) {
      std::string out;
      for (unsigned char c : t) {
         switch (c) {
         case '<': out += "&lt;"; break;
         case '>': out += "&gt;"; break;
         case '&': out += "&amp;"; break;
         case '\'': out += "&apos;"; break;
         case '"': out += "&quot;"; break;
         default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
               char pct[4];
               snprintf(pct, sizeof pct, "%%%02x", c);
               out += pct;
            } else {
               out += (char)c;
            }
         }
      }
      return out;
   };
   const char kChars[] = "abc xyz<>&'\"\x01\t\n";
   unsigned seed = 1;
   auto next = [&seed](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
   };
   auto chars = [&](size_t n, const char *set) {
      std::string t;
      for (size_t i = 0; i < n; i++) {
         t += set[next((unsigned)strlen(set))];
      }
      return t;
   };
   ElementNode *root = El("root");
   std::string want = "<root>";
   for (int i = 0; i < 4000; i++) {
      // Mostly short, now and then past the in-place limit or the buffer.
      size_t n = next(10) == 0 ? next(3000) : next(20);
      if (i % 1000 == 999) {
         n = 20000;
      }
      ElementNode *e = El(i % 2 ? "item" : "v");
      std::string value = chars(next(50), i % 3 ? "ab \"<&" : "cd '>&");
      SetAttr(e, "k", value.c_str());
      char q = value.find('"') != std::string::npos ? '\'' : '"';
      std::string text = chars(n, kChars);
      StringNode *t = NewStringNode(NT_TEXT(), text.c_str());
      if (text.size() > 2 && i % 5 == 0) {
         t->Insert(1, "<>", 2);  // the gap now sits inside the text
         text.insert(1, "<>");
      }
      e->AppendChild(t);
      std::string raw = chars(next(30), "pq&<");
      e->AppendChild(NewNodeWithText(NT_STATIC_TEXT(), raw.c_str()));
      e->AppendChild(NewNodeWithText(NT_ENTITY_REF(), "amp"));
      e->AppendChild(NewStringNode(NT_COMMENT(), "c"));
      root->AppendChild(e);
      std::string name = i % 2 ? "item" : "v";
      want += "<" + name + " k=" + q + value + q + ">" + escaped(text) + raw + "&amp;<!--c--></" +
              name + ">";
   }
   want += "</root>";
   std::string got = Xml(root);
   EXPECT_EQ(got.size(), want.size());
   EXPECT_TRUE(got == want);

   // A value the writer refuses: what came before it still reaches the target.
   ElementNode *bad = El("bad");
   SetAttr(bad, "k", "both ' and \"");
   root->AppendChild(bad);
   IO::StringWriter *w = IO::NewStringWriter();
   EXPECT_EQ(Thrown<IO::IOException>([&] { WriteNode(w, root, false); }),
             "Value holds both quote characters");
   String partial;
   w->GetString(String::COPY, partial);
   EXPECT_TRUE(Str(partial) == want.substr(0, want.size() - 7) + "<bad k=");
   delete w;
   root->DeleteTree();
}

TEST(OruNotify, NoListenersQueuesNothing)
{
   ElementNode *doc = NewDocument(NT_DOCUMENT())->AsElement();
   ElementNode *root = El("root");
   doc->AppendChild(root);
   Node *x = El("x");
   root->AppendChild(x);
   root->RemoveChild(x)->DeleteTree();
   EXPECT_EQ(GetNotifier()->PendingEvents(), 0);
   doc->DeleteTree();
   EXPECT_EQ(Thrown<RuntimeException>([] {
                Node *plain = El("p");
                try {
                   plain->AddNodeListener(nullptr);
                } catch (...) {
                   plain->DeleteTree();
                   throw;
                }
             }),
             "ElementNode::AddNodeListener");
}

TEST(OruNotify, EventsReachTheNearestListenerAndDispatchFreesSnapshots)
{
   ElementNode *doc = NewDocument(NT_DOCUMENT())->AsElement();
   ElementNode *root = El("root", true);
   doc->AppendChild(root);
   RecordingListener rootL, docL;
   root->AddNodeListener(&rootL);
   doc->AddNodeListener(&docL);

   ElementNode *list = El("list");
   root->AppendChild(list);
   list->AppendChild(El("item"));
   ElementNode *item = El("item");
   list->AppendChild(item);
   StringNode *text = NewStringNode(NT_TEXT(), "v");
   item->AppendChild(text);
   text->Insert(1, "w", 1);
   list->AppendChild(El("other"));
   list->RemoveChild(list->GetFirstChild())->DeleteTree();
   ElementNode *lone = El("item");
   list->AppendChild(lone);
   list->ReplaceChild(El("new"), lone)->DeleteTree();

   EXPECT_EQ(GetNotifier()->PendingEvents(), 9);
   DispatchNotifications();
   EXPECT_EQ(GetNotifier()->PendingEvents(), 0);
   EXPECT_TRUE(docL.kinds.empty());
   EXPECT_EQ(rootL.attached, 1);
   EXPECT_EQ(rootL.kinds, (std::vector<int>{2, 2, 2, 2, 1, 2, 3, 2, 4}));
   std::vector<std::string> wantPaths = {"root/list",    "root/list/item", "root/list/item[1]",
                                         "root/list/item[1]", "root/list/item[1]",
                                         "root/list/other", "root/list/item[0]",
                                         "root/list/item", "root/list/item"};
   EXPECT_EQ(rootL.paths, wantPaths);
   EXPECT_EQ(rootL.snapshots[2], "<item/>");
   EXPECT_EQ(rootL.nums[4], (std::vector<int>{1, 1, 0}));   // text: position, inserted, deleted
   EXPECT_EQ(rootL.nums[6], (std::vector<int>{2, 1, 0}));   // removed first: remaining count
   EXPECT_EQ(rootL.nums[8], (std::vector<int>{1, 2, 1}));   // replaced: index of the new child
   EXPECT_EQ(rootL.snapshots[8], "<new/>");

   // Deferred trees are gone after the next dispatch (the sanitizer sees a leak otherwise).
   Node *later = El("later");
   later->AsElement()->AppendChild(El("child"));
   GetNotifier()->DeleteTreeLater(later);
   DispatchNotifications();

   root->RemoveNodeListener(&rootL);
   doc->RemoveNodeListener(&docL);
   doc->DeleteTree();
}

TEST(OruNotify, SiblingPaths)
{
   ElementNode *doc = NewDocument(NT_DOCUMENT())->AsElement();
   ElementNode *root = El("root");
   doc->AppendChild(root);
   std::vector<Node *> kids;
   for (const char *n : {"item", "item", "other", "item"}) {
      kids.push_back(root->AppendChild(El(n)));
   }
   std::vector<std::string> got;
   for (Node *k : kids) {
      String p, p2;
      ComputePaths(k, p, p2);
      EXPECT_EQ(Str(p), Str(p2));
      got.push_back(Str(p));
   }
   EXPECT_EQ(got, (std::vector<std::string>{"root/item[0]", "root/item[1]", "root/other",
                                            "root/item"}));
   Node *t = root->AppendChild(NewStringNode(NT_TEXT(), "x"));
   String p, p2;
   ComputePaths(t, p, p2);
   EXPECT_EQ(Str(p), "root");
   Node *loose = NewStringNode(NT_TEXT(), "y");
   ComputePaths(loose, p, p2);
   EXPECT_TRUE(p.IsEmpty());
   loose->DeleteTree();
   doc->DeleteTree();
}
