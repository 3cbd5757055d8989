# Complex numbers: printing, the operators, abs, the parts, and their errors.
print(1j, complex(1, -2), complex(1.5, 0), complex(-0.0, 2), -0j, -complex(0.5, 0), 1e16j)
z = 1 + 2j
print(z, z.real, z.imag, -z, +z, abs(3 + 4j), bool(0j), bool(1e-30j))
print(z * (3 - 1j), z + 1, 1 + z, 1.5 - 1j, 2 ** 40 * 1j, z - z)
print((4 + 2j) / 2, (4 + 2j) / 2j, 1 / 2j, (2 + 2j) / (1 + 1j))
print(0j ** 0, 0j ** 2, (-0j) ** 0)
w = 1j
w *= w
print(w == -1, abs(w.imag) < 1e-6, (1j ** 2).real)

print(complex(2, 0) == 2, 2 == complex(2, 0), 2.0 == complex(2, 0), complex(1, 1) == 1, 1j == None)
n = complex(float('nan'), 0)
print(n == n, n != n)
print(hash(complex(2.5, 0)) == hash(2.5), hash(complex(2 ** 40, 0)) == hash(2 ** 40))

for f in (lambda: 1j / 0, lambda: 1.0 / 0j, lambda: 0j ** -1, lambda: 0j ** 1j, lambda: 0.0 ** 1j):
    try:
        f()
    except ZeroDivisionError as e:
        print('ZeroDivisionError:', e)
for f in (lambda: 1j // 2, lambda: 2 // 1j, lambda: 1j % 2, lambda: 1j < 2j):
    try:
        f()
    except TypeError as e:
        print('TypeError:', e)
try:
    z.real = 5.0
except AttributeError as e:
    print('AttributeError:', e)
try:
    z.conjugate
except AttributeError as e:
    print('AttributeError:', e)
