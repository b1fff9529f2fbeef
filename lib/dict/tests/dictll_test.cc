// The configuration-file line codec.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dict/dictll.h"
#include "misc/dynbuf.h"

struct Parsed {
   bool assignment;
   std::string line, name, value;
};

static Parsed
Parse(const std::string &text)
{
   char *line, *name, *value;
   DictLL_ParseLine(text.data(), text.size(), &line, &name, &value);
   Parsed p{ name != nullptr, line, name ? name : "", value ? value : "" };
   EXPECT_EQ(name == nullptr, value == nullptr);
   free(line);
   free(name);
   free(value);
   return p;
}

TEST(DictLL, ParseTable)
{
   struct Case {
      const char *text;
      bool assignment;
      const char *name, *value;
   } cases[] = {
      { "a = \"x y\" # note", true, "a", "x y" },
      { "a = x y", false, "", "" },
      { "a =", true, "a", "" },
      { "= 1", false, "", "" },
      { "\"a\" = 1", true, "\"a\"", "1" },
      { "a = \"|22|7c\"", true, "a", "\"|" },
      { "a=\"b\"", true, "a", "b" },
      { "  k\t=\tv#c", true, "k", "v" },
      { "a = \"unterminated", false, "", "" },
      { "a = \"q\" trailing", false, "", "" },
      { "# comment", false, "", "" },
      { " \t ", false, "", "" },
      { "a = |zz|4", true, "a", "|zz|4" },   // bars without two hex digits stay
      { "a = \"#not comment\"", true, "a", "#not comment" },
   };
   for (const Case &c : cases) {
      Parsed p = Parse(c.text);
      EXPECT_EQ(p.assignment, c.assignment) << c.text;
      EXPECT_EQ(p.line, c.text);
      if (c.assignment) {
         EXPECT_EQ(p.name, c.name) << c.text;
         EXPECT_EQ(p.value, c.value) << c.text;
      }
   }
}

TEST(DictLL, ParseStopsAtNewlineAndLength)
{
   const char text[] = "a = 1\nb = 2";
   char *line, *name, *value;
   const char *next = DictLL_ParseLine(text, strlen(text), &line, &name, &value);
   EXPECT_STREQ(line, "a = 1");
   EXPECT_EQ(next, text + 6);
   free(line); free(name); free(value);
   EXPECT_EQ(DictLL_ParseLine(text, 0, &line, &name, &value), nullptr);
   EXPECT_EQ(line, nullptr);
}

TEST(DictLL, WriteEscapesAndRoundTrips)
{
   std::string value;
   for (int c = 1; c < 256; c++) {
      value.push_back((char)c);
   }
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DictLL_WriteLine(&b, "all", value.c_str()));
   ASSERT_TRUE(DictLL_WriteLine(&b, NULL, "# kept as is"));
   std::string out((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b));
   DynBuf_Destroy(&b);

   std::string first = out.substr(0, out.find('\n') + 1);
   EXPECT_EQ(first.find("all = \"|01|02"), 0u);
   EXPECT_NE(first.find("\t"), std::string::npos);          // tab written as is
   EXPECT_NE(first.find("|0A"), std::string::npos);          // upper-case hex
   EXPECT_NE(first.find("|22|23"), std::string::npos);       // quote and '#'
   EXPECT_NE(first.find("|7C"), std::string::npos);
   EXPECT_NE(first.find("|7F"), std::string::npos);
   EXPECT_EQ(out.substr(first.size()), "# kept as is\n");

   Parsed p = Parse(first);
   ASSERT_TRUE(p.assignment);
   EXPECT_EQ(p.value, value);
}
