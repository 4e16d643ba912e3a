// The intrusive list: front insertion, unlinking of first, middle and last
// nodes with the count and both ends kept, and copies that start unlinked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libstd/STDIntrusiveList.h"

namespace {

using libstd::STDIntrusiveList;
using libstd::STDIntrusiveListComponent;

struct Node : STDIntrusiveListComponent {
    explicit Node(char n) : name(n) {}
    char name;
};

// The names from first to last, checked against the walk from last to first.
std::string names(const STDIntrusiveList &list) {
    std::string forward, backward;
    for (auto *n = list.first(); n; n = n->next()) forward += static_cast<Node *>(n)->name;
    for (auto *n = list.last(); n; n = n->previous()) backward.insert(0, 1, static_cast<Node *>(n)->name);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<std::size_t>(list.size()), forward.size());
    return forward;
}

TEST(IntrusiveList, PushFrontAndUnlinkKeepBothEndsAndTheCount) {
    struct Case {
        std::vector<char> unlink;
        const char *left;
    };
    const Case cases[] = {
        {{}, "dcba"},          {{'d'}, "cba"},        {{'a'}, "dcb"},
        {{'b'}, "dca"},        {{'c', 'b'}, "da"},    {{'a', 'b', 'c', 'd'}, ""},
        {{'d', 'c', 'b', 'a'}, ""},
    };
    for (const Case &c : cases) {
        Node a('a'), b('b'), cc('c'), d('d');
        Node *by_name[] = {&a, &b, &cc, &d};
        STDIntrusiveList list;
        EXPECT_TRUE(list.empty());
        for (Node *n : by_name) list.push_front(n);
        for (char name : c.unlink) {
            Node *n = by_name[name - 'a'];
            list.unlink(n);
            EXPECT_EQ(n->next(), nullptr);
            EXPECT_EQ(n->previous(), nullptr);
        }
        EXPECT_EQ(names(list), c.left);
        EXPECT_EQ(list.empty(), std::string(c.left).empty());
        if (list.empty()) {
            EXPECT_EQ(list.first(), nullptr);
            EXPECT_EQ(list.last(), nullptr);
        }
        // Unlinked nodes join again.
        for (char name : c.unlink) list.push_front(by_name[name - 'a']);
        EXPECT_EQ(list.size(), 4);
    }
}

TEST(IntrusiveList, CopyOfALinkedNodeStartsUnlinked) {
    Node a('a'), b('b');
    STDIntrusiveList list;
    list.push_front(&a);
    list.push_front(&b);
    Node copy(a);
    EXPECT_EQ(copy.next(), nullptr);
    EXPECT_EQ(copy.previous(), nullptr);
    list.push_front(&copy);
    auto *next = b.next(), *previous = b.previous();
    static_cast<STDIntrusiveListComponent &>(b) = a;  // keeps b's own links
    EXPECT_EQ(b.next(), next);
    EXPECT_EQ(b.previous(), previous);
    EXPECT_EQ(names(list), "aba");
}

}  // namespace
