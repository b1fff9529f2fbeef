/*
 * oru::TokenLib, the character tokenizer, and oru::XMLParseLib, the small
 * non-validating XML loader that drives it and hands every finished
 * construct to an Evaluator (NodeFactory builds node trees).
 *
 * References stay nodes: nothing is looked up or replaced, the predefined
 * entities included.  The loader refuses elements nested deeper than
 * kMaxDepth, since every tree walk recurses once per level.
 */
#ifndef QARSEN_OBJUTIL_ORUXML_H
#define QARSEN_OBJUTIL_ORUXML_H

#include <string>
#include <vector>

#include "objutil/oru.h"
#include "objutil/oruIO.h"
#include "objutil/oruNode.h"

namespace oru {
namespace TokenLib {

class InputException : public IO::IOException {
public:
   InputException(const char *message, const String &source, int line, int column)
      : IO::IOException(message), source(String::COPY, source), line(line), column(column)
   {
   }
   InputException(String &message, const String &source, int line, int column)
      : IO::IOException(message), source(String::COPY, source), line(line), column(column)
   {
   }
   const String &GetSourceName() const { return source; }
   int GetLine() const { return line; }
   int GetColumn() const { return column; }

private:
   String source;
   int line;
   int column;
};

class BadCharException : public InputException {
public:
   BadCharException(char c, const String &source, int line, int column)
      : InputException("Bad character", source, line, column), c(c)
   {
   }
   char GetChar() const { return c; }

private:
   char c;
};

struct Token {
   int type = -1;
   std::vector<char> text;
   int length = 0;
   String source;
   int line = 0;
   int column = 0;
   const char *Text() const { return text.empty() ? "" : text.data(); }
};

enum { KIND_OTHER, KIND_SPACE, KIND_IDENT, KIND_DIGIT, KIND_PERIOD, KIND_SQUOTE, KIND_DQUOTE };
enum { FLAG_IDENT = 16, FLAG_DIGIT = 32, FLAG_HEX = 64 };

class Tokenizer {
public:
   Tokenizer();
   ~Tokenizer();
   Tokenizer(const Tokenizer &) = delete;
   Tokenizer &operator=(const Tokenizer &) = delete;

   void SetWhitespace(const char *chars);
   void SetIdentifierChars(const char *start, const char *part);
   void SetNumberChars(const char *digits, const char *hexDigits);
   void SetQuoteChars(const char *single, const char *dbl);
   int ClassOf(unsigned char c) const { return classTable[c]; }

   void SetReader(IO::Reader *r);
   void ClearReader();
   IO::Reader *GetReader() const { return reader; }
   const String &GetSourceName() const { return source; }
   int GetLine() const
   {
      Sync();
      return line;
   }
   int GetColumn() const
   {
      Sync();
      return column;
   }

   bool Fill();
   void RequireFill();
   // Per character, so inline.
   bool HasMore() { return active && (position < fill || Fill()); }
   char Peek()
   {
      if (position >= fill) {
         RequireFill();
         position = 0;
      }
      return buffer[position];
   }
   char Next()
   {
      char c = Peek();
      Advance();
      return c;
   }
   char PeekNext();
   /*
    * The buffered characters not yet consumed, n of them, refilling only
    * when none are left (then n may be 0): for reading in place.
    */
   const char *Window(int &n)
   {
      if (position >= fill && !(active && Fill())) {
         n = 0;
         return buffer + position;
      }
      n = fill - position;
      return buffer + position;
   }
   /* Consumes n characters of the window. */
   void Consume(int n) { AdvanceRun(n); }
   void Skip()
   {
      Peek();
      Advance();
   }
   void SkipWhitespace();
   int ReadClass(int mask);
   const char *Scratch() const { return scratch.data(); }
   void ReadIdentifier(String &out);
   void ReadToken(int mask, String &out);
   void ReadQuoted(char quote, String &out);
   /* ReadQuoted into the scratch only; returns the length. */
   int ReadQuotedRun(char quote);
   void ReadLiteral(String &out);
   void Expect(const char *text);
   void ReadUntil(StringLib::StringBuffer *buf, const char *terminator);
   void ReadText(StringLib::StringBuffer *buf);

   InputException *NewInputException(const char *message) const;
   BadCharException *NewBadCharException(char c) const;

   /* The general scanner. */
   void AddKeyword(const char *text, int tokenType);
   void AddOperator(const char *text, int tokenType);
   void BuildOperatorTable();
   void SetTokenType(int state, int tokenType);
   void NextToken(Token &out);

private:
   // Line and column are counted when asked for, or before a refill.
   void Advance() { position++; }
   void AdvanceRun(int n) { position += n; }
   /* Brings line and column from the mark up to the position. */
   void Sync() const;
   void ScratchReserve(int n);
   void Reset();

   int classTable[256];
   int operatorChar[256];
   int stateTable[7];
   int tokenTypes[9];
   String source;
   IO::Reader *reader;
   bool active;
   char *buffer;  // new[], from a reader on
   int position;
   int fill;
   // line and column hold at buffer[mark]; Sync moves them up to position.
   mutable int mark;
   mutable int line;
   mutable int column;
   std::vector<char> scratch;
   std::vector<std::string *> opText;
   std::vector<int> opType;
   int nextOperatorChar;
   StringLib::_StringMap *keywords;
   std::vector<int> automaton;  // per state: next state per operator-char index, then token type
   int automatonWidth;
};

}  // namespace TokenLib

namespace XMLParseLib {

class OpenTagException : public TokenLib::InputException {
public:
   using TokenLib::InputException::InputException;
};
class CloseTagException : public TokenLib::InputException {
public:
   using TokenLib::InputException::InputException;
};
class AttributeException : public TokenLib::InputException {
public:
   using TokenLib::InputException::InputException;
};

/*
 * What the loader calls for each finished construct.  Stack values are the
 * loader's entries: new[] C strings (attribute names and values, which the
 * evaluator takes over) and nodes.
 */
class Evaluator : public virtual Interface {
public:
   virtual NodeLib::Node *FinishDocument(void **values, int count) = 0;
   virtual NodeLib::Node *NewProcessingInstruction(String &target, void **values, int start,
                                                   int count) = 0;
   virtual NodeLib::Node *NewDeclaration(const String &name, const String &publicId,
                                         const String &systemId, NodeLib::Node *extra) = 0;
   virtual NodeLib::Node *NewExternal(void **values, int start, int count) = 0;
   virtual NodeLib::Node *NewElement(String &prefix, String &localName, void **values,
                                     int start, int count) = 0;
   virtual NodeLib::Node *EndElement(NodeLib::Node *element, void **values, int start,
                                     int count) = 0;
   virtual NodeLib::Node *NewEntityRef(const String &name) = 0;
   /*
    * value is a Unicode scalar value (the loader refuses references to
    * others); digits as written, with the x of a hexadecimal reference.
    * NodeFactory keeps the digits as the node's text, for writing back, and
    * the character's UTF-8 bytes in its one child.
    */
   virtual NodeLib::Node *NewCharRef(int value, const String &digits) = 0;
   virtual void BeginCData(StringLib::StringBuffer *&buf, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndCData(StringLib::StringBuffer *buf, NodeLib::Node *node) = 0;
   virtual void BeginComment(StringLib::StringBuffer *&buf, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndComment(StringLib::StringBuffer *buf, NodeLib::Node *node) = 0;
   virtual void BeginText(StringLib::StringBuffer *&buf, NodeLib::Node *&node) = 0;
   virtual NodeLib::Node *EndText(StringLib::StringBuffer *buf, NodeLib::Node *node) = 0;
   virtual void NewDocument() = 0;
   virtual void DiscardNode(NodeLib::Node *node) = 0;
};

class Loader : public virtual Interface {
public:
   static const int kMaxDepth = 256;

   virtual void SetEvaluator(Evaluator *e) = 0;
   virtual Evaluator *GetEvaluator() const = 0;
   virtual void SetReader(IO::Reader *r) = 0;
   virtual IO::Reader *GetReader() const = 0;
   virtual void ClearReader() = 0;
   virtual void SetStrict(bool strict) = 0;
   virtual bool IsStrict() const = 0;
   virtual void SetKeepLineEnds(bool keep) = 0;
   virtual bool KeepsLineEnds() const = 0;
   /* The evaluator's result for the whole input; NodeFactory: the document. */
   virtual NodeLib::Node *Load() = 0;
   /* Frees what a failed Load left on the stack. */
   virtual void Discard() = 0;
};

/* Strict, keeping line ends; reader and evaluator stay the caller's. */
Loader *NewLoader(IO::Reader *reader, Evaluator *evaluator);
/* Holds a fresh document; call NewDocument before each further load. */
Evaluator *NewNodeFactory();
/*
 * The same, with every parsed text a static text node (NT_TEXT): the
 * writer puts static text out as it was read, where it escapes string-node
 * text, so a document read and written again keeps its texts as written.
 */
Evaluator *NewStaticTextNodeFactory();

}  // namespace XMLParseLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUXML_H
