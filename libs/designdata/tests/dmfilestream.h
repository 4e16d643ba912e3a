// A design-data stream over a temporary file, for the format tests: the
// stream key of a cell of a project with a chosen release, without a
// check-out, and the bytes the writers put into it.
#ifndef DESIGNDATA_TESTS_DMFILESTREAM_H
#define DESIGNDATA_TESTS_DMFILESTREAM_H

#include <cstdio>
#include <string>

#include "designdata/dm.h"

class DmFileStream {
public:
    explicit DmFileStream(int release = 302) {
        project_.release = release;
        cell_.project = &project_;
        key_.key = &cell_;
        key_.fp = std::tmpfile();
    }
    ~DmFileStream() { std::fclose(key_.fp); }
    DmFileStream(const DmFileStream &) = delete;
    DmFileStream &operator=(const DmFileStream &) = delete;

    DmStreamKey *key() { return &key_; }
    int put(int format) { return dmPutDesignData(&key_, format); }
    int get(int format) { return dmGetDesignData(&key_, format); }
    // Everything written so far; the position stays where it was.
    std::string bytes() {
        std::fflush(key_.fp);
        long at = std::ftell(key_.fp);
        std::rewind(key_.fp);
        std::string all;
        for (int c; (c = std::fgetc(key_.fp)) != EOF;) all += static_cast<char>(c);
        std::fseek(key_.fp, at, SEEK_SET);
        return all;
    }
    // Reads from the start from now on.
    void rewind() { std::rewind(key_.fp); }
    // Replaces the stream's contents.
    void set_bytes(const std::string &bytes) {
        std::fclose(key_.fp);
        key_.fp = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), key_.fp);
        std::rewind(key_.fp);
    }

private:
    DmProjectKey project_{};
    DmCellKey cell_{};
    DmStreamKey key_{};
};

// Bytes from a list of values, for golden records.
inline std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

#endif
