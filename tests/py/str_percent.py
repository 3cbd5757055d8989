# printf-style formatting with the % operator.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

# Integers: flags, width, precision, bases, alternate forms.
for fmt in ('%d', '%i', '%u', '%5d', '%-5d|', '%05d', '%+d', '% d', '%+05d', '%.3d', '%6.3d', '%-6.3d|', '%x',
            '%X', '%#x', '%#X', '%o', '%#o', '%#08x', '%-#8o|', '%+x', '%*d', '%-*d|', '%0*d'):
    if '*' in fmt:
        print(fmt, repr(fmt % (6, -42)), repr(fmt % (-6, 42)))
    else:
        print(fmt, repr(fmt % 42), repr(fmt % -42), repr(fmt % 0))
print('%d %d %x' % (True, 2 ** 40, 2 ** 40), '%d' % -2 ** 35, '%d' % 3.99, '%d' % -3.99, '%i' % 1e3)

# Floats (values exact in single precision).
for fmt in ('%f', '%.2f', '%8.3f', '%-8.1f|', '%08.2f', '%+.1f', '% .0f', '%e', '%.2E', '%g', '%G', '%.3g',
            '%10.4g', '%F'):
    print(fmt, repr(fmt % 1.5), repr(fmt % -0.3), repr(fmt % 1024.0), repr(fmt % 3))
print('%.*f|%*.*f' % (1, 2.5, 8, 2, 0.375))

# Text and characters.
print('%s|%r|%5s|%-5s|%.2s|%5.1s|%s' % ('ab', 'ab', 'ab', 'ab', 'abc', 'xyz', None))
print('%s %r %s %r' % (1.5, 1.5, [1, 'a'], b'q'))
print('%.1s|%.2s|%.3s|%3.1s|' % ('éa', 'éa', 'éa', '€'))
print('%c%c%c|%3c|%-3c|' % ('a', 65, 0x2a, 'z', 'y'), '%c' % 233, '%c' % 0x141)
print('%%|%s%%' % 'x', '100%%' % ())
check(lambda: '%5%' % ())

# Mappings.
d = {'name': 'Ada', 'n': 3}
print('%(name)s has %(n)03d items, %(n)x' % d, '%(name)r' % d, 'plain' % d, '%s' % d)
print('%s %s' % ('a', 'b'), '%s' % ('one',), '%s' % (('t', 1),), '%s' % [1, 2])

# bytes formats give bytes; bytes arguments go in as they are.
print(b'%s=%d' % (b'k', 5), b'%r' % b'q', b'%5s|' % b'ab', b'%c%c' % (65, b'B'[0]), b'%x' % 255)
check(lambda: b'%s' % 'é')

# Errors.
check(lambda: '%s %s' % ('a',))
check(lambda: '%d' % (1, 2))
check(lambda: '%s' % ())
check(lambda: '%(a)s' % 5)
check(lambda: '%(a)s' % {'b': 1})
check(lambda: '%(a' % {'a': 1})
check(lambda: '%' % 1)
check(lambda: 'ab%' % 1)
check(lambda: '%5' % 1)
check(lambda: '%.' % 1)
check(lambda: '%-' % 1)
check(lambda: '%y' % 1)
check(lambda: 'ab %q' % 1)
check(lambda: '%c' % 'ab')
check(lambda: '%c' % 'é')
check(lambda: '%c' % 1.5)
check(lambda: '%d' % 'x')
check(lambda: '%f' % 'x')
check(lambda: '%*d' % ('a', 1))
check(lambda: 'x' % 1)
