# str() and bytes() constructors, encode/decode, and the UTF-8 check on text
# that comes from outside.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

class Thing:
    def __str__(self):
        return 'thing-é'
    def __repr__(self):
        return 'Thing()'

print(repr(str()), repr(str(12)), repr(str(-1.5)), repr(str(None)), repr(str([1, 'a'])), repr(str(Thing())))
print(repr(str(b'ab')), repr(str('x')), repr(str(True)), repr(str((1,))))
print(repr(str(b'caf\xc3\xa9', 'utf-8')), repr(str(b'', 'utf-8')), repr(str(b'x', 'ascii', 'strict')))
check(lambda: str(b'\xff', 'utf-8'))
check(lambda: str(b'\xc3', 'utf-8'))
check(lambda: str(b'\x80abc', 'utf-8'))
check(lambda: str(b'\xe2\x82', 'utf-8'))
check(lambda: str(b'\xf8\x80\x80\x80', 'utf-8'))
check(lambda: str(1, 2, 3, 4))
check(lambda: str(object=1))
check(lambda: str(5, 'utf-8'))

print(repr(bytes()), bytes(0), bytes(3), bytes([1, 2, 255]), bytes((65, 66)), bytes(b'ab'))
print(bytes('é', 'utf-8'), bytes('', 'utf-8'), bytes('ab', 'utf-8', 'strict'), bytes(x for x in (104, 105)))
class WithBytes:
    def __bytes__(self):
        return b'custom'
print(bytes(WithBytes()))
check(lambda: bytes(-1))
check(lambda: bytes([256]))
check(lambda: bytes([-1]))
check(lambda: bytes(['a']))
check(lambda: bytes('abc'))
check(lambda: bytes('abc', 'utf-8', 'strict', 'x'))
check(lambda: bytes(b'a', 'utf-8'))
check(lambda: bytes(3, 'utf-8'))
check(lambda: bytes(1.5))
check(lambda: bytes(source=b'a'))

print('é€'.encode(), 'x'.encode('utf-8'), ''.encode(), b'\xe2\x82\xac'.decode(), b''.decode(), b'ab'.decode('utf-8'))
check(lambda: b'\xff'.decode())
check(lambda: b'\xed\xa0\x80'.decode())
check(lambda: b'\xc0\x80'.decode())
print(type('a'.encode()).__name__, type(b'a'.decode()).__name__, type(str(b'a', 'utf-8')).__name__)
