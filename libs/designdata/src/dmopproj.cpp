// Opening and closing of projects: canonical paths, the host-name prefix,
// the .dmrc reader, the project table, the release-dependent name rules and
// the test of names that become path components.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmint.h"

int _dmNewRelease = 0;
int _dmMaxNameLength = 255;

namespace {

_DmHandleTable<DmProjectKey, 128> projects("_dmMk_projectkey", "projects");

char host_prefix[DM_MAXPATHLEN] = "/";
std::size_t host_prefix_len = 0;  // 0 while undetermined

void determine_host_prefix() {
    char host[17] = {0};
    gethostname(host, 16);  // a longer host name is cut to 16 characters
    host[16] = '\0';
    std::snprintf(host_prefix, sizeof host_prefix, "/%s", host);
    host_prefix_len = std::strlen(host_prefix);
}

// Joins a relative path to CWD or the working directory; false when the
// result does not fit or the working directory is unknown.
bool join_project_path(const char *path, char (&joined)[DM_MAXPATHLEN]) {
    std::size_t len = std::strlen(path);
    if (len > DM_MAXPATHLEN) return false;
    if (path[0] == '/') {
        if (len >= DM_MAXPATHLEN) return false;
        std::memcpy(joined, path, len + 1);
        return true;
    }
    char cwd[DM_MAXPATHLEN];
    const char *base = std::getenv("CWD");
    if (!base) {
        if (!getcwd(cwd, sizeof cwd)) return false;
        base = cwd;
    }
    if (std::strlen(base) + 1 + len > DM_MAXPATHLEN) return false;
    return _dmSprintf(joined, "%s/%s", base, path) == 0;
}

// The canonical path by the file system: change into the directory and ask
// for the working directory. The previous working directory is restored on
// every path, also when a later step fails.
bool canonical_path(const char *joined, char (&canon)[DM_MAXPATHLEN]) {
    char saved[DM_MAXPATHLEN];
    if (!getcwd(saved, sizeof saved)) return false;
    if (chdir(joined) != 0) return false;
    bool ok = getcwd(canon, sizeof canon) != nullptr;
    if (chdir(saved) != 0) ok = false;
    return ok;
}

// Reads the four .dmrc lines into key; the error number or 0.
int read_dmrc(FILE *fp, DmProjectKey *key) {
    char line[1002];
    int len = _dmReadRcLine(fp, line);
    if (len < 1 || len > 3) return DM_ERR_BADFORMAT;
    key->release = std::atoi(line);
    if (key->release != 3 && key->release != 301 && key->release != 302)
        return DM_ERR_BADRELEASE;

    len = _dmReadRcLine(fp, key->procpath);
    if (len < 0) return DM_ERR_BADFORMAT;
    if (std::isdigit(static_cast<unsigned char>(key->procpath[0]))) {
        if (len > 5) return DM_ERR_BADFORMAT;
        key->procid = std::atoi(key->procpath);
        key->procpath[0] = '\0';
    } else {
        key->procid = -9;
    }

    len = _dmReadRcLine(fp, line);
    if (len < 1 || len > 20) return DM_ERR_BADFORMAT;
    key->rc_real = std::atof(line);

    len = _dmReadRcLine(fp, line);
    if (len < 1 || len > 5) return DM_ERR_BADFORMAT;
    key->samples = std::atoi(line);
    return 0;
}

}  // namespace

void _dmResetHostPrefix() {
    std::strcpy(host_prefix, "/");
    host_prefix_len = 0;
}

DmProjectKey *dmOpenProject(const char *path, int mode) {
    if (!_dmInitialized) return _dmFail(DM_ERR_NOTINIT, "dmOpenProject");
    if (!path || !*path) return _dmFail(DM_ERR_BADPROJECT, "");
    if (host_prefix_len == 0) determine_host_prefix();

    char joined[DM_MAXPATHLEN], canon[DM_MAXPATHLEN];
    if (!join_project_path(path, joined) || !canonical_path(joined, canon))
        return _dmFail(DM_ERR_SYSCALL, "dmOpenProject");
    if (canon[0] != '/') return _dmFail(DM_ERR_BADPROJECT, canon);

    if (DmProjectKey *open = _dmFindProject(canon)) {
        dmerrno = DM_ERR_LOCKED;
        return open;
    }

    dmerrno = 0;
    DmProjectKey *key = _dmMk_projectkey();
    key->abspath = _dmStrSave(canon);
    if (!key->abspath) {
        _dmRm_projectkey(key);
        projects.out_of_memory();
    }
    key->projpath = key->abspath;
    if (host_prefix_len > 1 && std::strncmp(canon, host_prefix, host_prefix_len) == 0 &&
        canon[host_prefix_len] == '/')
        key->projpath = key->abspath + host_prefix_len;
    key->projname = std::strrchr(key->projpath, '/') + 1;
    key->mode = mode;

    // A failing handle leaves the table before the hook runs: a hook may
    // close every project and return, which would free the handle under us.
    char projpath[DM_MAXPATHLEN], rcpath[DM_MAXPATHLEN];
    _dmSprintf(projpath, "%s", key->projpath);
    if (_dmSprintf(rcpath, "%s/%s", key->projpath, ".dmrc") != 0) {
        _dmRm_projectkey(key);
        return _dmFail(DM_ERR_SYSCALL, "dmOpenProject");
    }
    FILE *fp = std::fopen(rcpath, mode == DM_PROJ_WRITE ? "r+" : "r");
    if (!fp) {
        _dmRm_projectkey(key);
        return _dmFail(DM_ERR_NODMRC, projpath);
    }
    for (int v = 0; v < 3; ++v) {
        key->celllist[v] = nullptr;
        key->implist[v] = nullptr;
    }
    key->process = nullptr;
    key->toolname = _dmToolName;

    int err = read_dmrc(fp, key);
    std::fclose(fp);
    if (err) {
        _dmRm_projectkey(key);
        return _dmFail(err, rcpath);
    }
    _dmSetRelease(key);
    return key;
}

int dmCloseProject(DmProjectKey *key, int mode) {
    if (_dmValidProjectKey(key) != 0) return _dmFail(DM_ERR_BADKEY, "dmCloseProject");
    if (mode < DM_CONTINUE || mode > DM_QUIT) return _dmFail(DM_ERR_BADARG, "dmCloseProject");
    if (mode == DM_CONTINUE) return 0;
    // Cells still checked out are not checked in, but their keys go with
    // the project: a key left behind would take a project opened later at
    // the same address for its own, and be checked in there. A failed
    // close of one of their streams reaches the hook, which may close
    // every project itself.
    _dmReleaseProjectCells(key);
    // The (possibly shared) process data stays allocated.
    if (projects.live(key)) _dmRm_projectkey(key);
    return 0;
}

int _dmValidName(char *name) {
    if (!name) return _dmFail(DM_ERR_BADNAME, "NULL");
    const int max = _dmMaxNameLength;
    bool valid = true;
    int i = 0;
    if (!_dmNewRelease) {
        valid = std::isalpha(static_cast<unsigned char>(name[0]));
        for (i = 1; valid && i < max && name[i]; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            valid = std::isalnum(c) || c == '_';
        }
    } else {
        valid = std::strcmp(name, "") != 0 && std::strcmp(name, ".") != 0 &&
                std::strcmp(name, "..") != 0;
        for (i = 0; valid && i < max && name[i]; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            valid = c >= 32 && c <= 126 && c != '/';
        }
    }
    if (!valid) return _dmFail(DM_ERR_BADNAME, name);
    if (std::strlen(name) > static_cast<std::size_t>(max)) {
        name[max] = '\0';
        return 1;
    }
    return 0;
}

bool _dmPathName(const char *name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    std::size_t length = 0;
    for (const char *p = name; *p; ++p, ++length)
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20) return false;
    return length <= DM_MAXNAME;
}

int _dmTestName(DmProjectKey *key, char *name) {
    _dmSetRelease(key);
    return _dmValidName(name);
}

int _dmReadRcLine(FILE *fp, char *buf) {
    int len = 0;
    for (;;) {
        int c = std::getc(fp);
        if (c == '\n') break;
        if (c == '\r') {
            if (std::getc(fp) != '\n') return -1;
            break;
        }
        if (c < 32 || c > 126) return -1;  // also the end of the file
        if (len == 1001) return -1;
        buf[len++] = c == '\\' ? '/' : static_cast<char>(c);
    }
    if (len == 0 || buf[0] == ' ' || buf[len - 1] == ' ') return -1;
    buf[len] = '\0';
    return len;
}

DmProjectKey *_dmMk_projectkey() { return projects.make(); }

void _dmRm_projectkey(DmProjectKey *key) {
    projects.remove(key);
    // The lists cached for the handle go with it; its process data may be
    // shared with other projects and stays.
    _dmFreeProjectLists(key);
    _dmForgetXDataRead(key);
    std::free(key->abspath);
    std::free(key);
}

int _dmValidProjectKey(DmProjectKey *key) { return projects.check(key); }

DmProjectKey *_dmFindProject(const char *abspath) {
    for (int i = 0; i <= projects.top; ++i)
        if (std::strcmp(projects.entry[i]->abspath, abspath) == 0) return projects.entry[i];
    return nullptr;
}

DmProcessData *_dmFindProcess(int procid) {
    for (int i = 0; i <= projects.top; ++i)
        if (projects.entry[i]->procid == procid && projects.entry[i]->process)
            return projects.entry[i]->process;
    return nullptr;
}

int _dmAnyProjectOpen() { return projects.top >= 0 ? 1 : 0; }

void _dmForgetProjects() {
    projects.release_each(_dmRm_projectkey);
    _dmResetHostPrefix();
    _dmNewRelease = 0;
    _dmMaxNameLength = 255;
}

void _dmCloseAllProjects(int mode) {
    _dmCheckInAll(mode);
    projects.release_each([mode](DmProjectKey *key) { dmCloseProject(key, mode); });
}
