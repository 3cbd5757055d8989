# Float operators in single precision: floor division and modulo take the
# divisor's sign (a zero remainder included), and powers have special cases.
print(1.5 + 2.25, 1.5 - 2, 3 * 0.5, 1.5 + True)
print(7 / 2, 1 / 4, 2 ** -2, 2.0 ** -1)
print(7.0 % -2.0, -7.0 % 2.0, 1.0 % -1.0, -1.0 % 1.0, 5.5 % 2)
print(-7.0 // 2, 7.0 // -2.0, 7.5 // 2.5, 0.0 // -3.0, 1.0 // 0.1)
print(divmod(-7.0, 2.0), divmod(7.0, -2.0), divmod(-5.5, 2), divmod(0.0, -2.0))
print(0.0 ** 0, (-8.0) ** 2, (-2.0) ** 3.0, 4 ** 0.5)

# Values computed at run time, not folded by the compiler.
a = 7.0
b = -2.0
print(a % b, a // b, -a % -b, divmod(a, b))
x = 1.5
x += 1
x *= 2
x **= 2
print(x)

inf = float('inf')
nan = float('nan')
print(inf - inf, inf * 0, -inf, 1e38 * 10, -1.0 % inf, 1.0 // inf)
print(abs(-0.0), abs(-inf), -(0.0), +2.5, bool(nan), bool(-0.0))

# A negative base with a fractional exponent gives a complex result.
print(isinstance((-8.0) ** (1 / 3), complex), (-8.0) ** inf, (-1.0) ** inf)

for f in (lambda: 1.0 / 0, lambda: 1 / 0.0, lambda: 1.0 // 0.0, lambda: 1.0 % -0.0,
          lambda: divmod(1.0, 0), lambda: 0.0 ** -1, lambda: 0 ** -1, lambda: (-0.0) ** -0.5):
    try:
        f()
    except ZeroDivisionError as e:
        print('ZeroDivisionError:', e)

try:
    1.5 << 1
except TypeError as e:
    print('TypeError:', e)
try:
    (1.5).is_integer
except AttributeError as e:
    print('AttributeError:', e)
