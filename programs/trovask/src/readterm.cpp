// Terminals of the current cell: its own terminals as geometry and tid
// records, and its spec entries. Terminals are not expanded yet; the
// driver already calls this reader where it belongs in the flow.
#include "trovask.h"

void read_terms(CellNode *) {}
