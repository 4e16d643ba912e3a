// The cell importer's settings, run state and functions: command line and
// exit (cmdline, quit, projlist), the per-view imported-cell lists and the
// import of one cell (import, status), and the run with its dialogue (main).
#ifndef PROGRAMS_QUENLIT_QUENLIT_H
#define PROGRAMS_QUENLIT_QUENLIT_H

#include <cstdio>
#include <memory>
#include <string>

#include "designdata/dm.h"

// The program's fixed name: the prefix of its messages and its tool name.
extern const char *const program_name;

// The three views in the order all work is done in.
extern const char *const view_names[3];

// Line buffers hold lines of up to 1553 characters.
constexpr int line_buffer_size = 1554;

// Owner of an open standard-I/O file.
struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// ------------------------------------------------------ settings and state

extern const char *views[3];  // the selected views by index, or none
extern int all_cells;
extern int interactive;
extern int roots_only;
extern const char *prefix;
extern int verbose;

// The positional arguments: the library project, and in single-cell mode the
// remote cell name and the local name (the remote name unless given).
extern const char *library_arg;
extern const char *remote_arg;
extern const char *local_arg;

extern DmProjectKey *current_project;
extern DmProjectKey *library_project;
extern int no_status_file;
extern int library_no_status;
extern DmProcessData *process;

// ------------------------------------------------------------- functions

// Parses argv into the settings; prints the errors and ends on a bad line.
void parse_command_line(int argc, char **argv);
[[noreturn]] void usage();

// Ends the run: dmQuit, the closing message, exit with the status.
[[noreturn]] void quit_program(int status);
// The library's handler of a termination signal that comes while the run
// waits for a lock another run holds: the run, which ignores the four
// signals once it works, ends there with the signal's number, as aborted;
// during a merge of status lines, once they are in.
void end_waiting_run(int sig);

// Returns only when path is a line of the current project's projlist.
void check_projlist(const char *path);

// Reads the next line, its newline included when it has one, whatever its
// length; false at the end of the file.
bool read_line(FILE *fp, std::string &line);

// Opens the selected views' own cell lists and imported-cell lists.
void open_view_lists();
// 0 when name is new to the view's set (and now in it), 1 when it was there.
int note_imported_name(const char *name, int view);
// 1 when a line was appended to the view's imported-cell list, else 0.
int import_cell(const char *local_name, const char *remote_name, const char *path, int view);
// Merges the cell-status lines of the imports so far into the status file;
// 0, or 1 when the merge failed (reported by the hook) or a termination
// signal came while it waited for another run (reported here).
int merge_status_lines();
// True when sig came while a merge waited for the lock: it is kept, and
// ends the run once the merge is done.
bool note_signal_while_merging(int sig);

// The status the derivation writes for an imported cell.
extern DmCellStatus status_record;
// Fills the type fields and mask list of status_record from the remote cell.
void status_from_remote_files(const char *remote_name);

// Prints "quenlit: " and the formatted message on standard error.
void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
