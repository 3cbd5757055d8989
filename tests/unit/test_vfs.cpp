// The virtual filesystem against fake filesystems written in Python: which
// mount receives which call with which path, the absolute-path rules, the
// failure table, mounting and unmounting, import stat and the source reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/tavmalloc.h"
#include "supervisor/shared/background_callback.h"
#include "test_vfs_support.h"

namespace {

using namespace velmora_test;

// Fake filesystems that log every call as (name, method, args...). stat knows
// the directories it was given and calls any path ending in x.py or m.py a file
// of 5 bytes.
const char FAKE_FS[] = R"(
log = []
class Fake:
    def __init__(self, name, dirs=()):
        self.name = name
        self.dirs = dirs
    def _log(self, *call):
        log.append((self.name,) + call)
    def mount(self, readonly, mkfs):
        self._log('mount', readonly, mkfs)
    def umount(self):
        self._log('umount')
    def open(self, path, mode):
        self._log('open', path, mode)
        if 'missing' in path:
            raise OSError(2)
        return 'file'
    def chdir(self, path):
        self._log('chdir', path)
        if path not in self.dirs:
            raise OSError(2)
    def ilistdir(self, path):
        self._log('ilistdir', path)
        for name in ('a', 'b', 'c'):
            yield (name, 0x8000, 0, 0)
    def mkdir(self, path):
        self._log('mkdir', path)
    def remove(self, path):
        self._log('remove', path)
    def rmdir(self, path):
        self._log('rmdir', path)
    def rename(self, old, new):
        self._log('rename', old, new)
    def stat(self, path):
        self._log('stat', path)
        if path in self.dirs:
            return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        if path.endswith('x.py') or path.endswith('m.py'):
            return (0x8000, 0, 0, 0, 0, 0, 5, 0, 0, 0)
        raise OSError(2)
    def statvfs(self, path):
        self._log('statvfs', path)
        return (7,) * 10
    def utime(self, path, times):
        self._log('utime', path, times)
root = Fake('root', ('/', '/sd', '/lib', '/flash', '/lib/deep'))
sd = Fake('sd', ('/', '/x'))
other = Fake('other', ('/',))
)";

// Sets the calls a test makes through the C++ side against the log the fakes keep. The log holds
// what happened since it was last cleared, in order, so a test can compare it as a whole.
class VfsForwardTest : public VfsTest {
  protected:
    // root at "/", sd at "/sd", and a clean log.
    void SetUp() override {
        VfsTest::SetUp();
        std::string err = error_of([] {
            exec_main(FAKE_FS);
            // root has to be mounted before sd. Mounting at /sd asks the filesystem that owns this
            // path whether the directory exists, and root has /sd in its list; without root the
            // mount would fail.
            common_hal_storage_mount(main_global("root"), "/", false);
            common_hal_storage_mount(main_global("sd"), "/sd", false);
        });
        // An empty text means that nothing was raised.
        ASSERT_EQ(err, "");
        // Drops the stat and mount calls made just above, so that they do not show up in the logs
        // the tests expect.
        clear_log();
    }

    // Empties the list in place, so the fakes go on appending to the same object. run_main answers
    // with the text of r, which is why r is set to None and expected back.
    static void clear_log() { ASSERT_EQ(run_main("log.clear()\nr = None"), "None"); }
    // Gives the log as Python prints it, so one literal text checks the calls, their arguments and
    // their order together.
    static std::string log() { return run_main("r = log"); }

    // The name of the fake a lookup result belongs to, or ROOT / NONE.
    static std::string owner(tav_vfs_mount_t *vfs) {
        // The two marker values are not real mounts and have no object to ask for a name, so they
        // are sorted out before vfs->obj is read.
        if (vfs == TAV_VFS_ROOT) {
            return "ROOT";
        }
        if (vfs == TAV_VFS_NONE) {
            return "NONE";
        }
        return print_to_string(tav_load_attr(vfs->obj, qstr_from_str("name")), PRINT_STR);
    }
};

TEST_F(VfsForwardTest, LookupFindsTheOwnerAndThePathBelowItsMountPoint) {
    // A third mount inside a directory of root. /lib/deep and what is below it now belong to other
    // while /lib stays with root; the rows with deeper and dee try names just beside that border.
    ASSERT_EQ(error_of([] { common_hal_storage_mount(main_global("other"), "/lib/deep", false); }), "");
    struct Row {
        const char *path;
        const char *owner;
        const char *path_out;  // nullptr: not checked (ROOT, NONE)
    };
    const Row rows[] = {
        {"/sd/a.txt", "sd", "/a.txt"},
        {"/sd", "sd", "/"},
        {"/sd/", "sd", "/"},
        {"/sdx", "root", "/sdx"},
        {"/sd.txt", "root", "/sd.txt"},
        {"/lib/x.py", "root", "/lib/x.py"},
        {"/lib/deep/a", "other", "/a"},
        {"/lib//./deep", "other", "/"},
        {"/lib/deeper", "root", "/lib/deeper"},
        {"/lib/dee", "root", "/lib/dee"},
        {"/", "ROOT", nullptr},
        {"//", "ROOT", nullptr},
        {"/.", "ROOT", nullptr},
        {"", "ROOT", nullptr},
        // Empty and "." components do not hide a mount point.
        {"//sd/x", "sd", "/x"},
        {"/./sd/x", "sd", "/x"},
        {"/.//sd", "sd", "/"},
        // Without a current mount a relative path is taken as absolute.
        {"sd/a", "sd", "/a"},
        {"lib/x.py", "root", "lib/x.py"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        const char *out = nullptr;
        tav_vfs_mount_t *vfs = tav_vfs_lookup_path(row.path, &out);
        EXPECT_EQ(owner(vfs), row.owner);
        if (row.path_out != nullptr) {
            EXPECT_STREQ(out, row.path_out);
        }
    }
}

TEST_F(VfsForwardTest, ARelativePathGoesToTheCurrentMountUnchanged) {
    // Succeeds because sd lists /x as a directory. From here on sd is the current mount, which
    // decides where relative paths go.
    ASSERT_EQ(error_of([] { common_hal_os_chdir("/sd/x"); }), "");
    const char *out = nullptr;
    // The lookup neither resolves the .. nor compares it with the mount point. The mount gets the
    // text as written and has to apply its own current directory.
    EXPECT_EQ(owner(tav_vfs_lookup_path("../y.txt", &out)), "sd");
    EXPECT_STREQ(out, "../y.txt");
    // An absolute path is looked up by mount point whatever the current mount is.
    EXPECT_EQ(owner(tav_vfs_lookup_path("/sdx", &out)), "root");
}

TEST_F(VfsForwardTest, AbsolutePathsJoinTheCurrentDirectoryAndAreNormalised) {
    struct Row {
        const char *cwd;  // nullptr: none set
        const char *path;
        const char *abs;
    };
    // A path without a leading slash is joined to the current directory, then taken component by
    // component: .. drops the component before it and does nothing at the top. /a/b with ../c/./d
    // goes from a, b to a, then to a, c, d and gives /a/c/d. Names that merely contain dots, such
    // as ... or ..b, stay as they are.
    const Row rows[] = {
        {nullptr, "x.py", "/x.py"},
        {"/lib", "x.py", "/lib/x.py"},
        {"/lib/", "x.py", "/lib/x.py"},
        {"/lib", "/x.py", "/x.py"},
        {"/", "/a/b/../c", "/a/c"},
        {"/", "/..", "/"},
        {"/", "/a/..", "/"},
        {"/", "/../../a", "/a"},
        {"/lib", "../..", "/"},
        {"/lib", ".", "/lib"},
        {"/lib", "", "/lib"},
        {"/a/b", "../c/./d", "/a/c/d"},
        // "." and empty components go even without a "..".
        {"/", "/a/./b", "/a/b"},
        {"/", "//sd//x/", "/sd/x"},
        {"/", "/./sd/x", "/sd/x"},
        {"/", "/sd/.", "/sd"},
        {"/", "/...", "/..."},
        {"/", "/a/..b/.c", "/a/..b/.c"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.cwd ? row.cwd : "(none)") + " + " + row.path);
        // Set directly and not through chdir, so the rows can use directories that no fake knows,
        // such as /a/b. The rows point to string literals, so the stored pointer stays valid.
        TAV_STATE_VM(cwd_path) = row.cwd;
        std::string abs;
        ASSERT_EQ(error_of([&] { abs = common_hal_os_path_abspath(row.path); }), "");
        EXPECT_EQ(abs, row.abs);
    }
}

TEST_F(VfsForwardTest, EachOperationCallsItsMountWithThePathBelowTheMountPoint) {
    struct Row {
        const char *name;
        std::function<void()> op;
        // The complete log the operation may leave. A second call, or a call to another mount,
        // would show up as a difference.
        const char *log;
    };
    const Row rows[] = {
        {"chdir", [] { common_hal_os_chdir("/sd/x"); }, "[('sd', 'chdir', '/x')]"},
        {"chdir root", [] { common_hal_os_chdir("/"); }, "[('root', 'chdir', '/')]"},
        {"listdir", [] { common_hal_os_listdir("/sd"); }, "[('sd', 'ilistdir', '/')]"},
        {"listdir root", [] { common_hal_os_listdir("/"); }, "[('root', 'ilistdir', '/')]"},
        {"mkdir", [] { common_hal_os_mkdir("/sd/new/"); }, "[('sd', 'mkdir', '/new')]"},
        {"remove", [] { common_hal_os_remove("/sd/a.txt"); }, "[('sd', 'remove', '/a.txt')]"},
        {"rmdir", [] { common_hal_os_rmdir("/sd/d//"); }, "[('sd', 'rmdir', '/d')]"},
        {"rename", [] { common_hal_os_rename("/sd/a", "/sd/./b"); }, "[('sd', 'rename', '/a', '/b')]"},
        {"rename root", [] { common_hal_os_rename("/a", "/lib/../b"); }, "[('root', 'rename', '/a', '/b')]"},
        {"stat", [] { common_hal_os_stat("/sd/x"); }, "[('sd', 'stat', '/x')]"},
        {"stat beside", [] { common_hal_os_stat("/sdx.py"); }, "[('root', 'stat', '/sdx.py')]"},
        {"statvfs", [] { common_hal_os_statvfs("/sd"); }, "[('sd', 'statvfs', '/')]"},
        {"statvfs root", [] { common_hal_os_statvfs("/"); }, "[('root', 'statvfs', '/')]"},
        {"utime", [] { exec_main("t = (1, 2)"); common_hal_os_utime("/sd/f", main_global("t")); },
         "[('sd', 'utime', '/f', (1, 2))]"},
        {"open", [] { exec_main("open('/sd/a.txt', 'w')"); }, "[('sd', 'open', '/a.txt', 'w')]"},
        {"open default", [] { exec_main("open(file='/sd/a.txt')"); }, "[('sd', 'open', '/a.txt', 'r')]"},
        {"open all args", [] { exec_main("open('/a', 'rb', 0, 'utf-8')"); }, "[('root', 'open', '/a', 'rb')]"},
        {"open untidy", [] { exec_main("open('//sd/./a.txt')"); }, "[('sd', 'open', '/a.txt', 'r')]"},
        {"open dotdot", [] { exec_main("open('/lib/../sd/a.txt')"); }, "[('sd', 'open', '/a.txt', 'r')]"},
        {"open up", [] { exec_main("open('/sd/../a.txt')"); }, "[('root', 'open', '/a.txt', 'r')]"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The chdir rows move the current directory and the current mount. Both are put back here,
        // so each row starts from the same state and the order of the rows does not matter.
        TAV_STATE_VM(cwd_path) = nullptr;
        TAV_STATE_VM(vfs_cur) = TAV_VFS_ROOT;
        clear_log();
        EXPECT_EQ(error_of(row.op), "");
        EXPECT_EQ(log(), row.log);
    }
}

TEST_F(VfsForwardTest, AfterChdirRelativeNamesFollowTheCurrentDirectory) {
    // /lib is in root's list, so this makes root the current mount and /lib the current directory.
    ASSERT_EQ(error_of([] { common_hal_os_chdir("/lib"); }), "");
    EXPECT_EQ(print_to_string(common_hal_os_getcwd(), PRINT_REPR), "'/lib'");
    // The chdir above is in the log as well and must not count below.
    clear_log();
    // open() passes the relative name to the mount, which knows its own current
    // directory; the os-level operations make the path absolute themselves.
    EXPECT_EQ(error_of([] { exec_main("open('x.py')"); }), "");
    EXPECT_EQ(error_of([] { common_hal_os_stat("x.py"); }), "");
    // /lib joined with ../sd/x gives /sd/x, so a relative name can lead out of the current mount:
    // sd is asked for /x.
    EXPECT_EQ(error_of([] { common_hal_os_stat("../sd/x"); }), "");
    EXPECT_EQ(log(), "[('root', 'open', 'x.py', 'r'), ('root', 'stat', '/lib/x.py'), ('sd', 'stat', '/x')]");
}

TEST_F(VfsForwardTest, AFailedChdirLeavesTheCurrentDirectory) {
    ASSERT_EQ(error_of([] { common_hal_os_chdir("/lib"); }), "");
    // Remembered to show that the failures below leave this very mount current.
    tav_vfs_mount_t *cur = TAV_STATE_VM(vfs_cur);
    // This one is refused by another mount, the next one by the current mount. In both cases the
    // current directory and mount must stay put until the filesystem has accepted the path.
    EXPECT_EQ(error_of([] { common_hal_os_chdir("/sd/nope"); }), "OSError 2");
    EXPECT_EQ(error_of([] { common_hal_os_chdir("nope"); }), "OSError 2");
    EXPECT_EQ(print_to_string(common_hal_os_getcwd(), PRINT_REPR), "'/lib'");
    EXPECT_EQ(TAV_STATE_VM(vfs_cur), cur);
    // The first entry is the chdir that worked. The other two show that the mounts were really
    // asked, with nope made absolute as /lib/nope.
    EXPECT_EQ(log(), "[('root', 'chdir', '/lib'), ('sd', 'chdir', '/nope'), ('root', 'chdir', '/lib/nope')]");
}

TEST_F(VfsForwardTest, ListdirCollectsTheNamesOfTheEntries) {
    std::string names;
    // The fake yields tuples of four items; listdir takes the first item of each and returns the
    // names as a list.
    ASSERT_EQ(error_of([&] { names = print_to_string(common_hal_os_listdir("/sd"), PRINT_REPR); }), "");
    EXPECT_EQ(names, "['a', 'b', 'c']");
}

// Notes which entry the listing is between when the background work runs,
// and queues itself again while armed, so that every run is seen.
bool background_armed;
qstr phase_name;
std::vector<std::string> phases_seen;
background_callback_t background_cb;
void note_background_run(void *) {
    // A plain lookup: it gives null while phase is not defined and adds no entry to the
    // dictionary.
    tav_map_elem_t *e = tav_map_lookup(&TAV_STATE_VM(dict_main).map, TAV_OBJ_NEW_QSTR(phase_name), TAV_MAP_LOOKUP);
    // None means that the listing has no entry in hand at this moment. Runs in that state are not
    // recorded, so phases_seen holds just the runs that fall on an entry.
    if (e != nullptr && e->value != tav_const_none) {
        phases_seen.push_back(print_to_string(e->value, PRINT_STR));
    }
    // Clearing background_armed is what breaks the chain, because the next run then queues no
    // other.
    if (background_armed) {
        background_callback_add(&background_cb, note_background_run, nullptr);
    }
}

// The new ilistdir is set on the object sd and not on its class, so Python does not bind it and it
// takes the path alone.
TEST_F(VfsForwardTest, ListdirRunsTheBackgroundWorkAfterEachEntry) {
    // phase names the entry just yielded, from the yield until the generator resumes.
    ASSERT_EQ(run_main("phase = None\n"
                       "def ilistdir(path):\n"
                       "    global phase\n"
                       "    for name in ('a', 'b', 'c'):\n"
                       "        phase = name\n"
                       "        yield (name, 0x8000, 0, 0)\n"
                       "        phase = None\n"
                       "sd.ilistdir = ilistdir\n"
                       "r = 0"),
              "0");
    // Has to be set before the callback is queued, since each run looks phase up by this qstr.
    phase_name = qstr_from_str("phase");
    phases_seen.clear();
    background_armed = true;
    background_callback_add(&background_cb, note_background_run, nullptr);
    // The error is kept and checked further down, so that the callback is disarmed and taken off
    // the queue even when listdir fails. Otherwise it would still be queued when the test ends.
    std::string err = error_of([] { common_hal_os_listdir("/sd"); });
    background_armed = false;
    background_callback_run_all();  // the last run takes the callback off the queue
    ASSERT_EQ(err, "");
    // Each name appears once, so exactly one background run fell on each entry. A second run would
    // repeat a name and a skipped one would leave a gap.
    EXPECT_EQ(phases_seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(VfsForwardTest, FailuresRaiseTheirErrors) {
    struct Row {
        const char *name;
        std::function<void()> op;
        const char *error;
    };
    // mkdir tidies its path before the check and still recognises /./sd/ as a mount point, while
    // tav_vfs_umount compares the text as given, so /sd/ does not match /sd. Mounting needs an
    // existing directory: root's stat raises for /nope and reports a file for /lib/x.py, and both
    // end in the RuntimeError.
    const Row rows[] = {
        {"remove the root", [] { common_hal_os_remove("/"); }, "OSError 1"},
        {"open the root", [] { exec_main("open('/')"); }, "OSError 1"},
        {"rename across mounts", [] { common_hal_os_rename("/a.txt", "/sd/a.txt"); }, "OSError 1"},
        {"rename to the root", [] { common_hal_os_rename("/a.txt", "/"); }, "OSError 1"},
        {"mount point taken", [] { common_hal_storage_mount(main_global("other"), "/sd", false); }, "OSError 1"},
        {"mount inside a mount", [] { common_hal_storage_mount(main_global("other"), "/sd/x", false); },
         "OSError 1"},
        {"mount over /", [] { common_hal_storage_mount(main_global("other"), "/", false); }, "OSError 1"},
        {"mkdir the root", [] { common_hal_os_mkdir("/"); }, "OSError 17"},
        {"mkdir a mount point", [] { common_hal_os_mkdir("/sd"); }, "OSError 17"},
        {"mkdir a mount point untidy", [] { common_hal_os_mkdir("/./sd/"); }, "OSError 17"},
        {"umount unknown path", [] { common_hal_storage_umount_path("/nope"); }, "OSError 22"},
        {"umount unknown object", [] { common_hal_storage_umount_object(main_global("other")); }, "OSError 22"},
        {"umount by text as given", [] { tav_vfs_umount(tav_obj_new_str("/sd/", 4)); }, "OSError 22"},
        {"getmount unknown", [] { common_hal_storage_getmount("/lib"); }, "OSError 22"},
        {"mount on nothing", [] { common_hal_storage_mount(main_global("other"), "/nope", false); },
         "RuntimeError Mount point directory missing"},
        {"mount on a file", [] { common_hal_storage_mount(main_global("other"), "/lib/x.py", false); },
         "RuntimeError Mount point directory missing"},
        {"open with a NUL", [] { exec_main("open('/sd/a\\0b')"); }, "OSError 22"},
        {"open a number", [] { exec_main("open(3)"); }, "TypeError can't convert 'int' object to str implicitly"},
        {"open without file", [] { exec_main("open()"); }, "TypeError 'file' argument required"},
    };
    // The rows share one set of mounts. As each operation is expected to fail, none should change
    // what the next one finds.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_of(row.op), row.error);
    }
    // No failed mount reached its object.
    EXPECT_EQ(run_main("r = [c for c in log if c[0] == 'other']"), "[]");
}

TEST_F(VfsForwardTest, APathOwnedByNoMountIsNoDevice) {
    // With root gone, a path outside /sd has no owner. The fixture's two mounts are separate
    // entries, so sd stays.
    ASSERT_EQ(error_of([] { common_hal_storage_umount_object(main_global("root")); }), "");
    EXPECT_EQ(error_of([] { common_hal_os_stat("/x"); }), "OSError 19");
    EXPECT_EQ(error_of([] { exec_main("open('/x')"); }), "OSError 19");
    EXPECT_EQ(error_of([] { common_hal_os_chdir("/x"); }), "OSError 19");
    // sd still answers, although the filesystem that held its mount point directory is gone.
    EXPECT_EQ(error_of([] { common_hal_os_stat("/sd/x"); }), "");
}

TEST_F(VfsForwardTest, StatOfTheRootAsksNoMount) {
    std::string st;
    // 16384 is 0x4000, the mode the fakes give for a directory. The answer is made up without a
    // mount, so root's own stat for / is not called even though root is mounted there.
    ASSERT_EQ(error_of([&] { st = print_to_string(common_hal_os_stat("/"), PRINT_REPR); }), "");
    EXPECT_EQ(st, "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    // The path is normalised to / first and then recognised as the root.
    ASSERT_EQ(error_of([&] { st = print_to_string(common_hal_os_stat("/.."), PRINT_REPR); }), "");
    EXPECT_EQ(st, "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(log(), "[]");
}

TEST_F(VfsForwardTest, StatvfsOfTheRootWithoutARootMountIsAFixedAnswer) {
    ASSERT_EQ(error_of([] { common_hal_storage_umount_path("/"); }), "");
    // Removes the umount entry. The empty log expected below then shows that statvfs did not turn
    // to sd, which is still mounted.
    clear_log();
    std::string st;
    ASSERT_EQ(error_of([&] { st = print_to_string(common_hal_os_statvfs("/"), PRINT_REPR); }), "");
    EXPECT_EQ(st, "(0, 0, 0, 0, 0, 0, 0, 0, 0, 96)");
    EXPECT_EQ(log(), "[]");
    // listdir has no fixed answer to fall back on: without a mount at / it raises.
    EXPECT_EQ(error_of([] { common_hal_os_listdir("/"); }), "OSError 1");
}

TEST_F(VfsForwardTest, MountingCallsMountOnceAndUnmountingUmountOnce) {
    ASSERT_EQ(error_of([] {
                  // /flash is in root's list of directories, so the mount point check passes. The
                  // true for read-only reaches the object as the first argument of its mount call.
                  common_hal_storage_mount(main_global("other"), "/flash", true);
                  common_hal_os_chdir("/flash");
              }),
              "");
    // The order is part of the check: root is asked for the mount point first, then the object's
    // mount runs, and the chdir reaches it as / because /flash is its own mount point.
    EXPECT_EQ(log(), "[('root', 'stat', '/flash'), ('other', 'mount', True, False), ('other', 'chdir', '/')]");
    tav_obj_t got = TAV_OBJ_NULL;
    // The trailing slash is tidied away before the mounts are searched, unlike the text given to
    // tav_vfs_umount.
    ASSERT_EQ(error_of([&] { got = common_hal_storage_getmount("/flash/"); }), "");
    EXPECT_EQ(got, main_global("other"));
    EXPECT_EQ(TAV_STATE_VM(vfs_mount_table)->obj, main_global("other"));  // the newest mount comes first

    clear_log();
    ASSERT_EQ(error_of([] { common_hal_storage_umount_path("/flash"); }), "");
    EXPECT_EQ(log(), "[('other', 'umount')]");
    // The root marker takes its place, so the removed mount is no longer the current one.
    EXPECT_EQ(TAV_STATE_VM(vfs_cur), TAV_VFS_ROOT);  // it held the current directory
    EXPECT_EQ(error_of([] { common_hal_storage_getmount("/flash"); }), "OSError 22");
    clear_log();
    // Without the mount, /flash is an ordinary directory of root again, and root gets the full
    // path.
    EXPECT_EQ(error_of([] { common_hal_os_stat("/flash"); }), "");
    EXPECT_EQ(log(), "[('root', 'stat', '/flash')]");
}

TEST_F(VfsForwardTest, UnmountByTextOrByObject) {
    // tav_vfs_umount takes either the mount point as text or the filesystem object. Between the
    // unmounts sd is mounted again at the same place, which works only if the old entry is gone,
    // since a taken mount point raises.
    ASSERT_EQ(error_of([] { tav_vfs_umount(tav_obj_new_str("/sd", 3)); }), "");
    ASSERT_EQ(error_of([] { common_hal_storage_mount(main_global("sd"), "/sd", false); }), "");
    ASSERT_EQ(error_of([] { tav_vfs_umount(main_global("sd")); }), "");
    ASSERT_EQ(error_of([] { common_hal_storage_mount(main_global("sd"), "/sd", false); }), "");
    ASSERT_EQ(error_of([] { common_hal_storage_umount_object(main_global("sd")); }), "");
    EXPECT_EQ(log(), "[('sd', 'umount'), ('root', 'stat', '/sd'), ('sd', 'mount', False, False), ('sd', 'umount'), "
                     "('root', 'stat', '/sd'), ('sd', 'mount', False, False), ('sd', 'umount')]");
    // The round above left sd unmounted, so its object is no longer found.
    EXPECT_EQ(error_of([] { tav_vfs_umount(main_global("sd")); }), "OSError 22");
}

TEST_F(VfsForwardTest, ImportStatAsksTheMountsStat) {
    struct Row {
        const char *path;
        tav_import_stat_t st;
    };
    // Paths are tidied here as well, so /sd/../lib asks root for /lib. m.py is found from the root
    // because no current mount is set, and the fake calls names with this ending files. The root
    // itself counts as not existing, although it is mounted.
    const Row rows[] = {
        {"/lib", TAV_IMPORT_STAT_DIR},
        {"/lib/x.py", TAV_IMPORT_STAT_FILE},
        {"/lib/nope", TAV_IMPORT_STAT_NO_EXIST},  // stat raised
        {"/sd/x", TAV_IMPORT_STAT_DIR},
        {"//sd/./x", TAV_IMPORT_STAT_DIR},
        {"/sd/../lib", TAV_IMPORT_STAT_DIR},
        {"/", TAV_IMPORT_STAT_NO_EXIST},
        {"m.py", TAV_IMPORT_STAT_FILE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        tav_import_stat_t st = TAV_IMPORT_STAT_NO_EXIST;
        // A missing name is an ordinary answer to an import, so an exception from the mount's stat
        // must come back as NO_EXIST and not reach the caller.
        ASSERT_EQ(error_of([&] { st = tav_vfs_import_stat(row.path); }), "");
        EXPECT_EQ(st, row.st);
    }
    // A stat that answers nonsense is an exception, hence no file.
    ASSERT_EQ(run_main("root.stat = lambda path: None\nr = 0"), "0");
    // Starts as FILE, so the NO_EXIST expected below has to come from the call.
    tav_import_stat_t st = TAV_IMPORT_STAT_FILE;
    ASSERT_EQ(error_of([&] { st = tav_vfs_import_stat("/lib/x.py"); }), "");
    EXPECT_EQ(st, TAV_IMPORT_STAT_NO_EXIST);
    // Nothing mounted: nothing exists.
    forget_mounts();
    ASSERT_EQ(error_of([&] { st = tav_vfs_import_stat("/lib/x.py"); }), "");
    EXPECT_EQ(st, TAV_IMPORT_STAT_NO_EXIST);
}

// root.open is replaced by a function returning a stream over 311 bytes: a statement of 10, a
// comment of 300 signs and its newline. The function writes its own log entry, since the fake's
// open no longer runs.
TEST_F(VfsForwardTest, TheLexerReadsASourceFileThroughOpen) {
    ASSERT_EQ(run_main("import io\n"
                       "src = b'r = 6 * 7\\n' + b'#' * 300 + b'\\n'\n"
                       "def source_open(path, mode):\n"
                       "    root._log('open', path, mode)\n"
                       "    return io.BytesIO(src)\n"
                       "root.open = source_open\n"
                       "r = 0"),
              "0");
    clear_log();
    ASSERT_EQ(error_of([] {
                  tav_lexer_t *lex = tav_lexer_new_from_file(qstr_from_str("/m.py"));
                  // Globals and locals are both the main dictionary, so the r assigned by the
                  // source can be read from there afterwards: 6 * 7 gives 42.
                  tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, &TAV_STATE_VM(dict_main),
                                            &TAV_STATE_VM(dict_main));
              }),
              "");
    EXPECT_EQ(print_to_string(main_global("r"), PRINT_REPR), "42");
    // The file was opened once, in binary mode, and the execution touched no mount.
    EXPECT_EQ(log(), "[('root', 'open', '/m.py', 'rb')]");
    // sd still has the fake's own open, which raises OSError 2 for a path containing missing. The
    // error comes out of the creation of the lexer unchanged.
    EXPECT_EQ(error_of([] { tav_lexer_new_from_file(qstr_from_str("/sd/missing.py")); }), "OSError 2");
}

// ---- Memory ------------------------------------------------------------------------------

TEST_F(VfsTest, AJoinedPathThatDoesNotFitIsAMemoryErrorWithoutACollection) {
    // Garbage that any collection would free.
    ASSERT_EQ(run_main("for i in range(300):\n    x = [i] * 8\nx = None\nr = 0"), "0");
    // Taken after the garbage was made, so before.used includes it. Any collection from here on
    // would bring the number down.
    gc_info_t before, after;
    gc_info(&before);
    std::string huge(512 * 1024, 'a');  // more than the heap and the port heap together
    // rfind with position 0 can match at the very start only, so the result 0 means that the text
    // begins with MemoryError, whatever message follows.
    EXPECT_EQ(error_of([&] { common_hal_os_path_abspath(huge.c_str()); }).rfind("MemoryError", 0), 0u);
    gc_info(&after);
    // The failed call may leave a few objects of its own behind, so the use may grow. Had it
    // dropped, a collection would have run.
    EXPECT_GE(after.used, before.used);
    gc_collect();
    gc_info(&after);
    EXPECT_LT(after.used, before.used);  // there was garbage, and it was left alone
}

// ---- Block devices ---------------------------------------------------------------------

const char BLOCK_DEVICE[] = R"(
class Dev:
    def __init__(self, answer):
        self.answer = answer
        self.calls = []
    def readblocks(self, n, buf):
        self.calls.append(('read', n, len(buf)))
        for i in range(len(buf)):
            buf[i] = (n + i) & 0xff
        return self.answer
    def writeblocks(self, n, buf):
        self.calls.append(('write', n, bytes(buf)))
        return self.answer
    def ioctl(self, cmd, arg):
        self.calls.append(('ioctl', cmd, arg))
        return cmd * 10
class ReadOnly:
    def readblocks(self, n, buf):
        pass
    def count(self):
        return 99
class OldStyle(ReadOnly):
    def __init__(self):
        self.synced = 0
    def sync(self):
        self.synced += 1
class NoCount:
    def readblocks(self, n, buf):
        pass
class NoRead:
    def ioctl(self, cmd, arg):
        return 0
)";

// Tries the block device layer with Python classes that differ in the methods they have, and with
// one native object. The Python classes are defined anew for each test.
class BlockDevTest : public VfsTest {
  protected:
    void SetUp() override {
        VfsTest::SetUp();
        ASSERT_EQ(error_of([] { exec_main(BLOCK_DEVICE); }), "");
    }
    // A record on the heap (it holds heap pointers), reachable from this frame's callers.
    static tav_vfs_blockdev_t *new_record() {
        // The block is zeroed, so what a test does not set starts as 0. Blocks have 4 bytes unless
        // a test changes the size, as the native one does before its init.
        tav_vfs_blockdev_t *bd = (tav_vfs_blockdev_t *)m_malloc0(sizeof(tav_vfs_blockdev_t));
        bd->block_size = 4;
        return bd;
    }
};

TEST_F(BlockDevTest, ReadAndWriteAnswersBecomeErrorNumbers) {
    struct Row {
        const char *answer;
        int result;
    };
    // The answer of the device's method is turned into 0 or a negative number. None, True and 0
    // mean success and False becomes -5. A negative number passes as it is, while a positive
    // number or a string becomes -22.
    const Row rows[] = {
        {"None", 0}, {"True", 0}, {"False", -5}, {"0", 0}, {"-19", -19}, {"7", -22}, {"'x'", -22},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        // A new device for each row, so its calls list starts empty and holds just the read and
        // the write of this row.
        ASSERT_EQ(run_main(std::string("dev = Dev(") + row.answer + ")\nr = 0"), "0");
        // Holds the record's address in this frame. It is used after the lambda has returned, when
        // the flags are checked, and until then the heap block has to stay reachable for the
        // collector.
        volatile tav_vfs_blockdev_t *keep = nullptr;
        // 1 is a result that no row expects, so a call that did not happen cannot look right.
        int rd = 1, wr = 1;
        uint8_t buf[8] = {};
        const uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_EQ(error_of([&] {
                      tav_vfs_blockdev_t *bd = new_record();
                      keep = bd;
                      tav_vfs_blockdev_init(bd, main_global("dev"));
                      // Two blocks of 4 bytes give the device a buffer of 8, which its log shows
                      // as ('read', 10, 8). The write below passes one block and so 4 bytes.
                      rd = tav_vfs_blockdev_read(bd, 10, 2, buf);
                      wr = tav_vfs_blockdev_write(bd, 3, 1, data);
                  }),
                  "");
        EXPECT_EQ(rd, row.result);
        EXPECT_EQ(wr, row.result);
        // Dev has an ioctl method, and init notes this in the flags.
        EXPECT_EQ(keep->flags & TAV_BLOCKDEV_FLAG_HAVE_IOCTL, TAV_BLOCKDEV_FLAG_HAVE_IOCTL);
        // The device wrote straight into the caller's memory: 2 blocks of 4 bytes.
        const uint8_t expect[8] = {10, 11, 12, 13, 14, 15, 16, 17};
        // Dev fills buf[i] with n + i before it answers, so block 10 gives 10 to 17 even in the
        // rows whose answer is an error.
        EXPECT_EQ(memcmp(buf, expect, 8), 0);
        EXPECT_EQ(run_main("r = dev.calls"), "[('read', 10, 8), ('write', 3, b'\\x01\\x02\\x03\\x04')]");
    }
}

TEST_F(BlockDevTest, ControlNewAndOldStyle) {
    // Collects the answers as text in the order of the calls, so one comparison at the end covers
    // them together.
    std::string answers;
    ASSERT_EQ(error_of([&] {
                  tav_vfs_blockdev_t *bd = new_record();
                  exec_main("dev = Dev(None)");
                  tav_vfs_blockdev_init(bd, main_global("dev"));
                  // With an ioctl method the command and its argument go to the device as they
                  // are. Dev answers ten times the command: it logs ('ioctl', 4, 7), hence the 40.
                  answers += print_to_string(tav_vfs_blockdev_ioctl(bd, TAV_BLOCKDEV_IOCTL_BLOCK_COUNT, 7), PRINT_REPR);

                  tav_vfs_blockdev_t *old = new_record();
                  exec_main("old = OldStyle()");
                  tav_vfs_blockdev_init(old, main_global("old"));
                  // OldStyle has no ioctl, so the commands are mapped to methods: sync runs once
                  // and the block count of 99 comes from count. For the block size it has no
                  // method, and the answer is None.
                  answers += " " + print_to_string(tav_vfs_blockdev_ioctl(old, TAV_BLOCKDEV_IOCTL_SYNC, 0), PRINT_REPR);
                  answers += " " + print_to_string(tav_vfs_blockdev_ioctl(old, TAV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0),
                                                   PRINT_REPR);
                  answers += " " + print_to_string(tav_vfs_blockdev_ioctl(old, TAV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0),
                                                   PRINT_REPR);
                  answers += " " + std::to_string(old->flags & TAV_BLOCKDEV_FLAG_HAVE_IOCTL);

                  tav_vfs_blockdev_t *ro = new_record();
                  exec_main("ro = ReadOnly()");
                  tav_vfs_blockdev_init(ro, main_global("ro"));
                  // ReadOnly has no sync method, which is not an error: the command answers None.
                  answers += " " + print_to_string(tav_vfs_blockdev_ioctl(ro, TAV_BLOCKDEV_IOCTL_SYNC, 0), PRINT_REPR);
                  const uint8_t data[4] = {};
                  // It has no writeblocks either. The write reports this with -30 and does not
                  // raise.
                  answers += " " + std::to_string(tav_vfs_blockdev_write(ro, 0, 1, data));
              }),
              "");
    EXPECT_EQ(answers, "40 None 99 None 0 None -30");
    EXPECT_EQ(run_main("r = (dev.calls, old.synced)"), "([('ioctl', 4, 7)], 1)");
}

TEST_F(BlockDevTest, RequiredMethodsMissing) {
    // NoRead lacks readblocks. NoCount, tried next, has it but offers neither ioctl nor count, so
    // its size could not be asked for. ReadOnly passes init in the test above, so writeblocks and
    // sync may be missing.
    EXPECT_EQ(error_of([] {
                  exec_main("d = NoRead()");
                  tav_vfs_blockdev_init(new_record(), main_global("d"));
              }).rfind("AttributeError", 0),
              0u);
    EXPECT_EQ(error_of([] {
                  exec_main("d = NoCount()");
                  tav_vfs_blockdev_init(new_record(), main_global("d"));
              }).rfind("AttributeError", 0),
              0u);
}

// A native block device: 2-byte blocks of a static array, with a control
// function that knows only the block count.
uint8_t native_store[8];
// Written by the read and write functions below. It outlives a single test, so a test has to clear
// it first.
std::vector<std::string> native_calls;

// Block and count are in units of 2 bytes: block 1 with count 2 copies bytes 2 to 5. The range has
// to stay within the four blocks of native_store.
int native_read(tav_obj_t, uint8_t *buf, uint32_t block, uint32_t count) {
    native_calls.push_back("read " + std::to_string(block) + " " + std::to_string(count));
    memcpy(buf, native_store + block * 2, count * 2);
    return 0;
}
// Copies the data and still answers -5, so a test can see both that the write arrived and that the
// number comes back unchanged.
int native_write(tav_obj_t, const uint8_t *buf, uint32_t block, uint32_t count) {
    native_calls.push_back("write " + std::to_string(block) + " " + std::to_string(count));
    memcpy(native_store + block * 2, buf, count * 2);
    return -5;
}
// A command it does not know gives false and leaves value alone. The block count 4 is the 8 bytes
// of native_store in blocks of 2. Nothing is logged here, so native_calls holds reads and writes
// only.
bool native_ioctl(tav_obj_t, uint32_t cmd, uint32_t, uint32_t *value) {
    if (cmd != TAV_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        return false;
    }
    *value = 4;
    return true;
}

const tav_vfs_native_blockdev_t native_proto = {
    .name = TAV_QSTR_protocol_blockdev,
    .readblocks = native_read,
    .writeblocks = native_write,
    .ioctl = native_ioctl,
};
// The type carries the function table as its protocol, so the functions can be reached from the
// object alone, without a Python method call.
TAV_DEFINE_CONST_OBJ_TYPE(native_dev_type, TAV_QSTR_protocol_blockdev, TAV_TYPE_FLAG_NONE, protocol, &native_proto);
// A constant object outside the heap that consists of its type alone. The functions above ignore
// their object argument and work on native_store.
const tav_obj_base_t native_dev = {&native_dev_type};

TEST_F(BlockDevTest, ANativeDeviceIsCalledDirectly) {
    native_calls.clear();
    // Exactly 8 characters are copied, without the terminator, for which the array has no room.
    memcpy(native_store, "abcdefgh", 8);
    uint8_t buf[4] = {};
    const uint8_t data[2] = {'X', 'Y'};
    int rd = 1, wr = 1;
    std::string count, size;
    uint16_t flags = 0;
    ASSERT_EQ(error_of([&] {
                  tav_vfs_blockdev_t *bd = new_record();
                  // Replaces the 4 set by new_record, since the native functions work in blocks of
                  // 2 bytes.
                  bd->block_size = 2;
                  tav_vfs_blockdev_init(bd, TAV_OBJ_FROM_PTR((void *)&native_dev));
                  flags = bd->flags;
                  // Two blocks from block 1 are bytes 2 to 5 and give cdef. The write to block 3
                  // then puts XY over the gh in bytes 6 and 7.
                  rd = tav_vfs_blockdev_read(bd, 1, 2, buf);
                  wr = tav_vfs_blockdev_write(bd, 3, 1, data);
                  count = print_to_string(tav_vfs_blockdev_ioctl(bd, TAV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0), PRINT_REPR);
                  size = print_to_string(tav_vfs_blockdev_ioctl(bd, TAV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0), PRINT_REPR);
              }),
              "");
    // The control function of the native table counts as an ioctl, so that flag is set along with
    // the native one.
    EXPECT_EQ(flags, TAV_BLOCKDEV_FLAG_NATIVE | TAV_BLOCKDEV_FLAG_HAVE_IOCTL);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(wr, -5);
    EXPECT_EQ(std::string((const char *)buf, 4), "cdef");
    EXPECT_EQ(std::string((const char *)native_store, 8), "abcdefXY");
    EXPECT_EQ(count, "4");
    // native_ioctl answers false for the block size, and the caller sees this as None.
    EXPECT_EQ(size, "None");
    EXPECT_EQ(native_calls, (std::vector<std::string>{"read 1 2", "write 3 1"}));
}

// ---- Open modes -------------------------------------------------------------------------------

TEST_F(VfsTest, OpenModesAreReadAsEveryVolumeReadsThem) {
    struct Row {
        const char *mode;
        int access;  // -1: invalid
        bool text;
    };
    // The letters may come in any order. A mode needs exactly one of r, w, x and a, and may add
    // one of b and t and a single +. Text is the default, and + adds whichever of reading and
    // writing the letter lacks, so a+b opens for both, in binary.
    const Row rows[] = {
        {"r", TAV_VFS_MODE_READ, true},
        {"rb", TAV_VFS_MODE_READ, false},
        {"rt", TAV_VFS_MODE_READ, true},
        {"br", TAV_VFS_MODE_READ, false},
        {"w", TAV_VFS_MODE_WRITE | TAV_VFS_MODE_CREATE_ALWAYS, true},
        {"x", TAV_VFS_MODE_WRITE | TAV_VFS_MODE_CREATE_NEW, true},
        {"ab", TAV_VFS_MODE_WRITE | TAV_VFS_MODE_OPEN_ALWAYS, false},
        {"r+", TAV_VFS_MODE_READ | TAV_VFS_MODE_WRITE, true},
        {"+w", TAV_VFS_MODE_READ | TAV_VFS_MODE_WRITE | TAV_VFS_MODE_CREATE_ALWAYS, true},
        {"a+b", TAV_VFS_MODE_READ | TAV_VFS_MODE_WRITE | TAV_VFS_MODE_OPEN_ALWAYS, false},
        {"rw", -1, false},
        {"rbb", -1, false},
        {"rbt", -1, false},
        {"r++", -1, false},
        {"", -1, false},
        {"b", -1, false},
        {"rU", -1, false},
        {"r ", -1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        tav_vfs_mode_t m = {};
        std::string err = error_of([&] { m = tav_vfs_parse_mode(tav_obj_new_str(row.mode, strlen(row.mode))); });
        // For an invalid mode m keeps its zeroed fields, so they are compared in the other branch
        // alone.
        if (row.access < 0) {
            EXPECT_EQ(err, "ValueError Invalid mode");
        } else {
            ASSERT_EQ(err, "");
            EXPECT_EQ(m.access, row.access);
            EXPECT_EQ(m.is_text, row.text);
        }
    }
}

}  // namespace
