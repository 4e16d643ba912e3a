// The reference list: registration and unregistration of VALRef nodes, and
// the reports of the reference checks.
#include "libval/VALRef.h"

#include "valinternal.h"

namespace libval {

namespace {

// Made on first use and never freed, so references in static storage
// register and unregister safely whatever the order of initialisation.
libstd::STDIntrusiveList *_reference_list = nullptr;

}  // namespace

libstd::STDIntrusiveList &reference_list() {
    if (!_reference_list) _reference_list = new libstd::STDIntrusiveList;
    return *_reference_list;
}

void reference_check_failed(int line, const char *expression) {
    libstd::assertion_failed("libval/VALRef", line, expression);
}

template <class H>
VALAllocatorTemplateRefBase<H>::VALAllocatorTemplateRefBase() {
    reference_list().push_front(this);
}

template <class H>
VALAllocatorTemplateRefBase<H>::VALAllocatorTemplateRefBase(const VALAllocatorTemplateRefBase &)
    : libstd::STDIntrusiveListComponent() {
    reference_list().push_front(this);
}

template <class H>
VALAllocatorTemplateRefBase<H>::~VALAllocatorTemplateRefBase() {
    VAL_ASSERT(val_allocator_source, _reference_list != 0);
    _reference_list->unlink(this);
}

template class VALAllocatorTemplateRefBase<unsigned long>;

}  // namespace libval
