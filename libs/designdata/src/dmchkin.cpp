// Check-in of cells: the cell's streams are closed with the check-in mode, a
// cell created by its check-out is recorded in the view's cell list (modes 0
// and 1) or removed again (mode 2), and the key is released (modes 1 and 2).
#include <cstring>
#include <string>

#include "dmint.h"

int dmCheckIn(DmCellKey *key, int mode) {
    if (_dmValidCellKey(key) != 0) return _dmFail(DM_ERR_BADKEY, "dmCheckIn");
    _dmCloseCellStreams(key, mode);
    if (mode < DM_CONTINUE || mode > DM_QUIT) return _dmFail(DM_ERR_BADARG, "dmCheckIn");

    // A live key's project is open: closing a project releases its keys.
    DmProjectKey *project = key->project;
    if (key->mode & DM_CO_CREATED) {
        if (mode == DM_QUIT) {
            if (_dmRmCellDir(project, key->cell, key->view) != 0) return -1;
        } else {
            // Appended under the view directory's lock, taken for this one
            // write: a name another run appends at the same time never
            // overwrites it, and a write cut short leaves no piece.
            char path[DM_MAXPATHLEN];
            if (_dmSprintf(path, "%s/%s/celllist", project->projpath, key->view) != 0 ||
                !_dmAppendLine(path, std::string(key->cell) + "\n"))
                _dmFatal("dmCheckIn: cannot update celllist for cell: %s", key->cell, "");
            if (mode == DM_CONTINUE) key->mode &= ~DM_CO_CREATED;
        }
    }
    if (mode != DM_CONTINUE) _dmRm_cellkey(key);
    return 0;
}
