// The project generator: bounding boxes computed bottom-up, every stream of
// a cell written with dmPutDesignData, the installation and project files
// written as text, and the record counts of an expanded cell read back.
#include "layoutgen.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "designdata/dm.h"

namespace gen {

const Orient orientations[8] = {
    {1, 0, 0, 1},  {0, -1, 1, 0},  {-1, 0, 0, -1}, {0, 1, -1, 0},
    {-1, 0, 0, 1}, {0, -1, -1, 0}, {1, 0, 0, -1},  {0, 1, 1, 0},
};

Call call(const std::string &inst, const std::string &cell, int x, int y, int orient, int nx,
          int dx, int ny, int dy) {
    Call c;
    c.inst = inst;
    c.cell = cell;
    const Orient &o = orientations[orient];
    c.m[0] = o.m0, c.m[1] = o.m1, c.m[2] = x;
    c.m[3] = o.m3, c.m[4] = o.m4, c.m[5] = y;
    c.nx = nx, c.dx = dx, c.ny = ny, c.dy = dy;
    return c;
}

namespace {

void fail(const std::string &what) { throw std::runtime_error("layoutgen: " + what); }

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text)) fail("cannot write " + path);
}

void make_dir(const std::string &path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot make " + path);
}

// Extends b by the array of n further copies at step d along one axis.
void extend(int &lo, int &hi, int n, int d) {
    const int t = n * d;
    if (t < 0)
        lo += t;
    else
        hi += t;
}

Bbox placed_bbox(const Bbox &in, const Call &c) {
    const int *m = c.m;
    int x1, x2, y1, y2;
    if (m[0] != 0) {
        x1 = m[0] * in.xl + m[2], x2 = m[0] * in.xr + m[2];
        y1 = m[4] * in.yb + m[5], y2 = m[4] * in.yt + m[5];
    } else {
        x1 = m[1] * in.yb + m[2], x2 = m[1] * in.yt + m[2];
        y1 = m[3] * in.xl + m[5], y2 = m[3] * in.xr + m[5];
    }
    Bbox b{std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2)};
    extend(b.xl, b.xr, c.nx, c.dx);
    extend(b.yb, b.yt, c.ny, c.dy);
    return b;
}

struct Extent {
    bool any = false;
    Bbox b;
    void add(const Bbox &o) {
        if (!any) {
            b = o;
            any = true;
            return;
        }
        b.xl = std::min(b.xl, o.xl), b.xr = std::max(b.xr, o.xr);
        b.yb = std::min(b.yb, o.yb), b.yt = std::max(b.yt, o.yt);
    }
};

Bbox box_bbox(const Box &x) {
    Bbox b{x.xl, x.xr, x.yb, x.yt};
    extend(b.xl, b.xr, x.nx, x.dx);
    extend(b.yb, b.yt, x.ny, x.dy);
    return b;
}

DmStreamKey *open(DmCellKey *key, const char *stream) {
    DmStreamKey *s = dmOpenStream(key, stream, "w");
    if (!s) fail(std::string("cannot open stream ") + stream);
    return s;
}

void put(DmStreamKey *s, int format) {
    if (dmPutDesignData(s, format) != 0) fail("cannot write a record");
}

void write_boxes(DmCellKey *key, const char *stream, const std::vector<Box> &boxes) {
    DmStreamKey *s = open(key, stream);
    for (const Box &b : boxes) {
        geo_box = {};
        geo_box.mask_no = b.mask;
        geo_box.xl = b.xl, geo_box.xr = b.xr, geo_box.yb = b.yb, geo_box.yt = b.yt;
        geo_box.dx = b.dx, geo_box.nx = b.nx, geo_box.dy = b.dy, geo_box.ny = b.ny;
        put(s, GEO_BOX);
    }
    dmCloseStream(s, DM_COMPLETE);
}

void write_calls(DmCellKey *key, const Cell &cell, const std::map<std::string, Bbox> &bboxes) {
    DmStreamKey *s = open(key, "mc");
    for (const Call &c : cell.calls) {
        geo_mc = {};
        std::snprintf(geo_mc.inst_name, sizeof geo_mc.inst_name, "%s", c.inst.c_str());
        std::snprintf(geo_mc.cell_name, sizeof geo_mc.cell_name, "%s", c.cell.c_str());
        geo_mc.imported = c.imported ? 1 : 0;
        std::copy(c.m, c.m + 6, geo_mc.mtx);
        const Bbox b = placed_bbox(bboxes.at(c.cell), c);
        geo_mc.bxl = b.xl, geo_mc.bxr = b.xr, geo_mc.byb = b.yb, geo_mc.byt = b.yt;
        geo_mc.dx = c.dx, geo_mc.nx = c.nx, geo_mc.dy = c.dy, geo_mc.ny = c.ny;
        put(s, GEO_MC);
    }
    dmCloseStream(s, DM_COMPLETE);
}

void write_cell(DmProjectKey *proj, const Cell &cell, const std::map<std::string, Bbox> &bboxes) {
    std::vector<char> name(cell.name.begin(), cell.name.end());
    name.push_back('\0');
    DmCellKey *key = dmCheckOut(proj, name.data(), DM_WORKING, 0, "layout", DM_CO_UPDATE);
    if (!key) fail("cannot check out " + cell.name);
    DmStreamKey *info = open(key, "info");
    const Bbox &b = bboxes.at(cell.name);
    geo_info = {b.xl, b.xr, b.yb, b.yt};
    put(info, GEO_INFO);
    dmCloseStream(info, DM_COMPLETE);
    write_boxes(key, "box", cell.boxes);
    if (!cell.boxes3d.empty()) write_boxes(key, "3Dbox", cell.boxes3d);
    write_calls(key, cell, bboxes);
    dmCloseStream(open(key, "term"), DM_COMPLETE);
    dmCloseStream(open(key, "nor"), DM_COMPLETE);
    if (!cell.is_macro.empty()) {
        DmStreamKey *s = open(key, "is_macro");
        dmPrintf(s, "%s\n", cell.is_macro.c_str());
        dmCloseStream(s, DM_COMPLETE);
    }
    dmCheckIn(key, DM_COMPLETE);
    if (cell.devmod) {
        DmCellKey *ckey = dmCheckOut(proj, name.data(), DM_WORKING, 0, "circuit", DM_CO_UPDATE);
        if (!ckey) fail("cannot check out the circuit of " + cell.name);
        dmCloseStream(open(ckey, "devmod"), DM_COMPLETE);
        dmCheckIn(ckey, DM_COMPLETE);
    }
}

// Records of a stream; at most limit of them (the "info3" window is one
// record, followed in the file by the "info2" records).
long count_records(DmCellKey *key, const std::string &stream, int format, long limit = -1) {
    DmStreamKey *s = dmOpenStream(key, stream.c_str(), "r");
    if (!s) return -1;
    long n = 0;
    if (format < 0) {
        for (int c; (c = std::fgetc(s->fp)) != EOF;)
            if (c == '\n') ++n;
    } else {
        while (n != limit && dmGetDesignData(s, format) > 0) {
            ++n;
            if (format == GEO_NXX_HEAD)
                for (int i = 0; i < geo_nxx_head.no_xy; ++i) dmGetDesignData(s, GEO_NXX_POINT);
        }
    }
    dmCloseStream(s, DM_COMPLETE);
    return n;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::map<std::string, Bbox> bounding_boxes(const Design &design) {
    std::map<std::string, Bbox> result = design.extern_bboxes;
    std::map<std::string, const Cell *> by_name;
    for (const Cell &c : design.cells) by_name[c.name] = &c;
    std::function<Bbox(const Cell &)> of = [&](const Cell &cell) -> Bbox {
        if (auto it = result.find(cell.name); it != result.end()) return it->second;
        Extent e;
        for (const Box &b : cell.boxes) e.add(box_bbox(b));
        for (const Box &b : cell.boxes3d) e.add(box_bbox(b));
        for (const Call &c : cell.calls) {
            auto known = result.find(c.cell);
            const Bbox inner = known != result.end() ? known->second : of(*by_name.at(c.cell));
            e.add(placed_bbox(inner, c));
        }
        result[cell.name] = e.b;
        return e.b;
    };
    for (const Cell &c : design.cells) of(c);
    return result;
}

void write_design(const std::string &dir, const Design &design) {
    const auto bboxes = bounding_boxes(design);
    DmProjectKey *proj = dmOpenProject(dir.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
    if (!proj) fail("cannot open project " + dir);
    for (const Cell &c : design.cells) write_cell(proj, c, bboxes);
    dmCloseProject(proj, DM_COMPLETE);
}

void add_import(const std::string &dir, const std::string &local, const std::string &remote,
                const std::string &remote_dir) {
    std::ofstream out(dir + "/layout/quenlitlist", std::ios::app);
    if (!(out << local << ' ' << remote << ' ' << remote_dir << '\n')) fail("cannot write quenlitlist");
}

void make_project(const std::string &dir, int procid, int default_samples) {
    make_dir(dir);
    write_text(dir + "/.dmrc", "301\n" + std::to_string(procid) + "\n0.5\n" +
                                   std::to_string(default_samples) + "\n");
    for (const char *view : {"layout", "circuit", "floorplan"}) {
        make_dir(dir + "/" + view);
        write_text(dir + "/" + view + "/celllist", "");
    }
}

void make_installation(const std::string &dir, const std::vector<std::pair<std::string, int>> &masks) {
    for (const char *sub : {"", "/share", "/share/lib", "/share/lib/process",
                            "/share/lib/process/genproc", "/linux-2.6-i686", "/linux-2.6-i686/bin"})
        make_dir(dir + sub);
    write_text(dir + "/share/lib/process/processlist", "1 genproc\n");
    std::string maskdata = "\"generated process\" \"masks\"\n";
    for (const auto &[name, kind] : masks)
        maskdata += name + " " + std::to_string(kind) + " 0 0 0 0 0 0 0 0\n";
    write_text(dir + "/share/lib/process/genproc/maskdata", maskdata);
    const std::string scrovel = dir + "/linux-2.6-i686/bin/scrovel";
    write_text(scrovel, "#!/bin/sh\necho \"scrovel $*\" >&2\n");
    chmod(scrovel.c_str(), 0755);
}

std::vector<std::pair<std::string, long>> count_output_records(const std::string &dir,
                                                              const std::string &cell) {
    DmProjectKey *proj = dmOpenProject(dir.c_str(), DM_PROJ_READ);
    if (!proj) fail("cannot open project " + dir);
    std::vector<char> name(cell.begin(), cell.end());
    name.push_back('\0');
    DmCellKey *key = dmCheckOut(proj, name.data(), DM_ACTUAL, 0, "layout", DM_CO_READONLY);
    if (!key) fail("cannot check out " + cell);

    std::vector<std::string> streams;
    const std::string cell_dir = dir + "/layout/" + cell;
    if (DIR *d = opendir(cell_dir.c_str())) {
        while (dirent *e = readdir(d)) streams.push_back(e->d_name);
        closedir(d);
    }
    std::sort(streams.begin(), streams.end());
    std::vector<std::pair<std::string, long>> counts;
    for (const std::string &s : streams) {
        int format = -2;
        if (ends_with(s, "_bxx")) format = GEO_BXX;
        else if (ends_with(s, "_nxx")) format = GEO_NXX_HEAD;
        else if (s == "tid" || s == "nettid") format = GEO_TID;
        else if (s == "spec" || s == "pseudo_hier") format = GEO_SPEC;
        else if (s == "anno_exp") format = GEO_ANNOTATIONS;
        else if (s == "tidpos" || s == "tidnam") format = -1;
        if (format != -2) counts.emplace_back(s, count_records(key, s, format));
    }
    counts.emplace_back("info2", count_records(key, "info2", GEO_INFO2));
    counts.emplace_back("info3", count_records(key, "info3", GEO_INFO3, 1));
    dmCheckIn(key, DM_COMPLETE);
    dmCloseProject(proj, DM_COMPLETE);
    return counts;
}

}  // namespace gen
