# Files on the root filesystem: writing, reading back, positions, lines and
# binary data. Runs in a scratch root seeded with data.txt.

# Reading the seeded file in the ways the stream methods offer.
with open('data.txt') as f:
    print(f.readline())
    print(f.readline(3), f.readline())
    print(repr(f.read()))
    print(repr(f.read()), repr(f.readline()))

print(open('data.txt').readlines())
for line in open('/data.txt'):
    print(repr(line))

# Writing text and reading it back; write answers the byte count.
f = open('out.txt', 'w')
print(f.write('héllo\n'), f.write('wörld\n'))
f.close()
f = open('out.txt')
print(repr(f.read(2)), f.tell())  # two characters, three bytes
print(repr(f.read()))
f.close()

# Positions: seek from the start, the current position and the end.
f = open('out.txt', 'rb')
print(f.seek(3), f.read(4))
print(f.seek(-2, 1), f.read(2))
print(f.seek(-3, 2), f.read())
print(f.seek(100), f.read(), f.tell())
f.close()

# Binary data of every byte value, readinto, and a write of part of a buffer.
data = bytes(range(256))
with open('bin.dat', 'wb') as f:
    print(f.write(data))
    print(f.write(b'abcdef', 2, 3))
with open('bin.dat', 'rb') as f:
    back = f.read()
print(len(back), back[:256] == data, back[256:])
buf = bytearray(10)
with open('bin.dat', 'rb') as f:
    f.seek(250)
    print(f.readinto(buf), buf)
    print(f.readinto(buf, 2), buf[:2])
    print(f.readinto(buf))

# Appending starts at the end; "r+" and "w+" read and write one file.
with open('out.txt', 'a') as f:
    print(f.tell())
    f.write('end\n')
with open('out.txt', 'r+') as f:
    f.write('H')
    f.seek(0)
    print(repr(f.read()))
with open('new.txt', 'w+') as f:
    f.write('fresh')
    f.seek(0)
    print(f.read())
with open('new.txt', 'a+b') as f:
    f.write(b'!')
    f.seek(0)
    print(f.read())

# Keyword arguments and the accepted-but-ignored ones.
with open(file='new.txt', mode='r', buffering=-1, encoding='utf-8') as f:
    print(f.read())

# The two file types, and a file used after the with block closed it.
f = open('new.txt')
g = open('new.txt', 'rb')
print(type(f).__name__, type(g).__name__)
print(repr(f).startswith('<io.TextIOWrapper 0x'), repr(g).startswith('<io.FileIO 0x'))
f.close()
g.close()
