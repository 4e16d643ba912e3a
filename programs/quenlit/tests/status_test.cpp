// Tests of the status derivation of an imported cell from the remote cell's
// "is_macro" and "devmod" files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenlit.h"
#include "testdm.h"

namespace {

// The library project seen by the derivation: only its project path counts.
DmProjectKey library{};
// library_path owns the characters that library.projpath points at, so it must outlive each
// derivation call; use_library sets projpath after the assignment because assigning may move the
// characters.
std::string library_path;

void use_library(const std::string &path) {
    library_path = path;
    library.projpath = library_path.data();
    library_project = &library;
}

// The mask indices in the expected lists follow this order: od is 0, ps 1, in 2, cmf 3.
char *mask_names[] = {const_cast<char *>("od"), const_cast<char *>("ps"),
                      const_cast<char *>("in"), const_cast<char *>("cmf")};
// The leading 4 matches the four names in mask_names, the fifth field.
DmProcessData four_masks{4,       nullptr, nullptr, nullptr, mask_names, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr,    nullptr};

TEST(StatusFromRemoteFiles, DerivesTypesAndMasksFromMacroAndDevmod) {
    struct Case {
        const char *what;
        const char *is_macro;  // nullptr: no file
        bool devmod;
        int celltype, interfacetype;
        const char *masks;
        std::string err;
    };
    // A 2000-character word after "1 od+" is too long for the reader's buffer, so that case
    // expects a read warning and the no-flag result of 1 and 1.
    const std::string too_long = "1 od+" + std::string(2000, 'x') + "\n";
    // Each case gives the expected celltype and interfacetype. A nonzero leading number gives
    // celltype 2, and any mask word, even one of unknown names only, gives interfacetype 3. A
    // devmod file gives celltype 3 whatever is_macro says. Masks come out ascending and without
    // duplicates, so "in+od" gives " 0 2" and "+ps++ps+cmf" gives " 1 3".
    const Case cases[] = {
        {"no files", nullptr, false, 1, 1, "", ""},
        {"flag alone", "1\n", false, 2, 1, "", ""},
        {"two masks", "1 od+in\n", false, 2, 3, " 0 2", ""},
        {"two masks reversed", "1 in+od\n", false, 2, 3, " 0 2", ""},
        {"flag 0 ignores the word", "0 od+in\n", false, 1, 1, "", ""},
        {"word on the next line, empty pieces, duplicate", "7\n+ps++ps+cmf\n", false, 2, 3,
         " 1 3", ""},
        {"unknown mask skipped", "1 xx+ps\n", false, 2, 3, " 1",
         "quenlit: warning: skipping mask 'xx' in '%P/layout/cell/is_macro'\n"},
        {"no known mask gives an empty list", "1 xx\n", false, 2, 3, "",
         "quenlit: warning: skipping mask 'xx' in '%P/layout/cell/is_macro'\n"},
        {"devmod alone", nullptr, true, 3, 1, "", ""},
        {"devmod over macro", "1 cmf\n", true, 3, 3, " 3", ""},
        {"word too long for the buffer", too_long.c_str(), false, 1, 1, "",
         "quenlit: warning: can't read '%P/layout/cell/is_macro'\n"},
        {"no flag", "x od\n", false, 1, 1, "", ""},
    };
    // One process table serves every case; mask names are looked up in it.
    process = &four_masks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory per case, so no case sees another case's files.
        ts::TempDir dir;
        const std::string path = dir.path();
        use_library(path);
        ts::make_dirs(dir / "layout/cell");
        ts::make_dirs(dir / "circuit/cell");
        if (c.is_macro) ts::write_file(dir / "layout/cell/is_macro", c.is_macro);
        if (c.devmod) ts::write_file(dir / "circuit/cell/devmod", "");
        // The record is reset before each call, so the expectations reflect only this call's
        // derivation.
        status_record = DmCellStatus{const_cast<char *>("local"), 0, 1, 1, const_cast<char *>("")};

        testing::internal::CaptureStderr();
        status_from_remote_files("cell");
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(status_record.celltype, c.celltype);
        EXPECT_EQ(status_record.interfacetype, c.interfacetype);
        EXPECT_STREQ(status_record.masks, c.masks);
        std::string expected = c.err;
        // The placeholder stands for the temporary directory, which is known only at run time.
        if (auto at = expected.find("%P"); at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_EQ(err, expected);
    }
}

TEST(StatusFromRemoteFiles, UnreadableMacroFileWarnsAndCountsAsNoFlag) {
    ts::TempDir dir;
    const std::string path = dir.path();
    use_library(path);
    // Reading fails here, so the code warns and keeps celltype 1, the same result as having no
    // flag.
    ts::make_dirs(dir / "layout/cell/is_macro");  // a directory cannot be read as a file
    status_record = DmCellStatus{const_cast<char *>("local"), 0, 1, 1, const_cast<char *>("")};
    testing::internal::CaptureStderr();
    status_from_remote_files("cell");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quenlit: warning: can't read '" + path + "/layout/cell/is_macro'\n");
    EXPECT_EQ(status_record.celltype, 1);
}

}  // namespace
