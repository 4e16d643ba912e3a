// Non-orthogonal elements of the current cell turned into boxes on the
// sample grid (-d). Not expanded yet.
#include "trovask.h"

void disc_nor_elements() {}
