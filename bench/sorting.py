# Sorting: lists of integers, strings and tuples, sorted in place and with
# sorted(), with key functions and reversed, a list that is sorted already,
# plus a merge sort written out in Python.


def make_ints(n, seed):
    x = seed
    out = []
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        out.append(x)
    return out


def merge_sort(a):
    if len(a) <= 1:
        return a
    mid = len(a) // 2
    left = merge_sort(a[:mid])
    right = merge_sort(a[mid:])
    out = []
    i = j = 0
    while i < len(left) and j < len(right):
        if left[i] <= right[j]:
            out.append(left[i])
            i += 1
        else:
            out.append(right[j])
            j += 1
    out.extend(left[i:])
    out.extend(right[j:])
    return out


def checksum(a):
    s = 0
    for i, v in enumerate(a):
        s = (s * 31 + v * (i + 1)) & 0xFFFFFF
    return s


ints = make_ints(50000, 7)
total = 0
for k in range(6):
    a = ints[:]
    a.sort()
    total += checksum(a)
    b = sorted(ints, reverse=True)
    total += b[0] - b[-1]
    c = sorted(ints, key=lambda v: (v % 1000, v))
    total += checksum(c[:100])
print(total)

words = ["w%05d" % v for v in make_ints(20000, 3)]
words.sort()
print(words[0], words[-1], words[10000])
pairs = sorted([(v % 100, str(v)) for v in make_ints(20000, 5)])
print(pairs[0], pairs[-1])
m = merge_sort(make_ints(30000, 11))
print(checksum(m), all([m[i] <= m[i + 1] for i in range(len(m) - 1)]))
# A list that is sorted already, sorted again.
s = sorted(make_ints(2000, 13))
s.sort()
print(s[0], s[-1], checksum(s))
