// Non-orthogonal elements of the current cell turned into boxes on the
// sample grid (-d): point lists, rectangles at 45 degrees and wires are
// scan-converted from their outlines by a sweep over the unit rows that
// holds the edges crossing the row at hand, each in bounded memory, never
// a table of all rows; circles, rings and sectors are cut into columns one
// sample wide. Every box goes, with the element's own repetition, through
// the cell's placements by exp_box.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "trovask.h"

namespace {

// The element being scan-converted: its rounded repetition steps and
// counts.
int rdx = 0, rdy = 0;
int rep_nx = 0, rep_ny = 0;

// Walks the edge on by n crossings, the first written to *out and each next
// one stride entries on: the walk's state stays in registers throughout.
void walk_into(EdgeWalk &w, int *out, long long n, std::ptrdiff_t stride) {
    long long at = w.x;
    double d1 = w.e1, d2 = w.e2;
    bool in_x = w.stepped_x;
    const int sx = w.sx, sy = w.sy;
    const double f = w.f;
    for (long long i = 0; i < n; ++i) {
        for (;;) {
            check_signal();  // a long edge is walked without a record
            const double a1 = std::fabs(d1), a2 = std::fabs(d2);
            if (!(a1 > a2 || (a1 == a2 && in_x))) break;
            at += sx;
            d1 += f, d2 += f;
            in_x = true;
        }
        *out = checked_coord(at);
        out += stride;
        d1 -= sy, d2 -= sy;
        in_x = false;
    }
    w.x = at;
    w.y = static_cast<int>(w.y + n * sy);
    w.e1 = d1, w.e2 = d2;
    w.stepped_x = in_x;
}

// One edge of the outline in the sweep: its unit rows lo .. hi - 1 and where
// their crossings are read. A vertical edge crosses them all at one x. The
// crossings of a sloped edge are walked into a buffer of its own while it
// is active, at most slot_size rows at a time: a rising edge's onwards from
// where its walk stands. A falling edge is walked from its top, the wrong
// way for a sweep upwards. One of no more rows than a buffer holds is
// walked into it at once. A longer one is walked once through when it
// becomes active: when its crossings change x no more often than a buffer
// holds runs of equal crossings, they are kept as those runs; else that
// walk keeps its states where it enters each segment of the top level of
// a fixed number of levels, segments of a level being `marks_per_level`
// times as long as those of the level below and the lowest as long as a
// buffer. A segment's states on the level below come from walking it
// again from its own state when the sweep reaches its lowest row, so that
// each level walks the edge once more, and an active edge holds no more
// than a buffer and a few levels of states whatever its rows.
struct SweepEdge {
    enum Kind : unsigned char { vertical, rising, falling };
    Kind kind;
    bool in_runs;            // falling, while active: read from runs of equal crossings
    int lo, hi;
    int x;                   // vertical: the crossings' x
    std::uint32_t start;     // sloped: the walk's state at its first end point in walk_states
    std::uint32_t slot;      // sloped, while active: its buffer and walk
    long long run;           // falling in runs: the run being read
    // While active: the crossing of the row being swept, the step to the
    // next row's (0 for a vertical edge and a run), and the row where the
    // buffer or the run ends.
    const int *at;
    int step;
    long long until;
};

// A falling edge's walk where it enters a row from above: the walk always
// steps in y last there, so its x and deviations say all.
struct Mark {
    long long x;
    double e1, e2;
};

// Rows of a buffer, and states a level keeps of the segments of one
// segment of the level above; the most levels an edge of rows within the
// coordinates' range needs.
constexpr long long buffer_rows = 64;
constexpr long long marks_per_level = 64;
constexpr int max_levels = 5;

// The rows of a segment of level l.
constexpr long long segment_rows(int l) {
    long long rows = buffer_rows;
    for (int i = 0; i < l; ++i) rows *= marks_per_level;
    return rows;
}
static_assert(segment_rows(max_levels) >= (1LL << 32), "levels for every edge");

// Per slot, for a falling edge in levels: its states, level l's from
// l * marks_per_level on, and which segment of the level above each
// level's states are of (-1: none yet).
struct Levels {
    std::array<long long, max_levels> of{};
    std::vector<Mark> marks;
};

// The edges, and their indices in the order of their lowest rows; the
// walk's states of the sloped edges where each begins.
std::vector<SweepEdge> edges;
std::vector<std::uint32_t> by_lo;
std::vector<EdgeWalk> walk_states;
// Per slot, for the active sloped edges: a buffer of slot_size rows
// (slots_used of the slots slot_rows has room for), a rising edge's walk
// and a falling edge's levels; the slots free.
std::vector<int> slot_rows;
std::vector<EdgeWalk> slot_walks;
std::vector<Levels> slot_levels;
std::size_t slots_used = 0;
std::vector<std::uint32_t> free_slots;
long long slot_size = 0;
// The active edges, and the crossings of the row being swept, sorted.
std::vector<SweepEdge *> active;
std::vector<int> row_x;
std::size_t row_count = 0;

// Keeps a table's memory for the next element unless it has grown large.
template <class T>
void reset(std::vector<T> &v) {
    if (v.capacity() * sizeof(T) > (std::size_t{1} << 20))
        std::vector<T>().swap(v);
    else
        v.clear();
}

// The edges of the outline with the walk states of the sloped ones; false
// when the outline crosses no row.
bool set_up_edges() {
    const auto n = static_cast<std::size_t>(element_points);
    edges.clear();
    walk_states.clear();
    edges.reserve(n);
    slot_size = 0;
    for (std::size_t j = 0; j < n; ++j) {
        EdgeWalk w;
        if (!w.start(point_x[j], point_y[j], point_x[j + 1], point_y[j + 1])) continue;
        SweepEdge e{};
        e.lo = w.sy > 0 ? w.y : w.y_end;
        e.hi = w.sy > 0 ? w.y_end : w.y;
        e.kind = w.sx == 0 ? SweepEdge::vertical : w.sy > 0 ? SweepEdge::rising : SweepEdge::falling;
        e.x = static_cast<int>(w.x);
        if (e.kind != SweepEdge::vertical) {
            if (walk_states.empty()) walk_states.reserve(n);
            e.start = static_cast<std::uint32_t>(walk_states.size());
            walk_states.push_back(w);
            slot_size = std::max(slot_size, std::min(buffer_rows, static_cast<long long>(e.hi) - e.lo));
        }
        edges.push_back(e);
    }
    if (edges.empty()) return false;
    by_lo.resize(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) by_lo[i] = static_cast<std::uint32_t>(i);
    std::sort(by_lo.begin(), by_lo.end(), [](std::uint32_t a, std::uint32_t b) { return edges[a].lo < edges[b].lo; });
    return true;
}

// A buffer and a walk for a sloped edge that becomes active; the active
// edges' rows move with the buffers when they grow.
std::uint32_t take_slot() {
    if (!free_slots.empty()) {
        const std::uint32_t s = free_slots.back();
        free_slots.pop_back();
        return s;
    }
    const auto s = static_cast<std::uint32_t>(slots_used++);
    if (slot_walks.size() < slots_used) slot_walks.resize(slots_used);
    if (slot_levels.size() < slots_used) slot_levels.resize(slots_used);
    const std::size_t need = slots_used * static_cast<std::size_t>(slot_size);
    if (need > slot_rows.size()) {
        const int *const old = slot_rows.data();
        slot_rows.resize(std::max(need, 2 * slot_rows.size()));
        for (SweepEdge *e : active)
            if (e->kind != SweepEdge::vertical) e->at = slot_rows.data() + (e->at - old);
    }
    return s;
}

int *buffer_of(const SweepEdge &e) { return slot_rows.data() + e.slot * static_cast<std::size_t>(slot_size); }

// The falling edge's walk from the mark, entering row y from above.
EdgeWalk walk_from(const SweepEdge &e, const Mark &m, long long y) {
    EdgeWalk w = walk_states[e.start];
    w.x = m.x, w.e1 = m.e1, w.e2 = m.e2;
    w.y = static_cast<int>(y);
    w.stepped_x = false;
    return w;
}

Mark mark_of(const EdgeWalk &w) { return {w.x, w.e1, w.e2}; }

// Walks the falling edge from w's row down to `bottom`, keeping on level l
// the state where it enters each segment of level l: segment i of them,
// counted from `bottom`, at marks[l * marks_per_level + i].
void mark_segments(Levels &v, int l, EdgeWalk w, long long bottom) {
    const long long rows = segment_rows(l);
    Mark *const marks = v.marks.data() + static_cast<std::size_t>(l * marks_per_level);
    long long i = (w.y - bottom - 1) / rows;
    marks[i] = mark_of(w);
    for (; i > 0; --i) {
        int scratch;
        walk_into(w, &scratch, w.y - (bottom + i * rows), 0);
        marks[i - 1] = mark_of(w);
    }
}

// Makes level l's states those of segment s of level l + 1.
void mark_level(const SweepEdge &e, Levels &v, int l, long long s) {
    if (v.of[static_cast<std::size_t>(l)] == s) return;
    const long long rows = segment_rows(l + 1);
    const long long bottom = e.lo + s * rows;
    const long long top = std::min<long long>(bottom + rows, e.hi);
    // The top level's one segment has its states from the first walk.
    mark_level(e, v, l + 1, s / marks_per_level);
    const Mark &m = v.marks[static_cast<std::size_t>((l + 1) * marks_per_level + s % marks_per_level)];
    mark_segments(v, l, walk_from(e, m, top), bottom);
    v.of[static_cast<std::size_t>(l)] = s;
}

// The first walk through a falling edge longer than a buffer, from its
// top: its runs of equal crossings, (x, lowest row) pairs from the top
// down in its buffer, while there are no more than the buffer holds; else
// its states on the top level of as many levels as it needs.
void walk_through(SweepEdge &e) {
    Levels &v = slot_levels[e.slot];
    const long long rows = static_cast<long long>(e.hi) - e.lo;
    int top = 0;  // the top level
    while (segment_rows(top + 1) < rows) ++top;
    v.of.fill(-1);
    const long long seg = segment_rows(top), segments = (rows - 1) / seg + 1;
    // The top level's states, one a segment, kept for the edge only when
    // its runs do not fit.
    Mark marks[marks_per_level];
    // The crossings as they are walked, before they are kept as runs.
    int walked[buffer_rows];
    int *const runs = buffer_of(e);
    const long long most_runs = slot_size / 2;
    long long count = 0;
    bool fits = true;
    EdgeWalk w = walk_states[e.start];
    for (long long i = segments - 1;; --i) {
        marks[i] = mark_of(w);
        const long long bottom = e.lo + i * seg;
        while (w.y > bottom) {
            const long long n = std::min(buffer_rows, w.y - bottom);
            if (!fits) {
                int scratch;
                walk_into(w, &scratch, n, 0);
                continue;
            }
            const long long below = w.y - 1;  // the row of walked[0]
            walk_into(w, walked, n, 1);
            for (long long j = 0; j < n; ++j) {
                const int x = walked[j];
                if (count > 0 && runs[2 * count - 2] == x) {
                    runs[2 * count - 1] = static_cast<int>(below - j);
                } else if (count == most_runs) {
                    fits = false;
                    break;
                } else {
                    runs[2 * count] = x, runs[2 * count + 1] = static_cast<int>(below - j);
                    ++count;
                }
            }
        }
        if (i == 0) break;
    }
    e.in_runs = fits;
    e.run = count;  // fill steps to the lowest run
    if (fits) return;
    v.marks.resize(static_cast<std::size_t>(top * marks_per_level + segments));
    std::copy(marks, marks + segments, v.marks.begin() + top * marks_per_level);
    v.of[static_cast<std::size_t>(top)] = 0;
}

// Walks the sloped edge's rows from k on into its buffer, or reads them
// from its next run.
void fill(SweepEdge &e, long long k) {
    int *const buffer = buffer_of(e);
    if (e.kind == SweepEdge::rising) {
        const long long n = std::min<long long>(slot_size, e.hi - k);
        walk_into(slot_walks[e.slot], buffer, n, 1);
        e.at = buffer, e.until = k + n;
        return;
    }
    if (e.in_runs) {
        --e.run;
        e.at = buffer + 2 * e.run, e.step = 0;
        e.until = e.run == 0 ? e.hi : buffer[2 * e.run - 1];
        return;
    }
    // The segment of the lowest level holding row k, from its top down.
    const long long rows = static_cast<long long>(e.hi) - e.lo;
    const long long s = (k - e.lo) / buffer_rows;
    const long long base = e.lo + s * buffer_rows;
    const long long top = std::min<long long>(base + buffer_rows, e.hi);
    EdgeWalk w = walk_states[e.start];
    if (rows > buffer_rows) {
        Levels &v = slot_levels[e.slot];
        mark_level(e, v, 0, s / marks_per_level);
        w = walk_from(e, v.marks[static_cast<std::size_t>(s % marks_per_level)], top);
    }
    walk_into(w, buffer + (top - base) - 1, top - base, -1);
    e.at = buffer + (k - base), e.until = top;
}

// Adds a crossing to the row being swept (row_count of them in row_x, which
// has room for one per edge); settle_row puts them in order once the row
// has them all.
inline void insert_crossing(int x) { row_x[row_count++] = x; }

// The active edges with their crossings, for sorting a row out of order.
std::vector<std::pair<int, SweepEdge *>> by_x;

// Sorts by_x by its crossings: by insertion while that moves no more
// entries than there are, as when a few neighbours changed places since
// the row before; else at once in n log n.
void sort_by_x() {
    const auto less = [](const std::pair<int, SweepEdge *> &a, const std::pair<int, SweepEdge *> &b) {
        return a.first < b.first;
    };
    auto *const a = by_x.data();
    const std::size_t n = by_x.size();
    std::size_t moves = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto v = a[i];
        std::size_t j = i;
        for (; j > 0 && a[j - 1].first > v.first; --j) a[j] = a[j - 1];
        a[j] = v;
        moves += i - j;
        if (moves > n) {
            std::sort(a, a + n, less);
            return;
        }
    }
}

// Puts the row's crossings in order, sorting them at most once, and cancels
// two at one x: of the crossings at one x an odd count leaves one and an
// even count none, as when each crossing was placed into the sorted row as
// it came and took out an equal one already there. A row out of order
// sorts the active edges with their crossings, so that the next rows,
// whose edges mostly keep their order, come in order and are only checked:
// on a comb of 8000 teeth that takes 45 % off the run of sorting each
// row's crossings alone, on a self-crossing outline of 2000 points 15 %.
void settle_row() {
    int *const row = row_x.data();
    const std::size_t n = row_count;
    if (!std::is_sorted(row, row + n)) {
        by_x.resize(n);
        for (std::size_t i = 0; i < n; ++i) by_x[i] = {row[i], active[i]};
        sort_by_x();
        for (std::size_t i = 0; i < n; ++i) row[i] = by_x[i].first, active[i] = by_x[i].second;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && row[j] == row[i]) ++j;
        if ((j - i) % 2 != 0) row[out++] = row[i];
        i = j;
    }
    row_count = out;
}

// Pass p takes pair p (crossings 2p and 2p + 1) of every row that has it;
// its open run is the rows from start up with the pair (xl, xr).
struct Run {
    bool open;
    int xl, xr;
    long long start;
};
std::vector<Run> runs;  // per pass, from the first pass of the sweep
// The boxes of the later passes of a sweep, kept to be written after the
// first pass's, while they are few; the passes beyond are swept again.
constexpr std::size_t held_budget = std::size_t{1} << 16;
std::vector<std::vector<std::array<int, 4>>> held;
std::size_t held_count = 0;

// Keeps the box of pass p (after the sweep's first) unless the budget is
// spent: then this pass and the ones after it are swept again.
void hold(std::size_t first, std::size_t p, std::size_t &held_end, const std::array<int, 4> &box) {
    if (p >= held_end) return;
    if (held_count == held_budget) {
        for (std::size_t q = p; q < held_end && q - first - 1 < held.size(); ++q) {
            held_count -= held[q - first - 1].size();
            held[q - first - 1].clear();
        }
        held_end = p;
        return;
    }
    if (held.size() < p - first) held.resize(p - first);
    held[p - first - 1].push_back(box);
    ++held_count;
}

// One sweep of the rows upwards: the boxes of pass `first` are written, those
// of the passes after it kept, up to the pass held_end (exclusive), which
// the budget of kept boxes lowers. Returns the most crossings a row has.
std::size_t sweep_rows(std::size_t first, std::size_t &held_end, FunctionRef<void(int, int, int, int)> emit) {
    active.clear();
    slots_used = 0;
    free_slots.clear();
    runs.clear();
    held_count = 0;
    for (auto &boxes : held) boxes.clear();
    const auto close_run = [&](std::size_t p, long long row) {
        Run &r = runs[p - first];
        if (!r.open) return;
        r.open = false;
        const std::array<int, 4> box = {r.xl, r.xr, static_cast<int>(r.start), static_cast<int>(row)};
        if (p == first)
            emit(box[0], box[1], box[2], box[3]);
        else
            hold(first, p, held_end, box);
    };

    const std::size_t count = by_lo.size();
    std::size_t next = 0, most = 0, live = first;  // passes first .. live - 1 may have open runs
    long long k = edges[by_lo[0]].lo;
    long long event = k;   // the next row where an edge begins or ends
    bool sloped = false;   // some active edge is sloped
    for (;;) {
        check_signal();  // rows without crossings write nothing
        if (k == event) {
            // The edges that stay keep their order.
            std::size_t kept = 0;
            for (SweepEdge *e : active) {
                if (e->hi > k)
                    active[kept++] = e;
                else if (e->kind != SweepEdge::vertical)
                    free_slots.push_back(e->slot);
            }
            active.resize(kept);
            for (; next < count && edges[by_lo[next]].lo <= k; ++next) {
                SweepEdge &e = edges[by_lo[next]];
                if (e.kind == SweepEdge::vertical) {
                    e.at = &e.x, e.step = 0, e.until = e.hi;
                } else {
                    e.slot = take_slot();
                    e.step = 1;
                    if (e.kind == SweepEdge::rising) slot_walks[e.slot] = walk_states[e.start];
                    if (e.kind == SweepEdge::falling && e.hi - e.lo > buffer_rows) walk_through(e);
                    fill(e, k);
                }
                // Active only once its buffer is filled: take_slot moves the
                // rows of the active edges, and this edge's pointer held
                // nothing to move before.
                active.push_back(&e);
            }
            if (row_x.size() < active.size()) row_x.resize(2 * active.size());
            if (active.empty() && next == count) break;
            event = next < count ? edges[by_lo[next]].lo : LLONG_MAX;
            sloped = false;
            for (const SweepEdge *e : active) {
                event = std::min<long long>(event, e->hi);
                sloped = sloped || e->kind != SweepEdge::vertical;
            }
        }
        // The row's crossings.
        row_count = 0;
        for (SweepEdge *e : active) {
            if (k == e->until) fill(*e, k);
            insert_crossing(*e->at);
            e->at += e->step;
        }
        settle_row();
        most = std::max(most, row_count);
        const std::size_t pairs = std::min(row_count / 2, held_end);
        const std::size_t stop = std::min(std::max(live, pairs), held_end);
        if (runs.size() < stop - first) runs.resize(stop - first, Run{false, 0, 0, 0});
        for (std::size_t p = first; p < stop; ++p) {
            Run &r = runs[p - first];
            if (p < pairs) {
                const int xl = row_x[2 * p], xr = row_x[2 * p + 1];
                if (r.open && xl == r.xl && xr == r.xr) continue;
                close_run(p, k);
                r = {true, xl, xr, k};
            } else {
                close_run(p, k);
            }
        }
        live = std::max(first, pairs);
        // Rows crossed by vertical edges alone are all alike, up to where
        // an edge begins or ends.
        k = sloped ? k + 1 : event;
    }
    for (std::size_t p = first; p < std::min(live, held_end); ++p) close_run(p, k);
    return most;
}

}  // namespace

bool EdgeWalk::start(double xa, double ya, double xb, double yb) {
    const int x0 = round_coord(xa), y0 = round_coord(ya);
    const int x1 = round_coord(xb), y1 = round_coord(yb);
    sy = (y1 > y0) - (y1 < y0);
    sx = (x1 > x0) - (x1 < x0);
    x = x0, y = y0, y_end = y1;
    e1 = e2 = f = 0;
    stepped_x = false;
    if (sy == 0) return false;
    if (sx != 0) {
        const double a = (yb - ya) / (xb - xa);
        const double c = ya - a * xa;
        e1 = a * x0 + c - (y0 + sy);
        e2 = a * (x0 + sx) + c - y0;
        f = a * sx;
    }
    return true;
}

int EdgeWalk::next_crossing() {
    int at;
    walk_into(*this, &at, 1, 0);
    return at;
}

void disc_nor_elements() {
    DmStreamKey *skey = open_stream(current_cell_key, "nor", "r");
    while (read_nor_header(skey)) {
        const int nx = geo_nor_head.nx, ny = geo_nor_head.ny;
        const double dx = geo_nor_head.dx * samples, dy = geo_nor_head.dy * samples;
        if (element_type == GEO_ELEM_CIRCLE) {
            read_circle_records(skey);
            disc_circle(dx, dy, nx, ny);
            continue;
        }
        // A wire without segments has no outline, a point list of fewer
        // than three points no area: neither gives a box.
        if (!read_outline(skey, 1)) continue;
        if (element_points < 3) continue;
        point_x[element_points] = point_x[0], point_y[element_points] = point_y[0];
        // A step is rounded only when it is used.
        rdx = nx > 0 ? round_coord(dx) : 0;
        rdy = ny > 0 ? round_coord(dy) : 0;
        rep_nx = nx, rep_ny = ny;
        scan_convert_polygon();
    }
    close_stream(skey);
}

void sweep_outline(FunctionRef<void(int, int, int, int)> emit) {
    if (set_up_edges()) {
        std::size_t passes = 1;
        for (std::size_t first = 0; first < passes;) {
            std::size_t held_end = SIZE_MAX;
            const std::size_t most = sweep_rows(first, held_end, emit);
            if (first == 0) passes = most / 2;
            const std::size_t end = std::min(held_end, passes);
            for (std::size_t p = first + 1; p < end && p - first - 1 < held.size(); ++p)
                for (const auto &b : held[p - first - 1]) emit(b[0], b[1], b[2], b[3]);
            first = std::max(end, first + 1);
        }
    }
    reset(edges);
    reset(by_lo);
    reset(walk_states);
    reset(held);
    reset(active);
    reset(by_x);
    // The buffers keep their size (and so their contents' initialisation)
    // for the next element unless they have grown large.
    if (slot_rows.size() * sizeof(int) > (std::size_t{1} << 20)) std::vector<int>().swap(slot_rows);
    if (row_x.size() * sizeof(int) > (std::size_t{1} << 20)) std::vector<int>().swap(row_x);
    std::size_t marks = 0;
    for (const Levels &v : slot_levels) marks += v.marks.capacity();
    if (marks * sizeof(Mark) > (std::size_t{1} << 20)) std::vector<Levels>().swap(slot_levels);
}

void reset_discretisation() {
    std::vector<SweepEdge>().swap(edges);
    std::vector<std::uint32_t>().swap(by_lo);
    std::vector<EdgeWalk>().swap(walk_states);
    std::vector<int>().swap(slot_rows);
    std::vector<EdgeWalk>().swap(slot_walks);
    std::vector<Levels>().swap(slot_levels);
    std::vector<std::uint32_t>().swap(free_slots);
    std::vector<SweepEdge *>().swap(active);
    std::vector<std::pair<int, SweepEdge *>>().swap(by_x);
    std::vector<int>().swap(row_x);
    std::vector<Run>().swap(runs);
    std::vector<std::vector<std::array<int, 4>>>().swap(held);
    rdx = rdy = rep_nx = rep_ny = 0;
    slots_used = 0, slot_size = 0, row_count = 0, held_count = 0;
}

void scan_convert_polygon() {
    sweep_outline([](int xl, int xr, int yb, int yt) { put_box_array(xl, xr, yb, yt); });
}

void put_box_array(int xl, int xr, int yb, int yt) {
    if (rep_nx < 0 || rep_ny < 0) return;  // a negative count gives no element
    for (long long i = 0; i <= rep_nx; ++i) {
        const int bxl = checked_coord(xl + i * rdx), bxr = checked_coord(xr + i * rdx);
        for (long long j = 0; j <= rep_ny; ++j) {
            check_signal();  // the placements may write nothing of a long array
            exp_box(bxl, bxr, checked_coord(yb + j * rdy), checked_coord(yt + j * rdy));
        }
    }
}

namespace {

// One column of a circle element: its x span, its y extent and up to two
// gaps in it, the lower first.
struct Column {
    double left, right;
    double bottom, top;
    int gaps = 0;
    double gap_bottom[2] = {0, 0}, gap_top[2] = {0, 0};
    void add_gap(double lo, double hi) {
        gap_bottom[gaps] = lo, gap_top[gaps] = hi;
        ++gaps;
    }
};

void write_column(const Column &c, double dx, double dy, int nx, int ny) {
    if (nx < 0 || ny < 0) return;  // a negative count gives no element
    for (long long i = 0; i <= nx; ++i) {
        const long long xl = round_wide(c.left + i * dx), xr = round_wide(c.right + i * dx);
        for (long long j = 0; j <= ny; ++j) {
            check_signal();  // the placements may write nothing of a long array
            const auto put = [&](double lo, double hi) {
                const long long yb = round_wide(lo + j * dy), yt = round_wide(hi + j * dy);
                if (yb < yt) exp_box(checked_coord(xl), checked_coord(xr), checked_coord(yb), checked_coord(yt));
            };
            double lo = c.bottom;
            for (int g = 0; g < c.gaps; ++g) {
                put(lo, c.gap_bottom[g]);
                lo = c.gap_top[g];
            }
            put(lo, c.top);
        }
    }
}

}  // namespace

void disc_circle(double dx, double dy, int nx, int ny) {
    const double cx = point_x[0] * samples, cy = point_y[0] * samples;
    const double R = point_x[1] * samples, r = point_y[1] * samples;
    if (!(0 <= r && r < R)) nor_fatal("circle: illegal radius");

    // The step value of a third record is not used here.
    double start = 0, stop = 360;
    bool full = true;
    if (element_points >= 4) {
        start = point_x[3], stop = point_y[3];
        if (start == 360) start = 0;
        if (stop == 0) stop = 360;
        if (!(0 <= start && start <= 360 && 0 <= stop && stop <= 360 && start != stop))
            nor_fatal("circle: illegal angles");
        full = start == 0 && stop == 360;
    }
    const double s = start * deg_to_rad, e = stop * deg_to_rad;
    const bool wraps = s > e;
    const auto in = [&](double a) { return wraps ? a <= e || a >= s : s <= a && a <= e; };
    const bool ring = r != 0;
    const double rcs = r * std::cos(s), rce = r * std::cos(e);

    // The horizontal extent relative to the centre.
    double xlo = -R, xhi = R;
    if (!full) {
        const double cs = R * std::cos(s), ce = R * std::cos(e);
        xlo = cs < ce ? cs : ce;
        xhi = cs < ce ? ce : cs;
        if ((start <= 180 && 180 <= stop) || (start > stop && (start <= 180 || stop >= 180))) xlo = -R;
        if (start == 0 || stop == 360 || start > stop) xhi = R;
        if (ring) {
            for (const double v : {rcs, rce}) {
                if (v < xlo)
                    xlo = v;
                else if (v > xhi)
                    xhi = v;
            }
        } else {
            // A sector has the centre as a corner.
            if ((start >= 270 && (stop > start || stop <= 90)) || (start <= 90 && start < stop && stop <= 90))
                xlo = 0;
            if (90 <= start && start < stop && stop <= 270) xhi = 0;
        }
    }

    const double tan_s = std::tan(s), tan_e = std::tan(e);
    // The middle of the excluded wedge, from stop counter-clockwise to start.
    double wedge_mid = (stop + (start > stop ? start - stop : start - stop + 360) / 2) * deg_to_rad;
    if (wedge_mid >= 4 * half_pi) wedge_mid -= 4 * half_pi;
    double left = cx + xlo;
    for (double t = 0.5 - R; t < xhi; t += 1) {
        if (t < xlo) continue;
        Column c;
        c.left = left;
        c.right = cx + t + 0.5;
        left = c.right;
        const double h = std::sqrt(R * R - t * t);
        const bool in_hole = ring && -r < t && t < r;
        const double hi = in_hole ? std::sqrt(r * r - t * t) : 0;
        const double ls = cy + t * tan_s, le = cy + t * tan_e;
        const auto hole = [&] { c.add_gap(cy - hi, cy + hi); };

        if (full) {
            c.top = cy + h, c.bottom = cy - h;
            if (in_hole) hole();
            write_column(c, dx, dy, nx, ny);
            continue;
        }
        const double a = std::acos(t / R);  // the column's upper point on the outer circle
        const double a_low = 4 * half_pi - a;  // and its lower point
        const bool top_on_circle = in(a);
        if (top_on_circle)
            c.top = cy + h;
        else if (t >= 0)
            c.top = !ring || rce <= 0 || rce <= t ? le : cy - hi;
        else
            c.top = !ring || rcs >= 0 || t <= rcs ? ls : cy - hi;

        if (in(a_low)) {
            c.bottom = cy - h;
            // With both ends of the column on the arc, the excluded wedge
            // lies either wholly between them, on the column's side of the
            // centre, or wholly behind: its middle angle tells which.
            const bool wedge = t > 0 ? wedge_mid < a || wedge_mid > a_low : t < 0 && a < wedge_mid && wedge_mid < a_low;
            if (top_on_circle && wedge) {
                double lo, hi_gap;
                if (t > 0) {
                    hi_gap = !ring || rcs <= t ? ls : cy + hi;
                    lo = !ring || rce <= t ? le : cy - hi;
                } else {
                    hi_gap = !ring || t <= rce ? le : cy + hi;
                    lo = !ring || t <= rcs ? ls : cy - hi;
                }
                // When both radial lines meet the column outside the inner
                // circle, a hole the column passes through may lie apart
                // from the wedge: then the column has two gaps.
                if (in_hole && hi_gap < cy - hi) {
                    c.add_gap(lo, hi_gap);
                    hole();
                } else if (in_hole && lo > cy + hi) {
                    hole();
                    c.add_gap(lo, hi_gap);
                } else {
                    c.add_gap(lo, hi_gap);
                }
            } else if (top_on_circle && in_hole) {
                hole();
            } else if (!top_on_circle && in_hole) {
                if (cy + hi < c.top) hole();
            }
        } else if (t >= 0) {
            if (!ring || rcs <= 0 || rcs <= t) {
                c.bottom = ls;
                if (ring && t < r && ls < cy + hi) hole();
            } else {
                c.bottom = cy + hi;
            }
        } else {
            if (!ring || rce >= 0 || t <= rce) {
                c.bottom = le;
                if (ring && -r < t && le < cy + hi) hole();
            } else {
                c.bottom = cy + hi;
            }
        }
        write_column(c, dx, dy, nx, ny);
    }
}
