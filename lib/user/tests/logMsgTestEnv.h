/*
 * Process set-up shared by the log and message tests: a fresh temporary
 * root that stands in for HOME, TMPDIR, the host defaults and the library
 * directory, with the preferences loaded from there (no poll).  Nothing a
 * test does reaches the real home directory or /etc.
 */
#ifndef QARSEN_USER_TESTS_LOGMSGTESTENV_H
#define QARSEN_USER_TESTS_LOGMSGTESTENV_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dict/preference.h"
#include "misc/commonState.h"

inline void LogMsgRemoveRoot(void);
inline pid_t &LogMsgRootOwner(void);

/* The temporary root, created once per process. */
inline const std::string &LogMsgTestRoot(void)
{
   static std::string root;
   if (!root.empty()) {
      return root;
   }
   const char *base = getenv("TMPDIR");
   std::string tmpl = std::string(base != NULL && *base != '\0' ? base : "/tmp") +
                      "/logmsg-test-XXXXXX";
   char *made = mkdtemp(&tmpl[0]);
   if (made == NULL) {
      abort();
   }
   root = made;
   for (const char *d : {"/home", "/home/.qarsen", "/tmp", "/etc", "/lib"}) {
      mkdir((root + d).c_str(), 0700);
   }
   std::ofstream(root + "/etc/config") << "libdir = \"" << root << "/lib\"\n";
   setenv("HOME", (root + "/home").c_str(), 1);
   setenv("TMPDIR", (root + "/tmp").c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (root + "/etc/config").c_str(), 1);
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   Preference_SetHostDefaultsFile((root + "/etc/config").c_str());
   Preference_IDontWantPoll();
   Preference_Init();
   LogMsgRootOwner() = getpid();
   atexit(LogMsgRemoveRoot);
   return root;
}

inline pid_t &LogMsgRootOwner(void)
{
   static pid_t owner;
   return owner;
}

/* Only in the process that made it: death-test children exit through here too. */
inline void LogMsgRemoveRoot(void)
{
   if (getpid() != LogMsgRootOwner()) {
      return;
   }
   std::error_code ec;
   std::filesystem::remove_all(LogMsgTestRoot(), ec);
}

/* A new empty directory below the root. */
inline std::string LogMsgFreshDir(const char *tag)
{
   std::string tmpl = LogMsgTestRoot() + "/" + tag + "-XXXXXX";
   char *made = mkdtemp(&tmpl[0]);
   if (made == NULL) {
      abort();
   }
   return made;
}

inline std::string LogMsgReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

inline void LogMsgWriteFile(const std::string &path, const std::string &text)
{
   std::ofstream(path, std::ios::binary) << text;
}

#endif
