// Opening of streams: the file of a checked-out cell, the "info2" and
// "info3" windows into "info", the read-only check, and the stream table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmint.h"

namespace {

_DmHandleTable<DmStreamKey, 128> streams;

bool asks_for_writing(const char *mode) {
    return mode[0] == 'w' || mode[0] == 'a' || (mode[0] && mode[1] == '+');
}

}  // namespace

const char *_dmStreamFileName(const char *stream) {
    if (std::strcmp(stream, "info2") == 0 || std::strcmp(stream, "info3") == 0) return "info";
    return stream;
}

DmStreamKey *dmOpenStream(DmCellKey *key, const char *stream, const char *mode) {
    if (_dmValidCellKey(key) != 0) return _dmFail2(DM_ERR_BADKEY, "dmOpenStream: stream", stream);
    const bool info2 = std::strcmp(stream, "info2") == 0;
    const bool info3 = std::strcmp(stream, "info3") == 0;
    const char *file = _dmStreamFileName(stream);

    if (asks_for_writing(mode)) {
        if (info2 || info3) mode = "r+";  // the window is rewritten in place
        if (key->mode == DM_CO_READONLY) {
            char text[260];
            _dmSprintf(text, "%s: %s", stream, mode);
            return _dmFail2(DM_ERR_BADMODE, "dmOpenStream", text);
        }
    }

    char path[DM_MAXPATHLEN];
    if (_dmSprintf(path, "%s/%s/%s/%s", key->project->projpath, key->view, key->cell, file) != 0)
        return _dmFail2(DM_ERR_SYSCALL, "dmOpenStream", stream);

    // 'b' goes before a final '+', else at the end: "r+" -> "rb+", "w" -> "wb".
    // Whatever the text, fopen is the judge of it.
    std::string openmode = mode;
    const bool update = !openmode.empty() && openmode.back() == '+';
    openmode.insert(update ? openmode.size() - 1 : openmode.size(), 1, 'b');

    DmStreamKey *skey = _dmMk_streamkey();
    skey->fp = std::fopen(path, openmode.c_str());
    skey->key = key;
    skey->stream = _dmStrSave(stream);
    skey->mode = _dmStrSave(openmode.c_str());
    if (!skey->stream || !skey->mode) {
        // Out of the table first: the fatal path closes every stream left.
        if (skey->fp) std::fclose(skey->fp);
        _dmRm_streamkey(skey);
        _dmFatal("_dmMk_streamkey: cannot alloc key", "", "");
    }
    if (!skey->fp) {
        _dmRm_streamkey(skey);
        return _dmFail2(DM_ERR_OPENFILE, "dmOpenStream", stream);
    }
    if (info3) std::fseek(skey->fp, 195, SEEK_SET);
    if (info2) std::fseek(skey->fp, 276, SEEK_SET);
    return skey;
}

DmStreamKey *_dmMk_streamkey() {
    if (streams.full()) _dmFatal("_dmMk_streamkey: too many open streams", "", "");
    auto *skey = static_cast<DmStreamKey *>(std::calloc(1, sizeof(DmStreamKey)));
    if (!skey) _dmFatal("_dmMk_streamkey: cannot alloc key", "", "");
    streams.add(skey);
    return skey;
}

void _dmRm_streamkey(DmStreamKey *skey) {
    streams.remove(skey);
    std::free(skey->stream);
    std::free(skey->mode);
    std::free(skey);
}

void _dmCloseCellStreams(DmCellKey *key, int mode) {
    for (int i = streams.top; i >= 0; --i)
        if (i <= streams.top && streams.entry[i]->key == key) dmCloseStream(streams.entry[i], mode);
}
