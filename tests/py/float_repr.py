# repr of a float is the shortest text of 6 to 9 digits that reads back to the
# same stored value; positional for exponents -4 to 15, exponent form beyond.
for x in (1.0, 0.1, -0.0, 3.14159, 100.0, 2.5, 1e15, 1e16, 1e-4, 1e-5, 1 / 3, 16777216.0):
    print(repr(x), x)
print(float('inf'), float('-inf'), float('nan'), -float('nan'))
print([1.5, -0.25], (1e30,), {'k': 0.5})

# Literals in source text go through the same decimal parser.
print(1_000.5, .5, 5., 1e0, 0e0, 1E3, 12345e-3, 0.000123)
print(1e39, 1e-46, 3.4028235e38, 1.17549435e-38)
