/*
 * A fuzz body's world, made at its first use and kept to the end of the
 * process (what it holds may be used by what outlives statics).  The leak
 * checker cannot follow a Tarn context's poll records (a table of
 * offsets), so the world is made out of its sight.
 */
#ifndef QARSEN_TESTS_PEERS_KEPTWORLD_H
#define QARSEN_TESTS_PEERS_KEPTWORLD_H

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace peers {

template <class World>
World &
KeptWorld()
{
   if (__lsan_disable != nullptr) {
      __lsan_disable();
   }
   static World *w = new World;
   if (__lsan_enable != nullptr) {
      __lsan_enable();
   }
   return *w;
}

}  // namespace peers

#endif
