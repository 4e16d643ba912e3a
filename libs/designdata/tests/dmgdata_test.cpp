// Tests of dmGetDesignData and dmPutDesignData for the layout formats: the
// dispatch and its failures, the stored order of every format, a random
// round trip of every format and release, derived and fixed fields, the
// two-record formats, the annotation text form and the "info" windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"
#include "testdm.h"

namespace {

using Rng = std::mt19937;

using ts::MemStream;

using ts::hex;

// The bytes that write puts on a stream.
std::string packed(const std::function<void(FILE *)> &write) {
    // Runs write on a fresh MemStream and returns what it put there, giving the expected bytes of
    // a record packed by _dmPack directly.
    MemStream s;
    write(s.fp());
    return s.bytes();
}

// ------------------------------------------------------- random values

int any_int(Rng &g) {
    // A quarter of the draws are 0, an eighth lie in -20..20, an eighth come from the edge table
    // and half are raw 32-bit values cast to int.
    static const int edges[] = {INT_MIN, INT_MAX, -1, 1, 12, 13, 168, 169, -13, 1000000};
    switch (g() % 8) {
    case 0:
    case 1: return 0;
    case 2: return static_cast<int>(g() % 41) - 20;
    case 3: return edges[g() % (sizeof edges / sizeof edges[0])];
    default: return static_cast<int>(g());
    }
}

double any_real(Rng &g, double limit) {
    // A quarter of the draws are 0. The rest are a unit fraction times 10^-9 to 10^9, redrawn
    // below limit when over it, with a random sign. For example, 0.7 times 10^9 is over release
    // 3's 2097151, so it becomes a fresh fraction times 2097151.
    if (g() % 4 == 0) return 0.0;
    std::uniform_real_distribution<double> unit(0, 1);
    double x = unit(g) * std::pow(10.0, std::uniform_int_distribution<int>(-9, 9)(g));
    if (x > limit) x = unit(g) * limit;
    return g() % 2 ? -x : x;
}

// Releases above 100 (301 and 302 here) allow reals up to 2147483647; release 3 allows only up to
// 2097151.
double real_limit(int release) { return release > 100 ? 2147483647.0 : 2097151.0; }

// Bytes lo to hi, none of them in except.
std::string any_text(Rng &g, std::size_t max_len, int lo = 1, int hi = 255, const char *except = "") {
    // The length is drawn from 0 to max_len and each byte from lo to hi, redrawn while it is in
    // except. strchr finds the terminator for a zero byte, so the c == '\0' test keeps zero from
    // counting as excluded. Callers here start at 1 or 33.
    std::size_t len = g() % (max_len + 1);
    std::string s;
    while (s.size() < len) {
        char c = static_cast<char>(lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)));
        if (!std::strchr(except, c) || c == '\0') s += c;
    }
    return s;
}

template <std::size_t N>
void set_text(char (&buf)[N], const std::string &s) {
    // Every byte past the terminator is 'Z', so a writer that stored the buffer's tail instead of
    // stopping at the terminator would show up on reading. s must be shorter than N.
    std::memset(buf, 'Z', N);  // no stray terminator past the text
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
}

// ------------------------------------------------ what reading gives back

struct Ctx {
    // The release the stream was written in, and the label attached to each failed check.
    int release;
    std::string what;
};

// INT_MIN comes back as -INT_MAX, that is -2147483647; every other int comes back unchanged.
int stored_int(int v) { return v == INT_MIN ? -INT_MAX : v; }

// An S field as read back: cut by the release and the reader's buffer, the
// bytes above 168 held as '_'.
std::string stored_text(const char *s, std::size_t buffer, int release) {
    // The release caps the text at 14 bytes for release 3, 32 for 301 and 255 otherwise. The
    // reader's buffer caps it at its size less one, and strnlen stops earlier at a terminator.
    // Example: release 3 with a 20-byte name gives its first 14 bytes, any of them above 168
    // turned into '_'.
    std::size_t max = release == 3 ? 14 : release == 301 ? 32 : 255;
    if (buffer - 1 < max) max = buffer - 1;
    std::string out(s, strnlen(s, max));
    for (char &c : out)
        if (static_cast<unsigned char>(c) > 168) c = '_';
    return out;
}

void expect_real(double got, double want, int release, const std::string &what) {
    // The new-release fraction keeps at least nine digits.
    double tol = release > 100 ? std::fabs(want) * 1e-8 + 1e-15 : 0.0005 + 1e-9;
    // For 1234.5 at release 302 the tolerance is about 1.2e-5, while release 3 allows 0.0005
    // whatever the size.
    EXPECT_NEAR(got, want, tol) << what;
}

// A real as the annotation text form keeps it.
double printed(double v) {
    char buf[64];
    // %.8g keeps eight significant digits, so 1.0/3 becomes 0.33333333. Parsing that back gives
    // the value a text line holds.
    std::snprintf(buf, sizeof buf, "%.8g", v);
    return std::strtod(buf, nullptr);
}

// Each macro needs got, want and c in scope. EQ compares through stored_int, CHR compares exactly,
// TXT goes through stored_text with the size of the read buffer, and REAL allows the release's
// tolerance.
#define EQ(f) EXPECT_EQ(got.f, stored_int(want.f)) << c.what << " " #f
#define CHR(f) EXPECT_EQ(got.f, want.f) << c.what << " " #f
#define TXT(f) EXPECT_EQ(std::string(got.f), stored_text(want.f, sizeof got.f, c.release)) << c.what << " " #f
#define REAL(f) expect_real(got.f, want.f, c.release, c.what + " " #f)

// ------------------------------------------------------- format cases

// One layout format for the table-driven tests: fill its global record
// with random values, the stored records by the letters in stored order,
// and, from a copy taken after writing, the check of a read and its count.
struct FormatCase {
    // format is the number given to get and put. fill writes random values for a release into the
    // format's global record, and stored writes that record's expected bytes. snapshot copies the
    // record and returns a check that compares the global record read later with the copy and
    // returns the count get should give.
    int format;
    std::function<void(Rng &, int release)> fill;
    std::function<void(FILE *)> stored;
    std::function<std::function<int(const Ctx &)>()> snapshot;
};

template <class R, class Fill, class Stored, class Compare, class Count>
FormatCase make_case(int format, R &global, Fill fill, Stored stored, Compare compare, Count count) {
    return {format,
            [&global, fill](Rng &g, int release) { fill(global, g, release); },
            [&global, stored](FILE *fp) { stored(fp, global); },
            [&global, compare, count] {
                R saved = global;
                return std::function<int(const Ctx &)>([&global, compare, saved, count](const Ctx &c) {
                    compare(global, saved, c);
                    return count(saved);
                });
            }};
}

// A count that does not depend on the record's values.
template <int N>
constexpr auto fixed = [](const auto &) { return N; };

// Every binary layout format, each with its global record, stored field order and count. The
// annotation format is kept apart because it is written as text.
std::vector<FormatCase> format_cases() {
    std::vector<FormatCase> cases;
    cases.push_back(make_case(
        GEO_INFO, geo_info,
        [](struct geo_info &r, Rng &g, int) { r = {any_int(g), any_int(g), any_int(g), any_int(g)}; },
        [](FILE *fp, const struct geo_info &r) { _dmPack(fp, "WWWW", r.bxl, r.bxr, r.byb, r.byt); },
        [](const struct geo_info &got, const struct geo_info &want, const Ctx &c) {
            EQ(bxl); EQ(bxr); EQ(byb); EQ(byt);
        },
        fixed<4>));
    cases.push_back(make_case(
        GEO_BOX, geo_box,
        [](struct geo_box &r, Rng &g, int) {
            r = {any_int(g), any_int(g), any_int(g), any_int(g), any_int(g), any_int(g), any_int(g),
                 any_int(g), any_int(g), any_int(g), any_int(g), any_int(g), any_int(g)};
        },
        [](FILE *fp, const struct geo_box &r) {
            // GEO_BOX stores nine of its thirteen fields. bxl, bxr, byb and byt are not stored but
            // derived on reading, so they are not compared here.
            _dmPack(fp, "DDDDDDDDD", r.mask_no, r.xl, r.xr, r.yb, r.yt, r.dx, r.nx, r.dy, r.ny);
        },
        [](const struct geo_box &got, const struct geo_box &want, const Ctx &c) {
            EQ(mask_no); EQ(xl); EQ(xr); EQ(yb); EQ(yt); EQ(dx); EQ(nx); EQ(dy); EQ(ny);
        },
        fixed<9>));
    cases.push_back(make_case(
        GEO_MC, geo_mc,
        [](struct geo_mc &r, Rng &g, int) {
            set_text(r.inst_name, any_text(g, DM_MAXNAME));
            set_text(r.cell_name, any_text(g, DM_MAXNAME));
            r.imported = any_int(g);
            for (int &m : r.mtx) m = any_int(g);
            for (int *v : {&r.bxl, &r.bxr, &r.byb, &r.byt, &r.dx, &r.nx, &r.dy, &r.ny}) *v = any_int(g);
        },
        [](FILE *fp, const struct geo_mc &r) {
            // Unlike GEO_BOX, GEO_MC stores the bounding box, between the instance name and the
            // cell name.
            _dmPack(fp, "S D D D D S D D D D D D D D D D D\n", r.inst_name, r.bxl, r.bxr, r.byb,
                    r.byt, r.cell_name, r.imported, r.mtx[0], r.mtx[1], r.mtx[2], r.mtx[3],
                    r.mtx[4], r.mtx[5], r.dx, r.nx, r.dy, r.ny);
        },
        [](const struct geo_mc &got, const struct geo_mc &want, const Ctx &c) {
            TXT(inst_name); TXT(cell_name); EQ(imported);
            for (int i = 0; i < 6; ++i) EQ(mtx[i]);
            EQ(bxl); EQ(bxr); EQ(byb); EQ(byt); EQ(dx); EQ(nx); EQ(dy); EQ(ny);
        },
        fixed<17>));
    cases.push_back(make_case(
        GEO_FMT3, geo_fmt3,
        [](struct geo_fmt3 &r, Rng &g, int) {
            set_text(r.name, any_text(g, DM_MAXNAME));
            r.ival = any_int(g);
        },
        [](FILE *fp, const struct geo_fmt3 &r) { _dmPack(fp, "SD", r.name, r.ival); },
        [](const struct geo_fmt3 &got, const struct geo_fmt3 &want, const Ctx &c) {
            TXT(name); EQ(ival);
        },
        fixed<2>));
    cases.push_back(make_case(
        GEO_TERM, geo_term,
        [](struct geo_term &r, Rng &g, int) {
            set_text(r.term_name, any_text(g, DM_MAXNAME));
            // The bounding-box fields are filled but not stored. Reading derives them, as
            // ReadingDerivesBoundingBoxAndCorners checks.
            for (int *v : {&r.mask_no, &r.xl, &r.xr, &r.yb, &r.yt, &r.bxl, &r.bxr, &r.byb, &r.byt,
                           &r.dx, &r.nx, &r.dy, &r.ny})
                *v = any_int(g);
        },
        [](FILE *fp, const struct geo_term &r) {
            _dmPack(fp, "SDDDDDDDDD", r.term_name, r.mask_no, r.xl, r.xr, r.yb, r.yt, r.dx, r.nx,
                    r.dy, r.ny);
        },
        [](const struct geo_term &got, const struct geo_term &want, const Ctx &c) {
            TXT(term_name); EQ(mask_no); EQ(xl); EQ(xr); EQ(yb); EQ(yt); EQ(dx); EQ(nx); EQ(dy);
                EQ(ny);
        },
        fixed<10>));
    cases.push_back(make_case(
        GEO_NOR_HEAD, geo_nor_head,
        [](struct geo_nor_head &r, Rng &g, int release) {
            for (int *v : {&r.mask_no, &r.elem_type, &r.no_xy, &r.nx, &r.ny}) *v = any_int(g);
            for (int &v : r.ival) v = any_int(g);
            r.dx = any_real(g, real_limit(release));
            r.dy = any_real(g, real_limit(release));
        },
        [](FILE *fp, const struct geo_nor_head &r) {
            // GEO_NOR_HEAD is written as two records, seven fields and then eight, and read back
            // by one get with a count of 15.
            _dmPack(fp, "DDDDDDD", r.mask_no, r.elem_type, r.no_xy, r.ival[0], r.ival[1], r.ival[2],
                    r.ival[3]);
            _dmPack(fp, "DDDDFDFD", r.ival[4], r.ival[5], r.ival[6], r.ival[7], r.dx, r.nx, r.dy,
                    r.ny);
        },
        [](const struct geo_nor_head &got, const struct geo_nor_head &want, const Ctx &c) {
            EQ(mask_no); EQ(elem_type); EQ(no_xy); EQ(nx); EQ(ny); REAL(dx); REAL(dy);
            for (int i = 0; i < 8; ++i) EQ(ival[i]);
        },
        fixed<15>));
    cases.push_back(make_case(
        GEO_NOR_POINT, geo_nor_point,
        [](struct geo_nor_point &r, Rng &g, int release) {
            r = {any_real(g, real_limit(release)), any_real(g, real_limit(release))};
        },
        [](FILE *fp, const struct geo_nor_point &r) { _dmPack(fp, "FF", r.x, r.y); },
        [](const struct geo_nor_point &got, const struct geo_nor_point &want, const Ctx &c) {
            REAL(x); REAL(y);
        },
        fixed<2>));
    cases.push_back(make_case(
        GEO_BXX, geo_bxx,
        [](struct geo_bxx &r, Rng &g, int) {
            r = {any_int(g), any_int(g), any_int(g), any_int(g), any_int(g)};
        },
        [](FILE *fp, const struct geo_bxx &r) {
            _dmPack(fp, "DDDDD", r.xl, r.xr, r.yb, r.yt, r.term_no);
        },
        [](const struct geo_bxx &got, const struct geo_bxx &want, const Ctx &c) {
            EQ(xl); EQ(xr); EQ(yb); EQ(yt); EQ(term_no);
        },
        fixed<5>));
    cases.push_back(make_case(
        GEO_FMT8, geo_fmt8,
        [](struct geo_fmt8 &r, Rng &g, int) {
            for (int &v : r.ival) v = any_int(g);
        },
        [](FILE *fp, const struct geo_fmt8 &r) {
            _dmPack(fp, "DDDDD", r.ival[0], r.ival[1], r.ival[2], r.ival[3], r.ival[4]);
        },
        [](const struct geo_fmt8 &got, const struct geo_fmt8 &want, const Ctx &c) {
            for (int i = 0; i < 5; ++i) EQ(ival[i]);
        },
        fixed<5>));
    cases.push_back(make_case(
        GEO_FMT9, geo_fmt9,
        [](struct geo_fmt9 &r, Rng &g, int) {
            r.val1 = any_int(g), r.val2 = any_int(g), r.val3 = any_int(g);
            r.chr1 = static_cast<char>(g()), r.chr2 = static_cast<char>(g());
            r.val4 = any_int(g), r.val5 = any_int(g);
        },
        [](FILE *fp, const struct geo_fmt9 &r) {
            _dmPack(fp, "DCDDCDD", r.val1, r.chr1, r.val2, r.val3, r.chr2, r.val4, r.val5);
        },
        [](const struct geo_fmt9 &got, const struct geo_fmt9 &want, const Ctx &c) {
            EQ(val1); EQ(val2); EQ(val3); CHR(chr1); CHR(chr2); EQ(val4); EQ(val5);
        },
        fixed<7>));
    cases.push_back(make_case(
        GEO_FMT10, geo_fmt10,
        [](struct geo_fmt10 &r, Rng &g, int) { r = {{any_int(g), any_int(g)}}; },
        [](FILE *fp, const struct geo_fmt10 &r) { _dmPack(fp, "DD", r.ival[0], r.ival[1]); },
        [](const struct geo_fmt10 &got, const struct geo_fmt10 &want, const Ctx &c) {
            EQ(ival[0]); EQ(ival[1]);
        },
        fixed<2>));
    cases.push_back(make_case(
        GEO_TID, geo_tid,
        [](struct geo_tid &r, Rng &g, int) {
            // Half the draws take -1, which selects the instance variant, so both variants are
            // written. The other variant's fields are neither stored nor compared.
            r.term_offset = g() % 2 ? -1 : any_int(g);
            set_text(r.cell_name, any_text(g, DM_MAXNAME));
            set_text(r.inst_name, any_text(g, DM_MAXNAME));
            set_text(r.term_name, any_text(g, DM_MAXNAME));
            for (int *v : {&r.m_nx, &r.m_ny, &r.t_nx, &r.t_ny}) *v = any_int(g);
        },
        [](FILE *fp, const struct geo_tid &r) {
            _dmPack(fp, "D", r.term_offset);
            if (r.term_offset == -1)
                _dmPack(fp, "SSDD", r.cell_name, r.inst_name, r.m_nx, r.m_ny);
            else
                _dmPack(fp, "SDD", r.term_name, r.t_nx, r.t_ny);
        },
        [](const struct geo_tid &got, const struct geo_tid &want, const Ctx &c) {
            EQ(term_offset);
            if (want.term_offset == -1) {
                TXT(cell_name); TXT(inst_name); EQ(m_nx); EQ(m_ny);
            } else {
                TXT(term_name); EQ(t_nx); EQ(t_ny);
            }
        },
        [](const struct geo_tid &r) { return r.term_offset == -1 ? 5 : 4; }));
    cases.push_back(make_case(
        GEO_INFO2, geo_info2,
        [](struct geo_info2 &r, Rng &g, int) { r = {any_int(g), any_int(g)}; },
        [](FILE *fp, const struct geo_info2 &r) { _dmPack(fp, "WW", r.nboxes, r.w2); },
        [](const struct geo_info2 &got, const struct geo_info2 &want, const Ctx &c) {
            EQ(nboxes); EQ(w2);
        },
        fixed<2>));
    cases.push_back(make_case(
        GEO_INFO3, geo_info3,
        [](struct geo_info3 &r, Rng &g, int) {
            r = {any_int(g), any_int(g), any_int(g), any_int(g), any_int(g)};
        },
        [](FILE *fp, const struct geo_info3 &r) {
            _dmPack(fp, "WWWWW", r.xl, r.xr, r.yb, r.yt, r.samples);
        },
        [](const struct geo_info3 &got, const struct geo_info3 &want, const Ctx &c) {
            EQ(xl); EQ(xr); EQ(yb); EQ(yt); EQ(samples);
        },
        fixed<5>));
    cases.push_back(make_case(
        GEO_NXX_HEAD, geo_nxx_head,
        [](struct geo_nxx_head &r, Rng &g, int release) {
            // Half the draws are 3, the type whose six reals are stored. Other types store only
            // the two ints and count 2.
            r.elem_type = g() % 2 ? 3 : any_int(g);
            r.no_xy = any_int(g);
            for (double *v : {&r.cx, &r.cy, &r.r_out, &r.r_in, &r.a_start, &r.a_stop})
                *v = any_real(g, real_limit(release));
        },
        [](FILE *fp, const struct geo_nxx_head &r) {
            _dmPack(fp, "DD", r.elem_type, r.no_xy);
            if (r.elem_type == 3)
                _dmPack(fp, "FFFFFF", r.cx, r.cy, r.r_out, r.r_in, r.a_start, r.a_stop);
        },
        [](const struct geo_nxx_head &got, const struct geo_nxx_head &want, const Ctx &c) {
            EQ(elem_type); EQ(no_xy);
            if (want.elem_type == 3) {
                REAL(cx); REAL(cy); REAL(r_out); REAL(r_in); REAL(a_start); REAL(a_stop);
            }
        },
        [](const struct geo_nxx_head &r) { return r.elem_type == 3 ? 8 : 2; }));
    cases.push_back(make_case(
        GEO_NXX_POINT, geo_nxx_point,
        [](struct geo_nxx_point &r, Rng &g, int release) {
            r = {any_real(g, real_limit(release)), any_real(g, real_limit(release))};
        },
        [](FILE *fp, const struct geo_nxx_point &r) { _dmPack(fp, "FF", r.x, r.y); },
        [](const struct geo_nxx_point &got, const struct geo_nxx_point &want, const Ctx &c) {
            REAL(x); REAL(y);
        },
        fixed<2>));
    cases.push_back(make_case(
        GEO_SPEC, geo_spec,
        [](struct geo_spec &r, Rng &g, int) {
            // Text lengths are bounded by geo_spec's own buffers rather than by DM_MAXNAME.
            set_text(r.layer, any_text(g, sizeof r.layer - 1));
            set_text(r.name, any_text(g, sizeof r.name - 1));
            r.xl = any_int(g), r.xr = any_int(g), r.yb = any_int(g), r.yt = any_int(g);
        },
        [](FILE *fp, const struct geo_spec &r) {
            _dmPack(fp, "SDDDDS", r.layer, r.xl, r.xr, r.yb, r.yt, r.name);
        },
        [](const struct geo_spec &got, const struct geo_spec &want, const Ctx &c) {
            TXT(layer); EQ(xl); EQ(xr); EQ(yb); EQ(yt); TXT(name);
        },
        fixed<6>));
    cases.push_back(make_case(
        GEO_FMT20, geo_fmt20,
        [](struct geo_fmt20 &r, Rng &g, int) {
            for (int &v : r.ival) v = any_int(g);
        },
        [](FILE *fp, const struct geo_fmt20 &r) {
            _dmPack(fp, "DDDDDDD", r.ival[0], r.ival[1], r.ival[2], r.ival[3], r.ival[4], r.ival[5],
                    r.ival[6]);
        },
        [](const struct geo_fmt20 &got, const struct geo_fmt20 &want, const Ctx &c) {
            for (int i = 0; i < 7; ++i) EQ(ival[i]);
        },
        fixed<7>));
    cases.push_back(make_case(
        GEO_BOX_WH, geo_box_wh,
        [](struct geo_box_wh &r, Rng &g, int) {
            r = {any_int(g), any_int(g), any_int(g), any_int(g)};
        },
        [](FILE *fp, const struct geo_box_wh &r) {
            // Subtracting as unsigned wraps modulo 2^32 instead of overflowing int. For example,
            // xl 10 and xr 30 store an extent of 20.
            auto minus = [](int a, int b) {
                return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
            };
            _dmPack(fp, "DDDD", r.xl, r.yb, minus(r.xr, r.xl), minus(r.yt, r.yb));
        },
        [](const struct geo_box_wh &got, const struct geo_box_wh &want, const Ctx &c) {
            // xr and yt come back as the stored corner plus the stored extent.
            auto corner = [](int lo, int hi) {
                // Example: xl INT_MIN and xr 0 give an extent whose int value is INT_MIN. Both
                // read back as -2147483647, and their wrapped sum is 2, so xr comes back as 2
                // rather than 0.
                unsigned extent = static_cast<unsigned>(hi) - static_cast<unsigned>(lo);
                return static_cast<int>(static_cast<unsigned>(stored_int(lo)) +
                                        static_cast<unsigned>(stored_int(static_cast<int>(extent))));
            };
            EQ(xl); EQ(yb);
            EXPECT_EQ(got.xr, corner(want.xl, want.xr)) << c.what;
            EXPECT_EQ(got.yt, corner(want.yb, want.yt)) << c.what;
        },
        fixed<4>));
    return cases;
}

// The annotation format as a FormatCase. Its stored lambda writes nothing, since
// AnnotationsAreTextLines checks the text form and the round-trip test compares no bytes for text
// batches.
FormatCase annotation_case() {
    return make_case(
        GEO_ANNOTATIONS, geo_annotations,
        [](struct geo_annotations &r, Rng &g, int) {
            // Kinds 0 to 3 are drawn twice as often as 4, 9 and -2, the kinds with no fields.
            static const int kinds[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 9, -2};
            r.kind = kinds[g() % (sizeof kinds / sizeof kinds[0])];
            // Reals up to 1e30 times up to 10^19, so the text form sees values from tiny to about
            // 1e49.
            auto any = [&g] { return any_real(g, 1e30) * std::pow(10.0, g() % 20); };
            switch (r.kind) {
            case 0:
                // l1 joins two draws, one shifted up 32 bits, and l2 is a third draw negated.
                r.o.k0.l1 = static_cast<long>(g()) << 32 | g();
                r.o.k0.l2 = -static_cast<long>(g());
                break;
            case 1: r.o.k1 = {any(), any(), any(), any(), any_int(g)}; break;
            case 2:
                r.o.k2.x1 = any(), r.o.k2.y1 = any(), r.o.k2.x2 = any(), r.o.k2.y2 = any();
                // '~' is left out because the text form puts it around kind 2's text and writes it
                // for an empty word.
                set_text(r.o.k2.text, any_text(g, sizeof r.o.k2.text - 1, 1, 255, "~"));
                break;
            case 3:
                r.o.k3.x = any(), r.o.k3.y = any(), r.o.k3.d3 = any(), r.o.k3.d4 = any();
                r.o.k3.mask_no = any_int(g);
                set_text(r.o.k3.name, any_text(g, DM_MAXNAME));
                // Kind 3's text and extra use only bytes 33 to 126, with no blanks, since each is
                // written as one word of the line.
                set_text(r.o.k3.text, any_text(g, sizeof r.o.k3.text - 1, 33, 126, "~"));
                set_text(r.o.k3.extra, any_text(g, sizeof r.o.k3.extra - 1, 33, 126, "~"));
                break;
            default: break;
            }
        },
        [](FILE *, const struct geo_annotations &) {},
        [](const struct geo_annotations &got, const struct geo_annotations &want, const Ctx &c) {
            EXPECT_EQ(got.kind, want.kind) << c.what;
            switch (want.kind) {
            case 0:
                EXPECT_EQ(got.o.k0.l1, want.o.k0.l1) << c.what;
                EXPECT_EQ(got.o.k0.l2, want.o.k0.l2) << c.what;
                break;
            case 1:
                for (auto [a, b] : {std::pair{got.o.k1.x1, want.o.k1.x1}, {got.o.k1.y1, want.o.k1.y1},
                                    {got.o.k1.x2, want.o.k1.x2}, {got.o.k1.y2, want.o.k1.y2}})
                    EXPECT_EQ(a, printed(b)) << c.what;
                EXPECT_EQ(got.o.k1.i1, want.o.k1.i1) << c.what;
                break;
            case 2:
                for (auto [a, b] : {std::pair{got.o.k2.x1, want.o.k2.x1}, {got.o.k2.y1, want.o.k2.y1},
                                    {got.o.k2.x2, want.o.k2.x2}, {got.o.k2.y2, want.o.k2.y2}})
                    EXPECT_EQ(a, printed(b)) << c.what;
                EXPECT_STREQ(got.o.k2.text, want.o.k2.text) << c.what;
                break;
            case 3: {
                for (auto [a, b] : {std::pair{got.o.k3.x, want.o.k3.x}, {got.o.k3.y, want.o.k3.y},
                                    {got.o.k3.d3, want.o.k3.d3}, {got.o.k3.d4, want.o.k3.d4}})
                    EXPECT_EQ(a, printed(b)) << c.what;
                EXPECT_EQ(got.o.k3.mask_no, want.o.k3.mask_no) << c.what;
                // A word beginning with '~' reads back empty.
                auto word = [](const char *w) { return w[0] == '~' ? std::string() : std::string(w); };
                EXPECT_EQ(got.o.k3.name, word(want.o.k3.name)) << c.what;
                EXPECT_STREQ(got.o.k3.text, want.o.k3.text) << c.what;
                EXPECT_STREQ(got.o.k3.extra, want.o.k3.extra) << c.what;
                break;
            }
            default: break;
            }
        },
        [](const struct geo_annotations &r) {
            // Counts as get returns them: 2 for kind 0, 5 for kinds 1 and 2, 8 for kind 3 and 1
            // for any other kind.
            switch (r.kind) {
            case 0: return 2;
            case 1:
            case 2: return 5;
            case 3: return 8;
            default: return 1;
            }
        });
}

// ---------------------------------------------------------------- tests

TEST(DesignData, FormatNumbersWithoutAFormatAreReported) {
    // Both get and put fail with -1 and DM_ERR_BADFORMAT. Of the numbers tried, 16 to 299 report
    // only the function's name to the hook, while -1, 300 and INT_MIN add the number.
    const struct {
        int format;
        const char *get_text, *put_text;
    } cases[] = {
        {16, "dmGetDesignData", "dmPutDesignData"},
        {17, "dmGetDesignData", "dmPutDesignData"},
        {18, "dmGetDesignData", "dmPutDesignData"},
        {23, "dmGetDesignData", "dmPutDesignData"},
        {99, "dmGetDesignData", "dmPutDesignData"},
        {150, "dmGetDesignData", "dmPutDesignData"},
        {299, "dmGetDesignData", "dmPutDesignData"},
        {-1, "dmGetDesignData: -1", "dmPutDesignData: -1"},
        {300, "dmGetDesignData: 300", "dmPutDesignData: 300"},
        {INT_MIN, "dmGetDesignData: -2147483648", "dmPutDesignData: -2147483648"},
    };
    MemStream s;
    for (const auto &c : cases) {
        for (bool get : {true, false}) {
            ts::clear_hook_calls();
            dmerrno = 0;
            EXPECT_EQ(get ? s.get(c.format) : s.put(c.format), -1) << c.format;
            EXPECT_EQ(dmerrno, DM_ERR_BADFORMAT) << c.format;
            EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{get ? c.get_text : c.put_text});
        }
    }
    // No failing put wrote anything to the stream.
    EXPECT_EQ(s.bytes(), "");
}

TEST(DesignData, EveryFormatStoresItsFieldsInStoredOrderAndReadsThemBack) {
    // Random records of every format and release, written back to back in
    // one stream per batch and read back in order.
    Rng g(20240607);
    std::vector<FormatCase> cases = format_cases();
    FormatCase annotations = annotation_case();
    int records = 0;
    // 120 batches of 40 records make the 4800 reads counted at the end. Batches 5, 11, 17 and so
    // on hold only annotations.
    for (int batch = 0; batch < 120; ++batch) {
        const int releases[] = {3, 301, 302};
        int release = releases[g() % 3];
        bool text = batch % 6 == 5;  // annotation lines make streams of their own
        // The stream's project has the drawn release, which sets the real limits and text caps.
        MemStream s(release);
        std::vector<std::pair<const FormatCase *, std::function<int(const Ctx &)>>> written;
        for (int k = 0; k < 40; ++k) {
            const FormatCase &fc = text ? annotations : cases[g() % cases.size()];
            fc.fill(g, release);
            // Remembering where this record starts lets its bytes alone be compared with the
            // expected packing.
            long start = std::ftell(s.fp());
            ASSERT_EQ(s.put(fc.format), 0) << fc.format;
            // Annotations are text lines with no _dmPack form, so their bytes are not compared
            // here.
            if (!text) {
                ASSERT_EQ(hex(s.bytes(start)), hex(packed(fc.stored)))
                    << "format " << fc.format << " release " << release;
            }
            written.emplace_back(&fc, fc.snapshot());
        }
        std::rewind(s.fp());
        for (std::size_t k = 0; k < written.size(); ++k) {
            const FormatCase &fc = *written[k].first;
            // Refilling with fresh random values means a read that skipped a field would leave a
            // value that fails the check.
            fc.fill(g, release);  // whatever the record held before
            Ctx ctx{release, "format " + std::to_string(fc.format) + " release " +
                                 std::to_string(release) + " batch " + std::to_string(batch) +
                                 " record " + std::to_string(k)};
            int got = s.get(fc.format);
            // The check runs the field comparisons and returns the expected count, which get's
            // result must equal.
            EXPECT_EQ(got, written[k].second(ctx)) << ctx.what;
            ++records;
        }
        // One more read past the last record must give the quiet end, 0.
        EXPECT_EQ(s.get(text ? GEO_ANNOTATIONS : GEO_BXX), 0);
        // Stopping after the first failing batch keeps the output short.
        if (HasFailure()) break;
    }
    EXPECT_EQ(records, 4800);
}

TEST(DesignData, BoxAndInfoRecordsAsStored) {
    MemStream s;
    geo_box = ts::box(1, 0, 100, -20, 40);
    ASSERT_EQ(s.put(GEO_BOX), 0);
    EXPECT_EQ(hex(s.bytes()), "1E 0E 97 D7 1E 13 EF");

    const struct {
        int format;
        std::size_t size;
    } fixed_size[] = {{GEO_INFO, 65}, {GEO_INFO2, 33}, {GEO_INFO3, 81}};
    for (const auto &c : fixed_size) {
        for (int v : {0, -1, INT_MAX}) {
            MemStream w;
            // All three records are set, so whichever format is written holds v.
            geo_info = {v, v, v, v};
            geo_info2 = {v, v};
            geo_info3 = {v, v, v, v, v};
            ASSERT_EQ(w.put(c.format), 0);
            EXPECT_EQ(w.bytes().size(), c.size) << c.format << " " << v;
        }
    }
}

// Reading extends the box by dx × nx on the side dx points to, and by dy × ny likewise. In the
// second case, dx 3 and nx 4 push bxr from 10 to 22, and dy -2 and ny 3 pull byb from 0 to -6. In
// the first, dx -20 and nx 2 move bxl to -40.
TEST(DesignData, ReadingDerivesBoundingBoxAndCorners) {
    const struct {
        int xl, xr, yb, yt, dx, nx, dy, ny;
        int bxl, bxr, byb, byt;
    } cases[] = {
        {0, 10, 0, 5, -20, 2, 5, 0, -40, 10, 0, 5},
        {0, 10, 0, 5, 3, 4, -2, 3, 0, 22, -6, 5},
        {-5, 5, -5, 5, 0, 7, 0, 0, -5, 5, -5, 5},
        {1, 2, 3, 4, 0, 0, 0, 0, 1, 2, 3, 4},
    };
    for (const auto &c : cases) {
        MemStream s;
        geo_box = {1, c.xl, c.xr, c.yb, c.yt, 0, 0, 0, 0, c.dx, c.nx, c.dy, c.ny};
        geo_term = ts::term("t", 1, c.xl, c.xr, c.yb, c.yt);
        geo_term.dx = c.dx, geo_term.nx = c.nx, geo_term.dy = c.dy, geo_term.ny = c.ny;
        ASSERT_EQ(s.put(GEO_BOX), 0);
        ASSERT_EQ(s.put(GEO_TERM), 0);
        // With both records cleared, the derived fields can only come from the reader.
        geo_box = {};
        geo_term = {};
        std::rewind(s.fp());
        ASSERT_EQ(s.get(GEO_BOX), 9);
        ASSERT_EQ(s.get(GEO_TERM), 10);
        // Boxes and terminals derive their bounding boxes the same way.
        for (auto [bxl, bxr, byb, byt] : {std::tuple{geo_box.bxl, geo_box.bxr, geo_box.byb, geo_box.byt},
                                          {geo_term.bxl, geo_term.bxr, geo_term.byb, geo_term.byt}}) {
            EXPECT_EQ(bxl, c.bxl);
            EXPECT_EQ(bxr, c.bxr);
            EXPECT_EQ(byb, c.byb);
            EXPECT_EQ(byt, c.byt);
        }
    }

    MemStream wh;
    geo_box_wh = {10, 30, -5, 5};
    ASSERT_EQ(wh.put(GEO_BOX_WH), 0);
    // GEO_BOX_WH stores xl, yb, the width 30 - 10 = 20 and the height 5 - (-5) = 10. Reading adds
    // them back to give xr 30 and yt 5.
    EXPECT_EQ(wh.bytes(), packed([](FILE *fp) { _dmPack(fp, "DDDD", 10, -5, 20, 10); }));
    geo_box_wh = {};
    std::rewind(wh.fp());
    ASSERT_EQ(wh.get(GEO_BOX_WH), 4);
    EXPECT_EQ(geo_box_wh.xl, 10);
    EXPECT_EQ(geo_box_wh.xr, 30);
    EXPECT_EQ(geo_box_wh.yb, -5);
    EXPECT_EQ(geo_box_wh.yt, 5);
}

// A put clears dx when nx is 0 and dy when ny is 0, in the global record itself. The box keeps dy
// 3 because ny is 2, and the instance keeps dx 4 because nx is 1. Reading the box gives byt 10 + 3
// × 2 = 16.
TEST(DesignData, WritingClearsStepsWithoutCopies) {
    MemStream s;
    geo_box = ts::box(1, 0, 10, 0, 10);
    geo_box.dx = 7, geo_box.nx = 0, geo_box.dy = 3, geo_box.ny = 2;
    geo_mc = ts::mc("i", "c", {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1});
    geo_mc.dx = 4, geo_mc.nx = 1, geo_mc.dy = 9, geo_mc.ny = 0;
    geo_term = ts::term("t", 1, 0, 1, 0, 1);
    geo_term.dx = 5, geo_term.nx = 0, geo_term.dy = 6, geo_term.ny = 0;
    ASSERT_EQ(s.put(GEO_BOX), 0);
    ASSERT_EQ(s.put(GEO_MC), 0);
    ASSERT_EQ(s.put(GEO_TERM), 0);
    EXPECT_EQ(geo_box.dx, 0);
    EXPECT_EQ(geo_box.dy, 3);
    EXPECT_EQ(geo_mc.dx, 4);
    EXPECT_EQ(geo_mc.dy, 0);
    EXPECT_EQ(geo_term.dx, 0);
    EXPECT_EQ(geo_term.dy, 0);
    std::rewind(s.fp());
    ASSERT_EQ(s.get(GEO_BOX), 9);
    EXPECT_EQ(geo_box.dx, 0);
    EXPECT_EQ(geo_box.byt, 16);
}

TEST(DesignData, TwoRecordFormatsReadAndWriteTheirVariants) {
    // GEO_TID: only the variant that term_offset names is stored and read.
    for (int offset : {-1, 4}) {
        MemStream s;
        geo_tid = {};
        geo_tid.term_offset = offset;
        std::strcpy(geo_tid.cell_name, "cell");
        std::strcpy(geo_tid.inst_name, "inst");
        std::strcpy(geo_tid.term_name, "term");
        geo_tid.m_nx = 1, geo_tid.m_ny = 2, geo_tid.t_nx = 3, geo_tid.t_ny = 4;
        ASSERT_EQ(s.put(GEO_TID), 0);
        std::strcpy(geo_tid.cell_name, "old");
        std::strcpy(geo_tid.inst_name, "old");
        std::strcpy(geo_tid.term_name, "old");
        geo_tid.m_nx = geo_tid.m_ny = geo_tid.t_nx = geo_tid.t_ny = 99;
        std::rewind(s.fp());
        bool instance = offset == -1;
        EXPECT_EQ(s.get(GEO_TID), instance ? 5 : 4);
        EXPECT_STREQ(geo_tid.cell_name, instance ? "cell" : "old");
        EXPECT_STREQ(geo_tid.inst_name, instance ? "inst" : "old");
        EXPECT_EQ(geo_tid.m_nx, instance ? 1 : 99);
        EXPECT_EQ(geo_tid.m_ny, instance ? 2 : 99);
        EXPECT_STREQ(geo_tid.term_name, instance ? "old" : "term");
        EXPECT_EQ(geo_tid.t_nx, instance ? 99 : 3);
        EXPECT_EQ(geo_tid.t_ny, instance ? 99 : 4);
    }
    // GEO_NXX_HEAD: the reals only for an arc element.
    for (int type : {2, 3}) {
        MemStream s;
        geo_nxx_head = {type, 4, 1.5, 2.5, 3.0, 1.0, 0.0, 90.0};
        ASSERT_EQ(s.put(GEO_NXX_HEAD), 0);
        // For type 2 the record takes 2 bytes; type 3 adds 12 for the six reals.
        EXPECT_EQ(s.bytes().size(), type == 3 ? 2u + 12u : 2u) << type;
        // Setting r_out to -1 before reading shows it is read only for type 3.
        geo_nxx_head.r_out = -1;
        std::rewind(s.fp());
        EXPECT_EQ(s.get(GEO_NXX_HEAD), type == 3 ? 8 : 2);
        EXPECT_EQ(geo_nxx_head.r_out, type == 3 ? 3.0 : -1.0);
    }
}

// A stream that ends before any byte is the quiet end, 0 with no error. A record cut in its first
// part also returns 0, but sets DM_ERR_READ and reports "premature End Of File". A missing or cut
// later part returns -1 and names the format to the hook.
TEST(DesignData, MissingOrCutRecordsAreReported) {
    MemStream full;
    geo_nor_head = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}, 1, 1, 2.5, 3.5};
    ASSERT_EQ(full.put(GEO_NOR_HEAD), 0);
    const std::string both = full.bytes();
    // Holds only the first of GEO_NOR_HEAD's two records.
    const std::string first = packed([](FILE *fp) { _dmPack(fp, "DDDDDDD", 1, 2, 3, 4, 5, 6, 7); });
    geo_box = ts::box(1, 0, 100, -20, 40);
    MemStream box;
    ASSERT_EQ(box.put(GEO_BOX), 0);
    const std::string box_bytes = box.bytes();

    const struct {
        const char *what;
        int format;
        std::string bytes;
        int result;
        int err;
        std::vector<std::string> hooks;
    } cases[] = {
        {"empty stream", GEO_NOR_HEAD, "", 0, 0, {}},
        {"second record missing", GEO_NOR_HEAD, first, -1, DM_ERR_READ, {"geo_fmt = 5"}},
        {"second record cut", GEO_NOR_HEAD, both.substr(0, both.size() - 2), -1, DM_ERR_READ,
         {"premature End Of File", "geo_fmt = 5"}},
        {"first record cut", GEO_NOR_HEAD, first.substr(0, 2), 0, DM_ERR_READ,
         {"premature End Of File"}},
        {"box cut", GEO_BOX, box_bytes.substr(0, 4), 0, DM_ERR_READ, {"premature End Of File"}},
        {"tid variant missing", GEO_TID, packed([](FILE *fp) { _dmPack(fp, "D", -1); }), -1,
         DM_ERR_READ, {"geo_fmt = 11"}},
        {"arc reals missing", GEO_NXX_HEAD, packed([](FILE *fp) { _dmPack(fp, "DD", 3, 8); }), -1,
         DM_ERR_READ, {"geo_fmt = 14"}},
    };
    for (const auto &c : cases) {
        MemStream s;
        // load replaces the stream's contents with the case's bytes.
        s.load(c.bytes);
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.get(c.format), c.result) << c.what;
        EXPECT_EQ(dmerrno, c.err) << c.what;
        EXPECT_EQ(ts::hook_calls(), c.hooks) << c.what;
    }
}

// Every write failure returns -1 with DM_ERR_WRITE and names the format to the hook. A real out of
// range reports "Integer Overflow" first.
TEST(DesignData, WriteFailuresAreReported) {
    ts::TempDir dir;
    ts::write_file(dir / "f", "");
    const struct {
        const char *what;
        int format;
        bool read_only;
        std::vector<std::string> hooks;
    } cases[] = {
        {"write error", GEO_BOX, true, {"geo_fmt = 1"}},
        {"annotation write error", GEO_ANNOTATIONS, true, {"geo_fmt = 22"}},
        {"real out of range", GEO_NOR_POINT, false, {"Integer Overflow", "geo_fmt = 6"}},
        {"second record fails", GEO_NOR_HEAD, false, {"Integer Overflow", "geo_fmt = 5"}},
    };
    for (const auto &c : cases) {
        MemStream s(3);
        if (c.read_only) {
            std::fclose(s.fp());
            // The file exists and is empty, so the open succeeds and only writing fails.
            s.key()->fp = std::fopen((dir / "f").c_str(), "r");
        }
        geo_box = ts::box(1, 0, 100, -20, 40);
        // Kind 0 gives the annotation put fields to write.
        geo_annotations.kind = 0;
        // 3e6 is above 2097151, the real limit of release 3, which MemStream(3) uses.
        // geo_nor_point fails on y, and geo_nor_head on dx, which lies in its second record.
        geo_nor_point = {1.0, 3e6};
        geo_nor_head = {};
        geo_nor_head.dx = -3e6;
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.put(c.format), -1) << c.what;
        EXPECT_EQ(dmerrno, DM_ERR_WRITE) << c.what;
        EXPECT_EQ(ts::hook_calls(), c.hooks) << c.what;
    }
}

// Each put sets _dmNewRelease and _dmMaxNameLength from its own stream's project, so alternating
// the two streams twice flips them back and forth. Each stream ends up holding two copies of one
// point, and the release-3 copy reads 2.5 back exactly.
TEST(DesignData, RealFormFollowsTheStreamsProject) {
    MemStream old_release(3), new_release(302);
    geo_nor_point = {2.5, 0.0};
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(old_release.put(GEO_NOR_POINT), 0);
        EXPECT_EQ(_dmNewRelease, 0);
        EXPECT_EQ(_dmMaxNameLength, 14);
        ASSERT_EQ(new_release.put(GEO_NOR_POINT), 0);
        EXPECT_EQ(_dmNewRelease, 1);
        EXPECT_EQ(_dmMaxNameLength, 255);
    }
    EXPECT_EQ(hex(old_release.bytes()), "4A 11 EF 4A 11 EF");
    EXPECT_EQ(hex(new_release.bytes()), "2E 5F 2E 5F");
    std::rewind(old_release.fp());
    geo_nor_point = {};
    EXPECT_EQ(old_release.get(GEO_NOR_POINT), 2);
    EXPECT_EQ(geo_nor_point.x, 2.5);
}

// ---------------------------------------------------------- annotations

struct geo_annotations label(const char *name, const char *text, const char *extra) {
    struct geo_annotations a = {};
    a.kind = 3;
    std::snprintf(a.o.k3.name, sizeof a.o.k3.name, "%s", name);
    std::snprintf(a.o.k3.text, sizeof a.o.k3.text, "%s", text);
    std::snprintf(a.o.k3.extra, sizeof a.o.k3.extra, "%s", extra);
    a.o.k3.x = 1.5, a.o.k3.y = -2, a.o.k3.mask_no = 4;
    return a;
}

// Kind 0 ints print as they are and reals in %.8g form. Kind 2's text sits between '~' marks, and
// an empty word is a lone '~'. Name bytes that cannot sit in a word (here a blank, a tab, 0x7f and
// 0xe9) each become '_'. A kind without fields writes only its number and a blank, so the next
// record continues that line.
TEST(DesignData, AnnotationsAreTextLines) {
    struct geo_annotations line0 = {}, line1 = {}, line2 = {}, other = {};
    line0.kind = 0, line0.o.k0 = {5, -7};
    line1.kind = 1, line1.o.k1 = {1.5, 2, 3.25, -4, 9};
    line2.kind = 2, line2.o.k2.x1 = 0.1, line2.o.k2.y1 = 1.0 / 3;
    std::strcpy(line2.o.k2.text, "two words");
    other.kind = 5;
    const struct {
        const char *what;
        std::vector<struct geo_annotations> records;
        const char *text;
        std::vector<int> counts;
    } cases[] = {
        {"kind 0", {line0}, "0 5 -7\n", {2}},
        {"kind 1", {line1}, "1 1.5 2 3.25 -4 9\n", {5}},
        {"kind 2", {line2}, "2 0.1 0.33333333 0 0 ~two words~\n", {5}},
        {"label", {label("lbl", "txt", "ex")}, "3 lbl txt 4 1.5 -2 0 0 ex\n", {8}},
        {"empty label words", {label("", "", "")}, "3 ~ ~ 4 1.5 -2 0 0 ~\n", {8}},
        {"label name made one word", {label("a b\tc\x7f\xe9", "t", "")},
         "3 a_b_c__ t 4 1.5 -2 0 0 ~\n", {8}},
        {"other kind keeps the line open", {other, label("l", "t", "e")},
         "5 3 l t 4 1.5 -2 0 0 e\n", {1, 8}},
    };
    for (const auto &c : cases) {
        MemStream s;
        for (const auto &r : c.records) {
            geo_annotations = r;
            ASSERT_EQ(s.put(GEO_ANNOTATIONS), 0) << c.what;
        }
        EXPECT_EQ(s.bytes(), c.text) << c.what;
        std::rewind(s.fp());
        // Each record reads back with its listed count, then comes the quiet end.
        for (int count : c.counts) EXPECT_EQ(s.get(GEO_ANNOTATIONS), count) << c.what;
        EXPECT_EQ(s.get(GEO_ANNOTATIONS), 0) << c.what;
    }
    // What the last label read back.
    EXPECT_STREQ(geo_annotations.o.k3.name, "l");
    EXPECT_STREQ(geo_annotations.o.k3.extra, "e");
}

// Empty or blank input, and a kind with nothing after it at the end of input, read as the quiet
// end with no hook call. A line whose fields do not scan gives -1, DM_ERR_READ and a hook call
// naming the format. An unknown kind returns 1, a kind 3 line without its last word returns 7, and
// "~~" is an empty kind 2 text with the full count 5.
TEST(DesignData, AnnotationLinesThatDoNotScan) {
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"", 0},           {"  \n", 0},          {"0 ", 0},           {"3\n", 0},
        {"abc\n", -1},     {"0 5\n", -1},        {"1 1 2 x 4 5\n", -1}, {"3 name\n", -1},
        {"3 n t 1 2 3\n", -1}, {"2 1 2 3 4 text\n", -1}, {"7\n", 1},  {"3 n t 1 2 3 4 5\n", 7},
        {"2 1 2 3 4 ~~\n", 5},
    };
    for (const auto &c : cases) {
        MemStream s;
        s.load(c.text);
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.get(GEO_ANNOTATIONS), c.result) << c.text;
        if (c.result == -1) {
            EXPECT_EQ(dmerrno, DM_ERR_READ) << c.text;
            EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"geo_fmt = 22"}) << c.text;
        } else {
            EXPECT_TRUE(ts::hook_calls().empty()) << c.text;
        }
    }
}

TEST(DesignData, LongTextsAreCutAndConsumedWhole) {
    MemStream s;
    const std::string long_word(2000, 'w');
    // Each 2000-byte word is cut to its buffer: 255 bytes for kind 3's name and text, and 1023 for
    // its extra and for kind 2's text. The rest of the word is skipped, so later fields and the
    // next lines still read right.
    s.load("3 " + long_word + " " + long_word + " 4 1 2 3 4 " + long_word + "\n" + "2 1 2 3 4 ~" +
           long_word + "~\n" + "0 8 9\n");
    ASSERT_EQ(s.get(GEO_ANNOTATIONS), 8);
    EXPECT_EQ(std::string(geo_annotations.o.k3.name), long_word.substr(0, 255));
    EXPECT_EQ(std::string(geo_annotations.o.k3.text), long_word.substr(0, 255));
    EXPECT_EQ(std::string(geo_annotations.o.k3.extra), long_word.substr(0, 1023));
    EXPECT_EQ(geo_annotations.o.k3.mask_no, 4);
    EXPECT_EQ(geo_annotations.o.k3.d4, 4.0);
    ASSERT_EQ(s.get(GEO_ANNOTATIONS), 5);
    EXPECT_EQ(std::string(geo_annotations.o.k2.text), long_word.substr(0, 1023));
    ASSERT_EQ(s.get(GEO_ANNOTATIONS), 2);
    EXPECT_EQ(geo_annotations.o.k0.l2, 9);

    // A stored S field longer than the layer buffer of GEO_SPEC.
    MemStream spec;
    // A layer written with the A code is longer than geo_spec.layer. Reading keeps what fits and
    // skips the rest, so yt, name and the next record still come out right.
    spec.load(packed([&](FILE *fp) { _dmPack(fp, "ADDDDA", long_word.c_str(), 1, 2, 3, 4, "n"); }) +
              packed([](FILE *fp) { _dmPack(fp, "SDDDDS", "next", 5, 6, 7, 8, "m"); }));
    ASSERT_EQ(spec.get(GEO_SPEC), 6);
    EXPECT_EQ(std::string(geo_spec.layer), long_word.substr(0, sizeof geo_spec.layer - 1));
    EXPECT_EQ(geo_spec.yt, 4);
    EXPECT_STREQ(geo_spec.name, "n");
    ASSERT_EQ(spec.get(GEO_SPEC), 6);
    EXPECT_STREQ(geo_spec.layer, "next");
}

// ------------------------------------------------------ "info" windows

class InfoWindows : public DmTest {};

// Within "info", the info record sits at byte 0 with 65 bytes, info3 at byte 195 with 81, and
// info2's records follow from byte 276 with 33 each, for 276 + 3 × 33 = 375 bytes in all.
TEST_F(InfoWindows, RecordsSitAtFixedPositionsOfInfo) {
    {
        ts::CellWriter cell(project_.path(), "layout", "top");
        cell.open("info").put(ts::info(-10, 100, -20, 50));
        geo_info3 = {1, 2, 3, 4, 5};
        cell.open("info3").put(GEO_INFO3);
        cell.open("info2");
        for (int n : {7, 8, 9}) {
            geo_info2 = {n, -n};
            cell.put(GEO_INFO2);
        }
        cell.finish();
    }
    std::string info = project_.read_stream("layout", "top", "info");
    auto record = [](auto write) { return packed(write); };
    ASSERT_EQ(info.size(), 276u + 3 * 33);
    EXPECT_EQ(info.substr(0, 65), record([](FILE *fp) { _dmPack(fp, "WWWW", -10, 100, -20, 50); }));
    EXPECT_EQ(info.substr(195, 81), record([](FILE *fp) { _dmPack(fp, "WWWWW", 1, 2, 3, 4, 5); }));
    for (int n : {7, 8, 9})
        EXPECT_EQ(info.substr(276 + 33 * (n - 7), 33),
                  record([n](FILE *fp) { _dmPack(fp, "WW", n, -n); }));

    // The first "info2" record is rewritten in place; the others stay.
    {
        ts::CellWriter cell(project_.path(), "layout", "top");
        geo_info2 = {70, -70};
        cell.open("info2").put(GEO_INFO2);
    }
    info = project_.read_stream("layout", "top", "info");
    ASSERT_EQ(info.size(), 276u + 3 * 33);
    EXPECT_EQ(info.substr(276, 33), record([](FILE *fp) { _dmPack(fp, "WW", 70, -70); }));

    // Reading through the library's own streams sees the same windows: info2 yields 70, 8 and 9,
    // and info3 and info give one record each.
    DmProjectKey *key = open_project();
    char name[] = "top";
    DmCellKey *cell = dmCheckOut(key, name, DM_ACTUAL, 0, "layout", DM_CO_READONLY);
    ASSERT_NE(cell, nullptr);
    DmStreamKey *s = dmOpenStream(cell, "info2", "r");
    ASSERT_NE(s, nullptr);
    std::vector<int> nboxes;
    while (dmGetDesignData(s, GEO_INFO2) == 2) nboxes.push_back(geo_info2.nboxes);
    EXPECT_EQ(nboxes, (std::vector<int>{70, 8, 9}));
    dmCloseStream(s, DM_COMPLETE);
    s = dmOpenStream(cell, "info3", "r");
    ASSERT_EQ(dmGetDesignData(s, GEO_INFO3), 5);
    EXPECT_EQ(geo_info3.samples, 5);
    dmCloseStream(s, DM_COMPLETE);
    s = dmOpenStream(cell, "info", "r");
    ASSERT_EQ(dmGetDesignData(s, GEO_INFO), 4);
    EXPECT_EQ(geo_info.bxl, -10);
    EXPECT_EQ(geo_info.byt, 50);
    dmCloseStream(s, DM_COMPLETE);
    EXPECT_TRUE(hooks().empty());
}

// finish enters each cell into layout/celllist in the order the cells finish, so leaf comes first.
// The boxes are stored with zero steps, and the instance with imported and steps at zero. A view
// that does not exist makes the writer throw.
TEST_F(InfoWindows, CellWriterEntersNewCellsInTheCellList) {
    ts::CellWriter leaf(project_.path(), "layout", "leaf");
    leaf.open("box").put(ts::box(1, 0, 10, 0, 10)).put(ts::box(2, 1, 2, 3, 4));
    leaf.open("term").put(ts::term("a", 1, 0, 1, 0, 1));
    ts::CellWriter top(project_.path(), "layout", "top");
    top.open("mc").put(ts::mc("i1", "leaf", {1, 0, 20, 0, 1, 0}, {20, 30, 0, 10}));
    leaf.finish();
    top.finish();
    EXPECT_EQ(ts::read_file(project_ / "layout/celllist"), "leaf\ntop\n");
    EXPECT_EQ(project_.read_stream("layout", "leaf", "box"), packed([](FILE *fp) {
                  _dmPack(fp, "DDDDDDDDD", 1, 0, 10, 0, 10, 0, 0, 0, 0);
                  _dmPack(fp, "DDDDDDDDD", 2, 1, 2, 3, 4, 0, 0, 0, 0);
              }));
    EXPECT_EQ(project_.read_stream("layout", "top", "mc"), packed([](FILE *fp) {
                  _dmPack(fp, "SDDDDSDDDDDDDDDDD", "i1", 20, 30, 0, 10, "leaf", 0, 1, 0, 20, 0, 1,
                          0, 0, 0, 0, 0);
              }));
    EXPECT_THROW(ts::CellWriter(project_.path(), "nolayout", "x"), std::runtime_error);
}

// A stream whose reads fail (as a directory's or a failing disk's do) is
// not an empty stream: every reader reports the failure.
TEST(DesignData, ReadErrorsAreNotTheEndOfTheStream) {
    // A custom stream whose every read fails with EIO. Each format must return -1 with DM_ERR_READ
    // and one hook call naming it.
    cookie_io_functions_t failing{};
    failing.read = [](void *, char *, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    const struct {
        int format;
        const char *hook;
    } cases[] = {
        {GEO_BOX, "geo_fmt = 1"},         {GEO_NOR_HEAD, "geo_fmt = 5"},
        {GEO_ANNOTATIONS, "geo_fmt = 22"}, {CIR_MC, "cir_fmt = 100"},
        {CIR_NET, "cir_fmt = 102"},        {FLP_FMT203, "flp_fmt = 203"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        MemStream s;
        std::fclose(s.fp());
        // The MemStream's own file is closed first, and the failing stream takes its place.
        s.key()->fp = fopencookie(nullptr, "r", failing);
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.get(c.format), -1);
        EXPECT_EQ(dmerrno, DM_ERR_READ);
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{c.hook});

        // An empty stream is still the quiet end.
        MemStream empty;
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(empty.get(c.format), 0);
        EXPECT_EQ(dmerrno, 0);
        EXPECT_TRUE(ts::hook_calls().empty());
    }
}

// A directory opened by the standard library as a file (as a stream of
// the expander's own readers could be) reads with EISDIR: every format
// reports it, none takes it for an empty stream.
TEST(DesignData, ADirectoryReadAsAStreamIsAReadFailure) {
    ts::TempDir dir;
    const struct {
        int format;
        const char *hook;
    } cases[] = {
        {GEO_BOX, "geo_fmt = 1"}, {GEO_MC, "geo_fmt = 2"},    {GEO_ANNOTATIONS, "geo_fmt = 22"},
        {CIR_MC, "cir_fmt = 100"}, {FLP_MC, "flp_fmt = 200"}, {FLP_FMT203, "flp_fmt = 203"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        MemStream s;
        std::fclose(s.fp());
        // Opening a directory with fopen gives a stream, and its reads then fail with EISDIR.
        s.key()->fp = std::fopen(dir.path().c_str(), "rb");
        ASSERT_NE(s.fp(), nullptr);
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.get(c.format), -1);
        EXPECT_EQ(dmerrno, DM_ERR_READ);
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{c.hook});
    }
}

TEST(DesignData, GarbageEndsWithAReadFailure) {
    const struct {
        int format;
        std::vector<std::string> hooks;
    } cases[] = {
        {GEO_BOX, {"_dmUnpack: field too long"}},
        {GEO_MC, {"_dmUnpack: field too long"}},
        {GEO_NOR_HEAD, {"_dmUnpack: field too long"}},
        {CIR_MC, {"_dmUnpack: field too long"}},
        {FLP_FMT202, {"_dmUnpack: field too long"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        MemStream s;
        // 1 << 21 is 2097152 zero bytes. Each format stops with "_dmUnpack: field too long" and
        // fails with DM_ERR_READ.
        s.load(std::string(1 << 21, '\0'));
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(s.get(c.format), -1);
        EXPECT_EQ(dmerrno, DM_ERR_READ);
        EXPECT_EQ(ts::hook_calls(), c.hooks);
    }
}

// A full file system: the record whose buffer cannot be written fails, and
// so does the text written after it.
TEST(DesignData, WriteErrorOnAFullDeviceIsReported) {
    MemStream s;
    std::fclose(s.fp());
    // Writes to /dev/full fail only when the stream's buffer is flushed, so the early puts succeed
    // and failed_at ends above 0.
    s.key()->fp = std::fopen("/dev/full", "wb");
    ASSERT_NE(s.fp(), nullptr);
    ts::clear_hook_calls();
    geo_box = ts::box(1, 0, 100, -20, 40);
    int failed_at = -1;
    for (int i = 0; i < 5000 && failed_at < 0; ++i)
        if (s.put(GEO_BOX) != 0) failed_at = i;
    EXPECT_GT(failed_at, 0);
    EXPECT_EQ(dmerrno, DM_ERR_WRITE);
    EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"geo_fmt = 1"});
    // Once the stream has failed, dmPrintf on the same key fails too.
    EXPECT_EQ(dmPrintf(s.key(), "text"), -1);
}

}  // namespace
