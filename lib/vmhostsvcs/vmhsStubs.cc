/*
 * Entry points of modules still to come: each succeeds and does nothing.
 * A module that implements one deletes its stub here.
 */
#include <stdlib.h>
#include <string.h>

#include "tarnvmcfg/tarnvmcfg.h"
#include "vmhostsvcs/vmhsInt.h"
