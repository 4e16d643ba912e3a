// Library start-up and shut-down: dmInit brings up the runtime library once
// and resolves OKVPATH into dmInstallPath; dmQuit checks in every cell and
// closes every project; _dmResetLibrary forgets everything a run left.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmint.h"
#include "libstd/threads.h"

int dmerrno = 0;
char dmInstallPath[DM_MAXPATHLEN] = "";
int _dmInitialized = 0;
char *_dmToolName = nullptr;

static const char okvpath_advice[] = "Please set your environment OKVPATH correctly.";

int dmInit(const char *toolname) {
    if (_dmInitialized) return 0;
    libstd::libstd_initialize();
    // The handles that recorded an earlier copy were all closed by dmQuit.
    _dmStrFree(_dmToolName);
    _dmToolName = _dmStrSave(toolname ? toolname : "unknown");

    const char *okvpath = std::getenv("OKVPATH");
    if (!okvpath) {
        std::fprintf(stderr, "Cannot get environment OKVPATH.\n%s\n", okvpath_advice);
        std::exit(1);
    }
    char cwd[DM_MAXPATHLEN];
    if (!getcwd(cwd, sizeof cwd)) {
        std::fprintf(stderr, "Cannot get cwd correctly.\n");
        std::exit(1);
    }
    if (chdir(okvpath) != 0) {
        std::fprintf(stderr, "Cannot chdir to OKVPATH `%s'.\n%s\n", okvpath, okvpath_advice);
        std::exit(1);
    }
    if (!getcwd(dmInstallPath, sizeof dmInstallPath)) {
        std::fprintf(stderr, "Cannot get the OKVPATH.\n%s\n", okvpath_advice);
        std::exit(1);
    }
    if (chdir(cwd) != 0) {
        std::fprintf(stderr, "Cannot chdir to cwd `%s'.\n", cwd);
        std::exit(1);
    }
    for (char *p = dmInstallPath; *p; ++p)
        if (*p == '\\') *p = '/';
    _dmResetHostPrefix();
    _dmResetProcessCache();
    _dmInitialized = 1;
    return 0;
}

void _dmResetLibrary() {
    // Streams before their cells, cells before their projects: each key
    // refers to the one after it.
    _dmForgetStreams();
    _dmForgetCells();
    _dmForgetProjects();
    _dmForgetProcessData();
    _dmForgetProjectList();
    _dmForgetFatherTables();
    _dmForgetErrorString();
    _dmForgetXDataReads();
    _dmStrFree(_dmToolName);
    _dmToolName = nullptr;
    dmInstallPath[0] = '\0';
    _dmInitialized = 0;
    dmerrno = 0;
}

int dmQuit() {
    if (_dmInitialized) {
        // Cleared first, so that a dmQuit reached again from the clean-up
        // (through the fatal path) does nothing.
        _dmInitialized = 0;
        _dmCloseAllProjects(DM_QUIT);
    }
    return 0;
}
