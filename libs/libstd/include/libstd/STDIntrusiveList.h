// A doubly linked list whose nodes live inside the listed objects: pushing
// at the front and unlinking a known node take constant time and allocate
// nothing. The value library keeps its registered references in one.
#ifndef LIBSTD_STDINTRUSIVELIST_H
#define LIBSTD_STDINTRUSIVELIST_H

#include <cstdint>

#include "libstd/assertions.h"

namespace libstd {

class STDIntrusiveList;

// The links of one node, as a base of the listed object. A copy is a new
// node and starts unlinked; assignment leaves the links alone.
class STDIntrusiveListComponent {
public:
    STDIntrusiveListComponent() = default;
    STDIntrusiveListComponent(const STDIntrusiveListComponent &) {}
    STDIntrusiveListComponent &operator=(const STDIntrusiveListComponent &) { return *this; }

    STDIntrusiveListComponent *next() const { return next_; }
    STDIntrusiveListComponent *previous() const { return previous_; }

private:
    friend class STDIntrusiveList;
    STDIntrusiveListComponent *next_ = nullptr;
    STDIntrusiveListComponent *previous_ = nullptr;
};

class STDIntrusiveList {
public:
    STDIntrusiveList() = default;
    STDIntrusiveList(const STDIntrusiveList &) = delete;
    STDIntrusiveList &operator=(const STDIntrusiveList &) = delete;

    std::int32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The most recently pushed node, and the oldest; null when empty.
    STDIntrusiveListComponent *first() const { return first_; }
    STDIntrusiveListComponent *last() const { return last_; }

    // The node must not be in a list.
    void push_front(STDIntrusiveListComponent *node) {
        node->previous_ = nullptr;
        node->next_ = first_;
        if (first_)
            first_->previous_ = node;
        else
            last_ = node;
        first_ = node;
        ++count_;
    }

    // The node must be in this list; it leaves it with null links.
    void unlink(STDIntrusiveListComponent *node) {
        STD_ASSERT(count_ > 0);
        if (node->previous_)
            node->previous_->next_ = node->next_;
        else
            first_ = node->next_;
        if (node->next_)
            node->next_->previous_ = node->previous_;
        else
            last_ = node->previous_;
        node->next_ = node->previous_ = nullptr;
        --count_;
    }

private:
    std::int32_t count_ = 0;
    STDIntrusiveListComponent *first_ = nullptr;
    STDIntrusiveListComponent *last_ = nullptr;
};

}  // namespace libstd

#endif
