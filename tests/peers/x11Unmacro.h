/*
 * Included at the end of a test file that uses the X11 headers: their macros
 * (Bool among them) would change the project's names in the files built
 * with it in one batch.  No guard: each such file includes it.
 */
#undef Bool
#undef Status
#undef True
#undef False
#undef None
#undef Success
