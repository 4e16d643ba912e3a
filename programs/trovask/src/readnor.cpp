// Non-orthogonal elements of the current cell: polygons, or boxes on the
// sample grid with -d. Not expanded yet; the driver already opens the
// polygon streams and calls these readers where they belong in the flow.
#include "trovask.h"

void read_nor_elements() {}

void disc_nor_elements() {}
