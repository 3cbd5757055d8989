# struct: the format language, layouts and alignment, and the size checks of
# pack_into, unpack and unpack_from.
import struct


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


# Sizes: native layout aligns each item to its size, standard layouts do not.
for fmt in ('bi', '<bi', '>bi', '!bi', '@bhiq', 'b3x', '3s', '10sb', '2h', 'e', 'f', 'd', 'Q', '', '<'):
    print(fmt, struct.calcsize(fmt))
check(lambda: struct.calcsize('y'))
check(lambda: struct.calcsize('=i'))
check(lambda: struct.calcsize('3'))
check(lambda: struct.calcsize(5))

# pack
check(lambda: struct.pack('<h', -2))
check(lambda: struct.pack('>h', -2))
check(lambda: struct.pack('<b', 200))
check(lambda: struct.pack('<B', -1))
check(lambda: struct.pack('<I', 4294967295))
check(lambda: struct.pack('<i', 2147483648))
check(lambda: struct.pack('<q', -2))
check(lambda: struct.pack('>Q', 2 ** 64 - 1))
check(lambda: struct.pack('3s', b'ab'))
check(lambda: struct.pack('2s', b'abcd'))
check(lambda: struct.pack('s', 'x'))
check(lambda: struct.pack('s', 5))
check(lambda: struct.pack('bi', 1, 2))
check(lambda: struct.pack('<bxh', 1, 2))
check(lambda: struct.pack('<3b', 1, 2, 3))
check(lambda: struct.pack('<f', 1.5))
check(lambda: struct.pack('<d', 1.5))
check(lambda: struct.pack('>f', 2))
check(lambda: struct.pack('<i', 1.5))
check(lambda: struct.pack('<2b', 1))
check(lambda: struct.pack('<b', 1, 2))
check(lambda: struct.pack('=b', 1))
check(lambda: struct.pack(''))

# Half precision: rounded, and infinity beyond its range.
for v in (1.0, -2.0, 0.5, 65504.0, 1e6, -1e6, 0.0, 2 ** -14, 2 ** -24, 0.1):
    print(v, struct.pack('<e', v))
print(struct.unpack('<e', b'\x00\x3c'), struct.unpack('>e', b'\x7c\x00'), struct.unpack('<e', b'\x01\x00'))

# unpack and unpack_from
check(lambda: struct.unpack('<hH', b'\xfe\xff\xfe\xff'))
check(lambda: struct.unpack('<H', b'\x01'))
check(lambda: struct.unpack('<H', b'\x01\x02\x03'))
check(lambda: struct.unpack('bi', b'\x01\x00\x00\x00\x02\x00\x00\x00'))
check(lambda: struct.unpack('<2sxb', b'ab\x00\x07'))
check(lambda: struct.unpack('<I', b'\xff\xff\xff\xff'))
check(lambda: struct.unpack('<q', b'\xff' * 8))
check(lambda: struct.unpack('>d', b'\x3f\xf8\x00\x00\x00\x00\x00\x00'))
check(lambda: struct.unpack('', b''))
check(lambda: struct.unpack_from('<h', b'\x00\x01\x02'))
check(lambda: struct.unpack_from('<h', b'\x00\x01\x02', 1))
check(lambda: struct.unpack_from('<h', b'\x00\x01\x02', offset=-2))
check(lambda: struct.unpack_from('<h', b'\x00\x01\x02', 2))
check(lambda: struct.unpack_from('<h', b'\x00\x01\x02', -4))
check(lambda: struct.unpack_from('<h', memoryview(b'\x00\x01\x02')[1:]))

# pack_into
buf = bytearray(6)
struct.pack_into('<hh', buf, 1, 1, -1)
print(buf)
struct.pack_into('<b', buf, -1, 7)
print(buf)
struct.pack_into('<3s', buf, 0, b'z')
print(buf)
check(lambda: struct.pack_into('<i', buf, 3, 1))
check(lambda: struct.pack_into('<b', buf, -7, 1))
check(lambda: struct.pack_into('<b', b'abc', 0, 1))
check(lambda: struct.pack_into('<bb', buf, 0, 1))
