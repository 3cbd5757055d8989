# find/rfind/index/rindex/count/startswith/endswith: byte search, with
# character positions for str and byte positions for bytes.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

s = 'aé' + 'baébé'   # characters: a é b a é b é
for sub in ('é', 'b', 'ab', 'x', '', 'aébaébé', 'éé'):
    print(repr(sub), s.find(sub), s.rfind(sub), s.count(sub))
for args in ((1,), (2,), (-2,), (2, 4), (4, 2), (None, 3), (-100, 100), (7,), (2, None)):
    print(args, s.find('é', *args), s.rfind('é', *args), s.count('é', *args), s.count('', *args))
check(lambda: s.index('b'))
check(lambda: s.rindex('b'))
check(lambda: s.index('x'))
check(lambda: s.rindex('b', 0, 2))
check(lambda: s.find(b'a'))
check(lambda: s.find(1))
check(lambda: s.find('a', 'x'))
check(lambda: s.find())
check(lambda: s.find('a', 1, 2, 3))

# count is not overlapping; after a mismatch it moves on by one character.
print('aaaa'.count('aa'), 'ababa'.count('aba'), ''.count(''), 'ab'.count(''), 'éé'.count(''))
print(b'aaaa'.count(b'aa'), b'ab'.count(b''), b'\xc3\xa9'.count(b''))

# Bytes positions are byte indices.
b = b'ab\xffab'
print(b.find(b'b'), b.rfind(b'b'), b.find(b'\xff'), b.index(b'ab', 1), b.count(b'ab'), b.find(b'', 3))
check(lambda: b.find('a'))
check(lambda: b.index(b'zz'))
check(lambda: b.find(b'a', 1.5))

# in
print('é' in s, 'bé' in s, '' in s, 'x' in s, b'\xff' in b, b'' in b'')

# startswith / endswith with a tuple of prefixes and bounds.
print(s.startswith('aé'), s.startswith('é'), s.startswith('é', 1), s.startswith(('x', 'aéb')))
print(s.endswith('bé'), s.endswith('b', 0, 6), s.endswith(('q', 'r')), s.endswith(''), ''.startswith(''))
print('abc'.startswith('abc', 0, 2), 'abc'.startswith('', 3), 'abc'.endswith('c', 2))
print(b'abc'.startswith(b'ab'), b'abc'.endswith((b'x', b'bc')))
check(lambda: 'abc'.startswith(1))
