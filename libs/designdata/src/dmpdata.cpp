// Writing design data: dmPutDesignData finds the format of a number in the
// table of the three ranges and stores the format's global record as the
// next record of the stream.
#include "dmint.h"

namespace {

// The body of _dmWriteRecords, inline in dmPutDesignData, which calls it
// for most formats.
[[gnu::always_inline]] inline int write_records(FILE *fp, const _DmFormat &format, int number) {
    if (format.before_write) format.before_write();
    const _DmRecord &first = *format.first;
    if (_dmPackRecord(fp, first) != 0)
        return _dmFormatFail(DM_ERR_WRITE, number);
    const _DmRecord *second = format.second ? format.second() : nullptr;
    if (second && _dmPackRecord(fp, *second) != 0)
        return _dmFormatFail(DM_ERR_WRITE, number);
    return 0;
}

}  // namespace

int _dmWriteRecords(FILE *fp, const _DmFormat &format, int number) { return write_records(fp, format, number); }

int dmPutDesignData(DmStreamKey *skey, int format) {
    _dmSetRelease(skey->key->project);
    if (_dmFormatRange("dmPutDesignData", format) < 0) return -1;
    const _DmFormat *fmt = _dmFormat(format);
    if (!fmt) return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData");
    return fmt->put ? fmt->put(skey->fp, *fmt, format) : write_records(skey->fp, *fmt, format);
}
