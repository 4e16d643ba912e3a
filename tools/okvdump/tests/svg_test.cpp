// The picture of an expanded cell: trovask flattens a small hierarchy, and
// okvdump --svg must give a well-formed XML document whose viewBox is the
// cell's bounding box in the streams' coordinates, one group and colour per
// mask with one element per box and polygon record, the window of a
// windowed run, and a legend naming the masks.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dumpfixture.h"
#include "layoutgen.h"

namespace {

struct Node {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;
    Node *parent = nullptr;

    std::string attr(const std::string &key) const {
        const auto it = attrs.find(key);
        return it == attrs.end() ? "" : it->second;
    }
    const Node *child(const std::string &child_name) const {
        for (const auto &c : children)
            if (c->name == child_name) return c.get();
        return nullptr;
    }
    // Every node below this one, depth first.
    void each(const std::function<void(const Node &)> &fn) const {
        for (const auto &c : children) {
            fn(*c);
            c->each(fn);
        }
    }
};

// Parses an XML document with expat into a tree; an error names its line.
std::unique_ptr<Node> parse_xml(const std::string &text, std::string &error) {
    auto root = std::make_unique<Node>();
    Node *current = root.get();
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    XML_SetUserData(parser.get(), &current);
    XML_SetElementHandler(
        parser.get(),
        [](void *data, const XML_Char *name, const XML_Char **attrs) {
            Node *&at = *static_cast<Node **>(data);
            auto node = std::make_unique<Node>();
            node->name = name;
            for (int i = 0; attrs[i]; i += 2) node->attrs[attrs[i]] = attrs[i + 1];
            node->parent = at;
            at->children.push_back(std::move(node));
            at = at->children.back().get();
        },
        [](void *data, const XML_Char *) {
            Node *&at = *static_cast<Node **>(data);
            at = at->parent;
        });
    XML_SetCharacterDataHandler(parser.get(), [](void *data, const XML_Char *s, int len) {
        (*static_cast<Node **>(data))->text.append(s, static_cast<std::size_t>(len));
    });
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
        error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser.get()));
        return nullptr;
    }
    return root;
}

class SvgTest : public DumpTest {
protected:
    SvgTest() { gen::write_design(proj.path(), small_design()); }
};

TEST_F(SvgTest, PictureHoldsEveryShapeOfTheExpandedCell) {
    struct Case {
        std::vector<std::string> trovask_args;
        std::string view_box;
        std::string window;  // x y width height of the window, or empty
        std::string cmf_box; // the top's own box as drawn
    };
    const std::vector<Case> cases = {
        {{"top"}, "-20 -30 80 40", "", "-20 -10 80 10"},
        {{"-w0,20,-10,30", "top"}, "-20 -30 80 40", "0 -10 20 40", "-20 -10 80 10"},
        // Two samples scale every coordinate, the bounding box with them.
        {{"-d2", "top"}, "-40 -60 160 80", "", "-40 -20 160 20"},
    };
    const auto bbox = gen::bounding_boxes(small_design()).at("top");
    ASSERT_EQ(bbox.xl, -20);
    ASSERT_EQ(bbox.yt, 30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trovask_args[0]);
        const ts::ChildResult t = trovask(c.trovask_args);
        ASSERT_EQ(t.exit_code(), 0) << t.err;
        const ts::ChildResult r = okvdump({"--svg", "top.svg", "top"});
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");

        std::string error;
        const auto doc = parse_xml(ts::read_file(proj / "top.svg"), error);
        ASSERT_TRUE(doc) << error;
        const Node *svg = doc->child("svg");
        ASSERT_TRUE(svg);
        EXPECT_EQ(svg->attr("xmlns"), "http://www.w3.org/2000/svg");
        EXPECT_EQ(svg->attr("viewBox"), c.view_box);

        // The records of every stream, read back through the library.
        std::map<std::string, long> records;
        for (const auto &[stream, n] : gen::count_output_records(proj.path(), "top")) records[stream] = n;

        std::set<std::string> fills, masks;
        std::string window, cmf_box;
        std::vector<std::string> legend;
        svg->each([&](const Node &n) {
            if (n.attr("id") == "window")
                window = n.attr("x") + " " + n.attr("y") + " " + n.attr("width") + " " + n.attr("height");
            if (n.name == "text") legend.push_back(n.text);
            if (n.attr("class") != "mask") return;
            const std::string mask = n.child("title") ? n.child("title")->text : "?";
            masks.insert(mask);
            fills.insert(n.attr("fill"));
            long boxes = 0, polygons = 0;
            for (const auto &e : n.children) {
                boxes += e->name == "rect";
                polygons += e->name == "polygon";
                if (mask == "cmf" && e->name == "rect" && cmf_box.empty())
                    cmf_box = e->attr("x") + " " + e->attr("y") + " " + e->attr("width") + " " + e->attr("height");
            }
            EXPECT_EQ(boxes, records[mask + "_bxx"]) << mask;
            EXPECT_EQ(polygons, records.count(mask + "_nxx") ? records[mask + "_nxx"] : 0) << mask;
        });
        EXPECT_EQ(masks, (std::set<std::string>{"od", "ps", "in", "cmf"}));
        EXPECT_EQ(fills.size(), 4u) << "one colour per mask";
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(cmf_box, c.cmf_box);
        ASSERT_EQ(legend.size(), 4u);
        for (const char *m : {"od", "ps", "in", "cmf"})
            EXPECT_EQ(std::count_if(legend.begin(), legend.end(),
                                    [&](const std::string &l) { return l.rfind(std::string(m) + " (", 0) == 0; }),
                      1)
                << m;
        // The triangle is a polygon unless -d made boxes of it.
        EXPECT_EQ(records.count("ps_nxx") ? records["ps_nxx"] : 0, c.trovask_args[0] == "-d2" ? 0 : 1);
        EXPECT_GT(records["od_bxx"], 0);
    }
}

TEST_F(SvgTest, CellThatWasNotExpandedGivesNoPicture) {
    const ts::ChildResult r = okvdump({"--svg", "leaf.svg", "leaf"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.err, "okvdump: cell 'leaf' has no mask streams: expand it with trovask first\n");
    EXPECT_FALSE(ts::exists(proj / "leaf.svg"));
}

}  // namespace
