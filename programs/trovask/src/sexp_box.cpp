// The spec-stream sink: a box of the current cell written through every
// unexpanded placement (at the depth limit, or an imported cell under -L)
// as a GEO_SPEC record, named after the remote cell for an imported one.
#include <cstdio>

#include "trovask.h"

void sexp_box(int xl, int xr, int yb, int yt) {
    if (!spec_stream) return;  // a hierarchical run keeps no spec stream
    for_each_placement(unexpanded_placements, false, [&](const Placement &p, const PlacementRun &) {
        int b[4];
        transform_box(p.m, xl, xr, yb, yt, b);
        if (window_mode && !inside_window(b)) return;
        if (foreign_cell && p.use)
            std::snprintf(geo_spec.name, sizeof geo_spec.name, "%s(%s:%s)", p.use->child_name,
                          current_cell_key->project->projname, current_cell_key->cell);
        geo_spec.xl = b[XL], geo_spec.xr = b[XR], geo_spec.yb = b[YB], geo_spec.yt = b[YT];
        put_record(spec_stream, GEO_SPEC);
    });
}
