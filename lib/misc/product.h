/*
 * The program's product name, as shown to the user in panics and logs.
 * The library code is built once per program, so the name is fixed at build.
 */
#ifndef QARSEN_MISC_PRODUCT_H
#define QARSEN_MISC_PRODUCT_H

#ifdef QARSEN_WEB
#define PRODUCT_NAME "Qarsen Management Interface"
#else
#define PRODUCT_NAME "Qarsen Host Console"
#endif

#endif
