# Importing built-in modules: import forms, __import__, relative imports with
# no package, the __main__ module, and names given to builtins.
import builtins

def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

import collections
from collections import deque as dq, OrderedDict
print(collections, dq is collections.deque, OrderedDict is collections.OrderedDict)
print(__import__('sys').__name__, __import__('errno', None, None, ('ENOENT',)).ENOENT)
import __main__
print(__main__.__name__, __main__.attempt is attempt, builtins.len is len)
attempt(lambda: __import__('no_such_module'))
attempt(lambda: __import__('sys.nothing'))
attempt(lambda: __import__(''))
attempt(lambda: __import__('sys', None, None, None, -1))
attempt(lambda: __import__('x', None, None, None, 1))
attempt(lambda: __import__('', {'__name__': 'pkg'}, None, ('a',), 2))
attempt(lambda: __import__('', 5, None, ('a',), 1))
attempt(lambda: __import__('collections', {'__name__': 'pkg', '__path__': '/pkg'}, None, None, 1))
attempt(lambda: __import__('', {'__name__': 'collections', '__path__': '/'}, None, ('deque',), 1).__name__)
attempt(lambda: __import__('', {'__name__': 'collections.sub'}, None, ('deque',), 1).__name__)
def relative():
    exec('from . import something', {'__name__': '__main__'})
attempt(relative)

# A name stored on builtins is found before the built-in of that name, and
# by every later lookup; deleting it brings the built-in back.
def shout(*args):
    return 'shout', args
builtins.len = shout
print(len([1, 2]), builtins.len is shout)
del builtins.len
print(len([1, 2]))
builtins.extra_name = 42
print(extra_name)
def set_gc():
    import gc
    gc.something = 1
attempt(set_gc)
