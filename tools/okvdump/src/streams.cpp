// The streams of one cell: the project and the cell opened read-only, the
// format of each stream by its name, and the dump of a stream record by
// record between a header and a count, so that an empty stream reads
// differently from a missing one.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "okvdump.h"

namespace okvdump {

OpenCell::OpenCell(const Target &target) {
    project_ = dmOpenProject(target.project.c_str(), DM_PROJ_READ);
    if (!project_) return;
    std::string name = target.cell;
    key_ = dmCheckOut(project_, name.data(), DM_ACTUAL, 0, target.view.c_str(), DM_CO_READONLY);
}

OpenCell::~OpenCell() {
    if (key_) dmCheckIn(key_, DM_COMPLETE);
    if (project_) dmCloseProject(project_, DM_COMPLETE);
}

std::string OpenCell::path(const std::string &stream) const {
    return std::string(project_->projpath) + "/" + key_->view + "/" + key_->cell + "/" + stream;
}

long long OpenCell::size(const std::string &stream) const {
    struct stat st;
    if (dmStat(key_, stream.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

namespace {

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

struct Known {
    const char *view;
    const char *stream;
    int format;
};

// The streams the programs of the suite read and write, by view.
const Known known_streams[] = {
    {"layout", "info", GEO_INFO},          {"layout", "info2", GEO_INFO2},
    {"layout", "info3", GEO_INFO3},        {"layout", "box", GEO_BOX},
    {"layout", "3Dbox", GEO_BOX},          {"layout", "mc", GEO_MC},
    {"layout", "term", GEO_TERM},          {"layout", "netterm", GEO_TERM},
    {"layout", "nor", GEO_NOR_HEAD},       {"layout", "annotations", GEO_ANNOTATIONS},
    {"layout", "anno_exp", GEO_ANNOTATIONS}, {"layout", "tid", GEO_TID},
    {"layout", "nettid", GEO_TID},         {"layout", "spec", GEO_SPEC},
    {"layout", "pseudo_hier", GEO_SPEC},   {"layout", "tidpos", TEXT_LINES},
    {"layout", "tidnam", TEXT_LINES},      {"layout", "is_macro", TEXT_LINES},
    {"circuit", "mc", CIR_MC},             {"circuit", "devmod", TEXT_LINES},
    {"floorplan", "mc", FLP_MC},
};

// Prints one stream between its header and its record count. The "info"
// file holds three regions: the bounding box at its start, the window at
// byte 195 and the box counts from byte 276, each shown as its own stream.
void dump_stream(const OpenCell &cell, const std::string &stream, int format) {
    current_path = cell.path(stream == "info2" || stream == "info3" ? "info" : stream);
    std::printf("# %s: %s\n", stream.c_str(), format_name(format));
    DmStreamKey *s = dmOpenStream(cell.key(), stream.c_str(), "r");
    if (!s) {
        failed = true;
        current_path.clear();
        return;
    }
    // The windows of "info" begin beyond its first record: only as many of
    // them are read as the file holds.
    const bool window = stream_format(cell.key()->view, stream) == format &&
                        (stream == "info" || stream == "info2" || stream == "info3");
    const long long size = window ? cell.size("info") : -1;
    long limit = -1;
    if (window && stream == "info") limit = 1;
    if (window && stream == "info3") limit = size >= 276 ? 1 : 0;
    if (window && stream == "info2" && size <= 276) limit = 0;
    long records = 0;
    std::vector<std::string> lines;
    while (records != limit && read_record(s, format, lines)) {
        for (const std::string &l : lines) std::printf("%s\n", l.c_str());
        records += static_cast<long>(lines.size());
        lines.clear();
    }
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
    records += static_cast<long>(lines.size());
    dmCloseStream(s, DM_COMPLETE);
    std::printf("# %s: %ld record%s\n", stream.c_str(), records, records == 1 ? "" : "s");
    current_path.clear();
    if (window && stream == "info") {
        if (size >= 276) dump_stream(cell, "info3", GEO_INFO3);
        if (size > 276) dump_stream(cell, "info2", GEO_INFO2);
    }
}

// The regular files of the cell's directory, in name order.
std::vector<std::string> cell_streams(const OpenCell &cell) {
    std::vector<std::string> names;
    const std::string dir = std::string(cell.project()->projpath) + "/" + cell.key()->view + "/" + cell.key()->cell;
    const std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d) {
        report(dir + ": cannot read the cell directory");
        return names;
    }
    while (const dirent *e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && cell.size(name) >= 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int stream_format(const std::string &view, const std::string &stream) {
    for (const Known &k : known_streams)
        if (view == k.view && stream == k.stream) return k.format;
    if (view == "layout" && ends_with(stream, "_bxx")) return GEO_BXX;
    if (view == "layout" && ends_with(stream, "_nxx")) return GEO_NXX_HEAD;
    return -2;
}

void dump_cell(const Target &target, const std::vector<std::string> &streams) {
    const OpenCell cell(target);
    if (!cell.key()) {
        failed = true;
        return;
    }
    std::printf("# %s cell %s\n", target.view.c_str(), target.cell.c_str());
    if (!streams.empty()) {
        for (const std::string &arg : streams) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const int format = eq == std::string::npos ? stream_format(target.view, name)
                                                       : format_by_name(arg.substr(eq + 1));
            if (format == -2) {
                report(eq == std::string::npos
                           ? "stream '" + name + "' has no known format: name one as " + name + "=FORMAT"
                           : "unknown format '" + arg.substr(eq + 1) + "'");
                continue;
            }
            dump_stream(cell, name, format);
        }
        return;
    }
    for (const std::string &name : cell_streams(cell)) {
        const int format = stream_format(target.view, name);
        if (format == -2)
            std::printf("# %s: no known format, not printed (name it as %s=FORMAT)\n", name.c_str(), name.c_str());
        else
            dump_stream(cell, name, format);
    }
}

}  // namespace okvdump
