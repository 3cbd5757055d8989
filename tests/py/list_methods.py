# List methods and operators: growth by append and extend, removal from both
# ends, insert clamping, index/count bounds, comparison and repetition.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

a = []
for i in range(10):
    a.append(i)
print(a, len(a), bool(a), bool([]))
print(a.pop(), a.pop(0), a.pop(-2), a)
while len(a) > 2:
    a.pop()
print(a)
check(lambda: [].pop())
check(lambda: [1].pop(1))
check(lambda: [1].pop(-2))
check(lambda: [1, 2][1.0])

# insert: a negative index counts from the end and is clamped at 0; past the end appends.
l = [1, 2, 3]
l.insert(-1, 'a')
l.insert(-100, 'b')
l.insert(100, 'c')
l.insert(0, 'd')
print(l)

# remove, index with bounds (clamped like slices), count
l = [1, 2, 3, 2, 1]
l.remove(2)
print(l, l.index(2), l.index(1, 1), l.index(1, -1), l.index(3, -100, 100), l.count(1), l.count(9))
check(lambda: l.index(3, 0, 1))
check(lambda: l.remove(9))
check(lambda: [1].index(2))

# extend takes any iterable; extending with itself doubles the list.
l = [1, 2]
l.extend(l)
l.extend((3,))
l.extend(range(4, 6))
l.extend({7: 0})
l += [8]
l += (9,)
print(l)
b = l
b *= 2
print(l is b, len(l))
l *= 0
print(l, b)

l = [3, 1, 2]
c = l.copy()
l.reverse()
print(l, c, [].copy(), l.clear(), l)

# + needs a list on the right; * counts a negative number as 0.
print([1] + [2], [1, 2] * 3, 3 * [0], [1] * -1, [1] * 0, [] * 5, [1] * True)
check(lambda: [1] + (2,))
check(lambda: [1] * 1.5)

# Comparison: lexicographic, a longer list wins a tie; == against a non-list is False.
print([1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], [1, 2] <= [1, 2], [2] >= [1, 5], [] < [0])
print([1, 2] == [1, 2], [1, 2] == [1, 2.0], [1, 2] == (1, 2), [1] != [1], [[1]] == [[1]])
check(lambda: [1] < (1,))
check(lambda: [1] < ['a'])
check(lambda: hash([]))

print(list(), list((1, 2)), list(range(3)), list({1: 2}), list('ab'))
check(lambda: list(1))
check(lambda: list(1, 2))
