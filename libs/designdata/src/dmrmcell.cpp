// Cell removal: the gates, the view's cell list rewritten without the cell,
// then the cell directory removed. The tree removal also serves check-out
// and check-in; its walk works on directory descriptors and never follows a
// symbolic link, also when one is swapped in while the tree is being removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "dmint.h"

namespace {

int open_directory(int at, const char *name) {
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int remove_contents(int dirfd, const std::string &path);

// Removes the directory `name` below dirfd with everything in it.
int remove_tree(int dirfd, const char *name, const std::string &path) {
    int fd = open_directory(dirfd, name);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            // No longer a directory: it was replaced meanwhile; unlink it.
            unlinkat(dirfd, name, 0);
            return 0;
        }
        return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: stat", path.c_str());
    }
    if (remove_contents(fd, path) != 0) return -1;  // fd closed there
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0)
        return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: rmdir", path.c_str());
    return 0;
}

// Removes every entry of the directory open on dirfd and closes it.
int remove_contents(int dirfd, const std::string &path) {
    _DmDir dir(fdopendir(dirfd));
    if (!dir) {
        close(dirfd);
        return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: stat", path.c_str());
    }
    while (struct dirent *e = readdir(dir.get())) {
        const char *name = e->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: stat", path.c_str());
        if (S_ISDIR(st.st_mode)) {
            if (remove_tree(dirfd, name, path + "/" + name) != 0) return -1;
        } else {
            // A failing unlink shows when the directory itself is removed.
            unlinkat(dirfd, name, 0);
        }
    }
    return 0;
}

}  // namespace

int _dmRmDirContents(DmProjectKey *, const char *path) {
    int fd = open_directory(AT_FDCWD, path);
    if (fd < 0) return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: stat", path);
    return remove_contents(fd, path);
}

int _dmRmDir(DmProjectKey *project, const char *path) {
    if (_dmRmDirContents(project, path) != 0) return -1;
    if (rmdir(path) != 0) return _dmFail2(DM_ERR_SYSCALL, "_dmRmDir: rmdir", path);
    return 0;
}

int _dmRmCellDir(DmProjectKey *project, const char *cell, const char *view) {
    char path[DM_MAXPATHLEN];
    struct stat st;
    if (_dmSprintf(path, "%s/%s/%s", project->projpath, view, cell) != 0 ||
        lstat(path, &st) != 0)
        return _dmFail2(DM_ERR_SYSCALL, "_dmRmCell: stat", path);
    if (S_ISDIR(st.st_mode)) return _dmRmDir(project, path);
    if (unlink(path) != 0) return _dmFail2(DM_ERR_SYSCALL, "_dmRmCell: unlink", path);
    return 0;
}

int _dmRmCell(DmProjectKey *project, char *cell, const char *versionstatus, int /*versionnumber*/,
              const char *view, int force) {
    const char *const context = "_dmRmCell";
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "_dmRmCell: project key");
    const int exists = _dmExistCell(project, cell, view);
    if (exists < 0) return -1;
    if (exists == 0) return _dmFail2(DM_ERR_NOCELL, context, cell);
    if (_dmCellCheckedOut(project, cell, view) != 0) return _dmFail2(DM_ERR_CHECKEDOUT, context, cell);
    if (!_dmValidVersionStatus(versionstatus))
        return _dmFail2(DM_ERR_BADARG, context, versionstatus ? versionstatus : "");
    if (!(project->mode & DM_PROJ_WRITE)) return _dmFail(DM_ERR_BADMODE, context);

    std::string path;
    std::vector<std::string> names;
    if (_dmReadCellNames(project, view, context, path, names) != 0) return -1;
    if (!force) {
        const int root = _dmCellIsRootInList(project, cell, view, _dmNameList(names).data());
        if (root < 0) return -1;
        if (root == 0) return _dmFail2(DM_ERR_NOTROOT, context, cell);
    }

    // The list is replaced whole, so that a failure leaves the old one.
    std::string content;
    bool dropped = false;
    for (const std::string &name : names) {
        if (!dropped && name == cell) {
            dropped = true;
            continue;
        }
        content += name;
        content += '\n';
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !_dmReplaceFile(path, ".celllist.XXXXXX", content, st.st_mode))
        return _dmFail2(DM_ERR_OPENFILE, context, path.c_str());
    return _dmRmCellDir(project, cell, view);
}

int dmRemoveCell(DmProjectKey *project, char *cell, const char *versionstatus, int versionnumber,
                 const char *view) {
    return _dmRmCell(project, cell, versionstatus, versionnumber, view, 0);
}
