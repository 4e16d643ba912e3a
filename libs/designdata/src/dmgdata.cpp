// Reading design data: dmGetDesignData finds the format of a number in the
// table of the three ranges and fills the format's global record from the
// next record of the stream; the common rules of the table's records.
#include "dmint.h"

namespace {

// The body of _dmReadRecords, inline in dmGetDesignData, which calls it for
// most formats.
[[gnu::always_inline]] inline int read_records(FILE *fp, const _DmFormat &format, int number) {
    const _DmRecord &first = *format.first;
    int n = _dmUnpackRecord(fp, first);
    if (n == -1) return 0;  // the end of the stream (or a cut record, reported)
    int expected = first.count;
    if (const _DmRecord *second = format.second ? format.second() : nullptr) {
        // A missing or cut second record adds -1, so the total differs.
        n += _dmUnpackRecord(fp, *second);
        expected += second->count;
    }
    if (n != expected) return _dmFormatFail(DM_ERR_READ, number);
    if (first.attribute) *first.attribute = _dmStrSave(_dmAttributeBuffer);
    if (format.after_read) format.after_read();
    return n;
}

}  // namespace

int _dmReadRecords(FILE *fp, const _DmFormat &format, int number) { return read_records(fp, format, number); }

int dmGetDesignData(DmStreamKey *skey, int format) {
    _dmSetRelease(skey->key->project);
    _dmClearUnpackFailure();
    if (_dmFormatRange("dmGetDesignData", format) < 0) return -1;
    const _DmFormat *fmt = _dmFormat(format);
    if (!fmt) return _dmFail(DM_ERR_BADFORMAT, "dmGetDesignData");
    FILE *fp = skey->fp;
    const int n = fmt->get ? fmt->get(fp, *fmt, format) : read_records(fp, *fmt, format);
    // What the readers take for the end of the stream may be a failed
    // read of the file, or a record of garbage (already reported).
    if (n == 0 && ferror_unlocked(fp)) return _dmFormatFail(DM_ERR_READ, format);
    if (n == 0 && _dmUnpackFailed()) return -1;
    return n;
}
