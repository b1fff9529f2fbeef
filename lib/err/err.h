/*
 * Texts for system error numbers.  The returned strings stay valid for the
 * life of the process (one per distinct error number and thread).
 */
#ifndef QARSEN_ERR_ERR_H
#define QARSEN_ERR_ERR_H

#include "misc/basicTypes.h"

const char *Err_Errno2String(int errorNumber);
const char *Err_ErrString(void);   /* text of the current errno; errno is preserved */

#endif
