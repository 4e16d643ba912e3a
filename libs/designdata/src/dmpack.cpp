// The variadic entry points of the packed encoding: _dmPack, _dmUnpack and
// _dmUnpackN take one value or target per field letter with va_arg into a
// table of the record's fields, and hand the record to the writer
// (dmpackput.cpp) or the reader (dmpackget.cpp) of field tables; a format
// of D letters alone goes to their forms for records of integers.
#include <cstdarg>
#include <vector>

#include "dmint.h"

namespace {

// The number of field letters of a format (blanks and bad letters take no
// argument).
std::size_t field_letters(const char *fmt) {
    std::size_t n = 0;
    for (const char *l = fmt; *l; ++l) {
        switch (*l) {
        case 'D':
        case 'W':
        case 'F':
        case 'S':
        case 'A':
        case 'C': ++n; break;
        default: break;
        }
    }
    return n;
}

// Room for n entries of a record: on the stack for the records of every
// format, on the heap for longer ones.
template <class T>
class Entries {
public:
    explicit Entries(std::size_t n) {
        if (n > kOnStack) heap_.resize(n);
    }
    T *data() { return heap_.empty() ? stack_ : heap_.data(); }

private:
    static constexpr std::size_t kOnStack = 32;
    T stack_[kOnStack];
    std::vector<T> heap_;
};

// One value of _dmPack, where its field points.
union Value {
    int i;
    double r;
    char c;
    const char *s;
};

// The fields of a read: the targets of the arguments; texts in buffers of
// the sizes given (_DmText, Sized) or in the unsized buffers of _dmUnpack,
// which hold a name.
template <bool Sized>
int unpack(FILE *fp, const char *fmt, va_list ap) {
    Entries<_DmField> fields(field_letters(fmt));
    _DmField *f = fields.data();
    for (const char *l = fmt; *l; ++l) {
        switch (*l) {
        case 'D':
        case 'W': *f++ = {va_arg(ap, int *), sizeof(int)}; break;
        case 'F': *f++ = {va_arg(ap, double *), sizeof(double)}; break;
        case 'C': *f++ = {va_arg(ap, char *), 1}; break;
        case 'S':
        case 'A':
            if constexpr (Sized) {
                const _DmText t = va_arg(ap, _DmText);
                *f++ = {t.buf, t.size};
            } else {
                *f++ = {va_arg(ap, char *), DM_NAME_BUFFER};
            }
            break;
        default: break;
        }
    }
    const int ints = _dmIntLetterCount(fmt);
    return ints >= 0 ? _dmUnpackInts(fp, fields.data(), ints) : _dmUnpackFields(fp, fmt, fields.data());
}

}  // namespace

int _dmPack(FILE *fp, const char *fmt, ...) {
    const std::size_t n = field_letters(fmt);
    Entries<Value> values(n);
    Entries<_DmField> fields(n);
    Value *v = values.data();
    _DmField *f = fields.data();
    va_list ap;
    va_start(ap, fmt);
    for (const char *l = fmt; *l; ++l) {
        switch (*l) {
        case 'D':
        case 'W':
            v->i = va_arg(ap, int);
            *f++ = {&v++->i, sizeof(int)};
            break;
        case 'F':
            v->r = va_arg(ap, double);
            *f++ = {&v++->r, sizeof(double)};
            break;
        case 'C':
            v->c = static_cast<char>(va_arg(ap, int));
            *f++ = {&v++->c, 1};
            break;
        case 'S':
        case 'A':
            // A text is the pointer's, NULL counting as empty.
            v->s = va_arg(ap, const char *);
            *f++ = {&v++->s, DM_ATTRIBUTE};
            break;
        default: break;
        }
    }
    va_end(ap);
    const int ints = _dmIntLetterCount(fmt);
    return ints >= 0 ? _dmPackInts(fp, fields.data(), ints) : _dmPackFields(fp, fmt, fields.data());
}

int _dmUnpack(FILE *fp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = unpack<false>(fp, fmt, ap);
    va_end(ap);
    return r;
}

int _dmUnpackN(FILE *fp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = unpack<true>(fp, fmt, ap);
    va_end(ap);
    return r;
}
