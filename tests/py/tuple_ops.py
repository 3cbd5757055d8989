# Tuples: construction, printing, hashing, comparison, concatenation,
# repetition, step-1 slices only, and the count/index methods.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

t = (1, 2, 3)
print(t, (1,), (), ((1,),), (None, True, 'a', 1.5), len(t), bool(()), bool((0,)))
print(tuple(), tuple([1, 2]), tuple(range(4)), tuple({5: 0}), tuple(x * x for x in range(5)), tuple('ab'))
print(tuple(t) is t, tuple(list(range(100))) == tuple(range(100)), () is tuple(), () is t[5:])
check(lambda: tuple(1))
check(lambda: tuple([1], [2]))

print(t[0], t[-1], t[1:], t[:-1], t[5:], t[-100:100], t[2:1])
check(lambda: t[3])
check(lambda: t['a'])
check(lambda: t[::2])
check(lambda: t[::-1])

def store(seq, i, v):
    seq[i] = v
check(lambda: store(t, 0, 5))

print(t + (4,), () + (), t * 2, 2 * t, t * 0, t * -1, (1,) * True)
check(lambda: t + [4])
check(lambda: t * 'a')
u = t
u += (9,)
u *= 2
print(u, t)

print((1, 2) < (1, 2, 0), (1, 2) < (1, 3), (2,) > (1, 9), (1, 2) <= (1, 2), (1, 2) >= (1, 3), () < (0,))
print((1, 2) == (1, 2), (1, 2) == (1, 2.0), (1, 2) == [1, 2], (1,) != (1,), ((1, 2), 3) == ((1, 2), 3))
check(lambda: (1,) < [1])
check(lambda: (1,) < ('a',))

# Equal tuples hash alike, so either finds the other in a dict or a set.
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), hash((1, (2, 3))) == hash((1, (2, 3))))
print(type(hash((1, 'a', 2.5))).__name__, {(1, 2): 'x'}[(1, 2)], (1, 2) in {(1, 2), (3,)})
check(lambda: hash((1, [2])))

t = (1, 2, 1, 3, 1)
print(t.count(1), t.count(4), t.index(3), t.index(1, 1), t.index(1, -1), t.index(1, -100, 100))
check(lambda: t.index(4))
check(lambda: t.index(3, 0, 3))

a, (b, c), *d = (1, (2, 3), 4, 5)
print(a, b, c, d)
