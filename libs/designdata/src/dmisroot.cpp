// The root test: whether any other cell of a view's cell list calls a cell,
// from the "mc" files of the listed cells, read afresh at every test; and
// the same test of every entry of a list from one reading of its cells.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dmint.h"

int _dmReadCellNames(DmProjectKey *project, const char *view, const char *context,
                     std::string &path, std::vector<std::string> &names) {
    char file[DM_PROJFILELEN];
    const int cut = _dmSprintf(file, "%s/%s/celllist", project->projpath, view);
    path = file;
    if (cut != 0) return _dmFail2(DM_ERR_NOCELLLIST, context, file);
    _DmFile fp(std::fopen(file, "r"));
    if (!fp) return _dmFail2(DM_ERR_NOCELLLIST, context, file);
    names.clear();
    std::string token;
    while (_dmReadToken(fp.get(), token)) {
        if (names.size() == DM_MAXCELLS)
            return _dmFail(DM_ERR_NOCORE, (std::string(context) + ": too many cells in celllist").c_str());
        names.push_back(token);
    }
    return 0;
}

std::vector<char *> _dmNameList(std::vector<std::string> &names) {
    std::vector<char *> list;
    list.reserve(names.size() + 1);
    for (std::string &name : names) list.push_back(name.data());
    list.push_back(nullptr);
    return list;
}

int _dmCellIsRoot(DmProjectKey *project, const char *cell, const char *view) {
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "_dmCellIsRoot: project key");
    if (_dmViewIndex(view) < 0) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    std::string path;
    std::vector<std::string> names;
    if (_dmReadCellNames(project, view, "_dmCellIsRoot", path, names) != 0) return -1;
    return _dmCellIsRootInList(project, cell, view, _dmNameList(names).data());
}

int _dmCellIsRootInList(DmProjectKey *project, const char *cell, const char *view, char **list) {
    const int v = _dmViewIndex(view);
    if (v < 0) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    const auto calls_cell = [cell](const char *called) { return cell && std::strcmp(called, cell) == 0; };
    bool found = false;
    for (char **entry = list; entry && *entry; ++entry) {
        if (!found && cell && std::strcmp(*entry, cell) == 0) {
            found = true;  // the cell's own calls do not count
            continue;
        }
        switch (_dmReadCalls(project, *entry, v, "_dmCellIsRoot", calls_cell)) {
        case _DmCallsRead::stopped: return 0;
        case _DmCallsRead::unopened:
        case _DmCallsRead::failed: return -1;
        default: break;
        }
    }
    if (found) return 1;
    return _dmFail2(DM_ERR_NOCELL, "_dmCellIsRoot", cell ? cell : "");
}

// The walk of _dmCellIsRootInList for cell X, entry by entry, passes over
// X's first entry and stops at the first other entry that calls X (0), or
// whose "mc" cannot be opened or read (-1); on the way it reports what the
// reading of each entry it passes reported, and an entry whose file it
// opens gives its project's release rules. A read reports only where it
// ends the file's reading, so an entry that calls X stops the walk before
// its own report. The record below holds all of that by entry index.
namespace {

constexpr std::size_t no_entry = SIZE_MAX;

// The first of two entries in list order that is not entry `skip`.
std::size_t first_but(const std::size_t (&two)[2], std::size_t skip) {
    return two[0] != skip ? two[0] : two[1];
}

// Notes entry in two while it holds fewer than two.
void note(std::size_t (&two)[2], std::size_t entry) {
    if (two[0] == no_entry)
        two[0] = entry;
    else if (two[1] == no_entry)
        two[1] = entry;
}

}  // namespace

struct _DmListCalls::State {
    // What is known of a name, at the index of its first entry.
    struct Name {
        std::size_t second = no_entry;  // its second entry
        std::size_t caller = no_entry;  // the first entry but its first that calls it
        _DmCallsRead read = _DmCallsRead::none;
        std::size_t report_begin = 0, report_end = 0;  // in reports
    };

    DmProjectKey *project = nullptr;
    bool bad_view = false;
    std::vector<std::size_t> first;  // per entry: the first entry of its name
    std::vector<Name> names;
    std::vector<_DmReport> reports;
    std::vector<std::size_t> reporting;                // the entries whose reading reported
    std::size_t failing[2] = {no_entry, no_entry};     // the first two whose reading failed
    std::size_t opened[2] = {no_entry, no_entry};      // the first two whose "mc" was opened

    void replay(std::size_t entry) const {
        const Name &name = names[first[entry]];
        _dmReplayReports(reports.data() + name.report_begin, reports.data() + name.report_end);
    }
};

_DmListCalls::_DmListCalls(DmProjectKey *project, const char *view, char **list) : state_(new State) {
    State &s = *state_;
    s.project = project;
    const int v = _dmViewIndex(view);
    if (v < 0) {
        s.bad_view = true;
        return;
    }
    std::size_t count = 0;
    while (list && list[count]) ++count;
    s.first.resize(count);
    s.names.resize(count);
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [at, fresh] = index.emplace(list[i], i);
        s.first[i] = at->second;
        State::Name &name = s.names[at->second];
        if (!fresh && name.second == no_entry) name.second = i;
    }

    // Read with the reports held back and the release rules of the moment
    // kept: both belong to the answers.
    const int release = _dmNewRelease, name_length = _dmMaxNameLength;
    {
        _DmReportCapture capture(s.reports);
        for (std::size_t i = 0; i < count; ++i) {
            if (s.first[i] != i) continue;  // read at its first entry
            State::Name &name = s.names[i];
            // A cell's own first entry is passed over in its walk: its
            // calls of itself count from its second entry on.
            const auto note_caller = [&](const char *called) {
                const auto callee = index.find(called);
                if (callee == index.end()) return false;
                std::size_t &first_caller = s.names[callee->second].caller;
                first_caller = std::min(first_caller, callee->second == i ? name.second : i);
                return false;
            };
            name.report_begin = s.reports.size();
            name.read = _dmReadCalls(project, list[i], v, "_dmCellIsRoot", note_caller);
            name.report_end = s.reports.size();
        }
    }
    _dmNewRelease = release;
    _dmMaxNameLength = name_length;

    for (std::size_t i = 0; i < count; ++i) {
        const State::Name &name = s.names[s.first[i]];
        if (name.report_end > name.report_begin) s.reporting.push_back(i);
        if (name.read == _DmCallsRead::unopened || name.read == _DmCallsRead::failed) note(s.failing, i);
        if (name.read == _DmCallsRead::all || name.read == _DmCallsRead::failed) note(s.opened, i);
    }
}

_DmListCalls::~_DmListCalls() = default;

int _DmListCalls::is_root(std::size_t entry) {
    const State &s = *state_;
    if (s.bad_view) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    const std::size_t self = s.first[entry];
    const std::size_t caller = s.names[self].caller;
    const std::size_t failing = first_but(s.failing, self);
    const std::size_t stop = std::min(caller, failing);
    // The walk opens its first file at its first opened entry, if it gets
    // there, and before any report: those of the entries it passes come
    // from files it opened.
    const std::size_t opened = first_but(s.opened, self);
    if (opened != no_entry && opened <= stop) _dmSetRelease(s.project);
    for (const std::size_t passed : s.reporting) {
        if (passed >= stop) break;
        if (passed != self) s.replay(passed);
    }
    if (failing < caller) {
        s.replay(failing);
        return -1;
    }
    return caller == no_entry ? 1 : 0;
}
