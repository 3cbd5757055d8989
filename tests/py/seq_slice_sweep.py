# Slicing swept over many bounds: reading lists, tuples and ranges, storing
# and deleting list slices, and slice.indices. Each line is a digest of the
# results for one sequence length and step, so any single wrong element shows.
bounds = [None] + list(range(-7, 8))

def digest(h, r):
    h = (h * 31 + len(r) * 7) % 1000003
    for j, x in enumerate(r):
        h = (h + (j + 1) * (x + 3)) % 1000003
    return h

for n in range(6):
    a = list(range(n))
    t = tuple(a)
    r = range(10, 10 + 3 * n, 3)
    for step in (None, 1, 2, 3, -1, -2, -3):
        h = 0
        mismatches = 0
        for start in bounds:
            for stop in bounds:
                s = slice(start, stop, step)
                got = a[s]
                h = digest(h, got)
                h = digest(h, list(s.indices(n)))
                if list(r[s]) != list(r)[s]:
                    mismatches += 1
                if step in (None, 1) and list(t[s]) != got:
                    mismatches += 1
        print(n, step, h, mismatches)

for n in range(5):
    h = 0
    for start in bounds:
        for stop in bounds:
            for m in range(3):
                a = list(range(n))
                a[start:stop] = [100 + k for k in range(m)]
                h = digest(h, a)
            b = list(range(n))
            del b[start:stop]
            h = digest(h, b)
            c = list(range(n))
            c[start:stop] = c
            h = digest(h, c)
    print('store', n, h)
