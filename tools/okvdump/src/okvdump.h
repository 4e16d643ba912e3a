// okvdump: the shared pieces of the stream dumper. It reads a project only
// through the design-data library's public interface: records as text lines
// (records.cpp), the streams of a cell (streams.cpp), the project's metadata
// (meta.cpp) and the picture of an expanded cell (svg.cpp).
#ifndef TOOLS_OKVDUMP_OKVDUMP_H
#define TOOLS_OKVDUMP_OKVDUMP_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "designdata/dm.h"

namespace okvdump {

// ------------------------------------------------------ standard output

// Whether standard output was closed when okvdump started (it is /dev/null
// then): the first write to it fails as a write to the closed descriptor.
extern bool stdout_closed;
// printf to standard output; a failed write ends the run with its message
// and status 1.
void print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes standard output, before a line on standard error; a failed flush
// ends the run as a failed write does.
void flush_output();
// Flushes and closes standard output at the end of the run; false after its
// message when anything written to it was lost.
bool close_output();

// ------------------------------------------------------------ run state

// The file a failing library call is about, put before the library's
// message by the hook; empty outside a stream.
extern std::string current_path;
// While set, the hook reports nothing: a failure of the call is its caller's
// answer (the process data that the dump's mask names come from).
extern bool quiet_hook;
// Set by the hook and by every inconsistency found: the run ends with 1.
extern bool failed;

// Reports a problem of the input on standard error ("okvdump: " and the
// text) and marks the run failed.
void report(const std::string &text);
// The same line on standard error for what the user should know but does
// not make the run fail.
void warn(const std::string &text);

// --------------------------------------------------------------- values

// Texts in double quotes; a backslash, a quote and every byte outside the
// printable ASCII range are escaped (\\, \", \ooo), so that one record is
// always one line and two dumps compare byte for byte.
std::string quote(std::string_view text, char delimiter = '"');
// The shortest decimal form that reads back as the same double.
std::string real_text(double v);

// One record as one line: the record's name, then "field=value" pairs in
// the record's declared order, indented two blanks per nesting level. A
// blank line (made without a record) forms nothing: a count reads every
// record as the dump does without the cost of its text.
class Line {
public:
    Line() = default;
    explicit Line(const char *record, int depth = 0);
    Line &num(const char *field, long long v);
    Line &real(const char *field, double v);
    Line &text(const char *field, const char *v);  // null: ""
    Line &text(const char *field, std::string_view v);
    Line &chr(const char *field, char v);
    Line &ints(const char *field, const int *v, long long n);
    // A mask number, with the mask's name after it ("mask_no=3 (metal2)")
    // when the mask table is at hand.
    Line &mask(const char *field, long long v);
    // A label after the fields, in parentheses.
    Line &label(const std::string &text);
    Line &hex(const char *field, const char *bytes, int n);
    const std::string &str() const { return text_; }

private:
    Line &field(const char *name);
    bool formed_ = false;
    std::string text_;
};

// -------------------------------------------------------------- formats

// The pseudo-format of text streams, printed line by line.
constexpr int TEXT_LINES = -1;
// No format: a format name or number, or a stream, that none is known for.
constexpr int UNKNOWN_FORMAT = -2;

struct FormatName {
    int number;
    const char *name;  // "GEO_BOX"
};
// Every format the library reads, with the text pseudo-format "text".
extern const std::vector<FormatName> format_names;
// The number of a format given as its name or its number; UNKNOWN_FORMAT
// when unknown.
int format_by_name(const std::string &text);
const char *format_name(int format);

// The lines of the records read from a stream: for a dump each printed as
// it is added, so that what a dump holds never grows with the stream or a
// record; for a count only their number (the lines are blank, never
// formed).
class RecordLines {
public:
    explicit RecordLines(bool texts) : texts_(texts) {}
    // A line of a record, to be filled and added.
    Line line(const char *record, int depth = 0) const { return texts_ ? Line(record, depth) : Line(); }
    void add(const Line &line) {
        ++count_;
        if (texts_) print("%s\n", line.str().c_str());
    }
    // A line that explains the record before it and is no record of its
    // own: its text begins with "#" and it is not counted.
    void note(const Line &line) {
        if (texts_) print("%s\n", line.str().c_str());
    }
    bool forms_texts() const { return texts_; }
    long count() const { return count_; }

private:
    bool texts_;
    long count_ = 0;
};

// Reads the next record of format from the stream (with the point records
// after a polygon header and the whole tree of a nested record) and adds
// its lines to out as it reads them; index is the number of records read
// from the stream before it ("info2" holds one record per output slot).
// Returns false at the end of the stream or on a failed read (reported
// through the hook and marked failed).
bool read_record(DmStreamKey *stream, int format, RecordLines &out, long index);

// ----------------------------------------------------------- mask names

// The mask table of the process of the project being dumped, when its
// process data is at hand; null otherwise, and the dump shows mask numbers
// only.
extern const DmProcessData *mask_table;
// The name of a mask number in the mask table; "" when there is no table
// or no such mask.
std::string mask_name(long long mask);
// What the "info2" record of an output slot counts: the boxes of a mask
// ("metal1") for the first slots, one per mask, then the terminal boxes of
// each terminal mask (process kind 1) in mask order ("metal1 terminals");
// "" when there is no table or no such slot.
std::string slot_name(long slot);

// -------------------------------------------------------------- streams

struct Target {
    std::string project = ".";
    std::string cell;
    std::string view = "layout";
};

// The cell being checked out: when the library finds no such cell, the
// hook names it with its view.
extern const Target *current_cell;
// Whether OKVPATH named an installation when okvdump started; without one
// the library is started on "/", which holds no process list.
extern bool installation_set;

// The format of a stream by its name in a view; UNKNOWN_FORMAT when none is
// known.
int stream_format(const std::string &view, const std::string &stream);

// Prints the named streams of a cell ("name" or "name=FORMAT"), all of
// them in name order when none is named.
void dump_cell(const Target &target, const std::vector<std::string> &streams);

// Prints one line per stream of the cell: its name, its number of records
// and, for an output stream of trovask, what an empty one means or that an
// earlier run left it behind.
void count_cell(const Target &target);

// Prints the project's process data, project list, cell-status file and
// the cell and imported-cell lists of the views (all three when none).
void dump_meta(const std::string &project, const std::vector<std::string> &views);

// Writes the picture of the expanded layout cell to path.
void write_svg(const Target &target, const std::string &path);

// The process data of the project; null when it cannot be had (reported,
// a project whose process is found through an unset OKVPATH as such).
const DmProcessData *process_data(DmProjectKey *project);
// The same without a report: null when the process is found through an
// unset OKVPATH or the library cannot read it.
const DmProcessData *process_data_at_hand(DmProjectKey *project);

// ---------------------------------------------------- library handles

// The project opened for reading and one cell checked out read-only, both
// released at the end; null when the library refused (already reported).
class OpenCell {
public:
    OpenCell(const Target &target);
    ~OpenCell();
    OpenCell(const OpenCell &) = delete;
    OpenCell &operator=(const OpenCell &) = delete;
    DmProjectKey *project() const { return project_; }
    DmCellKey *key() const { return key_; }
    // The path of a stream file of the cell, for messages.
    std::string path(const std::string &stream) const;
    // The size of a stream file; -1 when it does not exist.
    long long size(const std::string &stream) const;

private:
    DmProjectKey *project_ = nullptr;
    DmCellKey *key_ = nullptr;
};

// -------------------------------------------------- the last run of trovask

// An area in the coordinates of the streams. Doubles: the bounding box of a
// run with many samples lies far beyond the range of the stored integers.
struct Area {
    double xl, xr, yb, yt;
};

// What the cell's "info" file tells of the last run: the bounding box in
// the coordinates of the output streams (multiplied by the number of
// samples of a -d run) and, when the run had -w, its window (a run without
// one records the bounding box itself).
struct LastRun {
    Area bbox{};
    bool windowed = false;
    Area window{};
};
// False when "info" cannot be read (reported).
bool read_last_run(const OpenCell &cell, LastRun &run);

// trovask removes the project's "exp_dat" when it starts and writes it at
// its end: without it the last run did not finish, and has emptied what it
// wrote.
bool last_run_finished(const OpenCell &cell);
extern const char unfinished_text[];

}  // namespace okvdump

#endif
