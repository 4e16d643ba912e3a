// What a run has read of each project's cell-status file, kept per project
// handle while the run asks for it (_dmReadCellStatusOnce): the probe's
// stat and the lines of the first lookup, which the probes and lookups
// after them answer from.
#include <unordered_map>

#include "dmint.h"

namespace {

bool reading_once = false;
std::unordered_map<const DmProjectKey *, std::unique_ptr<_DmXDataRead>> reads;

}  // namespace

void _dmReadCellStatusOnce(bool on) {
    reads.clear();
    reading_once = on;
}

_DmXDataRead *_dmXDataRead(const DmProjectKey *project) {
    if (!reading_once || !project) return nullptr;
    std::unique_ptr<_DmXDataRead> &read = reads[project];
    if (!read) read = std::make_unique<_DmXDataRead>();
    return read.get();
}

void _dmForgetXDataRead(const DmProjectKey *project) { reads.erase(project); }

void _dmForgetXDataReads() { _dmReadCellStatusOnce(false); }
