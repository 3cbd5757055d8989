# slice objects: construction, attributes, printing and indices().
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

s = slice(1, 10, 2)
print(slice(5), slice(1, 2), s, s.start, s.stop, s.step, slice(None, 'a', [1]))
check(lambda: slice())
check(lambda: slice(1, 2, 3, 4))
print(slice(1, None, -1).indices(5), slice(None).indices(3), slice(-2, None).indices(3), slice(-100, 100).indices(4))
print(slice(None, None, -1).indices(4), slice(10, -10, -3).indices(6), slice(2, 1).indices(5), slice(-1, -100, -1).indices(0))
print(slice(0, 2 ** 40).indices(3), slice(-2 ** 40, None, -1).indices(3))
check(lambda: slice(None, None, 0).indices(3))
check(lambda: slice(None).indices(-1))
check(lambda: slice('a').indices(3))
l = list(range(8))
for sl in (slice(None, None, -1), slice(1, 7, 2), slice(-3, None), slice(6, 1, -2)):
    print(sl.indices(len(l)), l[sl], list(range(*sl.indices(len(l)))) == l[sl])
