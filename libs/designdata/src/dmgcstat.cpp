// Readers of the cell-status file: the line parser, the line-by-line reader
// dmGetXData and the sorted lookup dmGetCellStatus, on the file or, in a run
// that reads it once, on the lines its first lookup read. All three share
// one status-line buffer; the text they hand out lives until the next call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dmint.h"

namespace {

char status_line[1024];

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one line, newline kept, into the status-line buffer. A line longer
// than the buffer is cut and the rest of it consumed, so the next read starts
// at the next line. 1: a whole line, 2: a line without its newline (cut, or
// the last line of the file), 0: end of file, -1: read error. length is
// the number of bytes stored (a line may hold NUL bytes).
int read_status_line(FILE *fp, std::size_t &length) {
    std::size_t n = 0;
    int c;
    while ((c = std::getc(fp)) != EOF) {
        if (n + 1 < sizeof status_line) status_line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    status_line[n] = '\0';
    length = n;
    if (std::ferror(fp)) return -1;
    if (n == 0) return 0;
    return status_line[n - 1] == '\n' ? 1 : 2;
}

int read_status_line(FILE *fp) {
    std::size_t length;
    return read_status_line(fp, length);
}

// The order of the lookup: a line and a name compared as text (a line ends
// at a NUL byte), byte by byte as signed characters; below 0 when the line
// sorts before the name.
int compare_with(const char *line, const char *name) {
    while (*line && *line == *name) ++line, ++name;
    return static_cast<signed char>(*line) - static_cast<signed char>(*name);
}

// Reads one or two digits at p into value; false when there is no digit.
bool read_mask_number(char *&p, int &value) {
    if (!is_digit(*p)) return false;
    value = *p++ - '0';
    if (is_digit(*p)) value = value * 10 + (*p++ - '0');
    return true;
}

// Answer "not found": the defaults, with an empty mask list.
int not_found(DmCellStatus *status) {
    status_line[0] = '\0';
    status->timestamp = 0;
    status->celltype = 1;
    status->interfacetype = 1;
    status->masks = status_line;
    return 1;
}

}  // namespace

int _dmParseXData(DmCellStatus *status, char *position) {
    char *p = position;
    if (!p) {
        p = status_line;
        while (*p && *p != ' ') ++p;
        if (*p != ' ' || p == status_line) return 1;
        *p = '\0';
        status->name = status_line;
    }
    ++p;  // past the blank that ends the name

    if (!is_digit(*p)) return 1;
    // Accumulated modulo 2^32: the stamp is a signed 32-bit value and an
    // over-long digit run must not overflow.
    std::uint32_t stamp = 0;
    while (is_digit(*p)) stamp = stamp * 10u + static_cast<std::uint32_t>(*p++ - '0');
    status->timestamp = static_cast<std::int32_t>(stamp);

    if (*p != ' ' || !is_digit(p[1]) || p[2] != ' ' || !is_digit(p[3])) return 1;
    status->celltype = static_cast<short>(p[1] - '0');
    status->interfacetype = static_cast<short>(p[3] - '0');
    p += 4;

    if (*p == '\n') {
        *p = '\0';
        status->masks = p;
        return 0;
    }
    if (*p != ' ') return 1;
    status->masks = ++p;
    if (*p == ' ') {  // only padding follows
        *p = '\0';
        return 0;
    }
    int previous;
    if (!read_mask_number(p, previous)) return 1;
    for (;;) {
        if (*p == '\n') {
            *p = '\0';
            return 0;
        }
        if (*p != ' ') return 1;
        char *blank = p++;
        int next;
        if (read_mask_number(p, next)) {
            if (next <= previous) return 1;
            previous = next;
            continue;
        }
        if (*p == ' ' || *p == '\n') {  // padding up to the newline
            *blank = '\0';
            return 0;
        }
        return 1;
    }
}

int dmGetXData(FILE *fp, DmCellStatus *status) {
    // A line without its newline is malformed even where its text would
    // parse (a cut line of padding blanks).
    int got = read_status_line(fp);
    if (got == 0) return 0;
    if (got != 1 || _dmParseXData(status, nullptr) != 0) return _dmFail(DM_ERR_READ, "dmGetXData");
    return 1;
}

namespace {

// The lookup's answer from the line it stopped at (length bytes, whole when
// it came with its newline): when the line is the name's, its record,
// parsed in the status-line buffer (where the line is copied unless it is
// there already); else "not found".
int answer_from_line(DmCellStatus *status, const char *line, std::size_t length, bool whole) {
    const std::size_t n = std::strlen(status->name);
    if (std::strncmp(line, status->name, n) != 0 || line[n] != ' ') return not_found(status);
    if (line != status_line) {
        std::memcpy(status_line, line, length);
        status_line[length] = '\0';
    }
    if (!whole || _dmParseXData(status, status_line + n) != 0) return _dmFail(DM_ERR_READ, "dmGetCellStatus");
    return 0;
}

// The lines of the project's file that a lookup may stop at, read once.
void take_lines(DmProjectKey *project, _DmXDataRead &read) {
    read.lines_taken = true;
    _DmFile fp(dmOpenXData(project, "r"));
    read.opened = fp != nullptr;
    if (!fp) return;
    for (;;) {
        std::size_t length;
        const int got = read_status_line(fp.get(), length);
        if (got <= 0) {
            read.read_error = got < 0;
            break;
        }
        if (read.rising.empty() || compare_with(status_line, read.rising.back().text.c_str()) > 0)
            read.rising.push_back({std::string(status_line, length), got == 1});
    }
}

// dmGetCellStatus from the lines read before: the line where a reading of
// them would stop is the first of the rising lines that does not sort
// before the name.
int look_up_read(DmProjectKey *project, _DmXDataRead &read, DmCellStatus *status) {
    if (!read.lines_taken) take_lines(project, read);
    if (!read.opened) {
        dmerrno = DM_ERR_OPENFILE;
        return not_found(status);
    }
    const char *name = status->name;
    const auto at = std::partition_point(read.rising.begin(), read.rising.end(),
                                         [&](const _DmXDataRead::Line &line) {
                                             return compare_with(line.text.c_str(), name) < 0;
                                         });
    if (at == read.rising.end()) {
        if (read.read_error) dmerrno = DM_ERR_READ;
        return not_found(status);
    }
    return answer_from_line(status, at->text.c_str(), at->text.size(), at->whole);
}

}  // namespace

int dmGetCellStatus(DmProjectKey *project, DmCellStatus *status) {
    if (!status) return _dmFail(DM_ERR_READ, "dmGetCellStatus");
    dmerrno = DM_ERR_NOCELL;
    const char *name = status->name;
    if (!name || !*name) return _dmFail(DM_ERR_NOCELL, "dmGetCellStatus");
    if (!project) {
        dmerrno = DM_ERR_BADPROJECT;
        return not_found(status);
    }
    if (_DmXDataRead *read = _dmXDataRead(project)) return look_up_read(project, *read, status);
    _DmFile fp(dmOpenXData(project, "r"));
    if (!fp) {
        dmerrno = DM_ERR_OPENFILE;
        return not_found(status);
    }

    // The lines are sorted by name as signed characters; the search stops at
    // the first line that does not sort before the wanted name.
    std::size_t length;
    int got;
    do {
        got = read_status_line(fp.get(), length);
        if (got <= 0) {
            if (got < 0) dmerrno = DM_ERR_READ;
            return not_found(status);
        }
    } while (compare_with(status_line, name) < 0);
    fp.reset();
    return answer_from_line(status, status_line, length, got == 1);
}
