/*
 * The HTTP server's error log for the web module's test programs: every
 * line is kept with its level and also written to standard error (where
 * death tests read it).
 */
#ifndef QARSEN_TESTS_SUPPORT_WEBSERVERLOG_H
#define QARSEN_TESTS_SUPPORT_WEBSERVERLOG_H

#include <functional>
#include <string>
#include <vector>

namespace webServerLog {

struct Line {
   int level;            /* the server's level, APLOG_NOERRNO included */
   const void *server;   /* the record the line was logged for */
   std::string text;
};

std::vector<Line> &Lines();
void Clear();
/* Whether some line holds text. */
bool Contains(const std::string &text);
/* Called after each line is kept; an empty function removes the hook. */
void SetHook(std::function<void(const Line &)> hook);

}  // namespace webServerLog

#endif
