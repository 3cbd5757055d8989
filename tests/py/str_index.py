# Indexing, slicing, iteration and length of str count characters, not bytes;
# the items are whole (interned) characters.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

# Built at run time so that the texts are heap strings, not interned constants.
two = 'h' + 'é'            # 3 bytes, 2 characters
s = 'a' + 'é' + 'b€' + 'c'  # mixed 1-, 2- and 3-byte characters
print(len(s), len(two), len('a' + 'b'), len('' + ''))
for i in range(-5, 5):
    check(lambda: s[i])
check(lambda: s[5])
check(lambda: s[-6])
check(lambda: ('x' + 'yz')[5])
check(lambda: 'é'[0])
check(lambda: two[-1])
check(lambda: s[True])
check(lambda: s[2 ** 40])
check(lambda: s['1'])
check(lambda: s[1.0])

# Slices clamp, and only step 1 exists.
for a, b in ((1, 3), (0, 99), (-2, None), (None, -1), (3, 1), (-99, 2), (5, 9), (2, 2)):
    check(lambda: s[a:b])
check(lambda: ('abc')[1:99])
check(lambda: s[::1])
check(lambda: s[::2])
check(lambda: s[::-1])
check(lambda: s[0:2 ** 40])
check(lambda: s[-2 ** 40:1])
check(lambda: s[1:'x'])

print([c for c in s], [c for c in ''])
it = iter('ab')
print(next(it), next(it))
check(lambda: next(it))
print(bool(''), bool(' '), bool('' + 'é'))

# Strings are immutable.
def store():
    t = 'abc'
    t[0] = 'x'
check(store)
def delete():
    t = 'abc'
    del t[0]
check(delete)
