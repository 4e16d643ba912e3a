// The streams of one cell: the project and the cell opened read-only, the
// format of each stream by its name, the dump of a stream record by record
// between a header and a count, so that an empty stream reads differently
// from a missing one, and the list of the streams with their counts, what
// an empty output stream of trovask means and which streams an earlier run
// left behind.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "okvdump.h"

namespace okvdump {

OpenCell::OpenCell(const Target &target) {
    project_ = dmOpenProject(target.project.c_str(), DM_PROJ_READ);
    if (!project_) return;
    std::string name = target.cell;
    current_cell = &target;
    key_ = dmCheckOut(project_, name.data(), DM_ACTUAL, 0, target.view.c_str(), DM_CO_READONLY);
    current_cell = nullptr;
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

// The streams the programs of the suite read and write, by view. "anno_exp"
// pairs a header line with a terminal line or an annotation record, so it
// is shown as text.
const Known known_streams[] = {
    {"layout", "info", GEO_INFO},          {"layout", "info2", GEO_INFO2},
    {"layout", "info3", GEO_INFO3},        {"layout", "box", GEO_BOX},
    {"layout", "3Dbox", GEO_BOX},          {"layout", "mc", GEO_MC},
    {"layout", "term", GEO_TERM},          {"layout", "netterm", GEO_TERM},
    {"layout", "nor", GEO_NOR_HEAD},       {"layout", "annotations", GEO_ANNOTATIONS},
    {"layout", "anno_exp", TEXT_LINES}, {"layout", "tid", GEO_TID},
    {"layout", "nettid", GEO_TID},         {"layout", "spec", GEO_SPEC},
    {"layout", "pseudo_hier", GEO_SPEC},   {"layout", "tidpos", TEXT_LINES},
    {"layout", "tidnam", TEXT_LINES},      {"layout", "is_macro", TEXT_LINES},
    {"circuit", "mc", CIR_MC},             {"circuit", "devmod", TEXT_LINES},
    {"floorplan", "mc", FLP_MC},
};

// How many records of the "info" file's regions are read: the bounding
// box at its start, the window at DM_INFO3_OFFSET and the box counts from
// DM_INFO2_OFFSET are each shown as a stream of their own; -1 (all) for
// any other stream.
long region_limit(const OpenCell &cell, const std::string &stream, int format) {
    if (stream_format(cell.key()->view, stream) != format) return -1;
    if (stream != "info" && stream != "info2" && stream != "info3") return -1;
    const long long size = cell.size("info");
    if (stream == "info") return 1;
    if (stream == "info3") return size >= DM_INFO2_OFFSET ? 1 : 0;
    return size > DM_INFO2_OFFSET ? -1 : 0;
}

// The file that holds a stream: "info2" and "info3" are regions of "info".
std::string stream_file(const std::string &stream) {
    return stream == "info2" || stream == "info3" ? "info" : stream;
}

// What one read of a stream found: its records as the reader groups them
// (a polygon header with its points, a net with its subnets) and the lines
// they printed, each a record of the text form. -1 records: the stream
// could not be opened.
struct StreamCount {
    long records = -1;
    long lines = 0;
};

// Reads one stream record by record; a dump (texts) prints each line as
// its record is read, a count forms no text. The hook has reported a
// stream that cannot be opened.
StreamCount read_stream(const OpenCell &cell, const std::string &stream, int format, bool texts = false) {
    StreamCount n;
    current_path = cell.path(stream_file(stream));
    DmStreamKey *s = dmOpenStream(cell.key(), stream.c_str(), "r");
    if (!s) {
        failed = true;
        current_path.clear();
        return n;
    }
    const long limit = region_limit(cell, stream, format);
    n.records = 0;
    // A record cut short still shows what was read of it, and counts it.
    RecordLines lines(texts);
    while (n.records != limit && read_record(s, format, lines, n.records)) ++n.records;
    n.lines = lines.count();
    dmCloseStream(s, DM_COMPLETE);
    current_path.clear();
    return n;
}

// Prints one stream between its header and its record count (every line
// counts, the points after a polygon header too).
void dump_stream(const OpenCell &cell, const std::string &stream, int format, const std::string &left_over) {
    print("# %s: %s\n", stream.c_str(), format_name(format));
    if (!left_over.empty()) print("# %s: %s\n", stream.c_str(), left_over.c_str());
    const StreamCount n = read_stream(cell, stream, format, true);
    if (n.records < 0) return;
    print("# %s: %ld record%s\n", stream.c_str(), n.lines, n.lines == 1 ? "" : "s");
}

// The windows of "info" follow it when the file holds them.
void dump_with_regions(const OpenCell &cell, const std::string &stream, int format, const std::string &left_over) {
    dump_stream(cell, stream, format, left_over);
    if (stream != "info" || region_limit(cell, stream, format) < 0) return;
    if (region_limit(cell, "info3", GEO_INFO3) != 0) dump_stream(cell, "info3", GEO_INFO3, "");
    if (region_limit(cell, "info2", GEO_INFO2) != 0) dump_stream(cell, "info2", GEO_INFO2, "");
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

// ------------------------------------------- streams of earlier runs

// trovask writes "tid" or, with -N, "nettid", and "t_%s_bxx" or "n_%s_bxx",
// and with -b none of "tidpos", "tidnam", "anno_exp"; it leaves the other
// names as they are. The other name of a stream's pair; "" for none.
std::string pair_of(const std::string &name) {
    if (name == "tid") return "nettid";
    if (name == "nettid") return "tid";
    if (name.size() > 6 && ends_with(name, "_bxx") && (name[0] == 't' || name[0] == 'n') && name[1] == '_')
        return std::string(1, name[0] == 't' ? 'n' : 't') + name.substr(1);
    return "";
}

bool is_extra_text(const std::string &name) { return name == "tidpos" || name == "tidnam" || name == "anno_exp"; }

bool is_output(const std::string &name) {
    return name == "tid" || name == "nettid" || name == "spec" || name == "pseudo_hier" || is_extra_text(name) ||
           ends_with(name, "_bxx") || ends_with(name, "_nxx");
}

// The modification time of a stream file in nanoseconds; -1 when missing.
long long modified(const OpenCell &cell, const std::string &stream) {
    struct stat st;
    if (dmStat(cell.key(), stream.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Which output streams of trovask in the cell an earlier run left behind,
// with the reason. Of a pair, the older file is the earlier run's. Every
// other output stream is opened for writing at the start of a run, within
// moments of the three text streams, so a text stream more than a second
// older than all of them (the last run had -b) is an earlier run's too.
std::map<std::string, std::string> left_over_streams(const OpenCell &cell, const std::vector<std::string> &names) {
    if (std::string(cell.key()->view) != "layout") return {};
    std::map<std::string, long long> time;
    for (const std::string &n : names)
        if (is_output(n)) time[n] = modified(cell, n);
    std::map<std::string, std::string> old;
    long long oldest_current = -1;
    for (const auto &[name, t] : time) {
        const std::string other = pair_of(name);
        const auto it = other.empty() ? time.end() : time.find(other);
        if (it != time.end() && t < it->second)
            old[name] = "left from an earlier run: the last run of trovask wrote " + other;
        else if (!is_extra_text(name) && (oldest_current < 0 || t < oldest_current))
            oldest_current = t;
    }
    for (const auto &[name, t] : time)
        if (is_extra_text(name) && oldest_current >= 0 && t < oldest_current - 1000000000LL)
            old[name] = "left from an earlier run: the last run of trovask was made with -b";
    return old;
}

// ---------------------------------------------------------- counts

// What an empty output stream of trovask tells: nothing of its kind was
// found, rather than that something went wrong.
std::string empty_note(const std::string &name) {
    if (name == "spec") return "no placement was left at the depth limit";
    if (name == "pseudo_hier") return "a pseudo-hierarchical run (-h) leaves it empty";
    if (name == "tid" || name == "nettid") return "nothing was expanded at depth 0";
    if (name == "tidpos" || name == "tidnam") return "no terminals of sub-cells were tracked in tid";
    if (name == "anno_exp") return "no terminals or labels of sub-cells were found";
    if (pair_of(name) != "") return "no terminal on this mask";
    if (ends_with(name, "_bxx")) return "no box on this mask";
    if (ends_with(name, "_nxx")) return "no polygon on this mask";
    if (name == "info2" || name == "info3") return "the cell has not been expanded";
    return "";
}

// The unit a count names. The formats that hold one kind of element count
// the records as the reader groups them (a polygon with its points); every
// other format counts the records of the text form, as the dump does.
struct Unit {
    int format;
    const char *one, *many;
};
const Unit element_units[] = {
    {GEO_BXX, "box", "boxes"},
    {GEO_NXX_HEAD, "polygon", "polygons"},
    {TEXT_LINES, "line", "lines"},
};
const Unit records_unit = {UNKNOWN_FORMAT, "record", "records"};

const Unit &unit_of(int format) {
    for (const Unit &u : element_units)
        if (u.format == format) return u;
    return records_unit;
}

struct CountLine {
    std::string name;
    long count;
    int format;
    std::string note;
};

}  // namespace

const char unfinished_text[] = "the project has no exp_dat: the last run of trovask did not finish";

bool last_run_finished(const OpenCell &cell) {
    struct stat st;
    return stat((std::string(cell.project()->projpath) + "/exp_dat").c_str(), &st) == 0;
}

bool read_last_run(const OpenCell &cell, LastRun &run) {
    const auto read = [&](int format, const char *stream) {
        current_path = cell.path("info");
        DmStreamKey *s = dmOpenStream(cell.key(), stream, "r");
        const bool ok = s && dmGetDesignData(s, format) > 0;
        if (s && !ok && !failed)
            report(current_path + ": holds no " + (format == GEO_INFO ? "bounding box" : "window"));
        if (s) dmCloseStream(s, DM_COMPLETE);
        current_path.clear();
        return ok;
    };
    if (!read(GEO_INFO, "info")) return false;
    run.bbox = {static_cast<double>(geo_info.bxl), static_cast<double>(geo_info.bxr),
                static_cast<double>(geo_info.byb), static_cast<double>(geo_info.byt)};
    run.windowed = false;
    if (cell.size("info") < DM_INFO2_OFFSET) return true;
    if (!read(GEO_INFO3, "info3")) return false;
    const double scale = geo_info3.samples > 1 ? geo_info3.samples : 1;
    run.bbox = {run.bbox.xl * scale, run.bbox.xr * scale, run.bbox.yb * scale, run.bbox.yt * scale};
    run.window = {static_cast<double>(geo_info3.xl), static_cast<double>(geo_info3.xr),
                  static_cast<double>(geo_info3.yb), static_cast<double>(geo_info3.yt)};
    run.windowed = run.window.xl != run.bbox.xl || run.window.xr != run.bbox.xr || run.window.yb != run.bbox.yb ||
                   run.window.yt != run.bbox.yt;
    return true;
}

int stream_format(const std::string &view, const std::string &stream) {
    for (const Known &k : known_streams)
        if (view == k.view && stream == k.stream) return k.format;
    if (view == "layout" && ends_with(stream, "_bxx")) return GEO_BXX;
    if (view == "layout" && ends_with(stream, "_nxx")) return GEO_NXX_HEAD;
    return UNKNOWN_FORMAT;
}

void dump_cell(const Target &target, const std::vector<std::string> &streams) {
    const OpenCell cell(target);
    if (!cell.key()) {
        failed = true;
        return;
    }
    // Mask names where the process data is at hand, numbers alone where not.
    mask_table = process_data_at_hand(cell.project());
    print("# %s cell %s\n", target.view.c_str(), target.cell.c_str());
    const std::vector<std::string> present = cell_streams(cell);
    const auto old = left_over_streams(cell, present);
    const auto note = [&](const std::string &name) {
        const auto it = old.find(name);
        return it == old.end() ? std::string() : it->second;
    };
    if (!streams.empty()) {
        for (const std::string &arg : streams) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const int format = eq == std::string::npos ? stream_format(target.view, name)
                                                       : format_by_name(arg.substr(eq + 1));
            if (format == UNKNOWN_FORMAT && eq != std::string::npos) {
                report("unknown format '" + arg.substr(eq + 1) + "'");
                continue;
            }
            if (cell.size(stream_file(name)) < 0) {
                report("no stream '" + name + "' in cell '" + target.cell + "' (view " + target.view + ")");
                continue;
            }
            if (format == UNKNOWN_FORMAT) {
                report("stream '" + name + "' has no known format: name one as " + name + "=FORMAT");
                continue;
            }
            dump_with_regions(cell, name, format, note(name));
        }
        return;
    }
    for (const std::string &name : present) {
        const int format = stream_format(target.view, name);
        if (format == UNKNOWN_FORMAT)
            print("# %s: no known format, not printed (name it as %s=FORMAT)\n", name.c_str(), name.c_str());
        else
            dump_with_regions(cell, name, format, note(name));
    }
}

void count_cell(const Target &target) {
    const OpenCell cell(target);
    if (!cell.key()) {
        failed = true;
        return;
    }
    const std::vector<std::string> present = cell_streams(cell);
    const auto old = left_over_streams(cell, present);
    // A run that failed has emptied the streams it wrote, which then tell
    // nothing about the cell.
    const bool layout = target.view == "layout";
    const bool unfinished = layout && std::any_of(present.begin(), present.end(), is_output) &&
                            !last_run_finished(cell);
    // A finished run at depth 0 (-c, -c0) expands nothing: the tid stream it
    // wrote lacks even the root's header, and every output stream that it
    // left empty is empty for that reason alone (its "spec" holds the cell).
    bool depth_zero = false;
    if (layout && !unfinished)
        for (const char *tid : {"tid", "nettid"})
            if (cell.size(tid) == 0 && old.find(tid) == old.end()) depth_zero = true;
    const auto empty_at_depth_zero = [&](const std::string &name) {
        return depth_zero && is_output(name) && name != "spec" && name != "pseudo_hier";
    };
    // Read only for an empty terminal-box stream: a window may have left
    // the terminals out.
    int windowed = -1;
    const auto window_of_last_run = [&] {
        LastRun run;
        if (windowed < 0) windowed = cell.size("info") >= DM_INFO2_OFFSET && read_last_run(cell, run) && run.windowed;
        return windowed == 1;
    };
    std::vector<CountLine> lines;
    const auto count = [&](const std::string &name, int format) {
        const StreamCount c = read_stream(cell, name, format);
        if (c.records < 0) return;
        const long n = &unit_of(format) == &records_unit ? c.lines : c.records;
        std::string note;
        if (const auto it = old.find(name); it != old.end())
            note = it->second;
        else if (n == 0 && empty_at_depth_zero(name))
            note = "empty: nothing was expanded at depth 0";
        else if (n == 0 && layout && !unfinished && !pair_of(name).empty() && window_of_last_run())
            note = "empty: the window of the last run (-w) may have left the terminals out";
        else if (n == 0 && layout && !unfinished && !empty_note(name).empty())
            note = "empty: " + empty_note(name);
        else if (n == 1 && layout && (name == "tid" || name == "nettid"))
            note = "the root's header only: no terminal was found";
        lines.push_back({name, n, format, note});
    };
    for (const std::string &name : present) {
        const int format = stream_format(target.view, name);
        if (format == UNKNOWN_FORMAT) {
            lines.push_back({name, -1, format, "no known format"});
            continue;
        }
        count(name, format);
        if (name == "info" && region_limit(cell, name, format) >= 0) {
            count("info3", GEO_INFO3);
            count("info2", GEO_INFO2);
        }
    }
    std::size_t width = 0;
    for (const CountLine &l : lines) width = std::max(width, l.name.size());
    print("# %s cell %s\n", target.view.c_str(), target.cell.c_str());
    if (unfinished) print("# %s\n", unfinished_text);
    for (const CountLine &l : lines) {
        std::string text = l.name + std::string(width + 2 - l.name.size(), ' ');
        if (l.count >= 0) {
            const std::string n = std::to_string(l.count);
            const Unit &u = unit_of(l.format);
            text += std::string(n.size() < 7 ? 7 - n.size() : 0, ' ') + n + " " + (l.count == 1 ? u.one : u.many);
        }
        if (!l.note.empty()) text += (l.count >= 0 ? "  (" : "(") + l.note + ")";
        print("%s\n", text.c_str());
    }
}

}  // namespace okvdump
