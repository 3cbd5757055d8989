# str(bytes, encoding), bytes(str, encoding) and encode/decode share the data
# buffer of their source; the buffer must outlive the source object.
import gc

def churn():
    junk = None
    i = 0
    while i < 300:
        junk = (junk, bytes(40), 'x' * 30 + str(i))
        i += 1
    gc.collect()

b = b'caf' + b'\xc3\xa9 ' + bytes([111, 108, 101])
s = str(b, 'utf-8')
b = None
churn()
print(s, len(s), s[3], s[-3:])
e = s.encode()
s = None
churn()
print(e, len(e), e[3])
d = e.decode()
e = None
churn()
print(d, d.upper(), hash(d) == hash(d.encode()))
