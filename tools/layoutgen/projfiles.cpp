// Installation and project files written as text: the mask table of a
// process, the stand-in clean-up program, the process list, a project's
// .dmrc with its views and cell lists, and imported-cell lines.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "layoutgen.h"

namespace gen {

namespace {

void write_text(const std::string &path, const std::string &text, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out || !(out << text)) throw std::runtime_error("layoutgen: cannot write " + path);
}

void make_dirs(const std::string &path) { std::filesystem::create_directories(path); }

}  // namespace

std::string maskdata_text(const std::vector<Mask> &masks) {
    std::string text = "# mask table of a test process\n\"test process\" \"masks\"\n";
    for (const Mask &m : masks)
        text += m.name + " " + std::to_string(m.kind) + " 0 0 0 0 0 0 0 0 \"" + m.name + " mask\"\n";
    return text;
}

void write_process(const std::string &install, const std::string &name, const std::vector<Mask> &masks) {
    const std::string dir = install + "/share/lib/process/" + name;
    make_dirs(dir);
    write_text(dir + "/maskdata", maskdata_text(masks));
}

void write_scrovel(const std::string &install, const std::string &log) {
    const std::string bin = install + "/linux-2.6-i686/bin";
    make_dirs(bin);
    // A relative log is found from the program's own place at run time, so
    // that a copied installation logs into itself.
    const std::string target =
        !log.empty() && log[0] == '/' ? "'" + log + "'" : "\"$(dirname \"$0\")/../../" + log + "\"";
    write_text(bin + "/scrovel", "#!/bin/sh\necho \"$*\" >> " + target + "\n");
    chmod((bin + "/scrovel").c_str(), 0755);
}

void make_installation(const std::string &dir, const std::vector<Mask> &masks,
                       const std::string &process_name) {
    make_dirs(dir + "/share/lib/process");
    write_text(dir + "/share/lib/process/processlist", "1 " + process_name + "\n");
    write_process(dir, process_name, masks);
    write_scrovel(dir, "scrovel.log");
}

std::string Dmrc::text() const { return release + "\n" + process + "\n" + real + "\n" + samples + "\n"; }

void make_project(const std::string &dir, const Dmrc &rc) {
    make_dirs(dir);
    write_text(dir + "/.dmrc", rc.text());
    for (const char *view : {"layout", "circuit", "floorplan"}) {
        make_dirs(dir + "/" + view);
        write_text(dir + "/" + view + "/celllist", "");
    }
}

void add_import(const std::string &dir, const std::string &local, const std::string &remote,
                const std::string &remote_dir) {
    write_text(dir + "/layout/quenlitlist", local + " " + remote + " " + remote_dir + "\n", true);
}

}  // namespace gen
