// Paths: taking apart, normalising, relative forms as tables; the working
// directory, link resolution with a cycle, executables and the search over
// an edited PATH, directory chains, and the checked chdir and unlink.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libstd/STDException.h"
#include "libstd/STDPath.h"
#include "helpers.h"

namespace {

using namespace libstd;
using Strings = std::vector<std::string>;

using started::thrown;

// Each row gives a path and what four in-place or returning functions must make of it. A trailing
// slash leaves an empty last component, so "/usr/" has basename "" and loses only that component.
// Dropping the only component of "/usr" yields "", not "/". A leading dot starts an extension, so
// ".profile" strips to "".
TEST(Paths, TakingApart) {
    struct Case {
        const char *path, *extension, *stripped, *basename, *without_last;
    };
    const Case cases[] = {
        {"a.tar.gz", ".gz", "a.tar", "a.tar.gz", ""},
        {"dir.d/file", "", "dir.d/file", "file", "dir.d"},
        {"file", "", "file", "file", ""},
        {"/usr/lib", "", "/usr/lib", "lib", "/usr"},
        {"/usr/", "", "/usr/", "", "/usr"},
        {"a//b", "", "a//b", "b", "a"},
        {"/usr", "", "/usr", "usr", ""},
        {"/", "", "/", "", ""},
        {"", "", "", "", ""},
        {".profile", ".profile", "", ".profile", ""},
        {"d/.x.c", ".c", "d/.x", ".x.c", "d"},
        {"//a", "", "//a", "a", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_extension(c.path), c.extension);
        // The strip functions edit their argument, so each gets its own copy of the row's path.
        std::string p = c.path;
        path_strip_extension(p);
        EXPECT_EQ(p, c.stripped);
        EXPECT_EQ(path_basename(c.path), c.basename);
        // Reset from the row, because the extension strip above has already changed p.
        p = c.path;
        path_strip_last_component(p);
        EXPECT_EQ(p, c.without_last);
    }

    // Splitting drops the empty components that repeated, leading or trailing slashes make, but
    // keeps "." and "..". The output vector starts as {"old"}, so equality shows that path_split
    // replaces its contents instead of appending.
    const std::pair<const char *, Strings> splits[] = {
        {"//a///b/", {"a", "b"}}, {"/", {}}, {"", {}}, {"./x/..", {".", "x", ".."}}};
    for (const auto &[path, components] : splits) {
        Strings out{"old"};
        path_split(path, out);
        EXPECT_EQ(out, components) << path;
    }
    // Components count from 0 over the non-empty ones: in "/a/b", "a" is 0 and "b" is 1, and index
    // 2, past the end, gives "".
    EXPECT_EQ(path_component("/a/b", 1), "b");
    EXPECT_EQ(path_component("/a/b", 2), "");

    // Only a leading slash makes a path absolute; a trailing one does not, and the empty path is
    // relative.
    EXPECT_TRUE(path_is_absolute("/x"));
    EXPECT_FALSE(path_is_absolute("x/"));
    EXPECT_FALSE(path_is_absolute(""));
    // path_append adds a slash before the component even when the path already ends in one ("/"
    // becomes "//usr"), and adds none to an empty path.
    const std::tuple<const char *, const char *, const char *> appends[] = {
        {"", "usr", "usr"}, {"/", "usr", "//usr"}, {"a", "b", "a/b"}, {"a/", "b", "a//b"}};
    for (auto [path, component, result] : appends) {
        std::string p = path;
        path_append(p, component);
        EXPECT_EQ(p, result);
    }
}

// Normalising removes "." and empty components and lets ".." cancel the name before it. At the
// root ".." is dropped ("/../a" gives "/a"), but a relative path keeps unmatched ".."
// ("../x/../../y": x cancels, leaving "../../y"). A result with nothing left becomes ".".
TEST(Paths, Normalising) {
    const std::pair<const char *, const char *> cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"/../a", "/a"},      {"../x/../../y", "../../y"},
        {"a/..", "."},            {"", "."},            {"/", "/"},
        {"//a//b", "/a/b"},       {"a/b/../../..", ".."}, {"./.", "."},
        {"/a/b/../../..", "/"},
    };
    for (auto [path, normal] : cases) {
        std::string p = path;
        path_normalise(p);
        EXPECT_EQ(p, normal) << path;
    }
    // A relative path is joined to the base and then normalised; the base need not be absolute
    // ("../y" from "rel/b" gives "rel/y"), and an empty base gives "/t".
    const std::tuple<const char *, const char *, const char *> from[] = {
        {"/abs/./x", "/base", "/abs/./x"},  // absolute: unchanged, not normalised
        {"x/../y", "/base", "/base/y"},
        {"../y", "rel/b", "rel/y"},
        {"t", "", "/t"},
    };
    for (auto [path, base, result] : from) {
        std::string p = path;
        path_make_absolute_from(p, base);
        EXPECT_EQ(p, result) << path;
    }
}

// Both functions normalise path and base before comparing ("/a/./x/../z/" from "/a//" is "z"). The
// second keeps the relative form only when it does not climb with "..", and otherwise returns the
// absolute path: "/a" from "/a/b/c" would be "../..", so "/a" comes back.
TEST(Paths, RelativeForms) {
    const std::tuple<const char *, const char *, const char *, const char *> cases[] = {
        // path, base, relative, relative or absolute
        {"/a/b/c", "/a", "b/c", "b/c"},
        {"/a", "/a/b/c", "../..", "/a"},
        {"/a/y/c", "/a/x/c", "../../y/c", "/a/y/c"},
        {"/a/x", "/a/x", ".", "."},
        {"/a/y", "/a/x", "../y", "/a/y"},
        {"/a/x/z", "/a/x", "z", "z"},
        {"/a/./x/../z/", "/a//", "z", "z"},
        {"/", "/a", "..", "/"},
    };
    for (auto [path, base, relative, either] : cases) {
        // Each function edits its argument in place, so each gets a separate copy.
        std::string p = path, q = path;
        path_relative(p, base);
        EXPECT_EQ(p, relative) << path << " from " << base;
        path_relative_or_absolute(q, base);
        EXPECT_EQ(q, either) << path << " from " << base;
    }
}

TEST(Paths, WorkingDirectoryAndAbsoluteForms) {
    ts::TempDir dir;
    // Longer than the first buffer of 128 bytes.
    const std::string deep = ts::real_path(ts::make_deep_dir(dir.path(), 300));
    // Run in a child so that changing directory leaves the test process where it was.
    // path_make_absolute prefixes the working directory without normalising ("x/../y" stays) and
    // leaves an absolute path unchanged.
    auto r = ts::run_in_child([&] {
        ts::CwdGuard cwd(deep);
        std::string p = "x/../y";
        path_make_absolute(p);
        std::string q = "/abs";
        path_make_absolute(q);
        std::printf("%d %d %s", path_current_directory() == deep, p == deep + "/x/../y",
                    q.c_str());
    });
    EXPECT_EQ(r.out, "1 1 /abs");

    // Removing the directory the child stands in makes the lookup fail with ENOENT. Exit code 3
    // marks a failed setup, which then shows as wrong output.
    auto gone = ts::run_in_child([&] {
        ts::make_dirs(dir / "gone");
        if (chdir((dir / "gone").c_str()) != 0 || rmdir((dir / "gone").c_str()) != 0) _exit(3);
        std::printf("%s", thrown([] { path_current_directory(); }).c_str());
    });
    EXPECT_EQ(gone.out, std::string("Unable to get the working directory: ") + std::strerror(ENOENT) +
                            ".");
}

// The links cover a relative target, an absolute one, a link through another link, a ".." link, a
// two-link cycle and a target over 300 characters long.
TEST(Paths, LinkResolution) {
    ts::TempDir tmp;
    const std::string d = ts::real_path(tmp.path());
    ts::make_dirs(d + "/real/sub");
    ASSERT_EQ(symlink("real", (d + "/rel").c_str()), 0);             // relative target
    ASSERT_EQ(symlink((d + "/real/sub").c_str(), (d + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("rel/sub", (d + "/chain").c_str()), 0);        // through another link
    ASSERT_EQ(symlink("..", (d + "/real/sub/up").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (d + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (d + "/loop2").c_str()), 0);
    const std::string long_target = d + "/real/" + std::string(300, 'n');
    ASSERT_EQ(symlink(long_target.c_str(), (d + "/long").c_str()), 0);

    // Resolution follows each link before the next component is applied, so ".." after "abs"
    // climbs from the target: real/sub goes up to real. A missing component is kept as written,
    // and ".." at the root stays "/".
    const std::pair<std::string, std::string> cases[] = {
        {d + "/rel", d + "/real"},
        {d + "/rel/sub", d + "/real/sub"},
        {d + "/abs/..", d + "/real"},  // ".." after the link: the target's parent
        {d + "/chain/up/sub", d + "/real/sub"},
        {d + "/./real//sub/.", d + "/real/sub"},
        {d + "/missing/x", d + "/missing/x"},
        {d + "/long", long_target},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const auto &[path, resolved] : cases) {
        std::string p = path;
        path_resolve_links(p);
        EXPECT_EQ(p, resolved) << path;
    }

    // loop1 and loop2 name each other, so resolution never ends on its own and is reported with
    // ELOOP.
    std::string loop = d + "/loop1/x";
    EXPECT_EQ(thrown([&] { path_resolve_links(loop); }),
              "Unable to resolve the links of `" + d + "/loop1/x': " + std::strerror(ELOOP) + ".");

    // A relative path is resolved from the working directory and comes back absolute; the child
    // keeps the directory change away from the test process.
    auto relative = ts::run_in_child([&] {
        ts::CwdGuard cwd(d);
        std::string p = "rel/sub";
        path_resolve_links(p);
        std::printf("%s", p.c_str());
    });
    EXPECT_EQ(relative.out, d + "/real/sub");

    // path_read_link returns false and leaves the path alone when it names no link, and returns
    // true and replaces it with the target when it does.
    std::string not_link = d + "/real";
    EXPECT_FALSE(path_read_link(not_link));
    EXPECT_EQ(not_link, d + "/real");
    std::string link = d + "/rel";
    EXPECT_TRUE(path_read_link(link));
    EXPECT_EQ(link, d + "/real");
}

// A relative target is joined to the directory of the link's path, also
// when that path names none: a bare name's target stays relative.
TEST(Paths, ReadLinkJoinsARelativeTargetToTheLinksDirectory) {
    ts::TempDir tmp;
    const std::string d = ts::real_path(tmp.path());
    ts::make_dirs(d + "/real");
    ASSERT_EQ(symlink("t", (d + "/lnk").c_str()), 0);
    ASSERT_EQ(symlink("../u/", (d + "/up").c_str()), 0);
    ASSERT_EQ(symlink("/abs/t", (d + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("t", (d + "/real/in").c_str()), 0);
    ts::CwdGuard cwd(d);
    // The target is joined to the link's directory and the result normalised. "real/../lnk" sits
    // in "real/..", which normalises to nothing, so "t" comes back bare, and the target "../u/"
    // loses its trailing slash.
    const std::pair<std::string, std::string> cases[] = {
        {"lnk", "t"},
        {"./lnk", "t"},
        {"up", "../u"},
        {"abs", "/abs/t"},
        {"real/in", "real/t"},
        {"real/../lnk", "t"},
        {d + "/lnk", d + "/t"},
        {d + "/real/in", d + "/real/t"},
    };
    for (const auto &[link, target] : cases) {
        std::string p = link;
        EXPECT_TRUE(path_read_link(p)) << link;
        EXPECT_EQ(p, target) << link;
    }
}

TEST(Paths, Queries) {
    ts::TempDir dir;
    const std::string f = dir / "f";
    ts::write_file(f, "");
    // utimbuf sets the access time to 1000 and the modification time to 123456; only the second
    // must come back from path_modification_time, which gives -1 for a missing file.
    struct utimbuf times = {1000, 123456};
    ASSERT_EQ(utime(f.c_str(), &times), 0);
    EXPECT_TRUE(path_exists(f));
    EXPECT_FALSE(path_exists(dir / "missing"));
    EXPECT_EQ(path_modification_time(f), 123456);
    EXPECT_EQ(path_modification_time(dir / "missing"), -1);
    EXPECT_TRUE(path_is_writable(f));
    EXPECT_FALSE(path_is_writable(dir / "missing"));

    // The mode bits decide, tested as owner, then group, then others.
    const std::pair<mode_t, bool> modes[] = {
        {0700, true}, {0100, true}, {0010, true}, {0001, true}, {0644, false}, {0000, false}};
    // Any single execute bit is enough here (0100, 0010, 0001), and 0644 with none is not.
    for (auto [mode, executable] : modes) {
        ASSERT_EQ(chmod(f.c_str(), mode), 0);
        EXPECT_EQ(path_is_executable(f), executable) << std::oct << mode;
    }
    // A directory carries execute bits but is still refused, because only regular files count.
    EXPECT_FALSE(path_is_executable(dir.path()));  // not a regular file
    EXPECT_FALSE(path_is_executable(dir / "missing"));
}

// a/tool exists but is not executable, and a/dir is an executable directory, so the search must
// pass both over and find the files of the same names in b.
TEST(Paths, ProgramSearchOverPath) {
    ts::TempDir tmp;
    const std::string a = tmp / "a", b = tmp / "b";
    ts::make_dirs(a);
    ts::make_dirs(b);
    ts::write_file(a + "/tool", "");  // not executable: passed over
    ts::write_file(b + "/tool", "");
    chmod((b + "/tool").c_str(), 0755);
    ts::make_dirs(a + "/dir");
    chmod((a + "/dir").c_str(), 0755);
    ts::write_file(b + "/dir", "");
    chmod((b + "/dir").c_str(), 0755);

    struct Case {
        const char *name;
        bool set;  // PATH set, to path
        std::string path;
        std::string result;  // empty: not found
    };
    // With PATH unset nothing is found, and a name containing a slash is returned as given without
    // searching. Empty PATH entries are skipped, so ":a::b:" reaches b/tool.
    const Case cases[] = {
        {"tool", false, "", ""},
        {"./tool", false, "", "./tool"},  // a slash: taken as it is
        {"/bin/sh", true, "", "/bin/sh"},
        {"tool", true, "", ""},
        {"tool", true, "::", ""},
        {"tool", true, ":" + a + "::" + b + ":", b + "/tool"},
        {"dir", true, a + ":" + b, b + "/dir"},
        {"missing", true, a + ":" + b, ""},
    };
    for (const Case &c : cases) {
        ts::EnvGuard env;
        if (c.set)
            env.set("PATH", c.path);
        else
            env.unset("PATH");
        // The result starts as "untouched" so a failed search is seen to leave it unchanged.
        std::string result = "untouched";
        EXPECT_EQ(path_find_executable(c.name, result), !c.result.empty()) << c.name;
        EXPECT_EQ(result, c.result.empty() ? "untouched" : c.result) << c.name;
    }

    // An empty entry does not stand for the working directory.
    auto r = ts::run_in_child([&] {
        // The working directory holds an executable tool, yet PATH ":" still finds nothing.
        ts::CwdGuard cwd(b);
        ts::EnvGuard env;
        env.set("PATH", ":");
        std::string result;
        std::printf("%d", path_find_executable("tool", result));
    });
    EXPECT_EQ(r.out, "0");
}

TEST(Paths, DirectoryChains) {
    ts::TempDir tmp;
    auto r = ts::run_in_child([&] {
        // With umask 022 the requested 0750 survives whole (0750 & ~022 = 0750), so the printed
        // mode checks the mode argument and not the inherited mask.
        umask(022);
        const std::string chain = tmp / "a/b/c";
        const bool made = path_make_directories(chain, 0750);
        struct stat st;
        stat(chain.c_str(), &st);
        std::printf("%d %o ", made, static_cast<unsigned>(st.st_mode & 0777));
        ts::write_file(tmp / "a/file", "");
        // a/file is a regular file, so nothing can be made below it: the call returns false and x
        // is not created.
        const bool blocked = path_make_directories(tmp / "a/file/x/y", 0750);
        std::printf("%d %d ", blocked, ts::exists(tmp / "a/file/x"));
        const bool below = path_make_directories(tmp / "a/b/new/deeper", 0700);
        // A chain that branches below existing directories is made, and a chain that already
        // exists in full counts as success.
        std::printf("%d %d", below, path_make_directories(tmp / "a/b/c", 0700));
        // A relative chain starts in the working directory.
        ts::CwdGuard cwd(tmp.path());
        const bool relative = path_make_directories("r/s", 0755);
        std::printf(" %d%d", relative, ts::exists(tmp / "r/s"));
    });
    EXPECT_EQ(r.out, "1 750 0 0 1 1 11");
}

// A failed change throws and leaves CWD as it was. A successful one sets CWD to the absolute
// directory, even after the relative "sub".
TEST(Paths, ChangeDirectorySetsTheAbsoluteCwd) {
    ts::TempDir tmp;
    const std::string d = ts::real_path(tmp.path());
    ts::make_dirs(d + "/sub");
    auto r = ts::run_in_child([&] {
        ts::EnvGuard env;
        env.set("CWD", "before");
        std::printf("%s|", thrown([&] { change_directory(d + "/missing"); }).c_str());
        std::printf("%s|", getenv("CWD"));
        change_directory(d);
        change_directory("sub");
        std::printf("%s|%s", getenv("CWD"), path_current_directory().c_str());
    });
    EXPECT_EQ(r.out, "Cannot chdir to `" + d + "/missing'.|before|" + d + "/sub|" + d + "/sub");
}

// A second unlink of the same name finds nothing and throws with the path in the message.
TEST(Paths, UnlinkFile) {
    ts::TempDir dir;
    ts::write_file(dir / "f", "");
    unlink_file(dir / "f");
    EXPECT_FALSE(ts::exists(dir / "f"));
    EXPECT_EQ(thrown([&] { unlink_file(dir / "f"); }), "Cannot unlink `" + dir / "f" + "'.");
}

}  // namespace
