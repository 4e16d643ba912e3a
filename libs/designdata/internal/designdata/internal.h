// The design-data library's narrow internal interface for its friends
// outside the library: the cell-status writer (built with the cell
// importer), the cell importer and the expander, okvdump (its picture goes
// through the file replacement), the end-to-end tests, the fuzz targets and
// the benchmarks. They link the CMake target designdata_internal; the
// library's own private header dmint.h builds on this one.
#ifndef DESIGNDATA_INTERNAL_H
#define DESIGNDATA_INTERNAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "designdata/dm.h"

// ----------------------------------------------------------- failures

// The value a failing library function returns: -1 where it returns an int,
// NULL where it returns a pointer.
struct _DmFailure {
    operator int() const { return -1; }
    template <class T>
    operator T *() const { return nullptr; }
};

// Stores err in dmerrno, calls the hook with the context and yields the
// failure value: `return _dmFail(DM_ERR_BADKEY, "dmCloseProject");`.
_DmFailure _dmFail(int err, const char *context);
// The same with the hook text "a: b" joined by _dmError2.
_DmFailure _dmFail2(int err, const char *a, const char *b);

// ------------------------------------------------------------- names

// True for a name that may become one component of a path inside the
// project (a stream, a mask, a listed cell): not empty, not "." or "..", at
// most DM_MAXNAME characters, no '/' and no byte below 0x20. Such a name
// can neither climb out of its directory nor break the path it goes into.
bool _dmPathName(const char *name);

// ------------------------------------------------------- open files

// Owner of a standard-I/O file of the library's own: closed when it goes.
struct _DmFileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using _DmFile = std::unique_ptr<FILE, _DmFileCloser>;

// Owner of a file descriptor: closed when it goes, unless close_checked()
// closed it before and told whether the close succeeded.
class _DmDescriptor {
public:
    _DmDescriptor() = default;
    explicit _DmDescriptor(int fd) : fd_(fd) {}
    ~_DmDescriptor() { reset(-1); }
    _DmDescriptor(const _DmDescriptor &) = delete;
    _DmDescriptor &operator=(const _DmDescriptor &) = delete;
    int get() const { return fd_; }
    void reset(int fd);
    bool close_checked();

private:
    int fd_ = -1;
};

// Opens path as open(2) does for the fopen mode ("r", "w+", "ab", "r+e"
// ...), but only when it is a regular file: a FIFO, a device or a directory
// is a failed open (-1, errno EINVAL or EISDIR), and opening one never
// waits. "w" empties the file only once it is known to be regular. A mode
// that writes, truncates or appends never follows a symbolic link as the
// last component of path: a link there, dangling or not, is a failed open
// with errno ELOOP, so nothing is written where the link points. Links
// among the directories above it are followed, and reading follows links.
// Every file the library and the programs open to write is opened this
// way; a temporary of _dmReplaceFile is made new, where no link can stand.
int _dmOpenRegular(const char *path, const char *mode);
// The same as a standard-I/O file; NULL on failure, errno kept.
FILE *_dmOpenRegularFile(const char *path, const char *mode);

// Appends the whole rest of the file at fd to content; false on a read error.
bool _dmReadAll(int fd, std::string &content);
// Writes all of text at offset (pwrite); false when any byte is not written.
bool _dmWriteAt(int fd, const std::string &text, off_t offset);
// Appends line (whole lines, each with its line end) to the list file at
// path: the one way any list of a project is appended to. The list's
// directory is locked for the write (a lock this process holds on it
// already is counted, one another run holds is waited for), so the end of
// the list is this run's alone: a list that ends in a piece of a line, left
// by a write an earlier run could not finish, is first cut back to its last
// line end, and a write cut short is taken back whole. The line goes in one
// write on a descriptor opened to append (O_APPEND), never through a
// symbolic link at path. Where the directory cannot be opened for reading
// (_DmDirLock::unreadable) the line is appended without the lock: a piece
// is then ended with a line end instead of cut, and a write cut short is
// taken back only while the file still ends with it. False with errno on
// any failure; a failed write leaves nothing of the line, with EFBIG at the
// file-size limit, ENOSPC when the device is full.
bool _dmAppendLine(const char *path, const std::string &line);
// Replaces the file at path by one holding content, with the permission
// bits mode: the new file is written in full as a temporary next to it
// (every write, the sync and the close checked) and renamed over it, so the
// old file stays whole until the new one is. temp_name is the temporary's
// name in the file's directory, ending in "XXXXXX". A symbolic link at path
// is replaced itself, its target left as it is. False on any failure, with
// nothing changed and no temporary left.
bool _dmReplaceFile(const std::string &path, const char *temp_name, const std::string &content,
                    mode_t mode);

// ---------------------------------------------------------------- locks

// An exclusive advisory lock (flock) on a directory, held by a run while it
// reads, checks and writes files in it, so that another run taking the same
// lock waits for it or learns that the directory is busy. The directory is
// opened for reading and locked through that descriptor: no lock file is
// made, and the lock ends when its last holder releases it or goes, or when
// the process ends, however it ends. A directory this process holds already
// is counted, not locked again (flock would make the process wait for
// itself): it stays locked until the last of its holders releases it.
class _DmDirLock {
public:
    enum Result { taken, busy, unreadable, failed };
    struct Held;
    _DmDirLock() = default;
    ~_DmDirLock() { release(); }
    _DmDirLock(const _DmDirLock &) = delete;
    _DmDirLock &operator=(const _DmDirLock &) = delete;
    // Locks the directory at path. While another run holds it: with wait
    // true, says so once on standard error ("<tool>: waiting for another
    // run on '<path>'", the tool's name given to dmInit) and waits as
    // _DmWaitHandler tells; with wait false, answers busy at once.
    // unreadable, with nothing held, when the directory cannot be opened for
    // reading (EACCES): its files may still be written, and the caller goes
    // on without the lock as if there were no locks. failed with errno when
    // the directory cannot be opened or locked, or a signal ended the wait
    // (EINTR). A lock held before is released first.
    Result take(const char *path, bool wait);
    void release();
    // True exactly while this object is one of the holders of its
    // directory's lock, and so while the process holds the flock.
    bool held() const { return dir_ != nullptr; }

private:
    Held *dir_ = nullptr;
};

// The caller's part in a wait for a lock that another run holds. The lock
// is tried without blocking, again and again, and between tries the wait
// takes SIGINT, SIGTERM, SIGQUIT and SIGHUP (blocked meanwhile, so that
// one comes even when it is ignored): each is given to the handler, which
// ends the run with the program's message. Without a handler, such a
// signal does what its disposition says: ignored, the wait goes on; caught,
// the program's handler runs and the wait ends (failed, EINTR); by default
// it ends the process. Where the handler returns, the wait ends so too.
using _DmWaitHandler = void (*)(int sig);
void _dmSetWaitHandler(_DmWaitHandler handler);

// ---------------------------------------------------------- list files

// Reads the next token separated by blanks, tabs or line ends into buf: a
// longer token is cut to size - 1 characters and its rest consumed. Returns
// the stored length, -1 at the end of the file.
int _dmReadToken(FILE *fp, char *buf, std::size_t size);
// Reads the next token whole into token; false at the end of the file.
bool _dmReadToken(FILE *fp, std::string &token);

// ------------------------------------------------ packed record encoding

// One record of the packed encoding written or read with a letter per
// field (D integer, W word, F real, C character, S name, A text; blanks
// ignored), the values or their addresses following fmt.
int _dmPack(FILE *fp, const char *fmt, ...);
int _dmUnpack(FILE *fp, const char *fmt, ...);

// The table form of _dmPack and _dmUnpack: one entry per field letter, the
// address of the value (int for D and W, double for F, char for C, the text
// buffer for S and A) and, for texts, the buffer's size, which bounds both
// directions.
struct _DmField {
    void *addr;
    std::size_t size;
};
int _dmPackFields(FILE *fp, const char *fmt, const _DmField *fields);
int _dmUnpackFields(FILE *fp, const char *fmt, const _DmField *fields);
// The same for a record of n (at most _dmMaxIntFields) D fields alone,
// without the letter walk.
constexpr int _dmMaxIntFields = 11;
int _dmPackInts(FILE *fp, const _DmField *fields, int n);
int _dmUnpackInts(FILE *fp, const _DmField *fields, int n);

// The release-dependent name rules and real-number form of the last project
// given to _dmSetRelease, which the format functions call before every
// record they read or write, so the setter is inline.
extern int _dmNewRelease;
extern int _dmMaxNameLength;
inline void _dmSetRelease(DmProjectKey *key) {
    const bool now = key->release > 100;
    _dmNewRelease = now;
    _dmMaxNameLength = now ? (key->release == 301 ? 32 : 255) : 14;
}

// The vector forms of the encoding, a bit each, and those in use: from the
// start every form the build holds (src/dmpackforms.h chooses them). The
// tests and the fuzz target clear each in turn, so that the forms beside
// it read the same bytes.
constexpr unsigned DM_VECTOR_WINDOW = 1;  // the 128-bit window of D runs
extern unsigned _dmPackVectors;
// The forms the build holds.
unsigned _dmPackVectorsHeld();

// ---------------------------------------------------------- process data

// The path of file in the process directory: the one project names on its
// .dmrc line, else the one the installation's process list gives procid;
// NULL after the hook.
char *_dmGetProcPath(int procid, const char *file, DmProjectKey *project);
// The mask table of a maskdata file; NULL after the hook.
DmProcessData *_dmReadMaskdata(const char *path);

// Forgets the process directory of the last lookup: a new start looks every
// process up afresh in the installation it names.
void _dmResetProcessCache();

// Leaves the library as a new process finds it, whatever a program's run
// left in it: every open stream's file closed (as the end of the process
// would close it), every stream, cell and project handle freed without a
// check-in, the mask tables, the project list, the father tables and the
// error text released, the tool name and dmInstallPath forgotten, the
// library uninitialised and dmerrno 0. For callers that run a program more
// than once in one process (the expander's fuzz targets); the next dmInit
// starts afresh.
void _dmResetLibrary();

// Releases a mask table that no project holds. The library itself keeps
// every table for the life of the process; a tool that reads very many
// tables (the maskdata fuzzer) gives each one back.
void _dmReleaseProcessData(DmProcessData *p);

// ---------------------------------------------------------- project lists

// The cell list of a view, read afresh into the project handle's cache;
// NULL after the hook.
char **_dmCelllist(DmProjectKey *project, const char *view);
// 1 when cell is in the view's cell list and no other listed cell calls it,
// 0 when one does, -1 after the hook.
int _dmCellIsRoot(DmProjectKey *project, const char *cell, const char *view);

// The root test of every entry of a cell list from one reading of the
// listed cells: made, it reads each listed cell's "mc" once, in list order,
// and keeps for every cell the first entry that calls it and what the
// reading of each entry reported; is_root(i) then answers for the i-th
// entry what _dmCellIsRootInList(project, list[i], view, list) would answer
// at that moment, with the same reports in the same order (held back from
// the reading and given to the hook only when the answer is asked for), the
// same dmerrno and the same release rules in force. Each answer costs what
// it reports; the object keeps no pointer into the list.
class _DmListCalls {
public:
    _DmListCalls(DmProjectKey *project, const char *view, char **list);
    ~_DmListCalls();
    _DmListCalls(const _DmListCalls &) = delete;
    _DmListCalls &operator=(const _DmListCalls &) = delete;
    int is_root(std::size_t entry);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ------------------------------------------------- cell-status file

// On, each project's cell-status file is asked of the system once a run:
// dmStatXData answers for a handle as its first call did, and
// dmGetCellStatus looks every name up in the lines its first call read,
// with the answers, dmerrno and hook calls that a reading of those lines
// gives. What this process writes or removes through dmOpenXData and
// dmUnlinkXData is read anew. For a run that only reads the file, and
// reads it without a lock, so that another run may replace it between any
// two of its lookups: the expander, whose lookups then see one file. Off
// (at the start and after _dmResetLibrary), every call asks the system.
void _dmReadCellStatusOnce(bool on);

// ------------------------------------------------------------ streams

// Closes every open stream of the cell with the mode, last table entry
// first (the check-in's step; the expander's readers fuzz target cleans up
// with it after an input that ended its run).
void _dmCloseCellStreams(DmCellKey *key, int mode);

#endif
