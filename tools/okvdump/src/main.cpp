// okvdump: prints the streams of a cell record by record, the metadata of
// a project, or draws an expanded layout cell as SVG; the command line, the
// library's error hook and the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libstd/descriptors.h"
#include "okvdump.h"

namespace okvdump {

std::string current_path;
bool quiet_hook = false;
bool failed = false;
const Target *current_cell = nullptr;
bool installation_set = false;

void warn(const std::string &text) {
    flush_output();
    std::fprintf(stderr, "okvdump: %s\n", text.c_str());
}

void report(const std::string &text) {
    warn(text);
    failed = true;
}

}  // namespace okvdump

// The library's hook: its message after the path of the file being read;
// a cell that the view lacks is named with the view.
void dmError(const char *text) {
    if (okvdump::quiet_hook) return;
    if (okvdump::current_cell && dmerrno == DM_ERR_NOCELL) {
        const okvdump::Target &t = *okvdump::current_cell;
        okvdump::report("no cell '" + t.cell + "' in view " + t.view);
        return;
    }
    okvdump::flush_output();
    std::fprintf(stderr, "okvdump: ");
    if (!okvdump::current_path.empty()) std::fprintf(stderr, "%s: ", okvdump::current_path.c_str());
    dmPerror(text);
    okvdump::failed = true;
}

namespace {

const char usage_text[] =
    "usage: okvdump [-p project] cell [view] [stream[=FORMAT]...]\n"
    "       okvdump [-p project] --count cell [view]\n"
    "       okvdump [-p project] --svg file.svg cell\n"
    "       okvdump [-p project] --meta [view...]\n"
    "\n"
    "Prints the streams of a cell of the project (default: the working\n"
    "directory), every one of them when none is named, one record a line;\n"
    "the view is layout, circuit or floorplan (default: layout). A stream\n"
    "whose format is not known by its name is named with its format, a\n"
    "number or one of:\n";

// The usage text on standard error with status 1, or with -h on standard
// output, checked to its close, with status 0.
int usage(bool asked) {
    std::string text = usage_text;
    std::string line = " ";
    for (const okvdump::FormatName &f : okvdump::format_names) {
        if (line.size() + 1 + std::strlen(f.name) > 72) {
            text += line + "\n";
            line = " ";
        }
        line = line + " " + f.name;
    }
    text += line + "\n";
    text += "--count prints each stream with its number of records, what an empty\n"
            "stream of trovask means and which streams an earlier run left;\n"
            "--svg draws the mask streams of a cell that trovask expanded;\n"
            "--meta prints the process, project list, cell-status file and\n"
            "the cell and imported-cell lists of the views.\n";
    if (!asked) {
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    okvdump::print("%s", text.c_str());
    return okvdump::close_output() ? 0 : 1;
}

// A known option without its argument: what it needs, and where the usage
// is, instead of the whole usage text.
int missing_argument(const std::string &option) {
    std::fprintf(stderr, "okvdump: %s needs %s\nTry 'okvdump -h' for more information.\n", option.c_str(),
                 option == "-p" ? "a project" : "a file name");
    return 1;
}

bool is_view(const std::string &s) { return s == "layout" || s == "circuit" || s == "floorplan"; }

}  // namespace

int main(int argc, char **argv) {
    // No file okvdump opens may become its standard output or error.
    okvdump::stdout_closed = libstd::ensure_standard_descriptors("okvdump") & 2u;
    okvdump::Target target;
    std::string svg;
    bool meta = false, count = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(true);
        if (arg == "-p" || arg == "--svg") {
            // An empty picture name would be taken for no picture at all.
            if (i + 1 == argc || (arg == "--svg" && !*argv[i + 1])) return missing_argument(arg);
            (arg == "-p" ? target.project : svg) = argv[++i];
        } else if (arg == "--meta") {
            meta = true;
        } else if (arg == "--count") {
            count = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "okvdump: %s: unknown option\n", arg.c_str());
            return usage(false);
        } else {
            rest.push_back(arg);
        }
    }
    if (meta) {
        if (!svg.empty() || count) return usage(false);
        for (const std::string &v : rest)
            if (!is_view(v)) {
                std::fprintf(stderr, "okvdump: %s: not a view\n", v.c_str());
                return usage(false);
            }
    } else if (rest.empty() || (!svg.empty() && (count || rest.size() != 1)) ||
               (count && (rest.size() > 2 || (rest.size() == 2 && !is_view(rest[1]))))) {
        return usage(false);
    }

    // Only the process data needs the installation: a dump of the streams
    // works without it. The library refuses to start without one, so it is
    // started on "/", where it finds no process list.
    const char *okvpath = std::getenv("OKVPATH");
    okvdump::installation_set = okvpath && *okvpath;
    if (!okvdump::installation_set) setenv("OKVPATH", "/", 1);
    if (dmInit("okvdump") != 0) return 1;
    if (meta) {
        okvdump::dump_meta(target.project, rest);
    } else {
        target.cell = rest[0];
        std::size_t first = 1;
        if (rest.size() > 1 && is_view(rest[1])) target.view = rest[first++];
        if (!svg.empty())
            okvdump::write_svg(target, svg);
        else if (count)
            okvdump::count_cell(target);
        else
            okvdump::dump_cell(target, std::vector<std::string>(rest.begin() + static_cast<long>(first), rest.end()));
    }
    dmQuit();
    const bool written = okvdump::close_output();
    return okvdump::failed || !written ? 1 : 0;
}
