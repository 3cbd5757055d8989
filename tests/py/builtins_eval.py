# eval, exec and compile: the namespaces they run in, code objects, errors.
def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

x = 10
print(eval('x + 1'), eval(b'x * 2'), exec('y = x + 5'), y)
g = {'x': 1}
print(eval('x', g), eval('x', g, {'x': 2}), eval('x', None), eval('x', None, None))
exec('z = x + 1', g)
print(g['z'], 'z' in globals())
loc = {}
exec('w = x * 3', g, loc)
print(loc['w'], 'w' in g)

# Functions defined by exec take the namespace it ran in as their globals.
ns = {'base': 100}
exec('def add(v):\n    return base + v\n', ns)
print(ns['add'](5))
ns['base'] = 200
print(ns['add'](5))

# compile() makes code objects that run in any namespace, as often as wanted.
code = compile('counter = counter + 1', 'file.py', 'exec')
print(type(code))
n = {'counter': 0}
exec(code, n)
exec(code, n)
print(n['counter'])
counter = 40
exec(code)
print(counter)
e = compile('3 * 7', '<e>', 'eval')
print(eval(e), eval(compile('[a for a in range(3)]', 'f', 'eval')))
s = compile('1 + 1', '<single>', 'single')
exec(s)
print(compile('q = 1', 'f', 'exec', 0, True, -1) is not None)

# The namespaces come back however the code ends.
def fails():
    exec('raise KeyError(3)', {})
attempt(fails)
print(x, eval('x'))

# Errors.
attempt(lambda: eval('1 +'))
attempt(lambda: exec('x = ', {}))
attempt(lambda: eval('x', 5))
attempt(lambda: eval('x', {}, 5))
attempt(lambda: eval(5))
attempt(lambda: eval('undefined_name'))
attempt(lambda: compile('1', 'f', 'bad'))
attempt(lambda: compile('1', 'f'))
attempt(lambda: eval('x = 1'))
