# float() and complex() read decimal text: whitespace around, one sign, "inf",
# "infinity" and "nan" in any case, underscores; at most ten significant digits.
for s in ('  -1.5e3  ', '1_000.5', '+.5', '-Infinity', 'iNF', 'nAn', '1e129', '1e-128', '0.1e1',
          '123456789012345', '1.000000000000001', '\t7\n'):
    print(repr(s), float(s))
print(float(), float(b'2.5'), float(True), float(-7), float(2 ** 40), float(10 ** 40))

for s in ('1e', '1e+', '', '-', '+-1', '1.5x', '1 2', '1+2j', 'j', 'infx', '- 1'):
    try:
        print(float(s))
    except ValueError as e:
        print(repr(s), 'ValueError:', e)

for s in ('1+2j', 'j', '-J', '1 2j', '-1.5e3-2J', '  3j  ', '2.5', 'nan+infj', '1e3j'):
    print(repr(s), complex(s))
print(complex(), complex(2.5), complex(1, 2), complex(1, 2j), complex(1j, 1j), complex(True, -1))

for s in ('1 + 2j', '1+2', '(1+2j)', '', '1j2', '1+2j+3j', 'j j'):
    try:
        print(complex(s))
    except ValueError as e:
        print(repr(s), 'ValueError:', e)

for f in (lambda: float(None), lambda: float([]), lambda: complex(None), lambda: complex('1', 2),
          lambda: float(1j), lambda: float(1, 2)):
    try:
        f()
    except TypeError as e:
        print('TypeError:', e)
