// Writing design data: dmPutDesignData dispatches a format number to the
// layout, circuit or floorplan writer, which stores the format's global
// record as the next record of the stream.
#include "dmint.h"

namespace {

int put_layout(FILE *fp, int format) {
    if (format == GEO_ANNOTATIONS) return _dmPutAnnotation(fp);
    const _DmGeoFormat *fmt = _dmGeoFormat(format);
    if (!fmt) return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData");

    if (fmt->before_write) fmt->before_write();
    if (_dmPackFields(fp, fmt->first->letters, fmt->first->fields) != 0)
        return _dmGeoFail(DM_ERR_WRITE, format);
    const _DmGeoRecord *second = fmt->second ? fmt->second() : nullptr;
    if (second && _dmPackFields(fp, second->letters, second->fields) != 0)
        return _dmGeoFail(DM_ERR_WRITE, format);
    return 0;
}

}  // namespace

int dmPutDesignData(DmStreamKey *skey, int format) {
    _dmSetRelease(skey->key->project);
    switch (_dmFormatRange("dmPutDesignData", format)) {
    case 0: return put_layout(skey->fp, format);
    case 1: return _dmPutCircuitData(skey, format);
    case 2: return _dmPutFloorplanData(skey, format);
    default: return -1;
    }
}
