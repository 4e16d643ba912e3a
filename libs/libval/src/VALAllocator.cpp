// The root value classes, the all-values list, the collector visitors and
// the mark-and-sweep collection; the library's start-up and exit hook.
#include <typeinfo>

#include "libstd/threads.h"
#include "libval/VALRef.h"
#include "libval/VALStoredClass.h"
#include "libval/VALTermTable.h"
#include "valinternal.h"

namespace libval {

namespace {

// Constant-initialised: values made during static initialisation are safe.
VALAllocator *all_values_head = nullptr;
bool library_initialized = false;
// Whether any value may carry a mark: set by every marking, cleared by the
// collection once its sweep has left every survivor unmarked.
bool marks_may_be_set = false;

}  // namespace

VALAllocator *&all_values() { return all_values_head; }

std::size_t value_count() {
    std::size_t n = 0;
    for (VALAllocator *v = all_values_head; v; v = VALValueAccess::next(*v)) ++n;
    return n;
}

VALRepGround::~VALRepGround() = default;

template <class H>
VALAllocatorTemplate<H>::VALAllocatorTemplate()
    : mark(false), next(all_values_head), _is_term(false), _is_term_stored(false) {
    all_values_head = this;
}

template <class H>
VALAllocatorTemplate<H>::VALAllocatorTemplate(const VALAllocatorTemplate &other)
    : mark(false), next(all_values_head), _is_term(other._is_term), _is_term_stored(false) {
    all_values_head = this;
    VAL_ASSERT(val_allocator_source, !is_term_stored());
}

template <class H>
VALAllocatorTemplate<H>::~VALAllocatorTemplate() {
    // A value whose derived constructor failed is still the head of the
    // list (no value is made in between): it leaves the list here. Values
    // that collect_garbage destroys are never on the list.
    if (all_values_head == this) all_values_head = next;
}

template <class H>
void VALAllocatorTemplate<H>::collect(VALCollector<VALAllocatorTemplate> &) {}

template <class H>
VALAllocatorTemplate<H> *VALAllocatorTemplate<H>::clone() const {
    return new VALAllocatorTemplate(*this);
}

template <class H>
bool VALAllocatorTemplate<H>::term_equal(const VALAllocatorTemplate *other) const {
    invariant();
    VAL_ASSERT(val_allocator_source, other != 0);
    VAL_ASSERT(val_allocator_source, is_term());
    VAL_ASSERT(val_allocator_source, other->is_term());
    return true;
}

template <class H>
H VALAllocatorTemplate<H>::hash() const {
    return 0;
}

template <class H>
int VALAllocatorTemplate<H>::compare(const VALAllocatorTemplate *other) const {
    invariant();
    VAL_ASSERT(val_allocator_source, other != 0);
    return 0;
}

template <class H>
int VALAllocatorTemplate<H>::compare_deep(const VALAllocatorTemplate *other) const {
    return compare(other);
}

template <class H>
VALStoredClassBase *VALAllocatorTemplate<H>::stored_class() const {
    return VALStoredClassTemplate<VALAllocatorTemplate>::descriptor();
}

template <class H>
void VALAllocatorTemplate<H>::write(VALTextWriter &) const {
    VAL_UNREACHABLE(val_allocator_source);
}

template <class H>
bool VALAllocatorTemplate<H>::from_text(VALTextSource &) {
    VAL_UNREACHABLE(val_allocator_source);
}

template <class H>
std::string VALAllocatorTemplate<H>::to_string() const {
    invariant();
    return "[allocator]";
}

template <class H>
void VALAllocatorTemplate<H>::print(std::ostream &, bool) const {
    invariant();
}

template <class H>
bool VALAllocatorTemplate<H>::invariant() const {
    VAL_ASSERT(val_allocator_source, _is_term || !is_term_stored());
    return true;
}

template <class H>
int VALAllocatorTemplate<H>::compare_types(const VALAllocatorTemplate *other) const {
    VAL_ASSERT(val_allocator_source, other != 0);
    if (typeid(*this).before(typeid(*other))) return -1;
    VAL_ASSERT(val_allocator_source, typeid(*other).before(typeid(*this)));
    return 1;
}

template <class A>
std::string VALRepTemplate<A>::to_string() const {
    return "[rep]";
}

template <class A>
void VALRepTemplate<A>::print(std::ostream &out, bool) const {
    out << this->to_string();
}

template <class A>
VALCollector<A>::~VALCollector() = default;

template <class A>
void VALSaveCollector<A>::visit(A **slot) {
    A *value = *slot;
    if (!value || VALValueAccess::mark(*value)) return;
    VALValueAccess::mark(*value) = true;
    marks_may_be_set = true;
    pending_.push_back(value);
}

template <class A>
void VALSaveCollector<A>::mark(A *value) {
    visit(&value);
    while (!pending_.empty()) {
        A *next = pending_.back();
        pending_.pop_back();
        next->collect(*this);
    }
}

template <class A>
void VALConversionToTermCollector<A>::visit(A **slot) {
    to_term(slot);
}

VALTextWriter::~VALTextWriter() = default;
VALTextSource::~VALTextSource() = default;

template class VALAllocatorTemplate<unsigned long>;
template class VALRepTemplate<VALAllocator>;
template class VALCollector<VALAllocator>;
template class VALSaveCollector<VALAllocator>;
template class VALConversionToTermCollector<VALAllocator>;

void collect_garbage() {
    VALAllocator *taken = all_values_head;
    all_values_head = nullptr;
    // The survivors of the last collection went back unmarked, but a
    // caller's own VALSaveCollector may have marked values since (or a
    // collection stopped half way); a mark left standing would hide what
    // the value reaches. Without any marking since, the walk over every
    // value is spared: it adds about a third to a collection in which most
    // values survive.
    if (marks_may_be_set)
        for (VALAllocator *v = taken; v; v = VALValueAccess::next(*v)) VALValueAccess::mark(*v) = false;

    // Roots from the most recently registered reference to the oldest.
    VALSaveCollector<VALAllocator> saver;
    for (libstd::STDIntrusiveListComponent *node = reference_list().first(); node;
         node = node->next()) {
        VALAllocator *v = static_cast<VALAllocatorTemplateRefBase<unsigned long> *>(node)->get();
        if (v) {
            v->invariant();
            saver.mark(v);
        }
    }

    // Survivors go back in reverse order; the others wait on their own list
    // while the table lets go of the stored ones, so that no chain ever
    // points at a freed term.
    VALTermTable &table = VALTermTable::instance();
    // The dead keep the list's order (most recent first): the allocator
    // gets its blocks back in the reverse of the order it gave them out.
    VALAllocator *dead = nullptr;
    VALAllocator **dead_end = &dead;
    for (VALAllocator *v = taken; v;) {
        VALAllocator *next = VALValueAccess::next(*v);
        if (VALValueAccess::mark(*v)) {
            VALValueAccess::mark(*v) = false;
            VALValueAccess::next(*v) = all_values_head;
            all_values_head = v;
        } else {
            if (v->is_term_stored()) table.mark_removed(v);
            *dead_end = v;
            dead_end = &VALValueAccess::next(*v);
        }
        v = next;
    }
    *dead_end = nullptr;
    marks_may_be_set = false;
    table.purge();
    while (dead) {
        VALAllocator *next = VALValueAccess::next(*dead);
        delete dead;
        dead = next;
    }
}

void collect_garbage_hook(void *) { collect_garbage(); }

void initialize() {
    if (library_initialized) return;
    library_initialized = true;
    libstd::libstd_initialize();
    libstd::add_exit_function(collect_garbage_hook, nullptr);
}

}  // namespace libval
