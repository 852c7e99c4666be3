// The generic HTTP layer must not see the application above it: this
// include has to fail with only the net layer's include roots and those
// below it.
#include "app/apireq/apireq.h"
