// The two programs through the project tree: a cell of a library project
// imported with quenlit, then expanded by trovask from a cell of the
// current project that calls it.
#include <climits>
#include <cstdlib>

#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;

class ImportThenExpand : public tv::Expander {
protected:
    ts::ChildResult quenlit(const std::vector<std::string> &args) {
        return ts::run_program(program_run("quenlit", args));
    }
};

TEST_F(ImportThenExpand, ImportedCellIsExpandedInTheCallingCell) {
    // The library cell pad: boxes on od and cmf; is_macro names od.
    for (bool keeps_status : {false, true}) {
        SCOPED_TRACE(keeps_status);
        fresh_project();
        ts::TempDir libdir;
        ts::Project lib(libdir / "lib");
        const Cell pad{"pad", {{0, 0, 4, 0, 4}, {3, 1, 2, 1, 2}}, {}, {}, "1 od", false};
        gen::write_design(lib.path(), {{pad}, {}});
        char real[PATH_MAX];
        ASSERT_NE(realpath(lib.path().c_str(), real), nullptr);
        ts::write_file(proj / "projlist", std::string(real) + "\n");
        ts::write_file(proj / "layout/quenlitlist", "");
        if (keeps_status) ts::write_file(proj / ".dmxdata", "");

        const ts::ChildResult imported = quenlit({"-l", real, "pad", "padA"});
        ASSERT_EQ(imported.exit_code(), 0) << imported.err;
        EXPECT_EQ(imported.err, "");
        EXPECT_EQ(ts::read_file(proj / "layout/quenlitlist"), "padA pad " + std::string(real) + "\n");

        Cell top{"top", {{1, 0, 1, 0, 1}}, {}, {call("a", "padA", 10, 0), call("b", "padA", 0, 20, 2)}, "", false};
        top.calls[0].imported = top.calls[1].imported = true;
        write({{top}, {{"padA", gen::bounding_boxes({{pad}, {}}).at("pad")}}});
        const ts::ChildResult expanded = run({"top"});
        ASSERT_EQ(expanded.exit_code(), 0) << expanded.err;

        // With a status file the derived line makes padA a macro cell on od;
        // without one the expander reads the remote cell's is_macro itself.
        Cell pad_a = pad;
        pad_a.name = "padA";
        tv::Reference ref;
        ref.macro_masks = {{"padA", 0b0001}};
        const auto want = ref.flatten({{pad_a, top}, {}}, "top");
        for (int m = 0; m < 4; ++m) EXPECT_EQ(sorted_boxes(m), want[m]) << tv::mask_names[m];
        if (keeps_status) {
            const std::string line = ts::read_file(proj / ".dmxdata");
            EXPECT_EQ(line.substr(0, 5) + line.substr(15), "padA  2 3 0\n");
        }
    }
}

}  // namespace
