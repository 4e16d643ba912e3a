// What the library's tests and its fuzz target hold the packed reader to:
// a reader of the rules one nibble at a time, with the library's bounds of
// every field, and the forms of the library's reader that each comparison
// runs through.
#ifndef DESIGNDATA_TESTS_DMPACKRULES_H
#define DESIGNDATA_TESTS_DMPACKRULES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "designdata/internal.h"

namespace pack_rules {

// The vector forms of a comparison: every form the build holds, then each
// one off in turn, and none.
inline std::vector<unsigned> vector_settings() {
    const unsigned held = _dmPackVectorsHeld();
    std::vector<unsigned> out{held};
    for (unsigned bit = 1; bit != 0 && bit <= held; bit <<= 1)
        if ((held & bit) && (held & ~bit) != 0) out.push_back(held & ~bit);
    if (held != 0) out.push_back(0);
    return out;
}

// The vector forms of a setting in use for a scope.
class Vectors {
public:
    explicit Vectors(unsigned setting) { _dmPackVectors = setting; }
    ~Vectors() { _dmPackVectors = saved_; }
    Vectors(const Vectors &) = delete;
    Vectors &operator=(const Vectors &) = delete;

private:
    unsigned saved_ = _dmPackVectors;
};

// A form of the library's reader: the vector forms in use, the file's
// buffering (_IOFBF: its buffer read in place; _IONBF: a byte a call) and
// whether a record of D fields alone is read without the letter walk.
struct ReaderForm {
    unsigned vectors;
    int buffering;
    bool ints;
};

// Every form of the reader the build holds.
inline std::vector<ReaderForm> reader_forms() {
    std::vector<ReaderForm> out;
    for (unsigned vectors : vector_settings())
        for (int buffering : {_IOFBF, _IONBF})
            for (bool ints : {false, true}) out.push_back({vectors, buffering, ints});
    return out;
}

// One record read from fp into fields: by the letter walk, or (ints) a
// record of D letters alone, at most _dmMaxIntFields, without it.
inline int unpack(FILE *fp, const char *letters, const _DmField *fields, bool ints) {
    const std::size_t n = std::strlen(letters);
    const bool d_only = n > 0 && n <= static_cast<std::size_t>(_dmMaxIntFields) && std::strspn(letters, "D") == n;
    return ints && d_only ? _dmUnpackInts(fp, fields, static_cast<int>(n)) : _dmUnpackFields(fp, letters, fields);
}

// The letters of the formats' records as their readers pass them, with
// runs of D letters after every other kind of field and one past the
// longest record of D fields alone.
inline const std::vector<std::string> format_letters = {
    "WWWW", "DDDDDDDDD", "SDDDDSDDDDDDDDDDD", "SD", "SDDDDDDDDD", "DDDDDDD", "DDDDFDFD", "FF", "DDDDD", "DCDDCDD",
    "DD",   "D",         "SSDD",              "SDD", "WW",        "WWWWW",   "FFFFFF",   "DDDDDDDDDDDDDDDDDDDDDD",
    "SDSA", "DDDD",      "WDD",               "CDD", "DSDS",      "ADDDDDDDDD"};

// One field as read: D and W in i, C as its char in i, F in r, S and A in s.
struct Field {
    int i = 0;
    double r = 0;
    std::string s;
};

// One record as read: the letter count or -1, the fields (of a complete
// read), the bytes consumed from the start, and the hook's text ("" for
// none).
struct Record {
    int result = 0;
    std::vector<Field> fields;
    long position = 0;
    std::string report;
};

// The bytes of a stream file read record by record as the rules read them:
// the reader holds the current nibble; taking the next one takes the low
// half of the current byte while it is pending, else the high half of a
// newly read byte, and a byte read at the end of the file is -1, whose
// halves read as 15. A field longer than the longest form of its type (9
// digits, 31 nibbles of padding, a fraction of 23 digits, a million
// characters) fails the read. Texts are kept up to text_size - 1
// characters, the size of the buffers they are read into.
class Reader {
public:
    Reader(const std::string &bytes, std::size_t text_size) : bytes_(bytes), text_size_(text_size) {}

    Record record(const std::string &letters) {
        Record out;
        field_read_ = bad_ = false;
        take_byte();
        if (eof_) {  // the normal end of a stream: quietly
            out.result = -1;
            out.position = position();
            return out;
        }
        int count = 0;
        for (std::size_t k = 0;; ++k) {
            if (bad_ || eof_) {
                out.result = -1;
                out.fields.clear();
                out.report = bad_ ? "_dmUnpack: field too long" : "premature End Of File";
                break;
            }
            if (k == letters.size()) {
                out.result = count;
                break;
            }
            Field f;
            switch (letters[k]) {
            case 'D': f.i = integer(false); break;
            case 'W': f.i = integer(true); break;
            case 'F': f.r = real(); break;
            case 'S':
            case 'A': f.s = text(); break;
            case 'C': f.i = chr(); break;
            default: continue;  // blanks
            }
            out.fields.push_back(f);
            ++count;
        }
        out.position = position();
        return out;
    }

private:
    static constexpr int kDigits = 9, kPadding = 31, kFractionDigits = 23;
    static constexpr std::size_t kTextChars = std::size_t{1} << 20;

    long position() const { return static_cast<long>(at_ < bytes_.size() ? at_ : bytes_.size()); }

    void take_byte() {
        if (at_ < bytes_.size()) {
            byte_ = static_cast<unsigned char>(bytes_[at_++]);
        } else {
            byte_ = -1;
            eof_ = true;
        }
        cur_ = byte_ >> 4 & 15;
        low_ = true;
    }
    void next() {
        if (low_) {
            cur_ = byte_ & 15;
            low_ = false;
        } else {
            take_byte();
        }
    }

    // The digits from the current nibble, the first the least significant;
    // zeros: the run of 0 digits at the most significant end.
    std::uint32_t digits(int limit, int &zeros) {
        std::uint32_t v = 0, weight = 1;
        int n = 0;
        zeros = 0;
        for (; cur_ <= 12; next()) {
            if (++n > limit) {
                bad_ = true;
                return 0;
            }
            v += static_cast<std::uint32_t>(cur_) * weight;
            weight *= 13;
            zeros = cur_ ? 0 : zeros + 1;
        }
        return v;
    }

    // An integer at the current nibble (not the end): a lead 13 makes it
    // negative, else the nibble after a field already read is passed over
    // (skip).
    int value(bool skip, int limit, bool &negative, int &zeros) {
        negative = false;
        if (cur_ == 13) {
            negative = true;
            next();
        } else if (skip && field_read_) {
            next();
        }
        field_read_ = true;
        const std::uint32_t v = digits(limit, zeros);
        return static_cast<int>(negative ? 0u - v : v);
    }

    int integer(bool w) {
        if (cur_ == 15) return 0;
        if (w) {
            for (int pad = 0; cur_ == 14;) {
                ++pad;
                next();
                if (pad > kPadding) {
                    bad_ = true;
                    return 0;
                }
            }
        }
        bool negative;
        int zeros;
        return value(!w, kDigits, negative, zeros);
    }

    double real() {
        if (cur_ == 15) return 0.0;
        bool negative, unused;
        int zeros;
        const int ipart = value(true, kDigits, negative, zeros);
        if (!_dmNewRelease) return static_cast<double>(ipart / 1000.0L);
        if (cur_ == 15 || bad_) return ipart;
        const int b = value(true, kFractionDigits, unused, zeros);
        int d = 0;
        for (long double x = b; x >= 1; x /= 10) ++d;
        long double scale = 1.0L;
        for (int k = 0; k < d + zeros; ++k) scale *= 0.1L;
        const long double frac = static_cast<long double>(b) * scale;
        return static_cast<double>(ipart + (negative ? -frac : frac));
    }

    std::string text() {
        std::string s;
        if (cur_ == 15) return s;
        if (field_read_) next();
        field_read_ = true;
        for (std::size_t stored = 0; cur_ <= 12;) {
            if (++stored > kTextChars) {
                bad_ = true;
                break;
            }
            const int high = cur_;
            next();
            if (s.size() + 1 < text_size_) s += static_cast<char>(high * 13 + cur_);
            next();
        }
        return s;
    }

    int chr() {
        if (field_read_) next();
        field_read_ = false;
        const int high = cur_;
        next();
        const int c = static_cast<char>(high << 4 | cur_);
        next();
        return c;
    }

    const std::string &bytes_;
    std::size_t text_size_;
    std::size_t at_ = 0;
    int byte_ = 0, cur_ = 15;
    bool low_ = false, field_read_ = false, bad_ = false, eof_ = false;
};

}  // namespace pack_rules

#endif
