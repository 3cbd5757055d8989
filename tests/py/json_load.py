# json.load: from a stream, read a byte at a time and only as far as the first
# value, or from any object with a readinto method.
import io
import json


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


# Two documents on one stream: each load takes one and leaves the rest.
s = io.StringIO('{"a": [1, 2]}["second"] "third"  ')
print(json.load(s), repr(s.read()))
s = io.StringIO('{"a": [1, 2]}["second"] "third"  ')
print(json.load(s), json.load(s), json.load(s))
check(lambda: json.load(s))
# A number ends only at the byte after it.
s = io.BytesIO(b'12 34')
print(json.load(s), s.tell(), json.load(s))
check(lambda: json.load(io.BytesIO(b'[1, 2')))
check(lambda: json.load(io.StringIO('')))
check(lambda: json.load(io.StringIO('nope')))


# Objects with readinto: refilled chunk by chunk, whatever counts they give.
class Chunks:
    def __init__(self, data, step):
        self.data = data
        self.step = step
        self.sizes = []

    def readinto(self, buf):
        self.sizes.append(len(buf))
        n = min(self.step, len(self.data))
        buf[0:n] = self.data[:n]
        self.data = self.data[n:]
        return n


text = b'{"key": ["value", 1.25, -3, true, null], "other": {"deep": [[[]]]}} tail'
for step in (1, 3, 64):
    c = Chunks(text, step)
    print(step, json.load(c), max(c.sizes))
c = Chunks(b'[1, 2', 2)
check(lambda: json.load(c))


class NotReady:
    def readinto(self, buf):
        return None


check(lambda: json.load(NotReady()))


class TooMuch:
    def readinto(self, buf):
        return 1000


check(lambda: json.load(TooMuch()))


# A readinto that changes the length of its buffer only gives what it holds.
class Shrinks:
    def __init__(self):
        self.done = False

    def readinto(self, buf):
        if self.done:
            return 0
        self.done = True
        buf[0:len(buf)] = b'[7]'
        return 50


check(lambda: json.load(Shrinks()))
check(lambda: json.load(5))
check(lambda: json.load(object()))
