// The cell importer's run: start (signals, library, current project, process
// data, the views' lists), then one named cell, or a walk over the library's
// cell lists, all cells or root cells only, with or without the dialogue.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "designdata/internal.h"
#include "libstd/descriptors.h"
#include "quenlit.h"

namespace {

void start() {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    // A write beyond the file-size limit then fails with EFBIG and ends the
    // run through its error path, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    // Still waiting for another run's lock, the run has written nothing:
    // there the four signals end it.
    _dmSetWaitHandler(end_waiting_run);
    if (dmInit(program_name) != 0) std::exit(1);
    current_project = dmOpenProject(".", DM_PROJ_WRITE);
    if (!current_project) {
        message("the cwd is no valid project\n");
        quit_program(1);
    }
    struct stat st;
    no_status_file =
        views[DM_LAYOUT] || views[DM_CIRCUIT] ? dmStatXData(current_project, &st) : 1;
    if (no_status_file == 0) {
        process = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, current_project));
        if (!process) quit_program(1);  // reported by the library
    }
    open_view_lists();
}

// Reads an answer line of the dialogue; the end of the input ends the run.
std::string read_answer() {
    std::string line;
    if (!read_line(stdin, line)) quit_program(1);
    return line;
}

// Asks whether to import cell; false when it is to be skipped.
bool ask_to_import(const char *cell) {
    for (;;) {
        std::fprintf(stderr, "%s [n]? ", cell);
        std::string answer = read_answer();
        switch (answer[0]) {
        case 'q': quit_program(0);
        case 'n':
        case '\n': return false;
        case 'y': return true;
        default:
            if (answer.back() == '\n') answer.pop_back();
            message("answer '%s' incorrect, type 'y', 'n' or 'q'\n", answer.c_str());
        }
    }
}

// The dialogue for one cell: offers the default local name, takes a typed
// one, and asks again with an empty offer until an import succeeds or both
// the offer and the typed text are empty.
void dialogue(const char *cell, std::string local, const char *path, int view) {
    if (!ask_to_import(cell)) return;
    for (;;) {
        std::fprintf(stderr, "local name [%s]: ", local.c_str());
        std::string typed = read_answer();
        if (typed.back() == '\n') typed.pop_back();
        std::string offer = local;
        if (!typed.empty()) {
            std::string tested = typed;  // the name test may cut its argument
            if (_dmValidName(tested.data()) != 0)
                offer = local = "";
            else
                offer = typed;
        }
        if (!offer.empty() && import_cell(offer.c_str(), cell, path, view) == 1) return;
        if (local.empty() && typed.empty()) {
            message("warning: cell '%s' skipped\n", cell);
            return;
        }
        local.clear();
    }
}

void import_all_cells() {
    if (interactive) ++verbose;
    dmerrno = 0;
    library_project = dmOpenProject(library_arg, DM_PROJ_READ);
    if (!library_project) {
        message("path '%s' is no valid project\n", library_arg);
        quit_program(1);
    }
    if (library_project == current_project) {
        message("path '%s' is the current project\n", library_arg);
        quit_program(1);
    }
    const char *path = library_project->abspath;
    if (dmerrno != DM_ERR_LOCKED) check_projlist(path);
    struct stat st;
    library_no_status = no_status_file ? 0 : dmStatXData(library_project, &st);

    for (int view = 0; view < 3; ++view) {
        if (!views[view]) continue;
        if (interactive) std::fprintf(stderr, "view: %s\n", views[view]);
        auto **list =
            static_cast<char **>(dmGetMetaDesignData(DM_META_CELLLIST, library_project, views[view]));
        if (!list) {
            message("error: cannot read file '%s/%s/celllist'\n", path, views[view]);
            quit_program(1);
        }
        // The root test of each cell, from one reading of the list's cells.
        std::optional<_DmListCalls> calls;
        if (roots_only) calls.emplace(library_project, views[view], list);
        for (char **cell = list; *cell; ++cell) {
            if (calls && calls->is_root(static_cast<std::size_t>(cell - list)) != 1) continue;
            std::string local = std::string(prefix ? prefix : "") + *cell;
            if (interactive)
                dialogue(*cell, local, path, view);
            else
                import_cell(local.c_str(), *cell, path, view);
        }
        // The next view's lookups find the lines of this one's cells.
        if (merge_status_lines() != 0) quit_program(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // No list of the project may become a standard descriptor.
    libstd::ensure_standard_descriptors(program_name);
    parse_command_line(argc, argv);
    start();
    if (all_cells) {
        import_all_cells();
    } else {
        for (int view = 0; view < 3; ++view) {
            if (!views[view]) continue;
            import_cell(local_arg, remote_arg, library_arg, view);
            if (merge_status_lines() != 0) quit_program(1);
        }
    }
    quit_program(0);
}
