// The record stream of the tests: a stream key over a temporary file of the
// base layer, read back with positioned reads so that the stream's own
// position stays where the format functions left it.
#include <cstdio>
#include <string>

#include "testdm.h"

namespace ts {

MemStream::MemStream(int release) {
    project_.release = release;
    cell_.project = &project_;
    key_.key = &cell_;
    key_.fp = file_with("");
}

// The key's file, which a test may have replaced.
MemStream::~MemStream() {
    if (key_.fp) std::fclose(key_.fp);
}

std::string MemStream::bytes(long from) { return file_bytes(key_.fp, from); }

void MemStream::load(const std::string &bytes) {
    std::fclose(key_.fp);
    key_.fp = file_with(bytes);
}

void MemStream::rewind() { std::rewind(key_.fp); }

}  // namespace ts
