// Reading design data: dmGetDesignData dispatches a format number to the
// layout, circuit or floorplan reader and fills the format's global record
// from the next record of the stream.
#include "dmint.h"

namespace {

int get_layout(FILE *fp, int format) {
    if (format == GEO_ANNOTATIONS) return _dmGetAnnotation(fp);
    const _DmGeoFormat *fmt = _dmGeoFormat(format);
    if (!fmt) return _dmFail(DM_ERR_BADFORMAT, "dmGetDesignData");

    int n = _dmUnpackFields(fp, fmt->first->letters, fmt->first->fields);
    if (n == -1) return 0;  // the end of the stream (or a cut record, reported)
    int expected = fmt->first->count;
    if (const _DmGeoRecord *second = fmt->second ? fmt->second() : nullptr) {
        // A missing or cut second record adds -1, so the total differs.
        n += _dmUnpackFields(fp, second->letters, second->fields);
        expected += second->count;
    }
    if (n != expected) return _dmGeoFail(DM_ERR_READ, format);
    if (fmt->after_read) fmt->after_read();
    return n;
}

// The formats of each range and their name in failure reports.
const char *const families[] = {"geo_fmt", "cir_fmt", "flp_fmt"};

}  // namespace

int dmGetDesignData(DmStreamKey *skey, int format) {
    _dmSetRelease(skey->key->project);
    _dmClearUnpackFailure();
    const int range = _dmFormatRange("dmGetDesignData", format);
    int n;
    switch (range) {
    case 0: n = get_layout(skey->fp, format); break;
    case 1: n = _dmGetCircuitData(skey, format); break;
    case 2: n = _dmGetFloorplanData(skey, format); break;
    default: return -1;
    }
    // What the readers take for the end of the stream may be a failed
    // read of the file, or a record of garbage (already reported).
    if (n == 0 && ferror_unlocked(skey->fp)) return _dmFormatFail(DM_ERR_READ, families[range], format);
    if (n == 0 && _dmUnpackFailed()) return -1;
    return n;
}
