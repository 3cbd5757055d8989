# Floats equal to integers hash like them at every magnitude, so either finds
# the other as a dict key; other floats hash to their truncated value.
print(hash(2.5), hash(-2.5), hash(0.99), hash(float('nan')), hash(2.0) == hash(2))
for e in (30, 31, 40, 62, 100):
    print(e, hash(2.0 ** e) == hash(2 ** e), hash(-2.0 ** e) == hash(-2 ** e), 2.0 ** e == 2 ** e)
d = {2 ** 40: 'int key', -2.0 ** 50: 'float key', 3: 'small'}
print(d[2.0 ** 40], d[-2 ** 50], d[3.0])
print(len({1: 0, 1.0: 0, True: 0, 2 ** 31: 0, 2.0 ** 31: 0}))

# An integer meets a float as the nearest single-precision value.
print(2 ** 30 + 1 == float(2 ** 30), 2 ** 24 + 1 == 2.0 ** 24, 2 ** 100 > 1e30, 1 < 1.5, 2 <= 2.0)
nan = float('nan')
print(nan == nan, nan != nan, nan < 1, 1 > nan, nan >= nan, -0.0 == 0)

# round: ties to even; many digits leave the value as it is.
print(round(2.5), round(3.5), round(-2.5), round(0.5, 0), round(1.5, 0))
print(round(1.5, 50), round(1e30, 5), round(-1.5, -50), round(1.5, -50))
