# Dict views: printing, length, membership, iteration, hashing; a view shows
# the dict as it is now.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e.args)

d = {1: 'a'}
k, v, i = d.keys(), d.values(), d.items()
print(k, v, i, {}.keys(), type(k).__name__, type(v).__name__, type(i).__name__)
d[2] = 'b'
print(len(k), len(v), len(i), bool({}.keys()), bool(k), sorted(k), sorted(v), sorted(i))
print(1 in k, 3 in k, 'a' in v, 'z' in v, (1, 'a') in i, (1, 'b') in i)
print(sorted(d), sorted(iter(d)), list(zip(sorted(k), sorted(v))))
print(d.keys() is d.keys(), hash(v) == hash(v))
check(lambda: hash(k))
check(lambda: hash(i))
check(lambda: k | {3})
check(lambda: k[0])
print([kk * 10 for kk in sorted(d.keys())], sum(d.keys()), max(d.values()))
for key, value in sorted(d.items()):
    print(key, value)
