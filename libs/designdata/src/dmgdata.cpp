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

}  // namespace

int dmGetDesignData(DmStreamKey *skey, int format) {
    _dmSetRelease(skey->key->project);
    switch (_dmFormatRange("dmGetDesignData", format)) {
    case 0: return get_layout(skey->fp, format);
    case 1: return _dmGetCircuitData(skey, format);
    case 2: return _dmGetFloorplanData(skey, format);
    default: return -1;
    }
}
