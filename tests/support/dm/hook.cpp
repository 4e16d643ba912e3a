// The error hook of the test binaries: it records every text it receives
// and returns, so that a test sees both the failure value and the report.
#include <string>
#include <vector>

#include "designdata/dm.h"
#include "testdm.h"

namespace ts {

std::vector<std::string> &hook_calls() {
    static std::vector<std::string> calls;
    return calls;
}

void clear_hook_calls() { hook_calls().clear(); }

}  // namespace ts

void dmError(const char *text) { ts::hook_calls().push_back(text ? text : "(null)"); }
