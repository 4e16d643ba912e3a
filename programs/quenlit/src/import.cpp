// Importing one cell into a view: the views' imported-cell lists opened at
// start with the names already imported, every check of a new import, the
// appended list line and the derived cell-status line.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <forward_list>
#include <new>
#include <string>

#include "designdata/internal.h"
#include "dmpcstat.h"
#include "quenlit.h"

namespace {

// One selected view's imported-cell list: the lock of the view directory,
// the list's path, its entries so far and the local names imported into the
// view, in 128 buckets.
struct ViewList {
    _DmDirLock lock;
    std::string path;
    int count = 0;
    std::array<std::forward_list<std::string>, 128> names;
};

ViewList lists[3];

// The status lines of the view being imported into, merged once its cells
// are imported and before any end of the run.
_DmStatusBatch status_batch;
// The signal that came while a merge waited for the project directory's
// lock, or 0; merging tells end_waiting_run to leave it here.
bool merging = false;
int signal_while_merging = 0;

// The local names of the lines of an existing list: each line up to its
// first blank, as the library's reader splits it.
void note_listed_names(const std::string &content, int view) {
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        if (end > start) {
            std::string line = content.substr(start, end - start);
            ++lists[view].count;
            note_imported_name(line.substr(0, line.find(' ')).c_str(), view);
        }
        start = end + 1;
    }
}

bool in_list(char **list, const char *name) {
    for (; list && *list; ++list)
        if (std::strcmp(*list, name) == 0) return true;
    return false;
}

// The reader of the list maps "$$" to '$', so each '$' of a path is doubled.
std::string list_path_text(const char *path) {
    std::string text;
    for (const char *p = path; *p; ++p) {
        text += *p;
        if (*p == '$') text += '$';
    }
    return text;
}

// Appends the line of one import, through the library's list append: the
// view's lock is held, so a failed write leaves nothing of the line. The
// failure is reported through the hook and ends the run.
void append_list_line(int view, const char *local, const char *remote, const char *path) {
    ViewList &list = lists[view];
    const std::string line = std::string(local) + " " + remote + " " + list_path_text(path) + "\n";
    if (!_dmAppendLine(list.path.c_str(), line)) {
        _dmFail(DM_ERR_SYSCALL, list.path.c_str());
        quit_program(1);
    }
}

// For layout and circuit imports: a status line for the new local cell when
// the current project keeps a cell-status file, the library keeps none and
// the local cell has no line yet.
void derive_status(int view, const char *local, const char *remote) {
    if (view != DM_LAYOUT && view != DM_CIRCUIT) return;
    if (!all_cells) {
        struct stat st;
        library_no_status = no_status_file ? 0 : dmStatXData(library_project, &st);
    }
    if (!library_no_status) return;
    std::string name(local);
    status_record.name = name.data();
    if (dmGetCellStatus(current_project, &status_record) != 1) return;
    status_from_remote_files(remote);
    // A record the writer refuses (no known mask, say) is no failure of the
    // run; a status file it could not write ends it, as a failed list write
    // does. Either is reported by the hook; the list lines written stay.
    if (status_batch.add(current_project, &status_record) != 0 &&
        (dmerrno == DM_ERR_SYSCALL || dmerrno == DM_ERR_OPENFILE || dmerrno == DM_ERR_READ ||
         dmerrno == DM_ERR_WRITE))
        quit_program(1);
    if (status_batch.urgent() && merge_status_lines() != 0) quit_program(1);
}

// A check that ends the program, unless the dialogue asks again.
int refuse_fatally() {
    if (verbose) return 0;
    quit_program(1);
}

}  // namespace

void open_view_lists() {
    for (int view = 0; view < 3; ++view) {
        if (!views[view]) continue;
        ViewList &list = lists[view];
        // The view directory's lock is held from here to the end of the run,
        // so another importer into the view waits for this one (saying so,
        // and ended by a termination signal while it waits, before it has
        // written anything) and then reads its lines. Views are locked in
        // index order, and the cell-status writer's lock of the project
        // directory is taken only while they are held: two importers never
        // wait for each other. A view that is not there holds no lists to
        // write: reading them fails below, with its own message, before
        // anything is written. A view the user may not list is imported into
        // without the lock, as the lists are readable all the same.
        const std::string directory = std::string(current_project->projpath) + "/" + views[view];
        const _DmDirLock::Result locked = list.lock.take(directory.c_str(), true);
        if (locked == _DmDirLock::failed && errno != ENOENT && errno != ENOTDIR) {
            _dmFail(DM_ERR_SYSCALL, directory.c_str());
            quit_program(1);
        }
        if (!dmGetMetaDesignData(DM_META_CELLLIST, current_project, views[view])) {
            message("error: cannot read file './%s/celllist'\n", views[view]);
            quit_program(1);
        }
        list.path = directory + "/quenlitlist";
        // Opened to be read and written, so that a list that could not be
        // written is refused here, before anything is imported; never
        // created here, and never through a link. Its lines are appended by
        // _dmAppendLine.
        _DmDescriptor fd(_dmOpenRegular(list.path.c_str(), "r+e"));
        std::string content;
        if (fd.get() < 0 || !_dmReadAll(fd.get(), content)) {
            message("error: cannot read file '%s'\n", list.path.c_str());
            quit_program(1);
        }
        note_listed_names(content, view);
    }
}

int note_imported_name(const char *name, int view) {
    int sum = 0;
    for (const char *p = name; *p; ++p) sum += static_cast<signed char>(*p);
    std::forward_list<std::string> &bucket = lists[view].names[((sum % 128) + 128) % 128];
    for (const std::string &entry : bucket)
        if (entry == name) return 1;
    try {
        bucket.emplace_front(name);
    } catch (const std::bad_alloc &) {
        message("error: cannot malloc\n");
        quit_program(1);
    }
    return 0;
}

int import_cell(const char *local_name, const char *remote_name, const char *path, int view) {
    if (std::strlen(path) > 1023) {
        message("too long project path name\n");
        return refuse_fatally();
    }
    // The name test cuts a long name in place; the caller's names stay whole.
    std::string remote(remote_name), local(local_name);
    if (_dmValidName(remote.data()) != 0) {
        message("remote cell name '%s' illegal\n", remote_name);
        return refuse_fatally();
    }
    if (_dmValidName(local.data()) != 0) {
        message("local cell name '%s' illegal\n", local_name);
        return refuse_fatally();
    }
    dmerrno = 0;
    const char *view_name = view_names[view];
    if (!all_cells) {
        library_project = dmOpenProject(path, DM_PROJ_READ);
        if (!library_project) {
            message("'%s' is no valid project\n", path);
            return refuse_fatally();
        }
        if (library_project == current_project) {
            message("'%s' is the current project\n", path);
            return refuse_fatally();
        }
        path = library_project->abspath;
        if (dmerrno != DM_ERR_LOCKED) check_projlist(path);
        char **list = library_project->celllist[view];
        if (!list)
            list = static_cast<char **>(
                dmGetMetaDesignData(DM_META_CELLLIST, library_project, view_name));
        if (!list) {
            message("error: cannot read file '%s/%s/celllist'\n", path, view_name);
            quit_program(1);
        }
        if (!in_list(list, remote_name)) {
            message("cell '%s' not found in '%s/%s/celllist'\n", remote_name, path, view_name);
            message("warning: '%s' not added to view '%s'\n", local_name, view_name);
            return 0;
        }
    }
    if (in_list(current_project->celllist[view], local_name)) {
        message("cell '%s' found in './%s/celllist'\n", local_name, view_name);
        message("warning: '%s' not added to view '%s'\n", local_name, view_name);
        return 0;
    }
    // A list line is three blank-separated fields: a name with a blank
    // cannot be stored.
    if (std::strchr(local_name, ' ') || std::strchr(remote_name, ' ')) {
        message("warning: '%s' not added to view '%s'\n", local_name, view_name);
        return 0;
    }
    if (note_imported_name(local_name, view) == 1) {
        message("cell '%s' already imported in view '%s'\n", local_name, view_name);
        return 0;
    }
    if (++lists[view].count > DM_MAXCELLS) {
        message("too many imported cells\n");
        message("warning: cell '%s' not added to view '%s'\n", local_name, view_name);
        return 0;
    }
    append_list_line(view, local_name, remote_name, path);
    derive_status(view, local_name, remote_name);
    return 1;
}

int merge_status_lines() {
    if (status_batch.empty()) return 0;
    merging = true;
    const int merged = status_batch.merge();
    merging = false;
    // A signal that came while the merge waited ends the run once the lines
    // are in, as it would have ended the wait of a cell's own write.
    if (const int sig = signal_while_merging) {
        signal_while_merging = 0;
        message("interrupted due to signal: %d\n", sig);
        return 1;
    }
    return merged == 0 ? 0 : 1;  // a failure is reported by the hook
}

bool note_signal_while_merging(int sig) {
    if (!merging) return false;
    if (!signal_while_merging) signal_while_merging = sig;
    return true;
}
