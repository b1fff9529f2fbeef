/*
 * The module's hooks as the HTTP server calls them, and its module record.
 */
#include <stddef.h>

#include "mod_tarn/httpdModule.h"

extern "C" {
extern __attribute__((visibility("default"))) module tarn_module;
}

module tarn_module = {
   MODULE_MAGIC_NUMBER_MAJOR,
   MODULE_MAGIC_NUMBER_MINOR,
   -1,
   __FILE__,
   nullptr,
   nullptr,
   MODULE_MAGIC_COOKIE,
   nullptr,
   {},
   {},
   nullptr,
   nullptr,
   nullptr,
   nullptr,
   nullptr,
   nullptr,
   {},
};
