# range: construction, length, indexing, slicing, iteration, printing; ranges
# compare and hash by identity.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

print(range(3), range(1, 4), range(0, 10, 3), range(5, 0, -2), range(-3))
print(list(range(5)), list(range(2, 5)), list(range(0, 10, 3)), list(range(10, 0, -3)), list(range(0, 10, -1)))
print(len(range(0, 10, 3)), len(range(10)), len(range(10, 0)), len(range(10, 0, -1)), len(range(10, 0, -4)), len(range(1, 2, 5)))
print(bool(range(0)), bool(range(1)), range(1, 4) == range(1, 4), range(1, 4) != range(1, 4))
r = range(1, 4)
print(r == r, hash(r) == hash(r), 2 in r, 4 in r, r.start, r.stop, r.step, range(7).start, range(7).step)
check(lambda: range(1, 2, 0))
check(lambda: range())
check(lambda: range(1, 2, 3, 4))
check(lambda: range(1.5))
check(lambda: range(2 ** 40))

r = range(0, 20, 3)
print(r[0], r[2], r[-1], r[-7])
check(lambda: r[7])
check(lambda: r[-8])
print(range(5)[1:4], r[1:], r[::2], r[::-1], r[5:1:-2], r[100:], range(10)[::-3], range(10, 0, -1)[2:5])
print(list(range(5)[1:4]), list(r[::-1]), list(range(10)[::-3]))
print(list(reversed(range(4))), sum(range(101)), [i for i in range(3) for j in range(i)])

# Regression: ranges whose bounds lie at the ends of the machine word have the
# right length and their iteration ends (adding the step must not wrap).
big = 2 ** 31 - 1
print(list(range(big - 2, big)), list(range(big - 5, big, 2)), list(range(-big + 2, -big, -1)))
print(list(range(big - 1, big, 10)), list(range(-big + 1, -big, -10)))
print(len(range(-big, big)), len(range(big, -big, -1)), len(range(-big, big, 3)), range(-big, big)[-1])
n = 0
for i in range(big - 3, big, big):
    n += 1
for i in range(-big, big, 2 ** 30):
    n += 1
print(n)
w = range(-big, big, 2 ** 30)
print(w, list(w), w[1:], w[::-1], w[10:], w[::2 ** 40])
