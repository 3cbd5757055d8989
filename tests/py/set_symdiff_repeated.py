# Regression: symmetric_difference_update with an iterable that repeats an
# item toggled it once per repetition, so [2, 2] added 2 and removed it again.
# Each distinct item of the iterable toggles exactly once.
s = {1}
s.symmetric_difference_update([2, 2])
print(sorted(s))
s.symmetric_difference_update([1, 1, 1, 3, 3])
print(sorted(s))
s.symmetric_difference_update(x % 3 for x in range(9))
print(sorted(s))
s ^= {2}
print(sorted(s))
t = {1, 2}
print(sorted(t.symmetric_difference([2, 2, 2, 5, 5])), sorted(t ^ frozenset([1, 1])), sorted(t))
f = frozenset([1])
print(sorted(f.symmetric_difference([4, 4, 1, 1])), sorted(f))
