# Importing modules and packages from files: search order, built-in modules
# that files may or may not replace, packages with and without __init__,
# relative imports, source beating compiled files, failures and re-import.
import sys

def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

sys.path.insert(0, '/import_data')

import struct
print('struct is built in:', struct.__name__, hasattr(struct, 'pack'))
import json
print('json from the file:', json.source, json.__file__)
print(json)

import plain
import plain
print('plain', plain.value, plain.__name__, plain.__file__, sys.modules['plain'] is plain)

import both
print('both from', both.origin, both.__file__)
attempt(lambda: __import__('compiled_only'))

import pkg
print('pkg', pkg.__path__, pkg.__file__, pkg.x.name, pkg.x is sys.modules['pkg.x'])
from pkg import sub
print('sub', sub.parent_x is pkg.x, sub.name, sub.leaf.leaf_x is pkg.x, sub.__name__)
import pkg.sub.leaf as leaf
print('leaf', leaf.__name__, leaf is sub.leaf)
attempt(lambda: __import__('x', {'__name__': 'pkg.sub.leaf'}, None, ('a',), 3))
attempt(lambda: __import__('pkg.nothing'))
attempt(lambda: exec('from pkg import nothing'))
attempt(lambda: exec('from plain import nothing'))

import nsdir
print('nsdir', nsdir.__path__, hasattr(nsdir, '__file__'), nsdir)
import nsdir.bar
print('nsdir.bar', nsdir.bar.__name__, nsdir.bar.__file__)

import dirfile, dirinit
print('dirfile is a', dirfile.kind, '; dirinit is a', dirinit.kind)

from cycle import a
print('cycle done', a.first, a.b.second)

import builtins
attempt(lambda: __import__('failing'))
print('failing registered:', 'failing' in sys.modules, builtins.failing_runs)
attempt(lambda: __import__('failing'))
print('failing registered:', 'failing' in sys.modules, builtins.failing_runs)

attempt(lambda: __import__('m' * 120))
attempt(lambda: __import__('pkg.' + 'm' * 90))

import usys
print('usys is sys:', usys is sys)

# With an empty sys.path only built-in modules are found, and the registry is skipped.
saved = sys.path[:]
sys.path.clear()
import json
print('json with empty path:', hasattr(json, 'source'), hasattr(json, 'dumps'))
attempt(lambda: __import__('plain'))
sys.path.extend(saved)
import json
print('json again:', json.source)

# The empty entry of sys.path is the current directory.
import import_data.plain as again
print('through the empty entry:', again.__name__, again.__file__, again is not plain)

# import * takes the names of a module only.
builtins.__import__ = lambda *args: 5
attempt(lambda: exec('from anything import *', {}))
del builtins.__import__
