/* For tests: forgets the records read, so the next store reads the file again. */
#ifndef QARSEN_GTKMKS_XAUTHTARNINT_H
#define QARSEN_GTKMKS_XAUTHTARNINT_H

void XAuthTarnForget(void);

#endif
