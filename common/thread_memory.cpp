#include "common/thread_memory.h"

#include <malloc.h>
#include <pthread.h>

void KeepThreadMemoryModest() {
  // Where the system refuses either, threads keep its default: more address
  // space, not wrong results.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}
