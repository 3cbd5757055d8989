# Small-integer operands: the one-byte multi form for -16..47, the signed
# var-uint form otherwise (64 is 22 80 40, -17 is 22 6f).
a = 47
b = -16
c = 48
d = -17
e = 64
f = -65
g = 8191
h = -8193
