// The instance of mapping values that the library holds, from the
// definitions in VALMappingImpl.h.
#include "VALMappingImpl.h"

namespace libval {

template class VALMapping<VALAllocator, VALAllocator, VALAllocator>;

}  // namespace libval
