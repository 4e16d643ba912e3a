// The cell-status lines of many imports gathered and merged into a
// project's .dmxdata at once, beside the library's per-call dmPutCellStatus.
#ifndef PROGRAMS_QUENLIT_DMPCSTAT_H
#define PROGRAMS_QUENLIT_DMPCSTAT_H

#include <string>
#include <utility>
#include <vector>

#include "designdata/dm.h"

// The lines of cells that dmPutCellStatus would write one call each,
// gathered and merged in one replacement of the file (a temporary and a
// rename, under the project directory's lock). The file then holds exactly
// what one dmPutCellStatus per record, in the order they were added, would
// have left, each line with the time stamp of its add.
class _DmStatusBatch {
public:
    // Checks the record as dmPutCellStatus does; the first record of a
    // batch also finds the file as that call would (locked, opened for
    // update and read). A failure is dmPutCellStatus's: dmerrno, the hook
    // with "dmPutCellStatus", -1, and nothing gathered. Else 0, with the
    // record's time stamp set. A record of another project merges the
    // records gathered first.
    int add(DmProjectKey *project, DmCellStatus *status);
    // True when the file, as the batch's first record found it, ends in a
    // piece of a line or holds a NUL byte: a write there changes more than
    // the record's own line, so a lookup before the merge would see another
    // file than after a per-call write, and the records go in at once.
    bool urgent() const { return urgent_; }
    bool empty() const { return records_.empty(); }
    // Merges the records gathered; 0, or dmPutCellStatus's failure. When
    // the one replacement fails, the records go in one call's write each
    // and the first that fails ends the merge: the file keeps those before
    // it, as one dmPutCellStatus per record would have left it. The batch
    // is empty afterwards either way. A signal that ends the wait for the
    // lock through a handler that returns does not end the merge: the wait
    // is taken up again.
    int merge();

private:
    DmProjectKey *project_ = nullptr;
    std::vector<std::pair<std::string, std::string>> records_;  // name, line
    bool urgent_ = false;
};

#endif
