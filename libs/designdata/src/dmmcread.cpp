// Reading the model calls of a cell straight from its "mc" file, without a
// check-out, for the hierarchy queries: the file of each view, the circuit
// cells without model calls, and the reading of one listed cell's calls
// that both forms of the root test share.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dmint.h"

namespace {

const char *const view_names[] = {"layout", "circuit", "floorplan"};
const int call_formats[] = {GEO_MC, CIR_MC, FLP_MC};

}  // namespace

int _dmViewIndex(const char *view) {
    for (int i = 0; view && i < 3; ++i)
        if (std::strcmp(view, view_names[i]) == 0) return i;
    return -1;
}

int _DmCallReader::open(DmProjectKey *project, const char *cell, int view, const char *context) {
    char path[DM_PROJFILELEN + DM_MAXNAME + 8];
    if (_dmSprintf(path, "%s/%s/%s/mc", project->projpath, view_names[view], cell) != 0)
        return _dmFail2(DM_ERR_OPENFILE, context, path);
    if (view == DM_CIRCUIT) {
        // A circuit primitive has an "fterm" file and no model calls.
        char fterm[DM_PROJFILELEN + DM_MAXNAME + 8];
        struct stat st;
        if (stat(path, &st) != 0 &&
            _dmSprintf(fterm, "%s/%s/%s/fterm", project->projpath, view_names[view], cell) == 0 &&
            stat(fterm, &st) == 0)
            return 0;
    }
    file_.reset(_dmOpenStreamFile(path, "rb"));
    if (!file_) return _dmFail2(DM_ERR_OPENFILE, context, path);
    cell_key_ = DmCellKey{};
    cell_key_.project = project;
    cell_key_.cell = const_cast<char *>(cell);
    cell_key_.view = const_cast<char *>(view_names[view]);
    stream_key_ = DmStreamKey{};
    stream_key_.key = &cell_key_;
    stream_key_.fp = file_.get();
    stream_key_.stream = const_cast<char *>("mc");
    stream_key_.mode = const_cast<char *>("rb");
    view_ = view;
    return 1;
}

const char *_DmCallReader::next() {
    if (!file_) return nullptr;
    const int n = dmGetDesignData(&stream_key_, call_formats[view_]);
    if (n < 0) failed_ = true;
    if (n <= 0) return nullptr;
    switch (view_) {
    case DM_LAYOUT: return geo_mc.cell_name;
    case DM_CIRCUIT:
        // Each circuit record hands out its own attribute and arrays.
        std::free(cir_mc.attribute);
        std::free(cir_mc.dim_a);
        std::free(cir_mc.dim_b);
        cir_mc.attribute = nullptr;
        cir_mc.dim_a = cir_mc.dim_b = nullptr;
        return cir_mc.cell_name;
    default: return flp_mc.cell_name;
    }
}

_DmCallsRead _dmReadCalls(DmProjectKey *project, const char *cell, int view, const char *context,
                          const std::function<bool(const char *)> &called) {
    if (!_dmPathName(cell)) return _DmCallsRead::none;  // never used to form a path
    _DmCallReader reader;
    const int opened = reader.open(project, cell, view, context);
    if (opened < 0) return _DmCallsRead::unopened;
    if (opened == 0) return _DmCallsRead::none;
    while (const char *name = reader.next())
        if (called(name)) return _DmCallsRead::stopped;
    return reader.failed() ? _DmCallsRead::failed : _DmCallsRead::all;
}
