// The record stream of the tests: a stream key over an anonymous temporary
// file, read back with positioned reads so that the stream's own position
// stays where the format functions left it.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "testdm.h"

namespace ts {

namespace {

FILE *temporary_file() {
    FILE *fp = std::tmpfile();
    if (!fp) throw std::runtime_error("MemStream: tmpfile failed");
    return fp;
}

}  // namespace

MemStream::MemStream(int release) {
    project_.release = release;
    cell_.project = &project_;
    key_.key = &cell_;
    key_.fp = temporary_file();
}

// The key's file, which a test may have replaced.
MemStream::~MemStream() {
    if (key_.fp) std::fclose(key_.fp);
}

std::string MemStream::bytes(long from) {
    std::fflush(key_.fp);
    std::string all;
    char block[4096];
    for (ssize_t n; (n = pread(fileno(key_.fp), block, sizeof block, from)) > 0; from += n)
        all.append(block, static_cast<std::size_t>(n));
    return all;
}

void MemStream::load(const std::string &bytes) {
    std::fclose(key_.fp);
    key_.fp = temporary_file();
    std::fwrite(bytes.data(), 1, bytes.size(), key_.fp);
    std::rewind(key_.fp);
}

void MemStream::rewind() { std::rewind(key_.fp); }

}  // namespace ts
