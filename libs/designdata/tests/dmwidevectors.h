// The vector forms of integer records in the library's tests: the settings
// to run a test under and a guard that sets one for a scope.
#ifndef DESIGNDATA_TESTS_DMWIDEVECTORS_H
#define DESIGNDATA_TESTS_DMWIDEVECTORS_H

#include <vector>

#include "dmwide.h"

// On where the processor has the vector forms, and off always.
inline std::vector<bool> vector_settings() {
    if (_dmWideVectorsSupported()) return {true, false};
    return {false};
}

// The vector forms on or off for a scope.
class WideVectors {
public:
    explicit WideVectors(bool on) { _dmWideVectors = on; }
    ~WideVectors() { _dmWideVectors = saved_; }
    WideVectors(const WideVectors &) = delete;
    WideVectors &operator=(const WideVectors &) = delete;

private:
    bool saved_ = _dmWideVectors;
};

#endif
