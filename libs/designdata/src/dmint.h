// Private declarations of the design-data library, for its own sources and
// unit tests: the internal interface of designdata/internal.h (failures,
// file holders, list tokens, process data) and, beyond it, the library's
// helpers of every function family, the bounded formatter, the record
// tables and the state the families share.
#ifndef DESIGNDATA_DMINT_H
#define DESIGNDATA_DMINT_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "designdata/internal.h"

// ------------------------------------------------- the library's functions

// Start-up, the fatal path and texts.
[[noreturn]] void _dmFatal(const char *fmt, const char *a, const char *b);
void _dmError2(const char *a, const char *b);
char *_dmStrSave(const char *s);
void _dmStrFree(char *s);

// Reports: the one call of the application's hook, which every report of
// the library goes through, into the capture that lives if one does.
void _dmReport(const char *text);
// A report as the hook gets it, with dmerrno and errno as they were then.
struct _DmReport {
    int err;
    int sys;
    std::string text;
};
// While one lives, the library's reports are appended to its list instead
// of reaching the hook, and once it goes dmerrno is what it was when it
// came: work done ahead of the call it serves reports when that call comes,
// through _dmReplayReports.
class _DmReportCapture {
public:
    explicit _DmReportCapture(std::vector<_DmReport> &reports);
    ~_DmReportCapture();
    _DmReportCapture(const _DmReportCapture &) = delete;
    _DmReportCapture &operator=(const _DmReportCapture &) = delete;

private:
    std::vector<_DmReport> *outer_;
    int dmerrno_;
};
// Gives the reports from first to last to the hook in order, each with its
// dmerrno and errno.
void _dmReplayReports(const _DmReport *first, const _DmReport *last);

// Program runner.
int _dmRunArgv(const char *path, char *const argv[]);

// Projects.
int _dmTestName(DmProjectKey *key, char *name);
int _dmReadRcLine(FILE *fp, char *buf);
DmProjectKey *_dmMk_projectkey();
void _dmRm_projectkey(DmProjectKey *key);
int _dmValidProjectKey(DmProjectKey *key);
DmProjectKey *_dmFindProject(const char *abspath);
DmProcessData *_dmFindProcess(int procid);
int _dmAnyProjectOpen();
void _dmCloseAllProjects(int mode);

// Cells.
int _dmExistCell(DmProjectKey *project, char *cell, const char *view);
int _dmExistView(DmProjectKey *project, const char *view);
int _dmValidView(const char *view);
DmCellKey *_dmMk_cellkey();
void _dmRm_cellkey(DmCellKey *key);
int _dmValidCellKey(DmCellKey *key);
int _dmCellCheckedOut(DmProjectKey *project, const char *cell, const char *view);
int _dmAnyCellOpen();
// Releases every key of the project's cells without checking it in: its
// streams are closed with nothing emptied, no cell list is written and no
// cell removed (a project's close).
void _dmReleaseProjectCells(const DmProjectKey *project);

// Streams.
void _dmTouchStream(DmCellKey *key, const char *stream);
DmStreamKey *_dmMk_streamkey();
void _dmRm_streamkey(DmStreamKey *skey);
// Closes and releases every stream of the cell, emptying none (a released
// cell's streams, whose close fails or not).
void _dmReleaseCellStreams(DmCellKey *key);

// Process data.
DmProcessData *_dmGetProcess(DmProjectKey *project);
char *_dmProcPath(DmProjectKey *project, const char *file);
DmProcessData *_dmReadProcess(int procid, DmProjectKey *project);

// Metadata queries and project lists.
DmImportedCell **_dmImportedCelllist(DmProjectKey *project, const char *view);
char **_dmProjectlist(DmProjectKey *project);
char **_dmCellEquivalence();
char *_dmExpandEnv(const char *text);
char *_dmEnvName(const char **cursor);

// Cell-status file.
int _dmParseXData(DmCellStatus *status, char *position);

// What this run has read of a project's cell-status file while it reads
// the file once (_dmReadCellStatusOnce): the result, errno and record of
// the first stat, and of the lines of the first lookup as its reader takes
// them (at most 1023 bytes each, whole when the newline came with them)
// those that sort after every line before them, and whether that reading
// ended on a read error: a lookup stops at the first line that does not
// sort before its name, always one of these.
struct _DmXDataRead {
    struct Line {
        std::string text;
        bool whole;
    };
    bool stat_taken = false;
    int stat_result = -1;
    int stat_errno = 0;
    struct stat st {};
    bool lines_taken = false;
    bool opened = false;
    bool read_error = false;
    std::vector<Line> rising;
};
// The handle's record, made empty on its first use; NULL while the file is
// not read once.
_DmXDataRead *_dmXDataRead(const DmProjectKey *project);
// Forgets what was read of the handle's file: the handle goes, or this run
// writes or removes the file.
void _dmForgetXDataRead(const DmProjectKey *project);

// Hierarchy queries.
char *_dmFatherCell(DmProjectKey *project, const char *cell, const char *view);

// Cell and tree removal.
int _dmRmCell(DmProjectKey *project, char *cell, const char *versionstatus,
              int versionnumber, const char *view, int force);
int _dmRmCellDir(DmProjectKey *project, const char *cell, const char *view);
int _dmRmDir(DmProjectKey *project, const char *path);
int _dmRmDirContents(DmProjectKey *project, const char *path);

// ---------------------------------------------------- bounded formatter

// One value of a _dmSprintf argument list: a text for "%s", an int for "%d".
struct _DmFmtArg {
    const char *s;
    int d;
    _DmFmtArg(const char *text) : s(text ? text : ""), d(0) {}
    _DmFmtArg(char *text) : s(text ? text : ""), d(0) {}
    _DmFmtArg(int value) : s(nullptr), d(value) {}
};

// Result of _dmFormat when the text does not fit the buffer; the buffer then
// holds the cut text. A bad conversion gives -1 after the hook.
constexpr int DM_FMT_TOO_LONG = -2;

int _dmFormat(char *buf, std::size_t size, const char *fmt, const _DmFmtArg *args,
              std::size_t nargs);

// Formats into buf knowing only "%s" and "%d"; 0 on success. The size of the
// buffer is taken from its type, so no call can write past it.
template <std::size_t N, class... Args>
int _dmSprintf(char (&buf)[N], const char *fmt, Args... args) {
    const _DmFmtArg list[] = {_DmFmtArg(args)..., _DmFmtArg(0)};
    return _dmFormat(buf, N, fmt, list, sizeof...(Args));
}

// ------------------------------------------------- packed record encoding

// Bounded reading of packed records. _dmUnpackN is _dmUnpack with each S or
// A field taking a _DmText (its receiving buffer and the buffer's size in
// bytes, see _dmText) in place of a char*: a stored text longer than size - 1
// characters is cut to fit, and the record is still consumed whole, so the
// next record reads correctly. Every format reader uses it (or the table
// form _dmUnpackFields) so that nothing is written past a buffer.
struct _DmText {
    char *buf;
    std::size_t size;
};
template <std::size_t N>
_DmText _dmText(char (&buf)[N]) {
    return {buf, N};
}
inline _DmText _dmText(char *buf, std::size_t size) { return {buf, size}; }
int _dmUnpackN(FILE *fp, const char *fmt, ...);

// A record of A + B D fields alone kept in two runs of ints, A from a, then
// B from b (none for 0), written from there without a look at a field
// table: the box formats, which the expander writes by the million (GEO_BXX
// from xl to term_no, GEO_BOX from mask_no to yt and from dx to ny).
// Instances: <5, 0> and <5, 4>.
template <int A, int B>
int _dmPackIntRuns(FILE *fp, const int *a, const int *b);

// True when a record read since the last _dmClearUnpackFailure stopped at
// a field longer than the longest stored form of its type (reported through
// the hook): garbage, not the end of a stream.
extern bool _dmReadFailed;
inline bool _dmUnpackFailed() { return _dmReadFailed; }
inline void _dmClearUnpackFailure() { _dmReadFailed = false; }

// ------------------------------------------------------ design-data formats

// The range of a format number for dmGetDesignData and dmPutDesignData
// (fn): 0 layout, 1 circuit, 2 floorplan; -1 after reporting a number below
// 0 or above 299.
[[gnu::cold]] int _dmBadFormatNumber(const char *fn, int format);
inline int _dmFormatRange(const char *fn, int format) {
    if (static_cast<unsigned>(format) > 299) return _dmBadFormatNumber(fn, format);
    return format / 100;
}

// The failure of a format's record: the number, the hook with
// "<family> = <format>", the family by the format's range ("geo_fmt",
// "cir_fmt", "flp_fmt"), -1.
_DmFailure _dmFormatFail(int err, int format);

// Fields of a record built at the call, for the table form of the encoder:
// a text buffer and its size, a text to write (NULL counts as empty), an int.
inline _DmField _dmTextField(char *buf, std::size_t size) { return {buf, size}; }
inline _DmField _dmTextField(const char *text) {
    return {const_cast<char *>(text), text ? std::strlen(text) + 1 : 0};
}
inline _DmField _dmIntField(int &value) { return {&value, 0}; }
inline int _dmUnpackList(FILE *fp, const char *letters, std::initializer_list<_DmField> fields) {
    return _dmUnpackFields(fp, letters, fields.begin());
}
inline bool _dmPackList(FILE *fp, const char *letters, std::initializer_list<_DmField> fields) {
    return _dmPackFields(fp, letters, fields.begin()) == 0;
}

// The one buffer through which the circuit and floorplan readers read the
// attribute texts (a longer stored text is cut to 255 characters) before
// handing out heap copies.
extern char _dmAttributeBuffer[256];

// 32-bit arithmetic as stored values wrap, without undefined overflow.
inline int _dmWrapAdd(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline int _dmWrapSub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
inline int _dmWrapMul(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}

// The bounding box of a repeated box (GEO_BOX, GEO_TERM, FLP_FMT202): nx, ny
// extra copies at the steps dx, dy; a negative extent widens the low side,
// else the high side.
inline void _dmExtend(int &lo, int &hi, int copies, int step) {
    if (copies == 0) return;
    int t = _dmWrapMul(copies, step);
    if (t < 0)
        lo = _dmWrapAdd(lo, t);
    else
        hi = _dmWrapAdd(hi, t);
}
template <class R>
void _dmDeriveBbox(R &r) {
    r.bxl = r.xl;
    r.bxr = r.xr;
    r.byb = r.yb;
    r.byt = r.yt;
    _dmExtend(r.bxl, r.bxr, r.nx, r.dx);
    _dmExtend(r.byb, r.byt, r.ny, r.dy);
}

// A step without copies is stored as 0, also in the caller's record.
template <class R>
void _dmClearUnusedSteps(R &r) {
    if (r.nx == 0) r.dx = 0;
    if (r.ny == 0) r.dy = 0;
}

// ------------------------------------------------------- record table

// Every format of the three ranges is an entry of one table: the records
// it stores, their fields in stored order, and what a read derives and a
// write fixes. Formats with heap parts besides an attribute text (pair
// lists, trees, nested item lists), raw blocks and the annotation lines
// have hooks of their own, which read and write their first record through
// the table where they have one.

// The size of the table field of an attribute: its address is the record's
// pointer to the heap text. A read takes the text into _dmAttributeBuffer,
// and a complete read sets the pointer to a heap copy; a write takes the
// text the pointer names (NULL counts as empty).
constexpr std::size_t DM_ATTRIBUTE = ~std::size_t{0};
// The size of the table field of a name buffer whose size is not known
// (the targets of _dmUnpack): at most DM_MAXNAME characters are stored and
// no byte after the text is touched.
constexpr std::size_t DM_NAME_BUFFER = DM_ATTRIBUTE - 1;

template <class T>
constexpr _DmField _dmField(T &field) {
    return {&field, sizeof field};
}
constexpr _DmField _dmAttributeField(char *&attribute) { return {&attribute, DM_ATTRIBUTE}; }

// The number of D letters that letters starts with, counted up to one past
// _dmMaxIntFields.
constexpr int _dmDLetters(const char *letters) {
    int n = 0;
    for (int i = 0; i <= _dmMaxIntFields; ++i) {
        if (letters[i] != 'D') break;
        ++n;
    }
    return n;
}

// The count of letters that are D letters only, at most _dmMaxIntFields
// (0 for none at all); -1 for any others.
constexpr int _dmIntLetterCount(const char *letters) {
    const int n = _dmDLetters(letters);
    return n <= _dmMaxIntFields && !letters[n] ? n : -1;
}

// One stored record: its letters (the writers' blanks left out, as the
// encoding ignores them), their count, the fields of the global record in
// stored order, and the record's attribute pointer (NULL for none). A
// record of D letters only, at most _dmMaxIntFields, is written and read
// without the letter walk (ints: their count, else 0).
struct _DmRecord {
    const char *letters;
    int count;
    _DmField fields[17];
    char **attribute = nullptr;
    int ints = std::max(_dmIntLetterCount(letters), 0);
};
inline int _dmUnpackRecord(FILE *fp, const _DmRecord &r) {
    return r.ints ? _dmUnpackInts(fp, r.fields, r.ints) : _dmUnpackFields(fp, r.letters, r.fields);
}
inline int _dmPackRecord(FILE *fp, const _DmRecord &r) {
    return r.ints ? _dmPackInts(fp, r.fields, r.ints) : _dmPackFields(fp, r.letters, r.fields);
}

// The model call of the layout and the floorplan view (GEO_MC, FLP_MC):
// the bounding box is stored after the instance name.
template <class R>
constexpr _DmRecord _dmCallRecord(R &r) {
    return {"SDDDDSDDDDDDDDDDD",
            17,
            {_dmField(r.inst_name), _dmField(r.bxl), _dmField(r.bxr), _dmField(r.byb),
             _dmField(r.byt), _dmField(r.cell_name), _dmField(r.imported), _dmField(r.mtx[0]),
             _dmField(r.mtx[1]), _dmField(r.mtx[2]), _dmField(r.mtx[3]), _dmField(r.mtx[4]),
             _dmField(r.mtx[5]), _dmField(r.dx), _dmField(r.nx), _dmField(r.dy), _dmField(r.ny)},
            nullptr};
}

// A record of four words w1 to w4 (CIR_FMT104, FLP_FMT201), 65 bytes.
template <class R>
constexpr _DmRecord _dmWordsRecord(R &r) {
    return {"WWWW", 4, {_dmField(r.w1), _dmField(r.w2), _dmField(r.w3), _dmField(r.w4)}, nullptr};
}

// A format: its first record; the record that follows it (fixed, or chosen
// by the first record's values; NULL for none); the derived fields set after
// a read and the fields fixed before a write; and, for a format with heap
// parts, the hooks that read it (its result as dmGetDesignData returns it)
// and write it (0, or -1 after the report).
struct _DmFormat {
    const _DmRecord *first;
    const _DmRecord *(*second)();
    void (*after_read)();
    void (*before_write)();
    int (*get)(FILE *fp, const _DmFormat &format, int number) = nullptr;
    int (*put)(FILE *fp, const _DmFormat &format, int number) = nullptr;
};

// The format of a number of any of the three ranges; NULL for a number
// without one. The tables of the ranges live with their global records.
// _dmFormat takes a number already in the range 0 to 299; the table of all
// 300 numbers is built on first use.
const _DmFormat *const *_dmFormatTable();
inline const _DmFormat *_dmFormat(int format) {
    static const _DmFormat *const *const table = _dmFormatTable();
    return table[format];
}
const _DmFormat *_dmLayoutFormat(int format);
const _DmFormat *_dmCircuitFormat(int format);
const _DmFormat *_dmFloorplanFormat(int format);

// The records of a format through the table, by the common rules: the count
// of both records, 0 at the end of the stream (also when the first record
// is cut, already reported), -1 after the report of a count that differs;
// the attribute copied and the derived fields set after a complete read.
int _dmReadRecords(FILE *fp, const _DmFormat &format, int number);
// 0, or -1 after the report of the first record that fails.
int _dmWriteRecords(FILE *fp, const _DmFormat &format, int number);

// The text form of GEO_ANNOTATIONS on a stream's file.
int _dmGetAnnotation(FILE *fp);
int _dmPutAnnotation(FILE *fp);

// ------------------------------------------------------- handle tables

// A fixed table of live handles kept compact: a released entry receives the
// last one, whose index field is updated. The table makes the handles (one
// maker for the project, cell and stream tables); the caller frees them.
template <class Key, int N>
struct _DmHandleTable {
    Key *entry[N];
    int top = -1;
    // The maker's name and what the table holds, for the fatal reports
    // ("_dmMk_cellkey: too many open cells").
    const char *maker;
    const char *what;

    constexpr _DmHandleTable(const char *maker_name, const char *held)
        : entry{}, maker(maker_name), what(held) {}

    bool full() const { return top + 1 >= N; }
    // A new cleared handle entered last, at the start of an allocation of
    // block_size bytes (at least the key's; the rest is left as it comes) that
    // the caller frees. A full table or no memory is the fatal path.
    Key *make(std::size_t block_size = sizeof(Key)) {
        if (full()) _dmFatal("%s: too many open %s", maker, what);
        void *block = std::malloc(block_size);
        if (!block) out_of_memory();
        Key *key = new (block) Key{};
        add(key);
        return key;
    }
    // The fatal report of a handle whose parts cannot be allocated; the
    // caller has released the handle.
    [[noreturn]] void out_of_memory() const { _dmFatal("%s: cannot alloc key", maker, ""); }
    void add(Key *key) {
        key->index = ++top;
        entry[top] = key;
    }
    void remove(Key *key) {
        int i = key->index;
        entry[i] = entry[top];
        entry[i]->index = i;
        entry[top--] = nullptr;
    }
    // A handle is valid when it is the entry at its own index. The table is
    // searched first, so a released (freed) handle is never read.
    bool live(const Key *key) const {
        for (int i = top; key && i >= 0; --i)
            if (entry[i] == key) return key->index == i;
        return false;
    }
    // 0 for a live handle, else -1 with dmerrno DM_ERR_BADKEY (no hook).
    int check(const Key *key) const {
        if (live(key)) return 0;
        dmerrno = DM_ERR_BADKEY;
        return -1;
    }
    // Calls release for every entry from the last to the first. release may
    // take entries out of the table; one already gone is passed over.
    template <class F>
    void release_each(F release) {
        for (int i = top; i >= 0; --i)
            if (i <= top) release(entry[i]);
    }
};

// ------------------------------------------------------- project lists

// Room for the path of a project file: projpath holds at most 1023
// characters, and a view name and a list file name always fit after it.
constexpr std::size_t DM_PROJFILELEN = DM_MAXPATHLEN + 32;


// A NULL-terminated array of heap entries as the library hands it out (one
// malloc'd block), built entry by entry. Until release() the builder owns the
// entries and frees them with FreeEntry.
template <class T, void (*FreeEntry)(T *)>
class _DmListBuilder {
public:
    _DmListBuilder() = default;
    _DmListBuilder(const _DmListBuilder &) = delete;
    _DmListBuilder &operator=(const _DmListBuilder &) = delete;
    ~_DmListBuilder() {
        for (std::size_t i = 0; i < size_; ++i) FreeEntry(items_[i]);
        std::free(items_);
    }
    std::size_t size() const { return size_; }
    // Appends entry; false when memory is exhausted (entry not taken).
    bool add(T *entry) {
        if (!reserve(size_ + 2)) return false;
        items_[size_++] = entry;
        items_[size_] = nullptr;
        return true;
    }
    // The finished array, now the caller's; NULL when memory is exhausted.
    T **release() {
        if (!reserve(1)) return nullptr;
        items_[size_] = nullptr;
        T **list = items_;
        items_ = nullptr;
        size_ = capacity_ = 0;
        return list;
    }

private:
    bool reserve(std::size_t count) {
        if (count <= capacity_) return true;
        std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
        void *grown = std::realloc(items_, capacity * sizeof(T *));
        if (!grown) return false;
        items_ = static_cast<T **>(grown);
        capacity_ = capacity;
        return true;
    }
    T **items_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// Release of the lists a project handle caches.
void _dmFreeCelllist(char **list);
void _dmFreeImportedCell(DmImportedCell *entry);
void _dmFreeImportedCelllist(DmImportedCell **list);
void _dmFreeProjectLists(DmProjectKey *project);

// ---------------------------------------------------- hierarchy queries

// The index of a view name, -1 for any other text (nothing reported).
int _dmViewIndex(const char *view);

// The model calls of one cell read straight from its "mc" file as a stream
// of its project, without a check-out.
class _DmCallReader {
public:
    // 1 when the file is open; 0 for a circuit cell without "mc" but with
    // "fterm" (a cell without model calls); -1 with dmerrno 26 after the
    // hook with context, ": " and the path.
    int open(DmProjectKey *project, const char *cell, int view, const char *context);
    // The called cell of the next record; NULL at the end or after a failed
    // read (reported through the hook), which failed() then tells.
    const char *next();
    bool failed() const { return failed_; }

private:
    _DmFile file_;
    bool failed_ = false;
    DmCellKey cell_key_{};
    DmStreamKey stream_key_{};
    int view_ = 0;
};

// How the reading of a cell's calls ended.
enum class _DmCallsRead {
    none,      // nothing to read: a name that cannot name a cell, a circuit primitive
    all,       // every record read
    stopped,   // stopped at the record where the caller's function said so
    unopened,  // the "mc" file could not be opened (reported)
    failed,    // a read failed (reported) after the records before it
};
// Reads the calls of the listed cell as the root test does, passing each
// called name in record order to called until it returns true. A read
// reports only where it ends the reading of the file.
_DmCallsRead _dmReadCalls(DmProjectKey *project, const char *cell, int view, const char *context,
                          const std::function<bool(const char *)> &called);

// One cell of a view's father table and the cells that call it.
struct DmFatherEntry;
struct DmFatherNode {
    char name[DM_MAXNAME + 1];
    DmFatherEntry *fathers;
    DmFatherEntry *cursor;  // the father to return next, NULL at the end
    DmFatherNode *next;
};
struct DmFatherEntry {
    DmFatherNode *node;
    DmFatherEntry *next;
};

// Reads the names of projpath/view/celllist afresh, whole, into names and
// the file's path into path. -1 after the report of a list that cannot be
// opened (dmerrno 28, hook with context, ": " and the path) or of more than
// DM_MAXCELLS names (dmerrno 19, hook with context and
// ": too many cells in celllist").
int _dmReadCellNames(DmProjectKey *project, const char *view, const char *context,
                     std::string &path, std::vector<std::string> &names);
// The names as the NULL-terminated array the list queries take; valid while
// names is unchanged.
std::vector<char *> _dmNameList(std::vector<std::string> &names);

int _dmBuildFatherTable(DmProjectKey *project, const char *view);
DmFatherNode *_dmFatherNode(const char *name);
DmFatherNode *_dmNewFatherNode();
void _dmFreeFatherTable(DmFatherNode *table);

// ------------------------------------------------------- shared state

// The file a stream name addresses: "info2" and "info3" are windows into "info".
const char *_dmStreamFileName(const char *stream);
// _dmOpenRegularFile for a stream, made with one system call less: it
// reads, writes and seeks on its descriptor as that one does, but has none
// to show (fileno gives -1), so a caller that works on the descriptor
// itself takes _dmOpenRegularFile.
FILE *_dmOpenStreamFile(const char *path, const char *mode);

// The path projpath/view/cell/file of a file of a checked-out cell; 0 when it fits.
template <std::size_t N>
int _dmCellFilePath(char (&path)[N], const DmCellKey *key, const char *file) {
    return _dmSprintf(path, "%s/%s/%s/%s", key->project->projpath, key->view, key->cell, file);
}

// True for an open mode that asks for writing: 'w' or 'a' first, or '+' second.
inline bool _dmAsksForWriting(const char *mode) {
    return mode[0] == 'w' || mode[0] == 'a' || (mode[0] && mode[1] == '+');
}

// The buffer of every stream file opened by dmOpenStream, written and read
// with calls of this size.
constexpr std::size_t DM_STREAM_BUFFER = 64 * 1024;

// Owner of a directory stream of the library's own: closed when it goes.
struct _DmDirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using _DmDir = std::unique_ptr<DIR, _DmDirCloser>;

// True for the four version statuses the library accepts.
bool _dmValidVersionStatus(const char *versionstatus);

extern int _dmInitialized;
extern char *_dmToolName;

// The host-name prefix of project paths: "/" and, once determined, the host
// name; its length is 0 while undetermined.
void _dmResetHostPrefix();

// The parts of _dmResetLibrary, one per family that keeps state: each
// frees what its tables hold and leaves them as at the start.
void _dmForgetStreams();
void _dmForgetCells();
void _dmForgetProjects();
void _dmForgetProcessData();
void _dmForgetProjectList();
void _dmForgetFatherTables();
void _dmForgetErrorString();
void _dmForgetXDataReads();


#endif
