#include <malloc.h>

#include "platform/heap.h"

namespace velt::platform {

// The Windows heap already takes blocks this large from the system itself
// and gives them back when they are freed.
void give_large_blocks_back_at_once() {}

void give_back_free_memory() {
  _heapmin();
}

}  // namespace velt::platform
