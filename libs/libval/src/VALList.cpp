// The instance of list values that the library holds, from the
// definitions in VALListImpl.h.
#include "VALListImpl.h"

namespace libval {

template class VALList<VALAllocator, VALAllocator>;

}  // namespace libval
