// The cell writer of the test support: cells with streams written through
// the design-data library itself (project open, check-out, stream,
// dmPutDesignData, check-in), for tests that need real stored records.
#include <cstring>
#include <map>
#include <gtest/gtest.h>

#include <stdexcept>

#include "testsupport.h"

namespace ts {

namespace {

// The library's own error text from dmErrorString() is appended to every message, so a failing
// test shows what the library reported as well as which call failed.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error("CellWriter: " + what + ": " + dmErrorString());
}

// Writers sharing a project they opened: the last one to finish closes it.
std::map<DmProjectKey *, int> &project_users() {
    // Counts, per project key, the writers that share a project one of them opened; it is built on
    // first use and lives for the whole test binary.
    static std::map<DmProjectKey *, int> users;
    return users;
}

void copy_name(char (&dst)[DM_MAXNAME + 1], const std::string &src) {
    // snprintf with sizeof dst cuts a longer name to DM_MAXNAME characters and always ends it with
    // a NUL, so an overlong name is stored cut short and never spills over.
    std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

}  // namespace

void init_library(const Installation &inst, const char *toolname) {
    // The EnvGuard below puts OKVPATH back when this function returns, so OKVPATH names inst only
    // while dmInit runs.
    dmQuit();  // whatever an earlier user left open
    EnvGuard env;
    env.set("OKVPATH", inst.path());
    if (dmInit(toolname) != 0) throw std::runtime_error("init_library: dmInit failed");
}

CellWriter::CellWriter(const std::string &project_dir, const std::string &view,
                       const std::string &cell) {
    // Reset so the check after dmOpenProject sees only the code this open left.
    dmerrno = 0;
    project_ = dmOpenProject(project_dir.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
    if (!project_) fail("dmOpenProject " + project_dir);
    auto &users = project_users();
    // Any result but DM_ERR_LOCKED starts a fresh count of 0 for this key. With DM_ERR_LOCKED the
    // count is kept, so this writer joins a count that another writer started; if no writer
    // registered the key, the writer owns nothing and never closes the project.
    if (dmerrno != DM_ERR_LOCKED) users[project_] = 0;  // opened here
    own_project_ = users.count(project_) != 0;
    if (own_project_) ++users[project_];
    std::string name = cell;
    // dmCheckOut takes a non-const name, so a copy is passed and cell itself is not handed over.
    cell_ = dmCheckOut(project_, name.data(), DM_WORKING, 0, view.c_str(), DM_CO_UPDATE);
    if (!cell_) {
        // The text is taken before release_project calls into the library again.
        std::string error = dmErrorString();
        release_project();
        throw std::runtime_error("CellWriter: dmCheckOut " + view + "/" + cell + ": " + error);
    }
}

CellWriter::~CellWriter() {
    try {
        // A writer dropped without finish() is still checked in here; anything thrown is turned
        // into a test failure, because an exception leaving a destructor would end the program.
        finish();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
}

void CellWriter::close_stream() {
    if (!stream_) return;
    DmStreamKey *s = stream_;
    // Cleared before the close, so a failing close is not tried again by a later close_stream()
    // from finish() or the destructor.
    stream_ = nullptr;
    if (dmCloseStream(s, DM_COMPLETE) != 0) fail("dmCloseStream");
}

CellWriter &CellWriter::open(const std::string &stream, const char *mode) {
    // Completes any stream still open, so each writer has at most one open stream and open("box")
    // after open("info") ends the info stream.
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

// dmPutDesignData takes only a format number, so each record is first copied into the global of
// the same name and then written with the matching format.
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

void CellWriter::finish() {
    // cell_ is nulled before check-in, so a second finish(), such as the destructor's after an
    // explicit call, returns here at once.
    if (!cell_) return;
    close_stream();
    DmCellKey *c = cell_;
    cell_ = nullptr;
    // On a failed check-in the project is still released, so the shared count stays right; the
    // check-in error is the one thrown.
    if (dmCheckIn(c, DM_COMPLETE) != 0) {
        std::string error = dmErrorString();
        release_project();
        throw std::runtime_error("CellWriter: dmCheckIn: " + error);
    }
    if (!release_project()) fail("dmCloseProject");
}

// Returns true when this writer owns nothing or other writers still use the project. Only the last
// user closes it: with two writers the count goes from 2 to 1 (true), then from 1 to 0, when the
// entry is erased and dmCloseProject runs.
bool CellWriter::release_project() {
    if (!own_project_) return true;
    own_project_ = false;
    auto &users = project_users();
    if (--users[project_] > 0) return true;
    users.erase(project_);
    return dmCloseProject(project_, DM_COMPLETE) == 0;
}

struct geo_info info(int bxl, int bxr, int byb, int byt) {
    // Fills the first four members of geo_info in their declared order.
    struct geo_info r = {bxl, bxr, byb, byt};
    return r;
}

struct geo_box box(int mask_no, int xl, int xr, int yb, int yt) {
    // Every member not set below stays zero, and the bounding box equals the box.
    struct geo_box b = {};
    b.mask_no = mask_no;
    b.xl = b.bxl = xl;
    b.xr = b.bxr = xr;
    b.yb = b.byb = yb;
    b.yt = b.byt = yt;
    return b;
}

struct geo_term term(const std::string &name, int mask_no, int xl, int xr, int yb, int yt) {
    struct geo_term t = {};
    copy_name(t.term_name, name);
    t.mask_no = mask_no;
    t.xl = t.bxl = xl;
    t.xr = t.bxr = xr;
    t.yb = t.byb = yb;
    t.yt = t.byt = yt;
    return t;
}

struct geo_mc mc(const std::string &inst, const std::string &cell, const std::vector<int> &mtx,
                 const std::vector<int> &bbox, bool imported) {
    // A wrong count throws before any record is built, for example a five-value mtx.
    if (mtx.size() != 6 || bbox.size() != 4)
        throw std::invalid_argument("ts::mc: mtx takes 6 values, bbox 4");
    struct geo_mc m = {};
    copy_name(m.inst_name, inst);
    copy_name(m.cell_name, cell);
    m.imported = imported ? 1 : 0;
    for (int i = 0; i < 6; ++i) m.mtx[i] = mtx[i];
    // bbox is read in the order bxl, bxr, byb, byt.
    m.bxl = bbox[0];
    m.bxr = bbox[1];
    m.byb = bbox[2];
    m.byt = bbox[3];
    return m;
}

}  // namespace ts
