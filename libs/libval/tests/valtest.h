// What the value library's tests share: a fixture that starts every test
// with an empty all-values list, builders of values, the printed forms, and
// test doubles of the two text interfaces.
#ifndef LIBVAL_TESTS_VALTEST_H
#define LIBVAL_TESTS_VALTEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "libstd/STDException.h"
#include "libval/VALAllocator.h"
#include "libval/VALInteger.h"
#include "libval/VALList.h"
#include "libval/VALMapping.h"
#include "libval/VALRef.h"
#include "libval/VALString.h"
#include "libval/VALTermTable.h"
#include "valinternal.h"

namespace valtest {

using libval::VALAllocator;
using libval::VALInteger;
using libval::VALString;
using libval::VALValueList;
using libval::VALValueMapping;
using Ref = libval::VALRef<VALAllocator>;
using Slot = libval::VALCommonRef<VALAllocator>;

// Every test starts with no value left over from the one before.
class ValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        libval::collect_garbage();
        ASSERT_EQ(libval::value_count(), 0u);
    }
};

inline VALAllocator *str(const std::string &text) { return new VALString(text); }
inline VALAllocator *num(int value) { return new VALInteger(value); }

inline VALValueList *list_of(std::initializer_list<VALAllocator *> elements) {
    auto *list = new VALValueList;
    for (VALAllocator *element : elements) {
        Slot slot(element);
        list->append(slot);
    }
    return list;
}

inline VALValueMapping *mapping_of(std::initializer_list<std::pair<VALAllocator *, VALAllocator *>> entries) {
    auto *mapping = new VALValueMapping;
    for (auto [key, value] : entries) {
        Slot k(key), v(value);
        mapping->insert(k, v);
    }
    return mapping;
}

// The stored term equal to value.
inline VALAllocator *term(VALAllocator *value) {
    libval::to_term(&value);
    return value;
}

inline std::string printed(const VALAllocator *value, bool sorted = false) {
    std::ostringstream out;
    value->print(out, sorted);
    return out.str();
}

// Sub-values written through the same writer, null as "#NULL".
class TextWriter : public libval::VALTextWriter {
public:
    void write_value(const VALAllocator *value) override {
        if (value)
            value->write(*this);
        else
            text += "#NULL";
    }
};

inline std::string written(const VALAllocator *value) {
    TextWriter writer;
    writer.write_value(value);
    return writer.text;
}

// Reads a string constant, an integer, a list "{...}" or "#NULL" at the
// cursor through the classes' own from_text; anything else fails. With
// terms set, every value read is handed out as its stored term.
class TextSource : public libval::VALTextSource {
public:
    explicit TextSource(const char *text, bool terms = false) : terms_(terms) { cursor = text; }

    bool read_value(VALAllocator **value) override {
        char c = *cursor;
        if (std::strncmp(cursor, "#NULL", 5) == 0) {
            cursor += 5;
            return true;
        }
        if (c == '"')
            *value = new VALString;
        else if (c == '-' || (c >= '0' && c <= '9'))
            *value = new VALInteger;
        else if (c == '{')
            *value = new VALValueList;
        else
            return false;
        bool read = (*value)->from_text(*this);
        if (terms_) libval::to_term(value);
        return read;
    }

private:
    bool terms_;
};

// Reads text into value with from_text through a TextSource: "read", or the
// message of the STDException (severity 2) it throws. rest receives what is
// left at the cursor.
inline std::string from_text(VALAllocator *value, const char *text, bool terms, std::string &rest) {
    TextSource source(text, terms);
    std::string outcome = "read";
    try {
        EXPECT_TRUE(value->from_text(source));
    } catch (const libstd::STDException &e) {
        EXPECT_EQ(e.severity(), 2);
        outcome = e.message();
    }
    rest = source.cursor;
    return outcome;
}

}  // namespace valtest

#endif
