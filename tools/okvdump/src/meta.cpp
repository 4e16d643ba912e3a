// The project's metadata as the library reads it: the process's mask table
// (which the picture reads too), the project list, the cell-status file, and
// each view's cell list and imported-cell list. A list file that the project
// does not keep is shown as absent; one that it keeps but the library cannot
// read is an error.
#include <sys/stat.h>

#include <memory>

#include "okvdump.h"

namespace okvdump {

namespace {

// True whenever stat succeeds, so a path that cannot be stat'ed counts as absent; the list dumps
// use it to show a file the project does not keep as absent instead of asking the library and
// failing.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A section: its header, its lines (or "absent"), its record count.
void section(const std::string &title, const char *source, const std::vector<std::string> *lines) {
    // The header names the library source; a null list prints "absent" and no count, and the count
    // reads "1 record" or, for 0 or 2, "records".
    print("# %s: %s\n", title.c_str(), source);
    if (!lines) {
        print("# %s: absent\n", title.c_str());
        return;
    }
    for (const std::string &l : *lines) print("%s\n", l.c_str());
    print("# %s: %zu record%s\n", title.c_str(), lines->size(), lines->size() == 1 ? "" : "s");
}

void dump_process(DmProjectKey *project) {
    const DmProcessData *p = process_data(project);
    // A null here was already reported and marked failed by process_data, so the section is left
    // out entirely, header included.
    if (!p) return;
    std::vector<std::string> lines = {
        Line("DmProcessData").num("nomasks", p->nomasks).text("name", p->name).text("text1", p->text1)
            .text("text2", p->text2).str()};
    // Masks are numbered from 0 in table order, and each of mask_p1 to mask_p3 is printed as two
    // ints.
    for (int i = 0; i < p->nomasks; ++i)
        lines.push_back(Line("mask").num("number", i).text("mask_name", p->mask_name[i])
                            .text("mask_text", p->mask_text[i]).num("mask_kind", p->mask_kind[i])
                            .num("mask_v2", p->mask_v2[i]).num("mask_v3", p->mask_v3[i])
                            .ints("mask_p1", p->mask_p1[i], 2).ints("mask_p2", p->mask_p2[i], 2)
                            .ints("mask_p3", p->mask_p3[i], 2).str());
    section("process", "DM_META_PROCESS", &lines);
}

void dump_projlist(DmProjectKey *project) {
    // The file is checked first so that a project without a projlist shows "absent"; only a
    // projlist that exists but cannot be read marks the run failed, with no message of its own
    // here.
    if (!exists(std::string(project->projpath) + "/projlist")) return section("projlist", "DM_META_PROJLIST", nullptr);
    auto **list = static_cast<char **>(dmGetMetaDesignData(DM_META_PROJLIST, project));
    if (!list) {
        failed = true;
        return;
    }
    std::vector<std::string> lines;
    for (char **p = list; *p; ++p) lines.push_back(Line("project").text("path", *p).str());
    section("projlist", "DM_META_PROJLIST", &lines);
}

void dump_cell_status(DmProjectKey *project) {
    struct stat st;
    // A nonzero status from dmStatXData is taken as no cell-status file, shown as absent.
    if (dmStatXData(project, &st) != 0) return section(".dmxdata", "dmGetXData", nullptr);
    const std::unique_ptr<FILE, int (*)(FILE *)> fp(dmOpenXData(project, "r"), std::fclose);
    // Set so that a library failure while reading names the file; it is cleared on both paths
    // before anything else prints.
    current_path = std::string(project->projpath) + "/.dmxdata";
    if (!fp) {
        report(current_path + ": cannot be opened");
        current_path.clear();
        return;
    }
    std::vector<std::string> lines;
    DmCellStatus status{};
    int r;
    // Reading stops at the first result of zero or less, and the lines read up to then are still
    // printed.
    while ((r = dmGetXData(fp.get(), &status)) > 0)
        lines.push_back(Line("DmCellStatus").text("name", status.name).num("timestamp", status.timestamp)
                            .num("celltype", status.celltype).num("interfacetype", status.interfacetype)
                            .text("masks", status.masks).str());
    current_path.clear();
    section(".dmxdata", "dmGetXData", &lines);
}

void dump_view_lists(DmProjectKey *project, const std::string &view) {
    // A cell list that cannot be read marks the run failed, but the view's imported-cell list is
    // still dumped.
    auto **cells = static_cast<char **>(dmGetMetaDesignData(DM_META_CELLLIST, project, view.c_str()));
    if (!cells) {
        failed = true;
    } else {
        std::vector<std::string> lines;
        for (char **p = cells; *p; ++p) lines.push_back(Line("cell").text("name", *p).str());
        section(view + " celllist", "DM_META_CELLLIST", &lines);
    }
    const std::string title = view + " quenlitlist";
    // An imported-cell list counts as kept only when the view's quenlitlist file exists.
    if (!exists(std::string(project->projpath) + "/" + view + "/quenlitlist"))
        return section(title, "DM_META_IMPORTED", nullptr);
    auto **imported = static_cast<DmImportedCell **>(dmGetMetaDesignData(DM_META_IMPORTED, project, view.c_str()));
    if (!imported) {
        failed = true;
        return;
    }
    std::vector<std::string> lines;
    for (DmImportedCell **p = imported; *p; ++p)
        lines.push_back(Line("DmImportedCell").text("local_name", (*p)->local_name)
                            .text("remote_name", (*p)->remote_name).text("remote_path", (*p)->remote_path).str());
    section(title, "DM_META_IMPORTED", &lines);
}

}  // namespace

const DmProcessData *process_data(DmProjectKey *project) {
    // A process id is looked up in the installation's process list; a
    // process directory named in .dmrc needs no installation.
    if (!installation_set && project->procpath[0] == '\0') {
        report("OKVPATH is not set: the installation it names holds the process data of project '" +
               std::string(project->projname) + "' (process id " + std::to_string(project->procid) + ")");
        return nullptr;
    }
    const auto *p = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, project));
    if (!p) failed = true;
    return p;
}

const DmProcessData *process_data_at_hand(DmProjectKey *project) {
    if (!installation_set && project->procpath[0] == '\0') return nullptr;
    // The flag makes the hook return at once, so a failure here prints nothing and does not mark
    // the run failed; the caller only gets null.
    quiet_hook = true;
    const auto *p = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, project));
    quiet_hook = false;
    return p;
}

void dump_meta(const std::string &path, const std::vector<std::string> &views) {
    // A project that cannot be opened prints nothing at all, not even the project header.
    DmProjectKey *project = dmOpenProject(path.c_str(), DM_PROJ_READ);
    if (!project) {
        failed = true;
        return;
    }
    print("# project %s\n", project->projname);
    dump_process(project);
    dump_projlist(project);
    dump_cell_status(project);
    const std::vector<std::string> all = {"layout", "circuit", "floorplan"};
    // No views named means all three in the order layout, circuit, floorplan; a view named twice
    // is dumped twice.
    for (const std::string &view : views.empty() ? all : views) dump_view_lists(project, view);
    dmCloseProject(project, DM_COMPLETE);
}

}  // namespace okvdump
