# bytes: byte indexing and iteration, operators, hex/fromhex, and the
# read-only buffer.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

b = b'a\xffz' + b'\x00'
print(len(b), b[0], b[1], b[-1], b[-4], b[1:3], b[:0], b[2:], b[-2:99], b[3:1], [x for x in b], bool(b''), bool(b))
check(lambda: b[4])
check(lambda: b[-5])
check(lambda: b['0'])
check(lambda: b[::2])
check(lambda: b[::-1])
def store():
    b[0] = 1
check(store)

print(b + b'!', b'' + b, b * 2, 2 * b'xy', b'q' * 0, b'' * 3)
check(lambda: b + '?')
print(b'abc' < b'abd', b'ab' < b'abc', b'b' > b'abc', b'\xff' > b'a', b'a' <= b'a', b'a' >= b'b')
print(b'a' == b'a', b'a' == b'b', b'a' != b'a', b'' == b'', b'a' == 'a', b'a' == 97)
print(b'b' in b'abc', b'' in b'', b'cd' in b'abc', 'b' in b'abc', 'é' in 'é'.encode())
check(lambda: 98 in b'abc')
check(lambda: b'a' + 1)
check(lambda: b'a' * b'a')
print(hash(b'ab') == hash(b'a' + b'b'), hash(b'') == hash(''))

print(b'\x00\x7f\x80\xff'.hex(), b''.hex() == '', repr(b''.hex()), b'\x01\x02\x03'.hex('-'), b'ab'.hex('::'),
      b'\xab'.hex(':'), b'ab'.hex(b'.'), b'ab'.hex('é'))
check(lambda: b'ab'.hex(b'\xff'))
print(bytes.fromhex(''), bytes.fromhex('00ff'), bytes.fromhex('de ad\tbe\nef '), bytes.fromhex(' 0A0b'),
      bytes.fromhex(b'41'))
for text in ('0', 'abc', 'a b', 'zz', '0x00', '00 1'):
    check(lambda: bytes.fromhex(text))
check(lambda: bytes.fromhex(5))

# Text methods give bytes.
print(b'a,b'.split(b','), b' x '.strip(), b'a-b'.replace(b'-', b'+'), b'AbC'.lower(), b'ab'.center(4),
      b'a'.join([b'x', b'y']), b'q=1'.partition(b'='), b'{}{}'.format(1, b'x'), b'%d' % 4)
print(type(b'ab'.upper()).__name__, type(b' a'.strip()).__name__, type(b'a' + b'b').__name__, type(b'a'[0:1]).__name__)
check(lambda: b'abc'.encode())
check(lambda: 'abc'.decode())
check(lambda: 'abc'.hex())

# The buffer protocol reads str and bytes.
print(int.from_bytes(b'\x01\x02', 'big'), int.from_bytes(b'\x01\x02', 'little'), int.from_bytes('A', 'big'))
print(bytes(b'xy'), bytes('xy', 'utf-8') == b'xy', str(b'xy', 'utf-8') + '!')

# Printed forms.
for v in (b'', b"'", b'"', b'\'"', b'\\', b'\t\n\r', b'\x00\x1f\x7f\x80\xff', b'az AZ~'):
    print(repr(v), v)
print([b'x'], (b'y',), str(b'z'))
