// Cells through the design-data library: the cell writer (project open,
// check-out, streams, dmPutDesignData, check-in) and the read-only reader
// that reads an expanded cell's streams back record by record.
#include <cstdio>
#include <map>
#include <stdexcept>

#include "layoutgen.h"

namespace gen {

namespace {

// Builds the message from the library's error text at the moment of the throw, so it describes the
// most recent library call. The check-out and check-in failures must call the library again before
// throwing, so they save that text first and throw by themselves.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error("CellWriter: " + what + ": " + dmErrorString());
}

// Writers sharing a project they opened: the last one to finish closes it.
std::map<DmProjectKey *, int> &project_users() {
    // Counts the live writers of each project that a writer opened itself. A project that was
    // already open when the first writer came is never entered here, so no writer closes it.
    static std::map<DmProjectKey *, int> users;
    return users;
}

}  // namespace

CellWriter::CellWriter(const std::string &project_dir, const std::string &view,
                       const std::string &cell) {
    // Cleared first so that the DM_ERR_LOCKED test below sees only what dmOpenProject set.
    dmerrno = 0;
    project_ = dmOpenProject(project_dir.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
    if (!project_) fail("dmOpenProject " + project_dir);
    auto &users = project_users();
    // Only a fresh open resets the count; on DM_ERR_LOCKED the writer joins an entry left by an
    // earlier writer, if there is one. Writer A opens P (count 1), writer B finds it locked and
    // raises the count to 2, B's release lowers it to 1, and A's release reaches 0 and closes P.
    if (dmerrno != DM_ERR_LOCKED) users[project_] = 0;  // opened here
    own_project_ = users.count(project_) != 0;
    if (own_project_) ++users[project_];
    // dmCheckOut takes a non-const name, hence the copy.
    std::string name = cell;
    cell_ = dmCheckOut(project_, name.data(), DM_WORKING, 0, view.c_str(), DM_CO_UPDATE);
    if (!cell_) {
        // Saved before release_project, whose dmCloseProject may replace the error text.
        std::string error = dmErrorString();
        release_project();
        throw std::runtime_error("CellWriter: dmCheckOut " + view + "/" + cell + ": " + error);
    }
}

CellWriter::~CellWriter() {
    try {
        finish();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

void CellWriter::close_stream() {
    if (!stream_) return;
    DmStreamKey *s = stream_;
    // Cleared before the close so that a failing close is not tried again by finish() or the
    // destructor.
    stream_ = nullptr;
    if (dmCloseStream(s, DM_COMPLETE) != 0) fail("dmCloseStream");
}

CellWriter &CellWriter::open(const std::string &stream, const char *mode) {
    // Only one stream is open at a time; opening a new one completes the previous stream first.
    close_stream();
    stream_ = dmOpenStream(cell_, stream.c_str(), mode);
    if (!stream_) fail("dmOpenStream " + stream);
    return *this;
}

CellWriter &CellWriter::put(int format) {
    if (!stream_) throw std::runtime_error("CellWriter: no open stream");
    if (dmPutDesignData(stream_, format) != 0) fail("dmPutDesignData " + std::to_string(format));
    return *this;
}

// Each overload overwrites the library's global record of its format before writing it. The record
// therefore holds only until the next put of that format.
CellWriter &CellWriter::put(const struct geo_info &r) { ::geo_info = r; return put(GEO_INFO); }
CellWriter &CellWriter::put(const struct geo_box &r) { ::geo_box = r; return put(GEO_BOX); }
CellWriter &CellWriter::put(const struct geo_mc &r) { ::geo_mc = r; return put(GEO_MC); }
CellWriter &CellWriter::put(const struct geo_term &r) { ::geo_term = r; return put(GEO_TERM); }
CellWriter &CellWriter::put(const struct geo_nor_head &r) {
    ::geo_nor_head = r;
    return put(GEO_NOR_HEAD);
}
CellWriter &CellWriter::put(const struct geo_nor_point &r) {
    ::geo_nor_point = r;
    return put(GEO_NOR_POINT);
}
CellWriter &CellWriter::put(const struct geo_annotations &r) {
    ::geo_annotations = r;
    return put(GEO_ANNOTATIONS);
}

CellWriter &CellWriter::print(const std::string &text) {
    if (!stream_) throw std::runtime_error("CellWriter: no open stream");
    if (dmPrintf(stream_, "%s", text.c_str()) < 0) fail("dmPrintf");
    return *this;
}

void CellWriter::finish() {
    if (!cell_) return;
    close_stream();
    DmCellKey *c = cell_;
    // Cleared before the check-in so that a second finish(), including the destructor's, does
    // nothing even when the check-in throws.
    cell_ = nullptr;
    if (dmCheckIn(c, DM_COMPLETE) != 0) {
        std::string error = dmErrorString();
        release_project();
        throw std::runtime_error("CellWriter: dmCheckIn: " + error);
    }
    if (!release_project()) fail("dmCloseProject");
}

bool CellWriter::release_project() {
    // Clearing own_project_ makes a second release a no-op, so each writer lowers the count only
    // once.
    if (!own_project_) return true;
    own_project_ = false;
    auto &users = project_users();
    if (--users[project_] > 0) return true;
    users.erase(project_);
    return dmCloseProject(project_, DM_COMPLETE) == 0;
}

CellReader::CellReader(const std::string &project_dir, const std::string &cell) {
    project_ = dmOpenProject(project_dir.c_str(), DM_PROJ_READ);
    std::string name = cell;
    // A failed open leaves key_ null, so ok() is false and each() and lines() return -1.
    if (project_) key_ = dmCheckOut(project_, name.data(), DM_ACTUAL, 0, "layout", DM_CO_READONLY);
}

CellReader::~CellReader() {
    if (key_) dmCheckIn(key_, DM_COMPLETE);
    if (project_) dmCloseProject(project_, DM_COMPLETE);
}

long CellReader::each(const std::string &stream, int format, const std::function<void(DmStreamKey *)> &fn,
                      long limit) const {
    if (!key_) return -1;
    DmStreamKey *s = dmOpenStream(key_, stream.c_str(), "r");
    if (!s) return -1;
    long n = 0;
    // A limit of -1 never equals n, which starts at 0 and only grows, so every record is read;
    // with a limit of 1 the loop stops after the first. The loop also ends when dmGetDesignData
    // returns 0 or less, and fn sees each record in the format's global record.
    while (n != limit && dmGetDesignData(s, format) > 0) {
        ++n;
        if (fn) fn(s);
    }
    dmCloseStream(s, DM_COMPLETE);
    return n;
}

long CellReader::lines(const std::string &stream) const {
    if (!key_) return -1;
    DmStreamKey *s = dmOpenStream(key_, stream.c_str(), "r");
    if (!s) return -1;
    long n = 0;
    // Counts newline bytes straight from the stream's file, so a last line without a newline is
    // not counted.
    for (int c; (c = std::fgetc(s->fp)) != EOF;)
        if (c == '\n') ++n;
    dmCloseStream(s, DM_COMPLETE);
    return n;
}

}  // namespace gen
