// End-to-end tests of the placement walk at a scale where a cell's runs are
// no longer kept but made anew for every record: the order of the records
// is that of the placements one by one, with and without a window.
#include "trovask_support.h"

namespace {

using gen::call;

class TrovaskPlacements : public tv::Expander {};

// A leaf box placed through an N x N array in mid, mid called by the root
// once and as a two-element array: every element of the array in mid gives
// the copies through the root's calls in their order.
TEST_F(TrovaskPlacements, ManyRunsKeepThePlacementOrder) {
    struct Case {
        int n;
        std::vector<std::string> args;
        bool second_of_array;  // the window keeps m2[1]
    };
    // 20 x 20 elements give 800 runs, which are kept; 200 x 200 give 80000,
    // which are walked anew for every box.
    const std::vector<Case> cases = {{20, {"top"}, true},
                                     {200, {"top"}, true},
                                     {20, {"-w-1,20000,-1,1000", "top"}, false},
                                     {200, {"-w-1,20000,-1,1000", "top"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + c.args[0]);
        fresh_project();
        write({{{"leaf", {{0, 0, 1, 0, 2}}, {}, {}, "", false},
                {"mid", {}, {}, {call("l", "leaf", 0, 0, 0, c.n - 1, 3, c.n - 1, 5)}, "", false},
                {"top", {}, {}, {call("m1", "mid"), call("m2", "mid", 10000, 0, 0, 1, 20000)}, "", false}},
               {}});
        const ts::ChildResult r = run(c.args);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        std::vector<tv::Rec> want;
        for (int ix = 0; ix < c.n; ++ix) {
            for (int iy = 0; iy < c.n; ++iy) {
                const int x = 3 * ix, y = 5 * iy;
                want.push_back({x, x + 1, y, y + 2, 0});
                want.push_back({x + 10000, x + 10001, y, y + 2, 0});
                if (c.second_of_array) want.push_back({x + 30000, x + 30001, y, y + 2, 0});
            }
        }
        EXPECT_EQ(boxes("od_bxx"), want);
        expect_info2_matches_streams();
    }
}

}  // namespace
