// The string pool: interned C strings, one stored copy per text, so that
// equal texts can be compared by address. Any thread may intern.
#ifndef LIBVAL_VALSTRINGPOOL_H
#define LIBVAL_VALSTRINGPOOL_H

namespace libval {

class VALStringPool {
public:
    // The pool's copy of text; every pointer returned stays valid for the
    // whole run. Exhausted memory is the out-of-memory report.
    static const char *intern(const char *text);
    // The interned empty text (interned at start-up).
    static const char *empty_string();
};

}  // namespace libval

#endif
