# getattr, setattr, delattr, hasattr and dir.
def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

class A:
    cls_attr = 1
    def method(self):
        return ('method of', self.name)
a = A()
a.name = 'a'
setattr(a, 'dyn', 5)
print(getattr(a, 'name'), getattr(a, 'dyn'), getattr(a, 'cls_attr'), getattr(a, 'missing', 'default'))
m = getattr(a, 'method')
print(m(), getattr(A, 'cls_attr'), hasattr(a, 'dyn'), hasattr(a, 'nope'), hasattr(5, 'bit_length'))
delattr(a, 'dyn')
print(hasattr(a, 'dyn'), getattr(a, 'dyn', None))
attempt(lambda: getattr(a, 'dyn'))
attempt(lambda: delattr(a, 'dyn'))
attempt(lambda: getattr(a, 5))
attempt(lambda: setattr(5, 'x', 1))

# Only AttributeError counts as "missing"; other errors come through.
class Raises:
    @property
    def bad(self):
        raise ValueError('from property')
    @property
    def gone(self):
        raise AttributeError('gone')
r = Raises()
print(hasattr(r, 'gone'), getattr(r, 'gone', 'fallback'))
attempt(lambda: hasattr(r, 'bad'))
attempt(lambda: getattr(r, 'bad', 'fallback'))

# dir(obj): every name the object answers to; __dir__ decides when defined.
class D:
    def __dir__(self):
        return ['chosen']
print(dir(D()))
names = dir(a)
print('name' in names, 'method' in names, 'cls_attr' in names, '__class__' in names, 'missing' in names)
print('append' in dir([]), 'bit_length' in dir(5), 'keys' in dir({}))

# dir() without argument: the names of the current locals dict, in its table
# order (a function has no dict of its own: its dir() is the module's).
class Body:
    p = 1
    names = dir()
print(Body.names)
def scope():
    x = 1
    return 'x' in dir(), 'scope' in dir()
print(scope())

# dir() leaves out names whose lookup raises, but not a KeyboardInterrupt.
class Noisy:
    def __getattr__(self, name):
        if name == 'boom':
            raise KeyboardInterrupt
        raise ValueError(name)
class Quiet:
    def __getattr__(self, name):
        raise ValueError(name)
print('dir of Quiet lists its class:', '__class__' in dir(Quiet()))
try:
    dir(Noisy())
except KeyboardInterrupt:
    print('dir passes KeyboardInterrupt on')
