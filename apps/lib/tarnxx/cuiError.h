/*
 * The root of the exceptions of the class-based code.  Code that only needs
 * a text to show catches cui::Error and shows what(); code that needs a
 * code catches the subclass that carries one (tarn::Error, kilnor::Error).
 * Thrown by value, caught by reference.
 */
#ifndef QARSEN_TARNXX_CUIERROR_H
#define QARSEN_TARNXX_CUIERROR_H

#include <exception>
#include <string>

namespace cui {

class Error : public std::exception {
public:
   explicit Error(const std::string &message) : message(message) {}
   ~Error() override;
   const char *what() const noexcept override { return message.c_str(); }

private:
   std::string message;
};

}  // namespace cui

#endif
