// The writing side of the cell-status file .dmxdata: dmPutCellStatus adds or
// replaces a cell's line and keeps the file sorted by name, under the lock
// of the project directory; _DmStatusBatch gathers the lines of many cells
// and merges them in one replacement; dmPutXData writes one line to an open
// file. Built with the cell importer only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "designdata/internal.h"
#include "dmpcstat.h"

namespace {

// Lines are read into 1024-byte buffers: 1023 characters, newline included.
constexpr std::size_t line_limit = 1023;
constexpr int max_mask_numbers = 64;

// One line of the file: name, ten-digit time stamp, the two types, the mask
// text when there is one, and the newline.
std::string status_line(const char *name, long timestamp, int celltype, int interfacetype,
                        const char *masks) {
    char fields[64];
    std::snprintf(fields, sizeof fields, " %010ld %d %d", timestamp, celltype, interfacetype);
    std::string line = std::string(name) + fields;
    if (masks && *masks) line += std::string(" ") + masks;
    return line + "\n";
}

// A name the line format can hold: not empty, no blank, no control character.
bool storable_name(const char *name) {
    if (!name || !*name) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p <= ' ' || *p == 127) return false;
    return true;
}

// Parses the mask list of interface type 3 into the line's mask text: the
// numbers in increasing order, each once, below min(nomasks, 64).
bool parse_masks(DmProjectKey *project, const char *masks, std::string &text) {
    auto *data = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, project));
    if (!data) return false;
    const int limit = data->nomasks < max_mask_numbers ? data->nomasks : max_mask_numbers;
    bool marked[max_mask_numbers] = {};
    const char *p = masks ? masks : "";
    for (;;) {
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') return false;
        int number = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (number < limit) number = number * 10 + (*p - '0');
        if (number >= limit) return false;
        marked[number] = true;
        if (*p == '\0') break;
        if (*p != ' ') return false;
    }
    text.clear();
    for (int i = 0; i < limit; ++i)
        if (marked[i]) text += (text.empty() ? "" : " ") + std::to_string(i);
    return true;
}

// Where the name's line is: the comparison of the readers, byte by byte as
// signed characters.
enum class Place { Before, Found, After };

Place compare_line(const std::string &content, std::size_t start, std::size_t end,
                   const char *name) {
    auto at = [&](std::size_t i) -> signed char {
        return start + i < end ? static_cast<signed char>(content[start + i]) : '\0';
    };
    std::size_t i = 0;
    while (at(i) == static_cast<signed char>(name[i]) && name[i]) ++i;
    if (at(i) < static_cast<signed char>(name[i])) return Place::Before;
    if (!name[i] && at(i) == ' ') return Place::Found;
    return Place::After;
}

// The fields of a cell's new line that rewrite those of its old line in
// place: padded with blanks up to the old line's newline, which stays.
// old_fields is the old line from its fields on, with its newline when it
// has one. False when the new fields are longer or the old line has no
// newline: the line is then written anew.
bool padded_fields(const std::string &line, std::size_t name_length, std::string_view old_fields,
                   std::string &text) {
    if (old_fields.empty() || old_fields.back() != '\n') return false;
    text = line.substr(name_length + 1);
    if (text.size() > old_fields.size()) return false;
    text.pop_back();
    text.append(old_fields.size() - 1 - text.size(), ' ');
    return true;
}

// Writes the whole new file next to the old one and renames it over it, with
// the old file's permission bits.
bool replace_file(int old_fd, const std::string &path, const std::string &content) {
    struct stat st;
    return fstat(old_fd, &st) == 0 && _dmReplaceFile(path, ".dmxdata.XXXXXX", content, st.st_mode);
}

// Closes the file written through its descriptor: a failing close is a
// failed write.
bool close_checked(_DmFile &fp) { return std::fclose(fp.release()) == 0; }

// True for a name of the temporaries replace_file makes: ".dmxdata." and
// the six letters or digits mkostemp puts in place of "XXXXXX".
bool temporary_name(const char *name) {
    static constexpr char prefix[] = ".dmxdata.";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
    const char *rest = name + sizeof prefix - 1;
    for (int i = 0; i < 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
    return rest[6] == '\0';
}

// Removes the temporaries of the status file that a run killed while it
// wrote one left in the project directory. A holder of the directory's lock
// makes them, one at a time, so one last changed before this holder took
// the lock belongs to no run that still writes. (A run that cannot open the
// directory for reading writes without the lock: its temporary goes too
// when it was made before this holder came, and its rename then fails.)
// What cannot be removed stays, for the next writer.
void remove_stale_temporaries(const char *projpath) {
    struct timespec locked_at {};
    clock_gettime(CLOCK_REALTIME, &locked_at);
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(projpath), closedir);
    if (!dir) return;
    while (const dirent *entry = readdir(dir.get())) {
        struct stat st;
        if (!temporary_name(entry->d_name) ||
            fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool older = st.st_ctim.tv_sec < locked_at.tv_sec ||
                           (st.st_ctim.tv_sec == locked_at.tv_sec && st.st_ctim.tv_nsec < locked_at.tv_nsec);
        if (older) unlinkat(dirfd(dir.get()), entry->d_name, 0);
    }
}

// Checks the record and forms its line with the time stamp of now, as
// every write of a cell's line does; 0, or the failure reported.
int checked_line(DmProjectKey *project, const DmCellStatus *status, long &now, std::string &line) {
    const char *const context = "dmPutCellStatus";
    if (!project) return _dmFail(DM_ERR_BADPROJECT, context);
    if (!status || !storable_name(status->name)) return _dmFail(DM_ERR_NOCELL, context);
    if (status->celltype < 1 || status->celltype > 5) return _dmFail(DM_ERR_CELLTYPE, context);
    std::string masks;
    if (status->interfacetype == 3) {
        if (!parse_masks(project, status->masks, masks)) return _dmFail(DM_ERR_MASK, context);
    } else if (status->interfacetype != 1 && status->interfacetype != 2) {
        return _dmFail(DM_ERR_INTERFACETYPE, context);
    }
    now = static_cast<long>(std::time(nullptr));
    line = status_line(status->name, now, status->celltype, status->interfacetype, masks.c_str());
    if (line.size() > line_limit) return _dmFail(DM_ERR_NOCELL, context);
    return 0;
}

// Takes the project directory's lock, removes the temporaries killed runs
// left, opens the file for update and reads it whole; 0, or the failure
// reported. The file is opened only once the lock is held: another writer's
// record, written before, is in what is read, and none is written until
// this one's file is in place. With patient, a wait for the lock that a
// signal ended (its handler returned) is taken up again.
int open_locked(DmProjectKey *project, bool patient, _DmDirLock &lock, _DmFile &fp, std::string &content) {
    const char *const context = "dmPutCellStatus";
    _DmDirLock::Result locked;
    do locked = lock.take(project->projpath, true);
    while (patient && locked == _DmDirLock::failed && errno == EINTR);
    if (locked != _DmDirLock::taken && locked != _DmDirLock::unreadable)
        return _dmFail(DM_ERR_SYSCALL, context);
    if (lock.held()) remove_stale_temporaries(project->projpath);
    fp.reset(dmOpenXData(project, "r+"));  // never created here
    if (!fp) return _dmFail(DM_ERR_OPENFILE, context);
    if (!_dmReadAll(fileno(fp.get()), content)) return _dmFail(DM_ERR_READ, context);
    return 0;
}

// True when line a does not sort after line b in the order of the lookups:
// byte by byte as signed characters, a shorter line continued by NULs.
bool in_order(const std::string &a, const std::string &b) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const signed char x = i < a.size() ? static_cast<signed char>(a[i]) : '\0';
        const signed char y = i < b.size() ? static_cast<signed char>(b[i]) : '\0';
        if (x != y) return x < y;
    }
    return true;
}

// The file as its lines (each with its newline; the last one may lack it),
// changed record by record exactly as dmPutCellStatus changes the file. While
// the lines are in order (and hold no NUL, which the order above cannot
// stand for), the lines sorting before a name are a leading run of them, and
// the place of a name is found by bisection instead of the scan from the
// start, with the same answer.
class StatusLines {
public:
    StatusLines(const std::string &content, bool locked) : locked_(locked) {
        for (std::size_t start = 0; start < content.size();) {
            std::size_t end = content.find('\n', start);
            end = end == std::string::npos ? content.size() : end + 1;
            lines_.emplace_back(content, start, end - start);
            start = end;
        }
        ordered_ = content.find('\0') == std::string::npos;
        for (std::size_t i = 1; ordered_ && i < lines_.size(); ++i) ordered_ = in_order(lines_[i - 1], lines_[i]);
    }

    void put(const char *name, const std::string &line) {
        const auto before = [name](const std::string &l) {
            return compare_line(l, 0, l.size(), name) == Place::Before;
        };
        std::size_t i = 0;
        if (ordered_)
            i = static_cast<std::size_t>(std::partition_point(lines_.begin(), lines_.end(), before) -
                                         lines_.begin());
        else
            while (i < lines_.size() && before(lines_[i])) ++i;
        if (i == lines_.size()) {
            // Appended: a last line without its newline is cut back first,
            // or, without the lock, ended.
            if (!lines_.empty() && lines_.back().back() != '\n') {
                if (locked_) {
                    lines_.pop_back();
                } else {
                    lines_.back() += '\n';
                    check_order(lines_.size() - 1);
                }
            }
            lines_.push_back(line);
            i = lines_.size() - 1;
        } else if (compare_line(lines_[i], 0, lines_[i].size(), name) == Place::Found) {
            // A line that does not grow keeps its length.
            std::string &old = lines_[i];
            const std::size_t name_length = std::strlen(name);
            std::string text;
            if (padded_fields(line, name_length, std::string_view(old).substr(name_length + 1), text))
                old.replace(name_length + 1, std::string::npos, text + "\n");
            else
                old = line;
        } else {
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), line);
        }
        check_order(i);
    }

    std::string text() const {
        std::string all;
        for (const std::string &l : lines_) all += l;
        return all;
    }

private:
    // Keeps the order known only while line i stands in it with its
    // neighbours.
    void check_order(std::size_t i) {
        if (!ordered_) return;
        ordered_ = (i == 0 || in_order(lines_[i - 1], lines_[i])) &&
                   (i + 1 == lines_.size() || in_order(lines_[i], lines_[i + 1]));
    }

    std::vector<std::string> lines_;
    bool locked_;
    bool ordered_ = true;
};

// Puts the name's line into the file read whole as content from fp, opened
// under the lock: appended, rewritten in place or inserted with the rest
// moved, as one call of dmPutCellStatus does; 0, or the failure reported.
int put_line(DmProjectKey *project, _DmFile &fp, const std::string &content, const char *name,
             const std::string &line) {
    const char *const context = "dmPutCellStatus";
    const int fd = fileno(fp.get());
    // The first line that does not sort before the name, from start to end.
    std::size_t start = 0, end = 0;
    Place place = Place::After;
    for (; start < content.size(); start = end) {
        end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        place = compare_line(content, start, end, name);
        if (place != Place::Before) break;
    }
    const std::size_t name_length = std::strlen(name);

    if (start >= content.size()) {
        // Appended as every list line is: a last line without its newline,
        // a write an earlier run could not finish, is cut back first, and a
        // failed write leaves nothing.
        const std::string path = std::string(project->projpath) + "/.dmxdata";
        if (!close_checked(fp) || !_dmAppendLine(path.c_str(), line)) return _dmFail(DM_ERR_WRITE, context);
        return 0;
    }

    if (place == Place::Found) {
        // A line that does not grow is rewritten in place.
        const std::size_t fields = start + name_length + 1;
        std::string text;
        if (padded_fields(line, name_length, std::string_view(content).substr(fields, end - fields), text)) {
            if (!_dmWriteAt(fd, text, static_cast<off_t>(fields))) {
                // Put the old bytes back as far as the device lets us.
                _dmWriteAt(fd, content.substr(fields, text.size()), static_cast<off_t>(fields));
                return _dmFail(DM_ERR_WRITE, context);
            }
            return close_checked(fp) ? 0 : _dmFail(DM_ERR_WRITE, context);
        }
    } else {
        end = start;  // insert before the greater name's line
    }
    const std::string path = std::string(project->projpath) + "/.dmxdata";
    std::string updated = content.substr(0, start) + line + content.substr(end);
    if (!replace_file(fd, path, updated)) return _dmFail(DM_ERR_WRITE, context);
    return 0;
}

}  // namespace

int dmPutCellStatus(DmProjectKey *project, DmCellStatus *status) {
    long now = 0;
    std::string line;
    if (const int refused = checked_line(project, status, now, line); refused != 0) return refused;
    _DmDirLock lock;
    _DmFile fp;
    std::string content;
    if (const int failed = open_locked(project, false, lock, fp, content); failed != 0) return failed;
    status->timestamp = now;
    return put_line(project, fp, content, status->name, line);
}

int _DmStatusBatch::add(DmProjectKey *project, DmCellStatus *status) {
    long now = 0;
    std::string line;
    if (const int refused = checked_line(project, status, now, line); refused != 0) return refused;
    if (!records_.empty() && project != project_ && merge() != 0) return -1;
    if (records_.empty()) {
        // The first line of a batch finds the file as the first per-cell
        // write would: a file that cannot be locked, opened or read fails
        // here, before the next import.
        _DmDirLock lock;
        _DmFile fp;
        std::string content;
        if (const int failed = open_locked(project, false, lock, fp, content); failed != 0) return failed;
        urgent_ = !content.empty() && (content.back() != '\n' || content.find('\0') != std::string::npos);
        project_ = project;
    }
    status->timestamp = now;
    records_.emplace_back(status->name, std::move(line));
    return 0;
}

int _DmStatusBatch::merge() {
    if (records_.empty()) return 0;
    const std::vector<std::pair<std::string, std::string>> records = std::move(records_);
    records_.clear();
    urgent_ = false;
    _DmDirLock lock;
    _DmFile fp;
    std::string content;
    if (const int failed = open_locked(project_, true, lock, fp, content); failed != 0) return failed;
    StatusLines lines(content, lock.held());
    for (const auto &[name, line] : records) lines.put(name.c_str(), line);
    const std::string path = std::string(project_->projpath) + "/.dmxdata";
    if (replace_file(fileno(fp.get()), path, lines.text())) return 0;
    // The whole file could not be written (beyond the file-size limit, on a
    // full device, ...): the records go in one write each, as one call of
    // dmPutCellStatus per record would have put them, up to the first that
    // fails. The file then holds the records that such calls would have
    // kept, and the failure is that call's.
    fp.reset();
    lock.release();
    for (const auto &[name, line] : records) {
        _DmDirLock own_lock;
        _DmFile own_fp;
        std::string own_content;
        if (const int failed = open_locked(project_, true, own_lock, own_fp, own_content); failed != 0)
            return failed;
        if (const int failed = put_line(project_, own_fp, own_content, name.c_str(), line); failed != 0)
            return failed;
    }
    return 0;
}


int dmPutXData(FILE *fp, DmCellStatus *status) {
    if (!fp || !status || !status->name) return _dmFail(DM_ERR_WRITE, "dmPutXData");
    const char *masks = status->masks ? status->masks : "";
    while (*masks == ' ') ++masks;
    const std::string line = status_line(status->name, status->timestamp, status->celltype,
                                         status->interfacetype, masks);
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size())
        return _dmFail(DM_ERR_WRITE, "dmPutXData");
    return 0;
}
