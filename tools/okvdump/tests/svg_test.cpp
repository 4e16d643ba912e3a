// The picture of an expanded cell: trovask flattens a small hierarchy, and
// okvdump --svg must give a well-formed XML document whose viewBox is the
// cell's bounding box in the streams' coordinates, one group and colour per
// mask with one element per box and polygon record, the window of a
// windowed run, and a legend naming the masks; the picture is never written
// through a link, replaces only a regular file or a link, and touches no
// file beside it.
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

const Node *by_id(const Node &root, const std::string &id) {
    const Node *found = nullptr;
    root.each([&](const Node &n) {
        if (!found && n.attr("id") == id) found = &n;
    });
    return found;
}

double number(const Node &n, const std::string &key) { return std::stod(n.attr(key)); }

// The drawing is 800 pixels on its longer side, at the top left; the
// legend's box lies to its right, inside the picture.
void expect_legend_beside_drawing(const Node &svg) {
    const Node *drawing = by_id(svg, "drawing"), *legend = by_id(svg, "legend-box");
    ASSERT_TRUE(drawing && legend);
    EXPECT_EQ(number(*drawing, "x"), 0);
    EXPECT_EQ(number(*drawing, "y"), 0);
    EXPECT_EQ(std::max(number(*drawing, "width"), number(*drawing, "height")), 800);
    EXPECT_GT(number(*legend, "x"), number(*drawing, "width"));
    EXPECT_GE(number(svg, "width"), number(*legend, "x") + number(*legend, "width"));
    EXPECT_GE(number(svg, "height"), number(*legend, "height"));
    EXPECT_GE(number(svg, "height"), number(*drawing, "height"));
    EXPECT_EQ(svg.attr("viewBox"), "0 0 " + svg.attr("width") + " " + svg.attr("height"));
}

// One box, 0 to 10 both ways, as the whole stream.
void set_box(ts::CellWriter &w, const std::string &stream) {
    geo_bxx = {0, 10, 0, 10, 0};
    w.open(stream).put(GEO_BXX);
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
        const Node *drawing = by_id(*svg, "drawing");
        ASSERT_TRUE(drawing);
        EXPECT_EQ(drawing->attr("viewBox"), c.view_box);
        expect_legend_beside_drawing(*svg);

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

TEST_F(SvgTest, RunThatDidNotFinishIsDrawnWithAWarning) {
    const ts::ChildResult t = trovask({"top"});
    ASSERT_EQ(t.exit_code(), 0) << t.err;
    // Every cell that is expanded needs its "nor" stream.
    std::remove((proj / "layout/leaf/nor").c_str());
    ASSERT_EQ(trovask({"top"}).exit_code(), 1);
    const ts::ChildResult r = okvdump({"--svg", "top.svg", "top"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "okvdump: the project has no exp_dat: the last run of trovask did not finish\n");
    std::string error;
    const auto doc = parse_xml(ts::read_file(proj / "top.svg"), error);
    ASSERT_TRUE(doc) << error;
    ASSERT_TRUE(doc->child("svg"));
    expect_legend_beside_drawing(*doc->child("svg"));
}

// Cells written through the library on a process of their own, with a
// finished run recorded.
class SvgCellTest : public DumpTest {
protected:
    SvgCellTest() {
        inst.add_process(2, "odd", masks);
        gen::Dmrc rc;
        rc.process = "2";
        proj.write_dmrc(rc.text());
        ts::write_file(proj / "exp_dat", "top\n");
    }
    // The picture of top, parsed.
    std::unique_ptr<Node> picture() const {
        const ts::ChildResult r = okvdump({"--svg", "top.svg", "top"});
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
        std::string error;
        auto doc = parse_xml(ts::read_file(proj / "top.svg"), error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    // A mask name of bytes that are no UTF-8, one of a control character
    // and XML's own characters, and a plain one.
    const std::vector<ts::Mask> masks = {{"\xff\xfe", 0}, {"a\x7f<&\"", 0}, {"od", 0}};
};

TEST_F(SvgCellTest, NamesOutsidePrintableAsciiAreWrittenAsEscapes) {
    {
        ts::CellWriter w(proj.path(), "layout", "top");
        w.open("info").put(ts::info(0, 10, 0, 10));
        set_box(w, masks[0].name + "_bxx");
        set_box(w, masks[1].name + "_bxx");
        w.finish();
    }
    const auto doc = picture();
    ASSERT_TRUE(doc);
    std::vector<std::string> titles, legend;
    doc->each([&](const Node &n) {
        if (n.attr("class") == "mask") titles.push_back(n.child("title") ? n.child("title")->text : "?");
        if (n.name == "text") legend.push_back(n.text);
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"\\xff\\xfe", "a\\x7f<&\""}));
    EXPECT_EQ(legend, (std::vector<std::string>{"\\xff\\xfe (1)", "a\\x7f<&\" (1)"}));
}

TEST_F(SvgCellTest, HugeBoundingBoxScaledByManySamplesKeepsItsSize) {
    const int big = 2147483647;
    {
        ts::CellWriter w(proj.path(), "layout", "top");
        w.open("info").put(ts::info(-big, big, -big, big));
        // A -d run with as many samples as an int holds, its window the
        // bounding box before the scaling.
        geo_info3 = {-big, big, -big, big, big};
        w.open("info3").put(GEO_INFO3);
        set_box(w, "od_bxx");
        w.finish();
    }
    const auto doc = picture();
    ASSERT_TRUE(doc);
    const Node *svg = doc->child("svg");
    ASSERT_TRUE(svg);
    const Node *drawing = by_id(*svg, "drawing");
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->attr("width"), "800");
    EXPECT_EQ(drawing->attr("height"), "800");
    const double edge = static_cast<double>(big) * big;
    double view[4];
    ASSERT_EQ(std::sscanf(drawing->attr("viewBox").c_str(), "%lf %lf %lf %lf", &view[0], &view[1], &view[2],
                          &view[3]),
              4)
        << drawing->attr("viewBox");
    EXPECT_EQ(view[0], -edge);
    EXPECT_EQ(view[1], -edge);
    EXPECT_EQ(view[2], 2 * edge);
    EXPECT_EQ(view[3], 2 * edge);
    expect_legend_beside_drawing(*svg);
    const Node *window = by_id(*svg, "window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->attr("width"), std::to_string(2LL * big));
}

TEST_F(SvgTest, LinkInThePicturesPlaceIsReplacedAndALinkBesideItLeftAlone) {
    ASSERT_EQ(trovask({"top"}).exit_code(), 0);
    const std::string elsewhere = tmp / "elsewhere";
    ts::write_file(elsewhere, "kept\n");
    const std::string picture = proj / "top.svg";
    ASSERT_EQ(symlink(elsewhere.c_str(), picture.c_str()), 0);
    ts::ChildResult r = okvdump({"--svg", "top.svg", "top"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(picture.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(ts::read_file(picture).find("<svg"), std::string::npos);
    EXPECT_EQ(ts::read_file(elsewhere), "kept\n");

    // The temporary has a name of its own: a link named as the picture
    // with ".tmp" added is neither followed nor replaced.
    ASSERT_EQ(symlink(elsewhere.c_str(), (picture + ".tmp").c_str()), 0);
    r = okvdump({"--svg", "top.svg", "top"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(lstat((picture + ".tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ts::read_file(elsewhere), "kept\n");
}

// The names in the project directory.
std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST_F(SvgTest, RegularPictureIsReplacedThroughATemporaryOfItsOwn) {
    ASSERT_EQ(trovask({"top"}).exit_code(), 0);
    ts::write_file(proj / "top.svg", "old picture\n");
    ts::write_file(proj / "top.svg.tmp", "the user's own\n");
    const std::set<std::string> before = entries(proj.path());
    const ts::ChildResult r = okvdump({"--svg", "top.svg", "top"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(ts::read_file(proj / "top.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(ts::read_file(proj / "top.svg.tmp"), "the user's own\n");
    // No temporary is left, and the picture has a new file's permissions.
    EXPECT_EQ(entries(proj.path()), before);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((proj / "top.svg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

// A picture's place that is no regular file is refused and stays as it was.
class SvgPlaceTest : public SvgTest {
protected:
    void SetUp() override { ASSERT_EQ(trovask({"top"}).exit_code(), 0); }
    // Runs okvdump with the picture at place and checks the refusal:
    // the kind of file and its device number stay, nothing else appears.
    void expect_refused(const std::string &place) {
        struct stat before, after;
        ASSERT_EQ(lstat((proj / place).c_str(), &before), 0);
        const std::set<std::string> names = entries(proj.path());
        const ts::ChildResult r = okvdump({"--svg", place, "top"});
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, "okvdump: " + place + ": not a regular file\n");
        ASSERT_EQ(lstat((proj / place).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(entries(proj.path()), names);
    }
};

TEST_F(SvgPlaceTest, FifoDirectoryAndSocketAreRefused) {
    // A reader at the FIFO sees whether anything was written into it.
    ASSERT_EQ(mkfifo((proj / "fifo.svg").c_str(), 0644), 0);
    const int reader = open((proj / "fifo.svg").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    expect_refused("fifo.svg");
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);

    ts::make_dirs(proj / "dir.svg");
    ts::write_file(proj / "dir.svg/inside", "x");
    expect_refused("dir.svg");
    EXPECT_EQ(entries(proj / "dir.svg"), std::set<std::string>{"inside"});
    EXPECT_EQ(ts::read_file(proj / "dir.svg/inside"), "x");

    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = proj / "socket.svg";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    expect_refused("socket.svg");
    close(sock);
}

TEST_F(SvgPlaceTest, CharacterDeviceIsRefused) {
    // The device of /dev/null, made in the project by the test.
    struct stat null_st;
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    if (geteuid() != 0) GTEST_SKIP() << "making a character device needs root; the test runs as another user";
    if (mknod((proj / "null.svg").c_str(), S_IFCHR | 0666, null_st.st_rdev) != 0)
        GTEST_SKIP() << "this system does not let root make a character device here: " << std::strerror(errno);
    expect_refused("null.svg");
}

}  // namespace
