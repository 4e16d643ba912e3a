// Hierarchical terminals and labels of a sub-cell, recorded per placement.
// Not expanded yet; the driver already calls this reader where it belongs
// in the flow.
#include "trovask.h"

void read_hier_terms(CellNode *) {}
