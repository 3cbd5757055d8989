# split, rsplit, splitlines, partition, rpartition and join.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

for text in ('', '   ', 'a', '  a  b  ', 'a\tb\nc\x0bd\x0ce\rf', 'a b c  '):
    print(repr(text), text.split(), text.split(None, 1), text.split(None, 0), text.split(None, -1))
for text in ('a,b,,c', ',', '', 'a,,', 'aé,é,'):
    print(repr(text), text.split(','), text.split(',', 1), text.rsplit(',', 1), text.rsplit(',', 0),
          text.rsplit(',', 10 ** 9), text.rsplit(','))
print('a--b----c'.split('--'), 'a--b----c'.rsplit('--', 2), 'aaa'.split('aa'), 'aaa'.rsplit('aa', 1))
print('a b  c'.rsplit(), 'a b c'.rsplit(None), 'a b c'.rsplit(None, -1))
check(lambda: 'abc'.split(''))
check(lambda: 'abc'.rsplit('', 1))
check(lambda: 'a b'.rsplit(None, 1))
check(lambda: 'abc'.split(b'b'))
check(lambda: 'abc'.split(sep='b'))
print(b'a b\tc'.split(), b'a,b'.split(b','), b'a,b,c'.rsplit(b',', 1))

for text in ('', 'a', 'a\n', 'a\nb', 'a\r\nb\rc\n\nd', '\n', 'a\r', '\r\n\r\n'):
    print(repr(text), text.splitlines(), text.splitlines(True), text.splitlines(keepends=True))
print(b'x\r\ny'.splitlines(), b'x\ny\n'.splitlines(1))
check(lambda: 'a'.splitlines(ends=True))

for sep in ('b', 'é', 'x', 'ab'):
    print(repr(sep), 'abébab'.partition(sep), 'abébab'.rpartition(sep))
print(b'k=v=w'.partition(b'='), b'k=v=w'.rpartition(b'='), b'k'.partition(b'='))
check(lambda: 'abc'.partition(''))
check(lambda: b'abc'.rpartition(b''))
check(lambda: 'abc'.partition(1))

print(','.join(['a', 'b', 'c']), '-'.join(('x',)), ''.join([]), 'é'.join('abc'), repr(', '.join(x for x in 'ab')))
print(b'+'.join([b'a', b'b']), b''.join((b'x', b'y')))
check(lambda: ','.join(['a', 1]))
check(lambda: ','.join([b'a']))
check(lambda: b','.join(['a']))
check(lambda: ','.join(5))
