// Private declarations of the layout expander: the run settings, the cell
// tree, the placements and output slots, the per-record sinks and the error
// exit. Every source file of the program includes this one header.
#ifndef TROVASK_TROVASK_H
#define TROVASK_TROVASK_H

#include <csignal>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "designdata/dm.h"

// ------------------------------------------------------------ run settings

extern const char progname[];  // the program's fixed name, "trovask"

extern int linear_mode;
extern int hier_mode;
extern int hier_count;
extern int pseudo_hier_mode;
extern int netterm_mode;
extern int expand_depth;
extern int discretize;
extern int samples;
extern int local_only;
extern int verbose;
extern int window_mode;
extern int window[4];  // Xl, Xr, Yb, Yt
extern int skip_images;
extern int no_image_test;
extern int with_3dbox;
extern int with_netterm;
extern int write_extras;
extern int probe_devmod;
extern const char *image_name;
extern int error_count;
extern DmProjectKey *project;
extern DmProcessData *process;
extern char *root_name;
extern double half_pi;
extern double deg_to_rad;
extern char path_buffer[1024];

enum { XL = 0, XR = 1, YB = 2, YT = 3 };

// Sets every run setting back to its value before the command line.
void reset_settings();

// Reads an optional '-' and decimal digits from p into *value (0 without
// digits) and returns the position after them.
const char *read_option_number(const char *p, int *value);

// Parses the command line into the run settings; on any error prints the
// usage text and leaves the run with status 1.
void parse_command_line(int argc, char **argv);

// ------------------------------------------------------------------ the run

// One run of the expander on its command line in the working directory:
// 0 at its end. A run that fails is left through leave_run.
int run_expander(int argc, char **argv);

// How a run is left before its end: the program ends the process with the
// status; a run called in process (run_in_process set) throws RunExit
// with it instead, which its caller catches at one point.
struct RunExit {
    int status;
};
extern bool run_in_process;
[[noreturn]] void leave_run(int status);

// Leaves every piece of state that outlives a run as at the start of the
// process: the design-data library's (_dmResetLibrary) and the expander's
// own (the run settings, the error exit's, the cell tree, the driver's and
// the placements', the terminal and instance numbering, the point arrays,
// the discretisation's tables).
void reset_run_state();
// One run in the calling process, for the fuzz targets and tests: all state
// reset first (reset_run_state), the error exit's status returned where
// the program would end the process, and the caller's signal dispositions
// and new handler given back at the end. The run opens the working
// directory as its project.
int run_in_this_process(int argc, char **argv);

// ------------------------------------------------------ errors and signals

extern int hook_suppressed;
extern const char *cleanup_cell;
extern volatile std::sig_atomic_t pending_signal;

void errexit(int code, const char *text);
// The numbered messages of a box stream with more boxes than its count in
// "info2" can hold, and of a root cell that another run is expanding.
enum { too_many_boxes = 21, root_cell_busy = 22 };
[[noreturn]] void abort_run();
int error_exit_running();  // non-zero once abort_run has begun
// No clean-up cell, no recorded signal, the hook not suppressed, the error
// exit not begun.
void reset_error_exit();
extern "C" void on_signal(int sig);

// Ends the run through message 9 when a signal has been recorded.
void signal_exit();
inline void check_signal() {
    if (pending_signal) signal_exit();
}

// Points of a run at which a test build of the program acts through
// run_point_hook, which the program itself never sets: the root cell's
// lock taken (nothing removed or written yet), the box counts complete
// (before "info2"), the cells about to be checked in, exp_dat about to be
// written, the run complete.
enum class RunPoint { cell_locked, counts_complete, checking_in, writing_exp_dat, run_complete };
extern void (*run_point_hook)(RunPoint);
inline void run_point(RunPoint point) {
    if (run_point_hook) run_point_hook(point);
}

// A record read or write of the library with the signal check in front.
int get_record(DmStreamKey *skey, int format);
void put_record(DmStreamKey *skey, int format);
// A line of a text stream; a failed write ends the run like a failed record.
void put_text(DmStreamKey *skey, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Coordinates computed from file values in 64-bit arithmetic, back in the
// range of the records, -2147483647 to 2147483647: the packed form has no
// record for -2147483648, so that value is out of range as well. A value
// outside it ends the run through the numbered message (range_coordinate or
// range_terminal_number) naming the current cell. The double form
// truncates towards zero.
enum { range_coordinate = 19, range_terminal_number = 20 };
[[noreturn]] void range_exit(int code);
inline bool in_coord_range(long long v) { return v >= -2147483647LL && v <= 2147483647LL; }
inline int checked_coord(long long v) {
    if (!in_coord_range(v)) range_exit(range_coordinate);
    return static_cast<int>(v);
}
inline int checked_coord(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) range_exit(range_coordinate);
    return static_cast<int>(v);
}

// Opens a stream of a cell; a failure has ended the run through the hook.
DmStreamKey *open_stream(DmCellKey *key, const char *stream, const char *mode);
void close_stream(DmStreamKey *skey);

// ------------------------------------------------------------ cell tree

struct InstanceRef;

struct CellNode {
    char *name;
    DmProjectKey *project;
    DmCellKey *cell_key;
    short kind;
    short all_masks;
    std::uint64_t mask_set;
    InstanceRef *first_use;
    InstanceRef *last_use;
    CellNode *next;
    CellNode *hash_next;
};

struct InstanceRef {
    CellNode *parent;
    char *child_name;
    char *inst_name;
    int m[6];
    int dx, nx, dy, ny;
    InstanceRef *next_use;
};

extern CellNode *work_list;
extern int tree_level;
extern CellNode *image_node;
extern int image_pending;

void build_cell_tree(CellNode *node, int skip);
int cell_hash(const char *name);
// A copy of the text (none for an empty one) and a cleared node, both owned
// by the cell tree until free_cell_tree; new_cell_node also enters the node
// in the cell table.
char *save_string(const char *text);
CellNode *make_cell_node();
CellNode *new_cell_node(DmProjectKey *proj, int bucket);
// Releases the tree and everything saved for it, and empties the cell
// table and the work list.
void free_cell_tree();
void set_cell_kind(CellNode *node);
int has_device_model(DmProjectKey *proj, char *name);
int imported_kind_matches(CellNode *remote, CellNode *local);
DmImportedCell *find_imported_cell(DmProjectKey *proj, const char *local_name);

// Ends the run with message 13 when a cell of the tree calls itself,
// directly or through other cells.
void check_recursion(CellNode *root);

// ----------------------------------------------------------- placements

// One level of an instance path: the call at this level, its array
// indices, and the step one level further down (none at the bottom).
struct PathStep {
    InstanceRef *use;
    int ix, iy;
    PathStep *child;
};

// One placement of the current cell in root coordinates.
struct Placement {
    InstanceRef *use;  // the cell's own call on this path; none for the root
    int ix, iy;        // array indices of the root-level instance of the path
    short track;
    short all_masks;
    std::uint64_t mask_set;
    int m[6];
    PathStep *path;  // only when asked for and recorded
};

// A cell's placements are never stored one by one. Its placement lists
// hold runs: the elements ix0..ix1 x iy0..iy1 of one call in the root on
// one path from the cell up to it, already cut to the window; in placement
// order ix is outer. Element (ix, iy) is the placement with the run's
// transform translated by (ix dx, iy dy), every other field the run's.
// Every value of the run and of its placements' transforms lies within
// the int range.
struct PlacementRun {
    InstanceRef *use;        // the cell's own call; none for the root's placement
    InstanceRef *root_call;  // the call in the root; none for the root's placement
    long long m[6];          // the transform of element (0, 0)
    long long dx, dy;
    long long ix0, ix1, iy0, iy1;
    short track;
    short all_masks;
    std::uint64_t mask_set;
    bool has_path;     // the placements have instance paths
    PathStep *below;   // with paths asked for: the steps below root_call

    // The placement of element (ix, iy); with a path, top is filled as its
    // first step and must outlive the use of the placement.
    Placement at(long long ix, long long iy, PathStep *top) const {
        Placement p;
        p.use = use;
        p.ix = static_cast<int>(ix), p.iy = static_cast<int>(iy);
        p.track = track, p.all_masks = all_masks, p.mask_set = mask_set;
        for (int i = 0; i < 6; ++i) p.m[i] = static_cast<int>(m[i]);
        p.m[2] = static_cast<int>(m[2] + ix * dx);
        p.m[5] = static_cast<int>(m[5] + iy * dy);
        p.path = nullptr;
        if (has_path && below != nullptr) {
            *top = {root_call, p.ix, p.iy, below};
            p.path = top;
        }
        return p;
    }
};

// The two placement lists of the current cell: at the expanded placements
// its contents are written, at the unexpanded ones (the depth limit, an
// imported cell under -L) its bounding box and terminals go to the
// "spec" stream.
enum { expanded_placements = 0, unexpanded_placements = 1 };
// Per list: non-zero when the current cell has a placement in it.
extern int has_placements[2];

// A callback without an allocation: a reference to a callable object of
// the signature, valid while the callable lives.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F &&f)  // NOLINT: converts any callable
        : object_(&f), call_([](void *o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F> *>(o))(args...);
          }) {}
    R operator()(Args... args) const { return call_(object_, args...); }

private:
    void *object_;
    R (*call_)(void *, Args...);
};

// A callback over runs: false stops the walk.
using RunVisitor = FunctionRef<bool(const PlacementRun &)>;

// Visits the runs of a list of the current cell in placement order; with
// paths, runs of recorded paths carry their steps (valid during the visit).
void for_each_run(int list, bool with_paths, RunVisitor visit);

// Consecutive runs that differ in nothing but a translation growing by one
// step, as the elements of an array below the root give them, are kept as
// one series, and consecutive equal series moved by one step again (two
// array levels, or the columns of an array) as one: run k of group g is the
// first moved by g (ux, uy) + k (tx, ty), g outer.
struct RunSeries {
    PlacementRun first;
    long long tx, ty, count;
    long long ux, uy, groups;

    PlacementRun at(long long g, long long k) const {
        PlacementRun run = first;
        run.m[2] += g * ux + k * tx;
        run.m[5] += g * uy + k * ty;
        return run;
    }
};
// The runs of a list when the cell has few enough series to keep them
// (none otherwise: then for_each_run makes them again on every walk).
const std::vector<RunSeries> *kept_runs(int list);

// Every placement of a run in order, as f(placement).
template <class F>
void for_each_element(const PlacementRun &run, F &&f) {
    for (long long ix = run.ix0; ix <= run.ix1; ++ix) {
        for (long long iy = run.iy0; iy <= run.iy1; ++iy) {
            check_signal();
            PathStep top;
            f(run.at(ix, iy, &top));
        }
    }
}

// Every placement of a list in order, as f(placement, its run).
template <class F>
void for_each_placement(int list, bool with_paths, F &&f) {
    for_each_run(list, with_paths, [&](const PlacementRun &run) {
        for_each_element(run, [&](const Placement &p) { f(p, run); });
        return true;
    });
}

// The elements first..last of an array at step are narrowed to those
// whose offset i step lies strictly between lo and hi.
void cut_elements(long long step, long long lo, long long hi, long long &first, long long &last);

extern CellNode *root_node;
extern CellNode *current_node;
extern DmCellKey *current_cell_key;
extern int foreign_cell;
extern struct geo_info cell_bbox;  // the current cell's box, scaled, while a window applies

extern int mask_count;
extern int slot_count;
extern DmStreamKey **box_streams;
extern long long *box_counts;  // records written per slot
extern DmStreamKey **polygon_streams;
extern DmStreamKey *tid_stream;
extern DmStreamKey *tidpos_stream;
extern DmStreamKey *tidnam_stream;
extern DmStreamKey *anno_stream;
extern DmStreamKey *spec_stream;

extern double *point_x;
extern double *point_y;
extern int point_capacity;

void exp_cell(char *name);
void exp_cells();
// The placement lists of the current cell (current_node): which exist, and
// the runs kept when they are few.
void collect_placements();
void clear_placements();
// Leaves the driver's and the placements' state as at the start: no root,
// no current cell, no slots or output streams, no runs kept.
void reset_expansion();
// 1 when the cell's stream holds data: a regular file that is not empty,
// or any other kind of file, whose open then fails as the library's open
// of a file that is no regular file does. A regular file whose size reads
// 0 is empty on the file system of the cell's project when the user may
// read it; on another (a file of /proc gives 0 whatever it holds) only
// when its first read ends the file. 0 for an empty file and, with
// required clear, a missing one; with required set a missing file ends
// the run with message 16 and its path.
int stream_has_data(DmCellKey *key, const char *stream, int required);

// ---------------------------------------------------------------- boxes

extern int current_mask;
// While a root terminal is read (numbering_terminal set), every element of
// it through every expanded placement takes the next terminal_number, and
// terminal_slot is the slot of its mask's terminal-box stream, which gets
// the numbered copies, or no_terminal_slot for a mask without one.
constexpr int no_terminal_slot = -1;
extern int numbering_terminal;
extern int terminal_slot;
extern long terminal_number;
// The slot of the mask's terminal-box stream, or no_terminal_slot.
int terminal_box_slot(int mask);
// Leaves the terminal numbering and current_mask as at the start.
void reset_terminal_numbers();
// The running terminal number as stored in a record; ends the run once it
// has left the 32-bit range.
int stored_terminal_number();

void read_boxes();
void read_box_stream(const char *stream);
void exp_box(int xl, int xr, int yb, int yt);
void sexp_box(int xl, int xr, int yb, int yt);

// Transforms the box by m into root coordinates, ordered so that
// b[XL] <= b[XR] and b[YB] <= b[YT]; computed in 64 bits, a result beyond
// the record range ends the run.
inline void transform_box(const int m[6], int xl, int xr, int yb, int yt, int b[4]) {
    long long x1, x2, y1, y2;
    if (m[0] != 0) {
        x1 = 1LL * m[0] * xl + m[2], x2 = 1LL * m[0] * xr + m[2];
        y1 = 1LL * m[4] * yb + m[5], y2 = 1LL * m[4] * yt + m[5];
    } else {
        x1 = 1LL * m[1] * yb + m[2], x2 = 1LL * m[1] * yt + m[2];
        y1 = 1LL * m[3] * xl + m[5], y2 = 1LL * m[3] * xr + m[5];
    }
    b[XL] = checked_coord(x1 < x2 ? x1 : x2), b[XR] = checked_coord(x1 < x2 ? x2 : x1);
    b[YB] = checked_coord(y1 < y2 ? y1 : y2), b[YT] = checked_coord(y1 < y2 ? y2 : y1);
}

// The same for a run's 64-bit transform, without a range check: the caller
// checks what it writes.
inline void transform_box_wide(const long long m[6], long long xl, long long xr, long long yb, long long yt,
                               long long b[4]) {
    long long x1, x2, y1, y2;
    if (m[0] != 0) {
        x1 = m[0] * xl + m[2], x2 = m[0] * xr + m[2];
        y1 = m[4] * yb + m[5], y2 = m[4] * yt + m[5];
    } else {
        x1 = m[1] * yb + m[2], x2 = m[1] * yt + m[2];
        y1 = m[3] * xl + m[5], y2 = m[3] * xr + m[5];
    }
    b[XL] = x1 < x2 ? x1 : x2, b[XR] = x1 < x2 ? x2 : x1;
    b[YB] = y1 < y2 ? y1 : y2, b[YT] = y1 < y2 ? y2 : y1;
}

// True when the ordered box overlaps the window strictly (touching is outside).
inline bool inside_window(const int b[4]) {
    return window[XL] < b[XR] && window[XR] > b[XL] && window[YB] < b[YT] && window[YT] > b[YB];
}

// --------------------------------------------- terminals, elements, images

void read_terms(CellNode *node);
void read_term_stream(CellNode *node, int netterm);
void read_hier_terms(CellNode *node);
// Whether read_hier_terms reads the terminals of the node.
bool reads_hier_terms(const CellNode *node);
// The records of the terminal stream read_hier_terms reads ("netterm" with
// -N, else "term"), when read_term_stream has just read that stream of the
// same node: kept for that one call, so that a cell's stream is opened once.
// None when the stream is still to be read.
const std::vector<struct geo_term> *kept_terminals(const CellNode *node);
// Drops what read_term_stream kept.
void reset_kept_terminals();
// Starts the numbering of the instances of "anno_exp" pairs anew.
void reset_label_instances();
// Instance names, in path_buffer until its next user: the path of a
// placement below the root ("." without one), and one element of an
// instance array.
const char *instance_path_name(const PathStep *step);
const char *term_array_name(const char *name, int nx, int ny, int ix, int iy);
void read_nor_elements();
void disc_nor_elements();
void exp_image_boxes();
void exp_image_polygons();

// The bounding box of a cell, from its "info" stream.
struct geo_info read_bbox(DmCellKey *key);

// ---------------------------------------------- non-orthogonal elements

// The element being read from a "nor" stream (its mask is current_mask):
// its type and point count (the header's no_xy, then the outline's).
extern int element_type;
extern int element_points;
// What a circle's polygon header carries besides its centre, which the
// point arrays hold right after the last point.
extern double circle_r_out;
extern double circle_r_in;
extern int circle_full;

// Rounds away from zero with the offset 0.5001; a value outside the int
// range (or not a number) ends the run.
int round_coord(double v);
// The same rounding to a 64-bit integer, held within +-4e18, for values
// whose range is checked only where they are used.
long long round_wide(double v);
// Replaces both point arrays by arrays of capacity doubles; the contents
// are not kept.
void grow_point_arrays(long capacity);
// Releases both point arrays (capacity 0).
void free_point_arrays();
// The same, false instead of the end of the run when the arrays cannot be
// allocated (both are then empty, of capacity 0).
bool try_grow_point_arrays(long capacity);
// Grows the point arrays to capacity entries keeping their contents; false
// when they cannot be allocated (they are then left as they were).
bool grow_point_arrays_keeping(long capacity);
// Reads count point records into the point arrays from index 0, each value
// multiplied by scale, with room for extra entries after them; the arrays
// grow as the records arrive, so that a count the stream does not hold
// reserves nothing. False when they cannot grow; a stream that ends first
// ends the run.
bool read_points_growing(DmStreamKey *skey, long count, int extra, int scale);
// Grows the point arrays when they hold fewer than needed entries.
void reserve_points(long needed);
// Prints the message after the program name and ends the run.
[[noreturn]] void nor_fatal(const char *message);

// Reads the next element header into element_type, element_points and
// current_mask; 0 at the end of the stream.
int read_nor_header(DmStreamKey *skey);
// Reads the current element's points and builds the outline of a point
// list, a rectangle at 45 degrees or a wire in the point arrays, with every
// coordinate multiplied by samples and room for extra points after it;
// 0 for a wire without segments, which has no outline.
int read_outline(DmStreamKey *skey, int extra);
// Reads a circle's point records into the point arrays as they stand.
void read_circle_records(DmStreamKey *skey);
// Reads and drops count point records.
void skip_points(DmStreamKey *skey, long count);

// Polygon output: builds a circle's outline from its records, returning the
// angles its header carries, and writes the outline through every placement.
void build_circle_outline(double *start, double *stop);
void put_nor_element(double off_x, double off_y, double start, double stop);

// Discretisation into boxes on the sample grid.

// One edge of an outline walked on the grid from its first rounded end
// point to the row of its second, one unit in x or in y a step, whichever
// keeps the walk closer to the unrounded line (on a tie the step before is
// repeated; the first tie steps in y). Every step in y crosses a unit row,
// so the walk leaves one crossing in each row between the end points.
struct EdgeWalk {
    long long x = 0;
    int y = 0, y_end = 0;
    int sx = 0, sy = 0;  // the signs of the rounded end points' differences
    // Deviations of the line from a step in y (e1) and in x (e2), and what
    // a step in x adds to both.
    double e1 = 0, e2 = 0, f = 0;
    bool stepped_x = false;

    // Starts the walk; false for an edge within one row, which crosses none.
    bool start(double xa, double ya, double xb, double yb);
    bool done() const { return y == y_end; }
    // Walks on to the next crossing and returns its x; the row crossed is
    // the lower of y before and after the call.
    int next_crossing();
};

// The boxes of the outline in the point arrays (element_points points and
// the closing point after them) as a table of all its rows would give
// them: each unit row's crossings sorted (two at one x cancel), pass p
// taking pair p of every row that has it, from the lowest row up, and
// consecutive rows with equal pairs giving one box (xl, xr, yb, yt) to
// emit, pass after pass. The rows are swept upwards holding only the
// edges that cross the row at hand; the boxes of later passes are kept
// while they are few, else those passes are swept again. Memory grows
// with the outline's edges; an active edge holds a bounded amount of it,
// whatever the rows it spans.
void sweep_outline(FunctionRef<void(int, int, int, int)> emit);
// The same for the current element's repetition and placements.
void scan_convert_polygon();
// Frees the sweep's tables, as at the start of the process.
void reset_discretisation();
void put_box_array(int xl, int xr, int yb, int yt);
void disc_circle(double dx, double dy, int nx, int ny);

#endif
