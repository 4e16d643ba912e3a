// Process data: the process directory of a project (named by its .dmrc or
// found through the installation's process list) and the mask table read
// from the directory's maskdata file, kept in the project and shared by id.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dmint.h"

namespace {

constexpr int max_masks = 512;
constexpr std::size_t max_mask_name = 32;
constexpr std::size_t max_process_name = 63;

// The process directory of the last lookup and the id it belongs to; -1 when
// it came from a project's .dmrc (or nothing has been looked up yet).
char proc_dir[DM_MAXPATHLEN] = "";
int proc_dir_id = -1;
// The path handed out by the last lookup.
char proc_path[DM_MAXPATHLEN];

// Every mask table read stays the library's for the life of the process:
// projects share them, and a table outlives the projects that read it.
DmProcessData **tables = nullptr;
int ntables = 0;

void keep_table(DmProcessData *p) {
    void *grown = std::realloc(tables, (ntables + 1) * sizeof *tables);
    if (!grown) return;
    tables = static_cast<DmProcessData **>(grown);
    tables[ntables++] = p;
}

// Reads one line without its line feed, whatever its length; false at the
// end of the file.
bool read_line(FILE *fp, std::string &line) {
    line.clear();
    int c;
    while ((c = std::getc(fp)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next blank-separated token at or after pos: its start and length
// (length 0 when there is none); pos moves past it.
std::size_t next_token(const std::string &line, std::size_t &pos, std::size_t &len) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    len = pos - start;
    return start;
}

// ------------------------------------------------------- process list

// Searches the process list for the id; true with the process name (cut at
// a '#' and to its 63 characters) on the first matching line. The id token
// is compared as text, so an id written with leading zeros never matches.
bool find_process(FILE *fp, int procid, char (&name)[max_process_name + 1]) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%d", procid);
    std::string line;
    while (read_line(fp, line)) {
        std::size_t pos = 0, id_len, name_len;
        std::size_t id = next_token(line, pos, id_len);
        std::size_t nm = next_token(line, pos, name_len);
        if (!name_len || line[id] == '#') continue;
        if (line.compare(id, id_len, wanted) != 0) continue;
        std::string found = line.substr(nm, name_len);
        found = found.substr(0, found.find('#'));
        found.resize(std::min(found.size(), max_process_name));
        std::memcpy(name, found.c_str(), found.size() + 1);
        return true;
    }
    return false;
}

// ---------------------------------------------------------- maskdata

// Frees a record and everything it holds; every field may still be NULL.
void free_process(DmProcessData *p) {
    if (!p) return;
    for (int i = 0; i < p->nomasks; ++i) {
        if (p->mask_name) std::free(p->mask_name[i]);
        if (p->mask_text) std::free(p->mask_text[i]);
        if (p->mask_p1) std::free(p->mask_p1[i]);
        if (p->mask_p2) std::free(p->mask_p2[i]);
        if (p->mask_p3) std::free(p->mask_p3[i]);
    }
    for (void *field : {static_cast<void *>(p->name), static_cast<void *>(p->text1),
                        static_cast<void *>(p->text2), static_cast<void *>(p->mask_name),
                        static_cast<void *>(p->mask_text), static_cast<void *>(p->mask_index),
                        static_cast<void *>(p->mask_kind), static_cast<void *>(p->mask_v2),
                        static_cast<void *>(p->mask_v3), static_cast<void *>(p->mask_p1),
                        static_cast<void *>(p->mask_p2), static_cast<void *>(p->mask_p3)})
        std::free(field);
    std::free(p);
}

// The per-mask arrays of a record of n masks, every mask_index -1; false
// when memory is exhausted.
bool alloc_masks(DmProcessData *p, int n) {
    p->nomasks = n;
    p->mask_name = static_cast<char **>(std::calloc(n, sizeof(char *)));
    p->mask_text = static_cast<char **>(std::calloc(n, sizeof(char *)));
    p->mask_index = static_cast<int *>(std::calloc(n, sizeof(int)));
    p->mask_kind = static_cast<int *>(std::calloc(n, sizeof(int)));
    p->mask_v2 = static_cast<int *>(std::calloc(n, sizeof(int)));
    p->mask_v3 = static_cast<int *>(std::calloc(n, sizeof(int)));
    p->mask_p1 = static_cast<int **>(std::calloc(n, sizeof(int *)));
    p->mask_p2 = static_cast<int **>(std::calloc(n, sizeof(int *)));
    p->mask_p3 = static_cast<int **>(std::calloc(n, sizeof(int *)));
    if (!p->mask_name || !p->mask_text || !p->mask_index || !p->mask_kind || !p->mask_v2 ||
        !p->mask_v3 || !p->mask_p1 || !p->mask_p2 || !p->mask_p3)
        return false;
    for (int i = 0; i < n; ++i) {
        p->mask_index[i] = -1;
        p->mask_name[i] = static_cast<char *>(std::calloc(max_mask_name + 1, 1));
        p->mask_p1[i] = static_cast<int *>(std::calloc(2, sizeof(int)));
        p->mask_p2[i] = static_cast<int *>(std::calloc(2, sizeof(int)));
        p->mask_p3[i] = static_cast<int *>(std::calloc(2, sizeof(int)));
        if (!p->mask_name[i] || !p->mask_p1[i] || !p->mask_p2[i] || !p->mask_p3[i]) return false;
    }
    return true;
}

// The maskdata file being read, with the number of the line last read.
struct MaskFile {
    explicit MaskFile(FILE *file) : fp(file) {}
    FILE *fp;
    int lineno = 0;
    std::string line;

    bool next() {
        if (!read_line(fp, line)) return false;
        ++lineno;
        return true;
    }
    bool has_token() const {
        for (char c : line)
            if (!is_space(c)) return true;
        return false;
    }
    // Skipped while the header and the mask lines are read.
    bool skipped() const { return !has_token() || line[0] == '#'; }
    // Counted as a mask line: it looks at the first token, not the first
    // character, so an indented comment is not counted but is read.
    bool counted() const {
        std::size_t pos = 0, len;
        std::size_t start = next_token(line, pos, len);
        return len && line[start] != '#';
    }
};

// The text between the double quote at or after pos and the next one;
// false when there is no opening quote (found = false) or no closing one.
bool quoted(const std::string &line, std::size_t &pos, std::string &text, bool &found) {
    std::size_t open = line.find('"', pos);
    found = open != std::string::npos;
    if (!found) return false;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return false;
    text = line.substr(open + 1, close - open - 1);
    pos = close + 1;
    return true;
}

// A decimal integer after optional blanks, as a scanf "%d" reads it, within
// the range of an int; s moves past it.
bool read_int(const char *&s, int &value) {
    char *end;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    s = end;
    return true;
}

// Reads the mask line at the given position among the mask lines into the
// record: 0, DM_ERR_PROCDATA for a format error, DM_ERR_NOCORE.
int read_mask_line(const std::string &line, int position, DmProcessData *p) {
    std::size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    int n = position;
    if (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
        // A numbered line: the number, and every digit of the name directly
        // after it, go with the leading run of blanks, tabs and digits.
        const char *s = line.c_str() + pos;
        if (!read_int(s, n)) return DM_ERR_PROCDATA;
        pos = line.find_first_not_of(" \t0123456789");
        if (pos == std::string::npos) pos = line.size();
    }
    if (n < 0 || n >= p->nomasks || p->mask_index[n] != -1) return DM_ERR_PROCDATA;

    std::size_t name_len;
    std::size_t name = next_token(line, pos, name_len);
    if (!name_len || name_len > max_mask_name) return DM_ERR_PROCDATA;
    // The expander names streams after the masks ("%s_bxx"): a name that
    // could climb out of the cell directory is no mask name.
    if (!_dmPathName(line.substr(name, name_len).c_str())) return DM_ERR_PROCDATA;
    int v[9];
    const char *s = line.c_str() + pos;
    for (int &value : v)
        if (!read_int(s, value)) return DM_ERR_PROCDATA;
    pos = static_cast<std::size_t>(s - line.c_str());
    std::string text;
    bool found;
    if (!quoted(line, pos, text, found) && found) return DM_ERR_PROCDATA;

    p->mask_index[n] = n;
    std::memcpy(p->mask_name[n], line.c_str() + name, name_len);
    p->mask_name[n][name_len] = '\0';
    p->mask_kind[n] = v[0];
    p->mask_v2[n] = v[1];
    p->mask_v3[n] = v[2];
    int *pairs[] = {p->mask_p1[n], p->mask_p2[n], p->mask_p3[n]};
    for (int k = 0; k < 3; ++k) {
        pairs[k][0] = v[3 + 2 * k];
        pairs[k][1] = v[4 + 2 * k];
    }
    p->mask_text[n] = _dmStrSave(text.c_str());
    return p->mask_text[n] ? 0 : DM_ERR_NOCORE;
}

// The process name: the last component of the directory part of the path.
std::string process_name(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    std::string dir = path.substr(0, slash);
    return dir.substr(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/') + 1);
}

DmProcessData *fail(DmProcessData *p, int err) {
    free_process(p);
    return _dmFail(err, "_dmGetProcess");
}

DmProcessData *format_error(const std::string &path, int line, DmProcessData *p) {
    std::fprintf(stderr, "error in file '%s' at line %d\n", path.c_str(), line);
    return fail(p, DM_ERR_PROCDATA);
}

}  // namespace

void _dmResetProcessCache() {
    proc_dir[0] = '\0';
    proc_dir_id = -1;
}

void _dmForgetProcessData() {
    for (int i = 0; i < ntables; ++i) free_process(tables[i]);
    std::free(tables);
    tables = nullptr;
    ntables = 0;
    _dmResetProcessCache();
}

void _dmReleaseProcessData(DmProcessData *p) {
    for (int i = 0; i < ntables; ++i)
        if (tables[i] == p) {
            tables[i] = tables[--ntables];
            free_process(p);
            return;
        }
}

DmProcessData *_dmReadMaskdata(const char *path_arg) {
    const std::string path = path_arg ? path_arg : "";
    _DmFile fp(std::fopen(path.c_str(), "r"));
    if (!fp) return _dmFail(DM_ERR_NOPROCDATA, "_dmGetProcess");
    auto *p = static_cast<DmProcessData *>(std::calloc(1, sizeof(DmProcessData)));
    if (!p) return fail(p, DM_ERR_NOCORE);

    MaskFile f(fp.get());
    do {
        if (!f.next()) return format_error(path, f.lineno + 1, p);
    } while (f.skipped());
    std::string text1, text2;
    std::size_t pos = 0;
    bool found;
    if (!quoted(f.line, pos, text1, found)) return format_error(path, f.lineno, p);
    if (!quoted(f.line, pos, text2, found) && found) return format_error(path, f.lineno, p);
    p->text1 = _dmStrSave(text1.c_str());
    p->text2 = _dmStrSave(text2.c_str());
    p->name = _dmStrSave(process_name(path).c_str());
    if (!p->text1 || !p->text2 || !p->name) return fail(p, DM_ERR_NOCORE);

    const int header_line = f.lineno;
    const long after_header = std::ftell(f.fp);
    int count = 0;
    while (f.next())
        if (f.counted()) ++count;
    if (count < 1 || count > max_masks) {
        std::fprintf(stderr, "illegal number of masks, nomasks = %d\n", count);
        return format_error(path, f.lineno + 1, p);
    }
    if (after_header < 0 || std::fseek(f.fp, after_header, SEEK_SET) != 0)
        return format_error(path, header_line + 1, p);
    f.lineno = header_line;
    if (!alloc_masks(p, count)) return fail(p, DM_ERR_NOCORE);

    for (int k = 0; k < p->nomasks; ++k) {
        do {
            if (!f.next()) return format_error(path, f.lineno + 1, p);
        } while (f.skipped());
        int err = read_mask_line(f.line, k, p);
        if (err == DM_ERR_PROCDATA) return format_error(path, f.lineno, p);
        if (err) return fail(p, err);
    }
    keep_table(p);
    return p;
}

char *_dmGetProcPath(int procid, const char *file, DmProjectKey *project) {
    if (project && project->procpath[0]) {
        _dmSprintf(proc_dir, "%s", project->procpath);
        proc_dir_id = -1;
    } else if (procid < 0 || procid != proc_dir_id) {
        proc_dir_id = -1;
        char list[DM_MAXPATHLEN];
        if (_dmSprintf(list, "%s/share/lib/process/processlist", dmInstallPath) != 0)
            return _dmFail(DM_ERR_SYSCALL, "_dmGetProcPath");
        _DmFile fp(std::fopen(list, "r"));
        if (!fp) return _dmFail(DM_ERR_NOPROCDATA, list);
        char name[max_process_name + 1];
        if (!find_process(fp.get(), procid, name))
            return _dmFail(DM_ERR_BADPROCID, "_dmGetProcPath");
        if (_dmSprintf(proc_dir, "%s/share/lib/process/%s", dmInstallPath, name) != 0) {
            proc_dir[0] = '\0';
            return _dmFail(DM_ERR_SYSCALL, "_dmGetProcPath");
        }
        proc_dir_id = procid;
    }
    if (!_DmDir(opendir(proc_dir))) return _dmFail(DM_ERR_NOPROCDATA, proc_dir);
    if (_dmSprintf(proc_path, "%s/%s", proc_dir, file) != 0)
        return _dmFail(DM_ERR_SYSCALL, "_dmGetProcPath");
    return proc_path;
}

char *_dmProcPath(DmProjectKey *project, const char *file) {
    return _dmGetProcPath(project->procid, file, project);
}

DmProcessData *_dmReadProcess(int procid, DmProjectKey *project) {
    char *path = _dmGetProcPath(procid, "maskdata", project);
    if (!path) return nullptr;
    struct stat st;
    if (stat(path, &st) != 0) return _dmFail(DM_ERR_NOPROCDATA, path);
    return _dmReadMaskdata(path);
}

DmProcessData *_dmGetProcess(DmProjectKey *project) {
    if (project->process) return project->process;
    if (project->procid >= 0) {
        if (DmProcessData *shared = _dmFindProcess(project->procid))
            return project->process = shared;
    }
    return project->process = _dmReadProcess(project->procid, project);
}
