/*
 * The part of the HTTP server's module interface (version 1.3, extended
 * API) that this module uses.  The server is outside the system and its
 * own headers are not available here, so the records and calls are
 * declared from what the module needs of them; the server supplies the
 * definitions when it loads the module (the tests link a recording
 * ap_log_error).  Server, pool and table stay opaque.
 */
#ifndef QARSEN_MOD_TARN_HTTPDMODULE_H
#define QARSEN_MOD_TARN_HTTPDMODULE_H

#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct server_rec server_rec;
typedef struct pool pool;
typedef struct table table;

/* Only the subprocess environment is read; the server owns the rest. */
typedef struct request_rec {
   table *subprocess_env;
} request_rec;

/* The module record's magic numbers. */
#define MODULE_MAGIC_NUMBER_MAJOR 19990320
#define MODULE_MAGIC_NUMBER_MINOR 16
#define MODULE_MAGIC_COOKIE 0x45415049UL   /* "EAPI" */

typedef void (*ModuleInitFn)(server_rec *server, pool *p);
typedef int (*ModuleRequestFn)(request_rec *request);
typedef void *ModuleSlot;

/*
 * The server's module record: 30 pointer-size words, in the order the
 * server reads them.  Slots this module leaves empty are plain words.
 */
typedef struct module {
   long version;
   long minor_version;
   long module_index;
   const char *name;
   void *dynamic_load_handle;
   struct module *next;
   unsigned long magic;
   ModuleInitFn init;
   ModuleSlot config_and_commands[6];   /* dir/server config, commands, handlers */
   ModuleSlot request_phases[5];        /* translate .. type checking */
   ModuleRequestFn fixer_upper;
   ModuleSlot logger;
   ModuleSlot header_parser;
   ModuleInitFn child_init;
   ModuleInitFn child_exit;
   ModuleSlot post_read_request;
   ModuleSlot extended[5];              /* module add/remove, commands, connections */
} module;

/* Error-log levels; APLOG_NOERRNO leaves the system error text out. */
#define APLOG_ERR 3
#define APLOG_WARNING 4
#define APLOG_DEBUG 7
#define APLOG_NOERRNO 8
#define APLOG_MARK __FILE__, __LINE__

void ap_log_error(const char *file, int line, int level, const server_rec *server,
                  const char *fmt, ...) __attribute__((format(printf, 5, 6)));

/* Adds val to key's entry, separated by ", " when it has one already. */
void ap_table_mergen(table *t, const char *key, const char *val);

/* Other-child maintenance reasons. */
#define OC_REASON_DEATH 0
#define OC_REASON_UNWRITABLE 1
#define OC_REASON_RESTART 2
#define OC_REASON_UNREGISTER 3
#define OC_REASON_LOST 4

typedef void (*OtherChildMaintenanceFn)(int reason, void *data, int status);
void ap_register_other_child(int pid, OtherChildMaintenanceFn maintenance, void *data,
                             int writeFd);
void ap_unregister_other_child(void *data);

typedef void Sigfunc(int);
Sigfunc *ap_signal(int signo, Sigfunc *func);

/* The user the server's configuration names for its children. */
extern char *ap_user_name;

#ifdef __cplusplus
}
#endif

#endif
