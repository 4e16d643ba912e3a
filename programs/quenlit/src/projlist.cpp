// The check of a library project against the current project's project
// list, and the whole-line reader the importer uses for its text files and
// for the answers on standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "quenlit.h"

bool read_line(FILE *fp, std::string &line) {
    line.clear();
    char piece[line_buffer_size];
    while (std::fgets(piece, sizeof piece, fp)) {
        line += piece;
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

void check_projlist(const char *path) {
    // The project list of the current project, wherever the process runs.
    std::string file = std::string(current_project->projpath) + "/projlist";
    FileHandle fp(std::fopen(file.c_str(), "r"));
    if (!fp) {
        message("error: cannot read file '%s'\n", "./projlist");
        quit_program(1);
    }
    // Whole lines are compared, less their last character (the newline).
    std::string line;
    bool found = false;
    while (!found && read_line(fp.get(), line)) {
        line.pop_back();
        found = line == path;
    }
    fp.reset();
    if (!found) {
        message("path '%s' not found in 'projlist'\n", path);
        quit_program(1);
    }
}
