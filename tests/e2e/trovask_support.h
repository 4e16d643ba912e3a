// Shared pieces of the expander's end-to-end tests: a fixture with an
// installation and a project, a runner of the built program, readers of the
// output streams through the library, and a reference flattener that
// computes the boxes a design must expand to.
#ifndef TESTS_E2E_TROVASK_SUPPORT_H
#define TESTS_E2E_TROVASK_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "layoutgen.h"
#include "testdm.h"

namespace tv {

using Rec = std::array<int, 5>;  // xl, xr, yb, yt, term_no

// The default test process: masks od, ps, in (kind 1, with a terminal
// slot), cmf; so the slots are od, ps, in, cmf, t_in.
extern const char *const mask_names[4];

// A polygon of a "%s_nxx" stream: its header and its points.
struct Polygon {
    int type = 0;
    std::vector<std::array<double, 2>> points;
    std::array<double, 6> circle{};  // type 3: cx, cy, r_out, r_in, a_start, a_stop
};

class Expander : public ::testing::Test {
protected:
    Expander();
    // Writes the design into the project and runs trovask with args there.
    void write(const gen::Design &design) { gen::write_design(proj.path(), design); }
    ts::ChildResult run(const std::vector<std::string> &args,
                        const std::function<void(int)> &on_start = nullptr);
    // A run of the built program with args in the project and the
    // installation's environment; callers add a timeout, a start hook or a
    // shell around it before ts::run_program.
    ts::ProgramRun program_run(const std::string &program, const std::vector<std::string> &args) const;
    std::vector<std::string> err_lines(const ts::ChildResult &r) const { return ts::split_lines(r.err); }
    // Expects a run of the root cell "top" that ended in the error exit after
    // the message: the clean-up notice, "-- program aborted --", status 1,
    // no exp_dat.
    void expect_error_exit(const ts::ChildResult &r, const std::string &message) const;
    // Replaces the project by an empty one (for tables of designs).
    void fresh_project(const ts::Dmrc &rc = ts::Dmrc()) {
        ts::remove_tree(proj.path());
        proj = ts::Project(proj.path(), rc);
    }

    // Records of an output stream of a cell, read back through the library.
    std::vector<Rec> boxes(const std::string &stream, const std::string &cell = "top") const;
    std::vector<std::array<int, 2>> info2(const std::string &cell = "top") const;
    std::array<int, 5> info3(const std::string &cell = "top") const;
    struct Tid {
        int term_offset;
        std::string cell, inst;
        int nx, ny;
    };
    std::vector<Tid> tids(const std::string &stream, const std::string &cell = "top") const;
    std::vector<std::string> specs(const std::string &stream, const std::string &cell = "top") const;
    // The polygons of a "%s_nxx" stream: header and points.
    std::vector<Polygon> polygons(const std::string &stream, const std::string &cell = "top") const;
    bool has_stream(const std::string &stream, const std::string &cell = "top") const;
    std::string exp_dat() const;

    // Checks that each slot's info2 count equals the records of its stream.
    void expect_info2_matches_streams(bool netterm = false, const std::string &cell = "top") const;
    // All box records of mask i (slot i), sorted.
    std::vector<Rec> sorted_boxes(int mask, const std::string &cell = "top") const;

    ts::EnvGuard env;
    ts::Installation inst;
    ts::TempDir tmp;
    ts::Project proj;
};

// Expects the polygons to be equal record by record, every real within 1e-6.
void expect_polygons(const std::vector<Polygon> &got, const std::vector<Polygon> &want);

// Reference flattening of a design of one project: every box of every cell
// reached from root, on every mask it contributes to, sorted per mask.
struct Reference {
    // Masks of cells marked macro (by name): a set of mask numbers.
    std::map<std::string, std::uint64_t> macro_masks;
    // Cells not expanded at all (kept cells).
    std::vector<std::string> kept;
    int depth = 1000;
    int samples = 1;
    bool with_3dbox = false;
    std::array<std::vector<Rec>, 4> flatten(const gen::Design &design, const std::string &root) const;
};

}  // namespace tv

#endif
