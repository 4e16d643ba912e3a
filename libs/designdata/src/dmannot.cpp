// The text form of GEO_ANNOTATIONS: one line per record, the kind and the
// fields of that kind, read with the stdio scanner and written with the
// stdio printer. Texts are cut to their fields and still consumed whole.
#include <cstdio>
#include <cstring>

#include "dmint.h"

namespace {

// The items of one record scanned piece by piece, counted as a single scan
// of the whole line would count them: EOF when the end of the file comes
// before the first item.
class Items {
public:
    bool more() const { return !stopped_; }
    // r: what one scan returned; want: the items it was asked for.
    void add(int r, int want = 1) {
        if (stopped_) return;
        if (r == EOF && n_ == 0) eof_first_ = true;
        if (r > 0) n_ += r;
        if (r != want) stopped_ = true;
    }
    void stop() { stopped_ = true; }
    int result() const { return eof_first_ ? EOF : n_; }

private:
    int n_ = 0;
    bool stopped_ = false;
    bool eof_first_ = false;
};

// One blank-separated word into buf; the rest of a longer word is skipped.
template <std::size_t N>
void scan_word(FILE *fp, char (&buf)[N], Items &items) {
    static_assert(N == 256 || N == 1024, "a label word field");
    if (!items.more()) return;
    int r;
    if constexpr (N == 256)
        r = std::fscanf(fp, "%255s", buf);
    else
        r = std::fscanf(fp, "%1023s", buf);
    if (r == 1) std::fscanf(fp, "%*[^ \t\n\v\f\r]");
    items.add(r);
}

void scan_real(FILE *fp, double *target, Items &items) {
    if (items.more()) items.add(std::fscanf(fp, "%lg", target));
}

// Kind 2: four reals, then the text between '~' and '~'. An empty text (two
// adjacent '~') reads back as empty.
int scan_text_annotation(FILE *fp) {
    auto &a = geo_annotations.o.k2;
    Items items;
    items.add(std::fscanf(fp, "%lg %lg %lg %lg", &a.x1, &a.y1, &a.x2, &a.y2), 4);
    if (!items.more()) return items.result();
    int opened = -1;
    std::fscanf(fp, " ~%n", &opened);
    if (opened < 0) return items.result();
    int c = std::getc(fp);
    if (c == '~') {
        a.text[0] = '\0';
        items.add(1);
    } else {
        if (c != EOF) std::ungetc(c, fp);
        static_assert(sizeof a.text == 1024);
        int r = std::fscanf(fp, "%1023[^~]", a.text);
        if (r == 1) std::fscanf(fp, "%*[^~]");
        items.add(r);
        if (r == 1) std::fscanf(fp, "~");
    }
    std::fscanf(fp, " ");
    return items.result();
}

// Kind 3, a label: name, text, mask number, four reals and the optional
// extra word; "~" stands for an empty word.
int scan_label(FILE *fp) {
    auto &l = geo_annotations.o.k3;
    l.extra[0] = '\0';
    Items items;
    scan_word(fp, l.name, items);
    scan_word(fp, l.text, items);
    if (items.more()) items.add(std::fscanf(fp, "%d", &l.mask_no));
    scan_real(fp, &l.x, items);
    scan_real(fp, &l.y, items);
    scan_real(fp, &l.d3, items);
    scan_real(fp, &l.d4, items);
    scan_word(fp, l.extra, items);
    if (items.more()) std::fscanf(fp, " ");
    for (char *word : {l.name, l.text, l.extra})
        if (word[0] == '~') word[0] = '\0';
    return items.result();
}

// A label word as printed: "~" when empty, never more than its field holds.
struct Word {
    int len;
    const char *s;
};
template <std::size_t N>
Word printed(const char (&word)[N]) {
    if (!word[0]) return {1, "~"};
    return {static_cast<int>(strnlen(word, N)), word};
}

}  // namespace

int _dmGetAnnotation(FILE *fp) {
    auto &a = geo_annotations;
    int n = std::fscanf(fp, "%d", &a.kind);
    if (n == EOF) return 0;
    if (n != 1) return _dmFormatFail(DM_ERR_READ, GEO_ANNOTATIONS);
    int got;
    bool ok;
    switch (a.kind) {
    case 0:
        got = std::fscanf(fp, "%ld %ld\n", &a.o.k0.l1, &a.o.k0.l2);
        ok = got == 2;
        break;
    case 1:
        got = std::fscanf(fp, "%lg %lg %lg %lg %d\n", &a.o.k1.x1, &a.o.k1.y1, &a.o.k1.x2,
                          &a.o.k1.y2, &a.o.k1.i1);
        ok = got == 5;
        break;
    case 2:
        got = scan_text_annotation(fp);
        ok = got == 5;
        break;
    case 3:
        got = scan_label(fp);
        ok = got == 7 || got == 8;
        break;
    default:
        return 1;
    }
    if (got == EOF) return 0;
    if (!ok) return _dmFormatFail(DM_ERR_READ, GEO_ANNOTATIONS);
    return got;
}

int _dmPutAnnotation(FILE *fp) {
    auto &a = geo_annotations;
    int r = std::fprintf(fp, "%d ", a.kind);
    if (r >= 0) {
        switch (a.kind) {
        case 0: r = std::fprintf(fp, "%ld %ld\n", a.o.k0.l1, a.o.k0.l2); break;
        case 1:
            r = std::fprintf(fp, "%.8g %.8g %.8g %.8g %d\n", a.o.k1.x1, a.o.k1.y1, a.o.k1.x2,
                             a.o.k1.y2, a.o.k1.i1);
            break;
        case 2:
            r = std::fprintf(fp, "%.8g %.8g %.8g %.8g ~%.*s~\n", a.o.k2.x1, a.o.k2.y1, a.o.k2.x2,
                             a.o.k2.y2, static_cast<int>(strnlen(a.o.k2.text, sizeof a.o.k2.text)),
                             a.o.k2.text);
            break;
        case 3: {
            auto &l = a.o.k3;
            // The name must stay one word of printable characters.
            for (std::size_t i = 0; i < sizeof l.name && l.name[i]; ++i) {
                unsigned char c = static_cast<unsigned char>(l.name[i]);
                if (c <= ' ' || c >= 127) l.name[i] = '_';
            }
            Word name = printed(l.name), text = printed(l.text), extra = printed(l.extra);
            r = std::fprintf(fp, "%.*s %.*s %d %.8g %.8g %.8g %.8g %.*s\n", name.len, name.s,
                             text.len, text.s, l.mask_no, l.x, l.y, l.d3, l.d4, extra.len, extra.s);
            break;
        }
        default:
            break;  // the line stays open; the next record follows on it
        }
    }
    if (r < 0) return _dmFormatFail(DM_ERR_WRITE, GEO_ANNOTATIONS);
    return 0;
}
