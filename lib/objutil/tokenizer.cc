/*
 * The tokenizer: characters from a Reader through a 64 KB buffer and a
 * class table lookup per character.  Consuming only moves the position:
 * line and column are counted over the consumed characters when asked for
 * and before each refill, so the per-character primitives stay a compare
 * and an increment.  Bytes from 0x80 up are never registered, so they end
 * names and runs.
 */
#include "objutil/oruXml.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace oru {
namespace TokenLib {

// Large enough that a file is read in few calls.
static const int kBufferSize = 64 * 1024;

namespace {

/*
 * The buffer of the last tokenizer that ended on this thread, kept for the
 * next: loaders are made one per file, and a fresh 64 KB buffer each time
 * would be fresh pages each time, the heap handing its freed top back to
 * the system.  Plain values, usable to the thread's very end.
 */
thread_local char *spareBuffer;
// Set once the retirer has run, so a tokenizer destroyed later in the thread's teardown frees its
// buffer instead of parking it where nothing would release it.
thread_local bool spareGone;

// Frees the spare buffer when the thread ends.
struct SpareRetirer {
   // Never read. Writing it is what makes the thread construct its retirer and so register the
   // destructor.
   bool armed = false;
   ~SpareRetirer()
   {
      delete[] spareBuffer;
      spareBuffer = nullptr;
      spareGone = true;
   }
};
thread_local SpareRetirer spareRetirer;

// Empties the slot, so a second tokenizer alive on the same thread gets a buffer of its own.
char *
TakeBuffer()
{
   char *b = spareBuffer;
   spareBuffer = nullptr;
   return b != nullptr ? b : new char[kBufferSize];
}

// Keeps one buffer per thread; a second one is freed.
void
GiveBuffer(char *b)
{
   if (spareBuffer != nullptr || spareGone) {
      delete[] b;
      return;
   }
   spareRetirer.armed = true;
   spareBuffer = b;
}

}  // namespace

Tokenizer::Tokenizer()
   : reader(nullptr), active(false), buffer(nullptr), position(0), fill(0), mark(0), line(1),
     column(1), nextOperatorChar(1), keywords(StringLib::NewStringMap(4, 20, 0.75f)),
     automatonWidth(0)
{
   memset(classTable, 0, sizeof classTable);
   memset(operatorChar, 0, sizeof operatorChar);
   // Start state by character kind: 1 reads a name, 2 a number opening with a period, 3 a number
   // opening with a digit, 7 and 8 quoted strings, and 0 tries an operator. NextToken may change 2
   // or 3 into 4 (L suffix), 5 (f suffix) or 6 (fraction or exponent).
   static const int states[7] = {0, 0, 1, 3, 2, 7, 8};
   memcpy(stateTable, states, sizeof stateTable);
   for (int &t : tokenTypes) {
      t = -1;
   }
   scratch.resize(20);
}

Tokenizer::~Tokenizer()
{
   if (buffer != nullptr) {
      GiveBuffer(buffer);
   }
   for (std::string *s : opText) {
      delete s;
   }
   delete keywords;
}

// The low four bits of an entry hold one kind, and the flags lie above them. A later call replaces
// the kind but leaves the flags, so for a character named twice the last kind wins.
static void
SetKind(int *table, const char *chars, int kind)
{
   for (const unsigned char *p = (const unsigned char *)chars; *p != 0; p++) {
      table[*p] = (table[*p] & ~15) | kind;
   }
}

static void
AddFlag(int *table, const char *chars, int flag)
{
   for (const unsigned char *p = (const unsigned char *)chars; *p != 0; p++) {
      table[*p] |= flag;
   }
}

void
Tokenizer::SetWhitespace(const char *chars)
{
   SetKind(classTable, chars, KIND_SPACE);
}

// The kind decides what a character starts, the flag what it may continue. A digit listed in part
// can thus carry on a name while still starting a number.
void
Tokenizer::SetIdentifierChars(const char *start, const char *part)
{
   SetKind(classTable, start, KIND_IDENT);
   AddFlag(classTable, start, FLAG_IDENT);
   AddFlag(classTable, part, FLAG_IDENT);
}

// After a 0x prefix just FLAG_HEX is tested, so hexDigits has to list the decimal digits as well
// as the letters.
void
Tokenizer::SetNumberChars(const char *digits, const char *hexDigits)
{
   SetKind(classTable, ".", KIND_PERIOD);
   SetKind(classTable, digits, KIND_DIGIT);
   AddFlag(classTable, digits, FLAG_DIGIT);
   AddFlag(classTable, hexDigits, FLAG_HEX);
}

void
Tokenizer::SetQuoteChars(const char *single, const char *dbl)
{
   SetKind(classTable, single, KIND_SQUOTE);
   SetKind(classTable, dbl, KIND_DQUOTE);
}

// Position and fill both at 0 mean an empty buffer, so the first look at a character reads from
// the reader. An existing buffer is kept.
void
Tokenizer::Reset()
{
   active = true;
   if (buffer == nullptr) {
      buffer = TakeBuffer();
   }
   position = 0;
   fill = 0;
   mark = 0;
   line = 1;
   column = 1;
   scratch.assign(20, 0);
}

// The reader is not owned: it must outlive its use here, and the destructor does not delete it.
void
Tokenizer::SetReader(IO::Reader *r)
{
   source.Assign(String::COPY, r->GetName());
   reader = r;
   Reset();
}

void
Tokenizer::ClearReader()
{
   source.Clear();
   reader = nullptr;
   Reset();
}

// Overwrites the buffer from its start, so the characters in it must have been consumed. A read of
// 0 is tried again; a negative one ends the input and clears active, after which RequireFill
// throws without reading.
bool
Tokenizer::Fill()
{
   if (reader == nullptr) {
      active = false;
      return false;
   }
   // The consumed characters must be counted before the read replaces them, or line and column
   // would lose them.
   Sync();
   for (;;) {
      int n = reader->Read(buffer, kBufferSize);
      if (n > 0) {
         fill = n > kBufferSize ? kBufferSize : n;
         position = 0;
         mark = 0;
         return true;
      }
      if (n < 0) {
         active = false;
         return false;
      }
   }
}

void
Tokenizer::RequireFill()
{
   if (!active || !Fill()) {
      throw new IO::EOFException();
   }
}

/* The line feeds among the n characters at p, sixteen or eight at a time. */
static int
CountLineFeeds(const char *p, size_t n)
{
   const uint64_t ones = 0x0101010101010101ull;
   const uint64_t low7 = ones * 0x7F;
   size_t count = 0;
   size_t i = 0;
#if defined(__SSE2__)
   const __m128i lf = _mm_set1_epi8('\n');
   while (n - i >= 16) {
      // Per byte lane, how many of up to 255 blocks held a line feed there.
      __m128i lanes = _mm_setzero_si128();
      // A byte lane can count to 255 at most, so the lanes are summed and cleared after that many
      // blocks.
      size_t end = i + 16 * std::min<size_t>(255, (n - i) / 16);
      for (; i < end; i += 16) {
         __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
         // A match compares as 0xFF, which is -1, so subtracting it adds one to the lane.
         lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
      }
      // Adds up each half's eight lanes. The total is at most 8 * 255 = 2040, so the low 16 bits
      // of each half hold it.
      __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
      count += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_extract_epi16(sums, 4);
   }
#endif
   while (n - i >= 8) {
      // Per byte lane, how many of up to 255 words held a line feed there.
      uint64_t lanes = 0;
      size_t end = i + 8 * std::min<size_t>(255, (n - i) / 8);
      for (; i < end; i += 8) {
         uint64_t w;
         memcpy(&w, p + i, 8);
         uint64_t x = w ^ (ones * '\n');  // a zero byte where a line feed was
         // The top bit of a byte ends up set just where x has a zero byte. For 'a', x is 0x6B, and
         // 0x6B + 0x7F = 0xEA has the top bit, giving 0 after the inversion; for a line feed 0 +
         // 0x7F lacks it, giving 1. No sum exceeds 0xFE, so nothing carries into the next byte.
         lanes += (~(((x & low7) + low7) | x) >> 7) & ones;
      }
      uint64_t pairs = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
      // The multiplication gathers the four 16-bit sums in the top 16 bits, where their total of
      // at most 2040 fits.
      count += (pairs * 0x0001000100010001ull) >> 48;
   }
   for (; i < n; i++) {
      count += p[i] == '\n';
   }
   return (int)count;
}

// Brings line and column up to position, counting from mark, which then moves there. From column
// 5, consuming "ab", a line feed and "cd" adds one line and gives column 1 + 2 = 3, that of the
// next unread character. Columns count bytes.
void
Tokenizer::Sync() const
{
   if (position <= mark) {
      return;
   }
   const char *s = buffer + mark;
   const char *end = buffer + position;
   int lines = CountLineFeeds(s, (size_t)(end - s));
   if (lines > 0) {
      const char *lastLF = static_cast<const char *>(memrchr(s, '\n', (size_t)(end - s)));
      line += lines;
      column = 1 + (int)(end - lastLF - 1);
   } else {
      column += (int)(end - s);
   }
   mark = position;
}

// Consumes the current character and returns the one after it, which stays unread.
char
Tokenizer::PeekNext()
{
   Peek();
   Advance();
   return Peek();
}

void
Tokenizer::SkipWhitespace()
{
   while (HasMore() && (classTable[(unsigned char)buffer[position]] & 15) == KIND_SPACE) {
      Advance();
   }
}

/* Room for n characters and the terminating NUL. */
void
Tokenizer::ScratchReserve(int n)
{
   if (n + 1 > (int)scratch.size()) {
      // Grows by half, or straight to the need if that is more: from 20, a request for 20
      // characters gives 31, and one for 100 gives 101.
      size_t grown = (size_t)(scratch.size() * 1.5) + 1;
      scratch.resize(grown > (size_t)n + 1 ? grown : (size_t)n + 1);
   }
}

// Collects the run of characters matching mask in scratch and returns its length, 0 if the first
// does not match or the input has ended. Scratch is reused by the next read, so callers copy it
// out.
int
Tokenizer::ReadClass(int mask)
{
   int n = 0;
   while (HasMore()) {
      int start = position;
      int end = start;
      while (end < fill && (classTable[(unsigned char)buffer[end]] & mask) != 0) {
         end++;
      }
      int run = end - start;
      if (run > 0) {
         ScratchReserve(n + run);
         memcpy(scratch.data() + n, buffer + start, (size_t)run);
         n += run;
         position = end;
      }
      // Stopped by a character outside the class. If the run reached the end of the buffer
      // instead, it may go on after a refill, so the loop continues.
      if (end < fill) {
         break;
      }
   }
   scratch[n] = '\0';
   return n;
}

// Tests FLAG_IDENT alone, not the kind, so characters given just as name parts are accepted in
// first place too.
void
Tokenizer::ReadIdentifier(String &out)
{
   int n = ReadClass(FLAG_IDENT);
   if (n == 0) {
      throw NewInputException("Missing identifier");
   }
   out.Assign(String::COPY, scratch.data(), n);
}

// Unlike ReadIdentifier, an empty match is no error and leaves out cleared.
void
Tokenizer::ReadToken(int mask, String &out)
{
   int n = ReadClass(mask);
   if (n == 0) {
      out.Clear();
   } else {
      out.Assign(String::COPY, scratch.data(), n);
   }
}

// The opening quote must already be consumed. Backslashes are ordinary characters here, unlike in
// NextToken, and line feeds are allowed.
void
Tokenizer::ReadQuoted(char quote, String &out)
{
   int n = ReadQuotedRun(quote);
   out.Assign(String::COPY, scratch.data(), n);
}

// Copies up to the quote one buffer at a time, so a string split by a refill as "ab" and "c" is
// joined in scratch with n going from 2 to 3. The closing quote is consumed but not copied.
int
Tokenizer::ReadQuotedRun(char quote)
{
   int n = 0;
   for (;;) {
      Peek();  // refills, or throws at the end as Next would
      const char *s = buffer + position;
      const char *hit = (const char *)memchr(s, quote, (size_t)(fill - position));
      int run = hit == nullptr ? fill - position : (int)(hit - s);
      if (run > 0) {
         ScratchReserve(n + run);
         memcpy(scratch.data() + n, s, (size_t)run);
         n += run;
         AdvanceRun(run);
      }
      if (hit != nullptr) {
         Advance();
         break;
      }
   }
   scratch[n] = '\0';
   return n;
}

void
Tokenizer::ReadLiteral(String &out)
{
   char c = Next();
   if (c != '\'' && c != '"') {
      throw NewInputException("Expected quote for string literal");
   }
   ReadQuoted(c, out);
}

// Characters matched before a mismatch stay consumed. The offending one is just looked at, so the
// exception gives its own position.
void
Tokenizer::Expect(const char *text)
{
   for (const char *p = text; *p != '\0'; p++) {
      char c = Peek();
      if (c != *p) {
         throw NewBadCharException(c);
      }
      Advance();
   }
}

/*
 * Incremental matching without read-ahead: on a broken partial match the
 * characters that cannot begin a new match go to the buffer and matching
 * goes on with the longest border of the part matched, so the buffer gets
 * exactly the characters before the first occurrence of the terminator.
 */
void
Tokenizer::ReadUntil(StringLib::StringBuffer *buf, const char *terminator)
{
   int len = (int)strlen(terminator);
   // border[i] is the length of the longest proper prefix of the terminator's first i characters
   // that also ends them. For "-->" it is 0, 0, 1, 0.
   std::vector<int> border(len + 1, 0);
   for (int i = 1, k = 0; i < len; i++) {
      while (k > 0 && terminator[i] != terminator[k]) {
         k = border[k];
      }
      if (terminator[i] == terminator[k]) {
         k++;
      }
      border[i + 1] = k;
   }
   // m is how much of the terminator has been matched; those characters are consumed but not yet
   // in the buffer. For "a--->" and "-->", the third dash breaks a match of 2, one dash is
   // appended, and m goes to 1 and back to 2, so the buffer ends as "a-". The terminator is
   // consumed and not appended, and an empty one returns at once.
   int m = 0;
   while (m < len) {
      if (m == 0 && len > 0) {
         // Outside a partial match, everything before the terminator's
         // first character goes to the buffer in one piece.
         Peek();
         const char *s = buffer + position;
         const char *hit = (const char *)memchr(s, terminator[0], (size_t)(fill - position));
         int run = hit == nullptr ? fill - position : (int)(hit - s);
         if (run > 0) {
            buf->AppendRun(s, run);
            AdvanceRun(run);
            // The run may have used up the buffer, so the top of the loop must look for more input
            // before the next character is taken.
            continue;
         }
      }
      char c = Next();
      while (m > 0 && terminator[m] != c) {
         int keep = border[m];
         for (int i = 0; i < m - keep; i++) {
            buf->Append(terminator[i]);
         }
         m = keep;
      }
      if (terminator[m] == c) {
         m++;
      } else {
         buf->Append(c);
      }
   }
}

// Stops in front of '<' or '&' without consuming it, and returns normally at the end of input.
void
Tokenizer::ReadText(StringLib::StringBuffer *buf)
{
   while (HasMore()) {
      const char *s = buffer + position;
      const char *end = buffer + fill;
      const char *p = s;
      while (p < end && *p != '<' && *p != '&') {
         p++;
      }
      int run = (int)(p - s);
      if (run > 0) {
         buf->AppendRun(s, run);
         // Moving position alone is enough, since Sync counts the line feeds from mark later.
         position += run;
      }
      if (p < end) {
         return;
      }
   }
}

// Builds the exception for the caller to throw. Without the Sync it would report the position of
// the last count.
InputException *
Tokenizer::NewInputException(const char *message) const
{
   Sync();
   return new InputException(message, source, line, column);
}

BadCharException *
Tokenizer::NewBadCharException(char c) const
{
   Sync();
   return new BadCharException(c, source, line, column);
}

void
Tokenizer::AddKeyword(const char *text, int tokenType)
{
   String key(String::BORROW, text);
   int32_t v = tokenType;
   keywords->Put(key, &v, nullptr);
}

// Gives each new character a small index from 1 up; 0 means it occurs in no operator. Operators
// have to be added before NextToken first needs the table, which is built once.
void
Tokenizer::AddOperator(const char *text, int tokenType)
{
   opText.push_back(new std::string(text));
   opType.push_back(tokenType);
   for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
      if (operatorChar[*p] == 0) {
         operatorChar[*p] = nextOperatorChar++;
      }
   }
}

/* A trie over operator-character indexes; state 0 is the root, never a target. */
void
Tokenizer::BuildOperatorTable()
{
   // One column per index, plus a last one holding the token type accepted in that state, or -1.
   // With "<" and "<=" the indexes are 1 and 2 and the width is 4: state 0 leads by '<' to state
   // 1, and that by '=' to state 2.
   automatonWidth = nextOperatorChar + 1;
   automaton.assign(automatonWidth, 0);
   automaton[automatonWidth - 1] = -1;
   for (size_t o = 0; o < opText.size(); o++) {
      int state = 0;
      for (unsigned char c : *opText[o]) {
         int idx = operatorChar[c];
         int &next = automaton[state * automatonWidth + idx];
         if (next == 0) {
            int fresh = (int)(automaton.size() / automatonWidth);
            automaton.resize(automaton.size() + automatonWidth, 0);
            automaton[fresh * automatonWidth + automatonWidth - 1] = -1;
            // Indexed afresh because the resize may have moved the storage and left next dangling.
            automaton[state * automatonWidth + idx] = fresh;
         }
         state = automaton[state * automatonWidth + idx];
      }
      // An operator added twice keeps the later type. A type of -1 would read as no operator at
      // all.
      automaton[state * automatonWidth + automatonWidth - 1] = opType[o];
   }
}

void
Tokenizer::SetTokenType(int state, int tokenType)
{
   if (state >= 0 && state < 9) {
      tokenTypes[state] = tokenType;
   }
}

// Skips whitespace, then picks a start state from the first character's kind. The end of input
// gives tokenTypes[0] with empty text.
void
Tokenizer::NextToken(Token &out)
{
   out.text.assign(50, 0);
   out.length = 0;
   out.source.Assign(String::COPY, source);
   auto put = [&out](char c) {
      if (out.length + 1 >= (int)out.text.size()) {
         out.text.resize(out.text.size() + 5, 0);
      }
      out.text[out.length++] = c;
      out.text[out.length] = '\0';
   };
   SkipWhitespace();
   // Line and column are brought up to date here, before the token is consumed, so that they name
   // its first character.
   Sync();
   out.line = line;
   out.column = column;
   if (!HasMore()) {
      out.type = tokenTypes[0];
      return;
   }
   unsigned char c = (unsigned char)Peek();
   int kind = classTable[c] & 15;
   int state = kind <= 6 ? stateTable[kind] : 0;
   if (state == 2) {
      // A period starts a number only before a digit (looked at within the buffer).
      bool digit = position + 1 < fill &&
                   (classTable[(unsigned char)buffer[position + 1]] & FLAG_DIGIT) != 0;
      if (!digit) {
         state = 0;
      }
   }
   if (state == 1) {
      while (HasMore() && (classTable[(unsigned char)buffer[position]] & FLAG_IDENT) != 0) {
         put(buffer[position]);
         Advance();
      }
      out.type = tokenTypes[1];
      String key(String::BORROW, out.Text(), out.length);
      int32_t v;
      if (keywords->Get(key, &v)) {
         out.type = v;
      }
      return;
   }
   // "12" ends in state 3, "10L" in 4, "1.5" in 6 and "1.5f" in 5. A leading period matches no
   // digit in the first loop and is taken by the fraction branch. In hex, a letter marked FLAG_HEX
   // is taken as a digit before the suffix tests see it.
   if (state == 2 || state == 3) {
      bool hex = false;
      if (c == '0') {
         put(Next());
         if (HasMore() && (buffer[position] == 'x' || buffer[position] == 'X')) {
            put(Next());
            hex = true;
         }
      }
      int mask = hex ? FLAG_HEX : FLAG_DIGIT;
      while (HasMore() && (classTable[(unsigned char)buffer[position]] & mask) != 0) {
         put(Next());
      }
      if (!hex && HasMore() && buffer[position] == '.') {
         state = 6;
         put(Next());
         while (HasMore() && (classTable[(unsigned char)buffer[position]] & FLAG_DIGIT) != 0) {
            put(Next());
         }
      }
      if (!hex && HasMore() && (buffer[position] == 'e' || buffer[position] == 'E')) {
         state = 6;
         put(Next());
         if (HasMore() && (buffer[position] == '+' || buffer[position] == '-')) {
            put(Next());
         }
         while (HasMore() && (classTable[(unsigned char)buffer[position]] & FLAG_DIGIT) != 0) {
            put(Next());
         }
      }
      if (HasMore() && (buffer[position] == 'L' || buffer[position] == 'l')) {
         state = 4;
         put(Next());
      } else if (HasMore() && (buffer[position] == 'f' || buffer[position] == 'F')) {
         state = 5;
         put(Next());
      }
      out.type = tokenTypes[state];
      return;
   }
   if (state == 7 || state == 8) {
      char quote = Next();
      for (;;) {
         if (!HasMore()) {
            throw NewInputException("EOF in string literal");
         }
         char ch = buffer[position];
         if (ch == '\n') {
            throw NewInputException("Newline in string literal");
         }
         Advance();
         if (ch == quote) {
            break;
         }
         // The character after the backslash is stored without being compared with the quote, so
         // an escaped quote does not end the string. Apart from n, r and t, an escaped character
         // stands for itself.
         if (ch == '\\') {
            if (!HasMore()) {
               throw NewInputException("EOF in string literal");
            }
            ch = Next();
            ch = ch == 'n' ? '\n' : ch == 'r' ? '\r' : ch == 't' ? '\t' : ch;
         }
         put(ch);
      }
      out.type = tokenTypes[state];
      return;
   }
   if (automaton.empty()) {
      BuildOperatorTable();
   }
   // Follows the trie as far as the input allows, noting the last state that completes an
   // operator, so the longest one wins.
   int at = 0;
   int consumed = 0;
   int accepted = 0;
   int type = -1;
   while (HasMore()) {
      int idx = operatorChar[(unsigned char)buffer[position]];
      int next = idx == 0 ? 0 : automaton[at * automatonWidth + idx];
      if (next == 0) {
         break;
      }
      put(Next());
      consumed++;
      at = next;
      if (automaton[at * automatonWidth + automatonWidth - 1] != -1) {
         accepted = consumed;
         type = automaton[at * automatonWidth + automatonWidth - 1];
      }
   }
   if (consumed == 0) {
      throw NewBadCharException((char)c);
   }
   // Consumed characters cannot be given back, so the walk must end on a complete operator. With
   // "<" and "<<=" registered, "<<" before a space consumes 2 but accepts 1, and throws.
   if (accepted < consumed) {
      throw NewRuntimeException("pushBack not implemented");
   }
   out.type = type;
}

}  // namespace TokenLib
}  // namespace oru
