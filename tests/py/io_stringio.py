# io.StringIO and io.BytesIO: positions, writing past the end, seeking, lines,
# closing, borrowing the initial value, and subclasses.
import io


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


# Reading text counts characters, not bytes.
s = io.StringIO('h\xe9llo w\xf6rld')
print(repr(s.read(2)), s.tell(), repr(s.read(3)), repr(s.read()), repr(s.read()), repr(s.read(4)))
s = io.StringIO('\u20ac\U0001f600x')
print(repr(s.read(1)), repr(s.read(1)), repr(s.read(5)))

# Writing past the end leaves zero bytes.
b = io.BytesIO()
print(b.seek(5), b.write(b'x'), b.getvalue())
b.seek(2)
b.write(b'yz')
print(b.getvalue(), b.tell())
print(b.write(b'abcdef', 2, 3), b.getvalue())
print(b.write(b'abcdef', 2), b.getvalue())
print(b.write(bytearray(b'!')), b.write(memoryview(b'?')), b.getvalue())

# Seeking: relative seeks stop at the start; an absolute one may not be negative.
s = io.StringIO('abc')
print(s.seek(-10, 2), s.seek(1), s.seek(1, 1), s.seek(-1, 2), s.seek(10), repr(s.read()), s.tell())
check(lambda: s.seek(-1))
check(lambda: s.seek(0, 3))

# Writing to a StringIO made from a str does not change the str.
text = 'original'
s = io.StringIO(text)
s.write('ORI')
print(text, s.getvalue())
data = b'bytes'
b = io.BytesIO(data)
b.seek(0, 2)
b.write(b'!')
print(data, b.getvalue(), b.read())

# Initial values.
print(repr(io.StringIO().getvalue()), repr(io.BytesIO(100).getvalue()), io.BytesIO(bytearray(b'ba')).getvalue())
print(io.BytesIO(memoryview(b'mv')).read(), io.BytesIO(b'x').read(0), repr(io.StringIO('').read()))
check(lambda: io.StringIO(1.5))
check(lambda: io.BytesIO(b'a', b'b'))

# Lines
s = io.StringIO('one\ntwo\n\nthree')
print(repr(s.readline()), repr(s.readline(2)), repr(s.readline()), repr(s.readline()), repr(s.readline()))
print(repr(s.readline()))
print(io.BytesIO(b'a\nb\nc').readlines(), io.StringIO('').readlines())
for line in io.StringIO('a\nb'):
    print(repr(line))
print(list(io.BytesIO(b'x\ny\n')))

# readinto
b = io.BytesIO(b'abcdef')
buf = bytearray(4)
print(b.readinto(buf), buf)
print(b.readinto(buf, 1), buf)
print(b.readinto(buf), buf)
print(b.readinto(buf), buf)
check(lambda: io.BytesIO(b'a').readinto(b'xx'))

# Closing
s = io.StringIO('abc')
with s as t:
    print(t is s, t.read(1))
check(lambda: s.getvalue())
check(lambda: s.read())
check(lambda: s.write('x'))
check(lambda: s.tell())
print(s.close(), s.flush())

# A text stream's buffer holds UTF-8: bytes written to it must make valid text.
s = io.StringIO()
s.write(b'\xff')
check(lambda: s.getvalue())


# Subclasses act on the native stream.
class Upper(io.StringIO):
    def shout(self):
        return self.getvalue().upper()


u = Upper('hi')
u.seek(0, 2)
u.write(' there')
print(u.shout(), u.tell(), repr(u.read()))
u.seek(0)
print(list(u))


class Counting(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.count = 0


c = Counting(b'1\n2\n')
print(c.readline(), c.count, c.getvalue())
