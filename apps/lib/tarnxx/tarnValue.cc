/*
 * Errors and values.
 *
 * The numeric conversions read a value's text exactly as the standard
 * library's formatted extraction of the target type does with default flags
 * in the classic locale, without the cost of a stream: white space skipped,
 * an optional sign, at least one decimal digit, reading stops at the first
 * non-digit.  int is read as a 64-bit number and then range-checked;
 * unsigned int accepts a minus sign and negates modulo 2^32, as extraction
 * of an unsigned type does.
 */
#include "tarnxx/tarn.h"

namespace cui {

Error::~Error() {}

}  // namespace cui

namespace tarn {

Error::Error(int code) : cui::Error(Tarn_GetErrorText(code)), code(code) {}

Error::Error(const std::string &text) : cui::Error(text), code(-1) {}

Error::Error(int code, const std::string &text)
   : cui::Error(text.empty() ? std::string(Tarn_GetErrorText(code)) : text), code(code)
{
}

Error::~Error() {}

RefCounter::~RefCounter() {}

Object::~Object() {}

namespace {

bool
IsClassicSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/*
 * The sign and the magnitude of the leading number of text; false when no
 * digit was read or the magnitude exceeds limit.
 */
bool
ParseMagnitude(const std::string &text, uint64_t limit, bool *negative, uint64_t *magnitude)
{
   const char *s = text.data();
   const char *end = s + text.size();
   while (s != end && IsClassicSpace(*s)) {
      s++;
   }
   *negative = false;
   if (s != end && (*s == '+' || *s == '-')) {
      *negative = *s == '-';
      s++;
   }
   if (s == end || *s < '0' || *s > '9') {
      return false;
   }
   uint64_t m = 0;
   for (; s != end && *s >= '0' && *s <= '9'; s++) {
      unsigned d = (unsigned)(*s - '0');
      if (m > (limit - d) / 10) {
         return false;
      }
      m = m * 10 + d;
   }
   *magnitude = m;
   return true;
}

[[noreturn]] void
Unconvertible(const char *op, const std::string &text, const char *type)
{
   throw Error(std::string("Value::operator ") + op + "(): unable to convert value '" + text +
               "' to " + type);
}

/* A signed 64-bit reading; false on failure. */
bool
ParseInt64(const std::string &text, int64_t *out)
{
   bool negative;
   uint64_t m;
   /* The magnitude of the smallest number is one more than the largest. */
   if (!ParseMagnitude(text, (uint64_t)INT64_MAX + 1, &negative, &m) ||
       (!negative && m > (uint64_t)INT64_MAX)) {
      return false;
   }
   *out = negative ? (int64_t)(0 - m) : (int64_t)m;
   return true;
}

}  // namespace

Value::operator int() const
{
   int64_t n;
   if (!ParseInt64(text, &n) || n < INT32_MIN || n > INT32_MAX) {
      Unconvertible("int", text, "int");
   }
   return (int)n;
}

Value::operator unsigned int() const
{
   bool negative;
   uint64_t m;
   if (!ParseMagnitude(text, UINT32_MAX, &negative, &m)) {
      Unconvertible("unsigned int", text, "unsigned int");
   }
   return negative ? (unsigned int)(0u - (uint32_t)m) : (unsigned int)m;
}

Value::operator int64() const
{
   int64_t n;
   if (!ParseInt64(text, &n)) {
      Unconvertible("int64", text, "int64");
   }
   return n;
}

Value::operator bool() const
{
   return static_cast<int>(*this) != 0;
}

}  // namespace tarn
