# The core modules: sys, gc, errno and tavrin.
import sys, gc, errno, tavrin
import usys

def attempt(f):
    try:
        print(f())
    except BaseException as e:
        print(type(e).__name__, e.args)

print(sys.__name__, type(sys.argv), sys.platform, sys.byteorder, sys.version_info, usys is sys)
words = sys.version.split(' ')
print(words[:2], words[3], len(words), words[2] == '%d.%d.%d' % sys.implementation.version[:3], len(words[4]))
impl = sys.implementation
print(impl)
print(impl.name, impl.version, impl._machine, impl._tvx, impl[0], len(impl), type(impl))
print(impl == ('velmora', impl.version, impl._machine, 774), tuple(impl)[3])
attempt(lambda: impl.missing)
def set_name():
    impl.name = 'x'
attempt(set_name)

# maxsize is 2**31 - 1, a large integer that works like any other.
print(sys.maxsize, sys.maxsize + 1, sys.maxsize - 1, sys.maxsize // 2, -sys.maxsize, sys.maxsize == 2 ** 31 - 1)
print(sys.maxsize * 2, sys.maxsize > 2 ** 30, {sys.maxsize: 'key'}[2 ** 31 - 1])

# sys.path is the interpreter's search list; assigning replaces it.
print(sys.path)
sys.path.append('/extra')
print(sys.path)
sys.path = ['/lib']
print(sys.path)
sys.path = []
import gc as gc2
print(gc2 is gc)

print('sys' in sys.modules, type(sys.modules))
attempt(lambda: sys.exit())
attempt(lambda: sys.exit(3))
attempt(lambda: sys.exit('message'))
def set_other():
    sys.something = 1
attempt(set_other)

# gc: collecting, switching automatic collection, memory figures.
print(gc.collect(), gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
before = gc.mem_alloc()
keep = [list(range(10)) for i in range(50)]
print(gc.mem_alloc() > before, gc.mem_free() > 0, type(gc.mem_free()))
keep = None
gc.collect()

# errno: the numbers and their names.
print(errno.ENOENT, errno.EAGAIN, errno.ENOTCONN, errno.errorcode[errno.EEXIST], errno.errorcode[128])
print(len(errno.errorcode), sorted(errno.errorcode)[:5])
for n in (1, 2, 5, 13, 17, 19, 22, 28, 30, 11, 95, 99):
    print(OSError(n))
attempt(lambda: errno.errorcode[99])

# tavrin.const outside the compiler's folding is the identity.
print(tavrin.const(5), tavrin.const('text'))
