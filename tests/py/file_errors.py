# How opening and using files fails: invalid modes, missing files and folders,
# files used the wrong way round and after closing.

def attempt(what, fn):
    try:
        r = fn()
        print(what, 'ok', r)
    except OSError as e:
        print(what, 'OSError', e.args, e)
    except (ValueError, TypeError) as e:
        print(what, type(e).__name__, e)

# Modes: one of r, w, x, a; at most one b or t and one +; nothing else.
for mode in ('rw', 'rbb', 'rbt', 'r++', '', 'b', 'rU', 'wx', 'r ', 'R'):
    attempt(repr(mode), lambda: open('x.txt', mode))
print(open('x.txt', 'w').close())

# Missing things, things in the way, and a directory where a file should be.
attempt('missing', lambda: open('missing.txt'))
attempt('missing folder', lambda: open('no/such/file.txt', 'w'))
attempt('exists', lambda: open('x.txt', 'x'))
attempt('through a file', lambda: open('x.txt/y', 'w'))
attempt('the root', lambda: open('/'))
attempt('a number', lambda: open(3))
attempt('no name', lambda: open())
attempt('NUL', lambda: open('x\0.txt', 'w'))
attempt('bad keyword', lambda: open('x.txt', colour='red'))

# Reading a file opened for writing and the other way round.
f = open('x.txt', 'w')
attempt('read write-only', f.read)
f.close()
f = open('x.txt')
attempt('write read-only', lambda: f.write('no'))
attempt('negative seek', lambda: f.seek(-1))
f.close()

# A closed file refuses everything but close.
attempt('read closed', f.read)
attempt('write closed', lambda: f.write('x'))
attempt('tell closed', f.tell)
attempt('close again', f.close)

# An exception inside a with block still closes the file.
try:
    with open('x.txt', 'w') as f:
        f.write('kept')
        raise KeyError('inside')
except KeyError as e:
    print('raised', e)
attempt('after with', f.read)
print(open('x.txt').read())

# Paths above the root stay inside it.
with open('../../escape.txt', 'w') as f:
    f.write('inside')
print(open('/escape.txt').read())
