#include <malloc.h>

#include "platform/heap.h"

namespace velt::platform {

void give_large_blocks_back_at_once() {
#ifdef __GLIBC__
  // Setting it also turns off glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace velt::platform
