// The temporary installation and the project builder of the tests, written
// through the project generator's pieces.
#include <string>
#include <vector>

#include "testdm.h"

namespace ts {

// ------------------------------------------------------ installation

std::vector<Mask> default_masks() {
    // Each entry pairs a mask name with an integer, and only "in" has 1.
    return {{"od", 0}, {"ps", 0}, {"in", 1}, {"cmf", 0}};
}

Installation::Installation() {
    // The process folder comes first, then a processlist with only its header line; add_process
    // then rewrites the list with process 1, and the scrovel program gets the log path last.
    make_dirs(dir_ / "share/lib/process");
    processlist_ = "# id name\n";
    write_processlist(processlist_);
    add_process(1, "testproc", default_masks());
    gen::write_scrovel(path(), scrovel_log());
}

void Installation::add_process(int id, const std::string &name, const std::vector<Mask> &masks) {
    gen::write_process(path(), name, masks);
    // The list is kept in memory and the whole file is written again on each add, so text put
    // there through write_processlist is lost at the next add_process.
    processlist_ += std::to_string(id) + " " + name + "\n";
    write_processlist(processlist_);
}

std::string Installation::process_dir(const std::string &name) const {
    return dir_ / ("share/lib/process/" + name);
}

void Installation::write_processlist(const std::string &content) {
    write_file(processlist_path(), content);
}

std::string Installation::processlist_path() const { return dir_ / "share/lib/process/processlist"; }

std::string Installation::scrovel_log() const { return dir_ / "scrovel.log"; }

std::vector<std::string> Installation::scrovel_runs() const {
    // With no log yet, no run has been recorded, and the empty list is returned instead of letting
    // read_file throw.
    if (!exists(scrovel_log())) return {};
    return split_lines(read_file(scrovel_log()));
}

// ---------------------------------------------------------- projects

Project::Project(const std::string &dir, const Dmrc &rc) : path_(dir) { gen::make_project(path_, rc); }

void Project::write_dmrc(const std::string &content) { write_file(path_ + "/.dmrc", content); }

void Project::add_cell(const std::string &view, const std::string &cell) {
    make_dirs(path_ + "/" + view + "/" + cell);
    // The list is only appended to, so adding a cell twice lists it twice.
    append_file(path_ + "/" + view + "/celllist", cell + "\n");
}

std::string Project::stream_path(const std::string &view, const std::string &cell,
                                 const std::string &stream) const {
    return path_ + "/" + view + "/" + cell + "/" + stream;
}

void Project::write_stream(const std::string &view, const std::string &cell,
                           const std::string &stream, const std::string &bytes) {
    // Only the folders are made; the view's celllist is not touched.
    make_dirs(path_ + "/" + view + "/" + cell);
    write_file(stream_path(view, cell, stream), bytes);
}

std::string Project::read_stream(const std::string &view, const std::string &cell,
                                 const std::string &stream) const {
    return read_file(stream_path(view, cell, stream));
}

}  // namespace ts
