// The host-directory filesystem of `velmora run` over a temporary directory:
// open modes, errors, directory operations, the answers' shapes, staying
// inside the root, import stat, the source reader and closing by collection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "extmod/vfs.h"
#include "host_fs.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "test_vfs_support.h"

namespace {

using namespace velmora_test;

// Drives a filesystem object backed by a host folder from two sides and compares what each sees.
// Scripts passed to run_main leave their answer in r and the tests compare its printed form, while
// read_host, write_host and plain POSIX calls look at the same folder from outside. SetUp builds a
// new tree for each test, mounts it at "/" and defines the err helper the scripts use to turn
// exceptions into tuples. Script globals survive from one run_main call to the next within a test,
// so a function or folder made by one call can be used by a later one.
std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncation matters as much as writing: when the mode table resets f.txt between rows, nothing of
// a longer earlier content may remain. Binary mode puts the bytes on disk as given.
void write_host(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The count includes ".", ".." and the descriptor that opendir itself holds, so it is no exact
// number of open files. Those extras are the same on each call, which makes the difference between
// two calls meaningful. It relies on Linux's /proc.
size_t open_fds() {
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

// Python helpers: the errno of an OSError, the text of a ValueError or TypeError.
const char HELPERS[] = R"(
def err(fn):
    try:
        return fn()
    except OSError as e:
        return ('OSError', e.args[0])
    except (ValueError, TypeError) as e:
        return (type(e).__name__, str(e))
)";

// The temporary folder holds root/ (the filesystem, with f.txt = "abc") and,
// beside it, secret.txt that no path may reach.
class HostFsTest : public VfsTest {
  protected:
    // tmp is what TearDown deletes and root is what gets mounted. Neither ends in a slash, so the
    // tests append "/name" to them.
    std::string tmp, root;

    void SetUp() override {
        VfsTest::SetUp();
        char pattern[] = "/tmp/velmora-hostfs-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern has to be a writable array;
        // afterwards it holds the real folder name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp = pattern;
        root = tmp + "/root";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        write_host(tmp + "/secret.txt", "secret");
        write_host(root + "/f.txt", "abc");
        std::string r = root;
        // The one object is reachable in two ways: scripts call methods on the global fs directly,
        // while open() and the common_hal_os calls go through the mount at "/". An empty string
        // from error_of means that none of the steps raised.
        ASSERT_EQ(error_of([&] {
                      tav_obj_t fs = host_fs_new(r.c_str());
                      set_main_global("fs", fs);
                      common_hal_storage_mount(fs, "/", false);
                      common_hal_os_chdir("/");
                      exec_main(HELPERS);
                  }),
                  "");
    }

    void TearDown() override {
        // The base fixture is torn down while the folder still exists; the tree is deleted
        // afterwards.
        VfsTest::TearDown();
        std::filesystem::remove_all(tmp);
    }
};

TEST_F(HostFsTest, OpenModes) {
    // probe reads before it writes, and reopens the file at the end to see what reached the disk.
    // The closing r = 0 merely gives run_main a value to report, since this call is made for the
    // definition.
    ASSERT_EQ(run_main(R"(
def probe(name, mode):
    try:
        f = open(name, mode)
    except OSError as e:
        return ('OSError', e.args[0])
    except ValueError as e:
        return ('ValueError', str(e))
    kind = type(f).__name__
    pos = f.tell()
    got = err(f.read)
    wrote = err(lambda: f.write(b'Z' if kind == 'FileIO' else 'Z'))
    f.close()
    return (kind, pos, got, wrote, open(name).read())
r = 0)"),
              "0");
    // result is the printed tuple of type, position after opening, read outcome, write outcome and
    // final content, or the error pair when open itself fails.
    struct Row {
        const char *name;
        const char *mode;
        const char *result;
    };
    // With "r+" the read returns 'abc' and leaves the position at 3, so the single character
    // written lands behind it: 'abcZ'. "w" empties the file first, refuses the read with errno 9
    // (EBADF) and ends as 'Z'. "a" starts at position 3, the end of the old content.
    const Row rows[] = {
        {"f.txt", "r", "('TextIOWrapper', 0, 'abc', ('OSError', 9), 'abc')"},
        {"f.txt", "rb", "('FileIO', 0, b'abc', ('OSError', 9), 'abc')"},
        {"f.txt", "rt", "('TextIOWrapper', 0, 'abc', ('OSError', 9), 'abc')"},
        {"f.txt", "r+", "('TextIOWrapper', 0, 'abc', 1, 'abcZ')"},
        {"f.txt", "w", "('TextIOWrapper', 0, ('OSError', 9), 1, 'Z')"},
        {"f.txt", "w+", "('TextIOWrapper', 0, '', 1, 'Z')"},
        {"f.txt", "a", "('TextIOWrapper', 3, ('OSError', 9), 1, 'abcZ')"},
        {"f.txt", "a+b", "('FileIO', 3, b'', 1, 'abcZ')"},
        {"f.txt", "x", "('OSError', 17)"},
        {"new.txt", "x", "('TextIOWrapper', 0, ('OSError', 9), 1, 'Z')"},
        {"new.txt", "ab", "('FileIO', 0, ('OSError', 9), 1, 'Z')"},
        {"new.txt", "r", "('OSError', 2)"},
        {"f.txt", "rw", "('ValueError', 'Invalid mode')"},
        {"f.txt", "rbb", "('ValueError', 'Invalid mode')"},
        {"new.txt", "wx", "('ValueError', 'Invalid mode')"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.mode);
        // Each row needs the same start: "w" leaves 'Z' behind, yet the next row expects to build
        // on 'abc', and the "x" row creates new.txt, which must be gone again for "r" to answer
        // errno 2. Failure of unlink on an absent file is expected and ignored.
        write_host(root + "/f.txt", "abc");
        unlink((root + "/new.txt").c_str());
        EXPECT_EQ(run_main(std::string("r = probe('") + row.name + "', '" + row.mode + "')"), row.result);
    }
    // A mode that is refused never creates the file.
    EXPECT_NE(access((root + "/new.txt").c_str(), F_OK), 0);
}

TEST_F(HostFsTest, FailuresNameTheErrnoAndThePath) {
    EXPECT_EQ(run_main("try:\n    open('nope/x.txt')\nexcept OSError as e:\n    r = (e.args, str(e))"),
              "((2, 'nope/x.txt'), '[Errno 2] No such file/directory: nope/x.txt')");
    // The second argument is the path as the script wrote it, 'd' and not '/d'.
    EXPECT_EQ(run_main("fs.mkdir('d')\ntry:\n    open('d')\nexcept OSError as e:\n    r = e.args"), "(21, 'd')");
    EXPECT_EQ(run_main("try:\n    fs.open('/', 'rb')\nexcept OSError as e:\n    r = e.args"), "(21, '/')");
    EXPECT_EQ(run_main("r = err(lambda: fs.open('/f.txt/x', 'w'))"), "('OSError', 20)");
    // A position past what a seek can report is refused, and the file stays where it was.
    EXPECT_EQ(run_main("f = open('f.txt', 'rb')\nf.seek(0x7fffffff)\nr = (err(lambda: f.seek(1, 1)), f.tell())"),
              "(('OSError', 22), 2147483647)");
    // Closed files answer EINVAL, as the board's files do; closing twice is fine.
    EXPECT_EQ(run_main("f = open('f.txt')\nf.close()\nf.close()\nr = (err(f.read), err(lambda: f.seek(0)))"),
              "(('OSError', 22), ('OSError', 22))");
}

TEST_F(HostFsTest, NoPathReachesAboveTheRoot) {
    struct Row {
        const char *code;
        const char *result;
    };
    // A ".." at the root stays at the root instead of being an error: '../secret.txt' means
    // '/secret.txt', which is absent inside the root, hence errno 2. The row that writes
    // secret.txt has to stay last, because it creates that very name and would change the earlier
    // opens and the listing.
    const Row rows[] = {
        {"r = err(lambda: open('../secret.txt'))", "('OSError', 2)"},
        {"r = err(lambda: open('/../../secret.txt'))", "('OSError', 2)"},
        {"r = err(lambda: open('a/../../secret.txt'))", "('OSError', 2)"},
        {"r = err(lambda: fs.open('../../secret.txt', 'r'))", "('OSError', 2)"},
        {"r = err(lambda: fs.open('/./../secret.txt', 'r'))", "('OSError', 2)"},
        {"r = fs.stat('/..')[0]", "16384"},
        {"r = sorted(e[0] for e in fs.ilistdir('../..'))", "['f.txt']"},
        {"fs.chdir('../..')\nr = fs.getcwd()", "'/'"},
        {"r = err(lambda: fs.rmdir('/..'))", "('OSError', 1)"},
        {"r = err(lambda: fs.rmdir('.'))", "('OSError', 1)"},
        {"r = err(lambda: fs.rename('..', 'x'))", "('OSError', 1)"},
        {"r = err(lambda: fs.rename('f.txt', '/..'))", "('OSError', 1)"},
        {"f = open('../secret.txt', 'w')\nf.write('mine')\nf.close()\nr = open('/secret.txt').read()", "'mine'"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(run_main(row.code), row.result);
    }
    // Seen from the host, the outer file kept its text and the write went to a separate file of
    // the same name inside the root. The root folder itself must also have survived the rmdir and
    // rename attempts.
    EXPECT_EQ(read_host(tmp + "/secret.txt"), "secret");
    EXPECT_EQ(read_host(root + "/secret.txt"), "mine");
    struct stat st;
    EXPECT_EQ(stat(root.c_str(), &st), 0);
}

TEST_F(HostFsTest, DirectoryOperations) {
    // A failed chdir leaves the current directory alone, so getcwd still answers '/d' after two
    // refusals. The kind of entry decides the errno: remove on a folder gives 21, rmdir on a file
    // 20, rmdir on a non-empty folder 39. Rename replaces an existing file but refuses an existing
    // folder.
    EXPECT_EQ(run_main(R"(
r = []
fs.mkdir('d')
r.append(err(lambda: fs.mkdir('d')))
r.append(fs.stat('d')[0])
fs.chdir('d')
r.append(fs.getcwd())
f = open('g.txt', 'w')
f.write('g')
f.close()
r.append(err(lambda: fs.chdir('/f.txt')))
r.append(err(lambda: fs.chdir('/nope')))
r.append(fs.getcwd())
fs.chdir('..')
r.append(err(lambda: fs.remove('d')))
r.append(err(lambda: fs.rmdir('f.txt')))
r.append(err(lambda: fs.rmdir('d')))
fs.remove('d/g.txt')
fs.rmdir('d/')
r.append(err(lambda: fs.stat('d')))
f = open('h.txt', 'w')
f.write('hh')
f.close()
fs.rename('h.txt', 'f.txt')
r.append(open('f.txt').read())
fs.mkdir('e')
r.append(err(lambda: fs.rename('f.txt', 'e')))
r.append(err(lambda: fs.remove('nope')))
)"),
              "[('OSError', 17), 16384, '/d', ('OSError', 20), ('OSError', 2), '/d', ('OSError', 21), "
              "('OSError', 20), ('OSError', 39), ('OSError', 2), 'hh', ('OSError', 21), ('OSError', 2)]");
    EXPECT_EQ(read_host(root + "/f.txt"), "hh");
}

TEST_F(HostFsTest, StatListingAndStatvfsAnswers) {
    // The folder is made on the host after mounting, so the answers below must come from the live
    // directory.
    mkdir((root + "/d").c_str(), 0755);
    EXPECT_EQ(run_main("st = fs.stat('f.txt')\nr = (len(st), st[0], st[1:6], st[6])"),
              "(10, 32768, (0, 0, 0, 0, 0), 3)");
    // The first number of the pair is the one that appears as modification time, both at index 8
    // and in the host's st_mtime.
    EXPECT_EQ(run_main("fs.utime('f.txt', (1000000000, 5))\nr = fs.stat('/f.txt')[8]"), "1000000000");
    struct stat st;
    ASSERT_EQ(stat((root + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(run_main("r = [err(lambda: fs.utime('f.txt', t)) for t in ([1, 2], (1,), ('a', 1))]"),
              "[('TypeError', '[1, 2]'), ('ValueError', 'requested length 2 but object has length 1'), "
              "('TypeError', \"can't convert str to int\")]");
    // Host directory order is not fixed, hence the sort. The size at index 3 is compared just for
    // files (0x8000) and left out for folders.
    EXPECT_EQ(run_main("r = sorted((e[0], e[1], e[2]) + ((e[3],) if e[1] == 0x8000 else ()) for e in fs.ilistdir())"),
              "[('d', 16384, 0), ('f.txt', 32768, 0, 3)]");
    EXPECT_EQ(run_main("r = sorted(e[0] for e in fs.ilistdir(b'/'))"), "[b'd', b'f.txt']");
    EXPECT_EQ(run_main("r = err(lambda: list(fs.ilistdir('f.txt')))"), "('OSError', 20)");
    // Block counts and sizes depend on the machine, so these are tested for being positive rather
    // than for a value.
    EXPECT_EQ(run_main("sv = fs.statvfs('/')\nr = (len(sv), sv[0] > 0, sv[2] > 0, sv[5:9], sv[9] > 0)"),
              "(10, True, True, (0, 0, 0, 0), True)");
    // Through the virtual filesystem: the listing of the root is the host folder's.
    EXPECT_EQ(error_of([] { common_hal_os_mkdir("/d/e"); }), "");
    std::string names;
    ASSERT_EQ(error_of([&] { names = print_to_string(common_hal_os_listdir("/d"), PRINT_REPR); }), "");
    EXPECT_EQ(names, "['e']");
}

TEST_F(HostFsTest, FilesPrintWithTheirTypeAndAddress) {
    // The address differs from run to run, so the script builds the expected text from id() and
    // compares it there.
    EXPECT_EQ(run_main("f = open('f.txt')\ng = open('f.txt', 'rb')\n"
                       "r = (repr(f) == '<io.TextIOWrapper 0x%x>' % id(f), repr(g) == '<io.FileIO 0x%x>' % id(g))"),
              "(True, True)");
}

TEST_F(HostFsTest, ImportStatIsAnsweredWithoutPythonCode) {
    mkdir((root + "/lib").c_str(), 0755);
    struct Row {
        const char *path;
        tav_import_stat_t st;
    };
    const Row rows[] = {
        {"/f.txt", TAV_IMPORT_STAT_FILE}, {"f.txt", TAV_IMPORT_STAT_FILE},
        {"/lib", TAV_IMPORT_STAT_DIR},    {"/../lib", TAV_IMPORT_STAT_DIR},
        {"/nope", TAV_IMPORT_STAT_NO_EXIST}, {"/../secret.txt", TAV_IMPORT_STAT_NO_EXIST},
        {"/", TAV_IMPORT_STAT_NO_EXIST},  // the root of the path space itself
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(tav_vfs_import_stat(row.path), row.st);
    }
    // Relative paths follow the filesystem's own current directory.
    ASSERT_EQ(error_of([] { common_hal_os_chdir("/lib"); }), "");
    write_host(root + "/lib/m.py", "");
    EXPECT_EQ(tav_vfs_import_stat("m.py"), TAV_IMPORT_STAT_FILE);
    EXPECT_EQ(tav_vfs_import_stat("f.txt"), TAV_IMPORT_STAT_NO_EXIST);
}

TEST_F(HostFsTest, TheLexerReadsASourceLongerThanItsBuffer) {
    std::string src = "r = 0\n";
    // The lines take 21 to 23 bytes, 2198 in total with the first one. The sum of 1 to 100 is
    // 5050, so a lost or repeated line would show in r.
    for (int i = 1; i <= 100; i++) {
        src += "r += " + std::to_string(i) + "  # " + std::string(10, 'x') + "\n";
    }
    write_host(root + "/src.py", src);
    ASSERT_GT(src.size(), 1000u);
    ASSERT_EQ(error_of([] {
                  tav_lexer_t *lex = tav_lexer_new_from_file(qstr_from_str("/src.py"));
                  tav_parse_compile_execute(lex, TAV_PARSE_FILE_INPUT, &TAV_STATE_VM(dict_main),
                                            &TAV_STATE_VM(dict_main));
              }),
              "");
    EXPECT_EQ(print_to_string(main_global("r"), PRINT_REPR), "5050");
    EXPECT_EQ(error_of([] { tav_lexer_new_from_file(qstr_from_str("/nope.py")); }), "OSError 2");
}

TEST_F(HostFsTest, UnclosedFilesAreClosedWhenCollected) {
    size_t before = open_fds();
    // The list stays in a global, so the files are still referenced when the sweep runs, and they
    // must be closed all the same.
    ASSERT_EQ(run_main("files = [open('f.txt') for i in range(3)]\nr = len(files)"), "3");
    EXPECT_EQ(open_fds(), before + 3);
    gc_sweep_all();  // what the end of a run does with everything left
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
