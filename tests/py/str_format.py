# str.format: fields, numbering, conversions and the format spec.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

print('{} {} {}'.format(1, 'a', None), '{1}{0}{1}'.format('a', 'b'), '{x}-{y}'.format(x=1, y='z'))
print('{{}} {{{}}} }}{{'.format(7), '{0!r} {0!s} {0}'.format('q'), '{!r:>6}|'.format('a'))
print('{:}|{}|{!s:}'.format(5, 2.5, 'w'), '{}'.format(b'b'), '{}'.format([1, 'a']))

def format(value, spec):
    return ('{:' + spec + '}').format(value)

# Integers.
for spec in ('', 'd', '5', '<5', '^5', '=5', '05', '+', ' ', '-', '+05', 'x', 'X', '#x', '#X', 'o', '#o', 'b',
             '#b', '08b', 'n', ',', '_', '10,', '_x', '*^7', '0>5', '#010x', ',d'):
    print(repr(spec), repr(format(1234, spec)), repr(format(-42, spec)), repr(('{:' + spec + '}').format(0)))
print('{:,}'.format(10 ** 10), '{:c}{:c}'.format(65, 0x263a - 0x2600 + 0x41 - 0x3a), '{:5c}|'.format(66))
print('{:d} {:5} {:x}'.format(True, False, True), '{:e}'.format(5), '{:%}'.format(1), '{:.1f}'.format(2))

# Floats (values exact in single precision); no type means "g".
for spec in ('f', '.2f', '8.3f', '<8.1f', '^9.2f', '08.2f', '+.1f', ' .0f', 'e', '.2E', 'g', 'G', '.3g', '',
             '10', '%', '.1%', ',.1f', '010.2f', '=+9.1f'):
    print(repr(spec), repr(('{:' + spec + '}').format(1.5)), repr(('{:' + spec + '}').format(-0.3)),
          repr(('{:' + spec + '}').format(12345.0)))

# Strings: precision limits bytes and never cuts a character.
print('{:5}|{:>5}|{:^6}|{:.2}|{:*<4}|{:->4s}|'.format('ab', 'ab', 'ab', 'abc', 'x', 'y'))
print('{:>5}|{:.1}|{:.2}|{:.3}|{:^5}|'.format('é', 'éa', 'éa', 'éa', 'é'))
print('{:>8}|{:<8}|'.format((1,), 2 ** 40 * 0 + 7 if False else 'n'))
x, w = 3.5, 6
print(f'{x}|{x:>{w}}|{x!r:<5}|{{x}}|{w:#x}')

# Nested fields in the format spec.
print('{:{}}|'.format('x', 4), '{:{w}.{p}f}|'.format(3.375, w=7, p=1), '{0:{1}{2}}|'.format(5, '>', 3))

# Errors.
check(lambda: '{'.format())
check(lambda: '}'.format())
check(lambda: 'a{0'.format(1))
check(lambda: '{:5'.format(1))
check(lambda: '{0!x}'.format(1))
check(lambda: '{0!}'.format(1))
check(lambda: '{0!rx}'.format(1))
check(lambda: '{0!r'.format(1))
check(lambda: '{}{0}'.format(1, 2))
check(lambda: '{0}{}'.format(1, 2))
check(lambda: '{1}'.format(1))
check(lambda: '{}{}'.format(1))
check(lambda: '{x}'.format(1))
check(lambda: '{notakeyword}'.format(x=1))
check(lambda: '{0.real}'.format(1))
check(lambda: '{a[0]}'.format(a=[1]))
check(lambda: '{:q}'.format(1))
check(lambda: '{:5.}'.format(1))
check(lambda: '{:d}'.format(1.5))
check(lambda: '{:x}'.format('a'))
check(lambda: '{:d}'.format('a'))
check(lambda: '{:+s}'.format('a'))
check(lambda: '{:+c}'.format(65))
check(lambda: '{:=5}'.format('a'))
check(lambda: '{:s}'.format(1))
check(lambda: '{:,c}'.format(1))
