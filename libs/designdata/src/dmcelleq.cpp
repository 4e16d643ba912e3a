// Cell equivalences: the library keeps none, so the list is always empty.
#include <cstdlib>

#include "dmint.h"

char **_dmCellEquivalence() {
    auto **list = static_cast<char **>(std::malloc(sizeof(char *)));
    if (!list) return _dmFail(DM_ERR_NOCORE, "_dmCellEquivalence");
    list[0] = nullptr;
    return list;
}
