# Operators of str: concatenation, repetition, comparison, membership,
# hashing, and the printed forms.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

a = 'ab' + 'c'
print(a + 'd', '' + a, a + '', 'é' + '€', a * 3, 3 * a, a * 0, a * -2, -1 * a, 'x' * True, False * 'x', '' * 5)
t = 'q'
t += 'r'
t *= 2
print(t, (a + '') is a, ('' + a) is a, (a * 1) is a)
check(lambda: 'a' + 1)
check(lambda: 'a' + b'b')
check(lambda: 1 + 'a')
check(lambda: 'a' * 'b')
check(lambda: 'a' * 1.5)
check(lambda: 'a' * (2 ** 40))
check(lambda: 'ab' * (2 ** 30))
check(lambda: 'a' - 'b')

# Comparison is by bytes.
pairs = (('a', 'b'), ('b', 'a'), ('a', 'a'), ('a', 'ab'), ('', 'a'), ('é', 'z'), ('Z', 'a'), ('ab', 'aa'))
for x, y in pairs:
    print(x, y, x < y, x <= y, x > y, x >= y, x == y, x != y)
print('a' == b'a', b'a' == 'a', 'a' != b'a', 'a' == 1, 'abc' == 'ab' + 'c')
check(lambda: 'a' < 1)
check(lambda: 'a' < b'a')

print('b' in 'abc', 'bd' in 'abc', '' in '', 'é' in 'café', 'e' in 'café')
check(lambda: 1 in 'abc')
check(lambda: b'a' in 'abc')

# str and bytes with the same bytes hash alike; equal texts hash alike however they were made.
print(hash('abc') == hash(b'abc'), hash('ab' + 'c') == hash('abc'), hash('') == hash(b''))
print(hash('é') == hash('é'.encode()), {'k' + 'ey': 1}['key'], {b'ab': 2}[b'a' + b'b'])

# Printed forms.
for s in ('plain', "it's", 'say "hi"', 'both \' and "', 'back\\slash', 'tab\tnl\ncr\r', '\x00\x1f\x7f',
          '\xa0\xa1\xad', 'é€😀', '\u2000\u200f\u2028\u2029\ufffe\uffff', '\U0001ffff\U0001fffe', ''):
    print(repr(s))
    print(s.encode())
print(str('x'), [repr('a')], ('é', b'\xc3\xa9'), {'k': "v'"})
