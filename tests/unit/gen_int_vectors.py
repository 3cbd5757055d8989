#!/usr/bin/env python3
"""Writes random differential vectors for the big-integer tests, computed with
the host Python's int.

One vector per line, tokens separated by single spaces. Integers are written in
hexadecimal with an optional leading "-" ("0" for zero) so that the test can
read them without the code under test. Lines:

  add|sub|mul|and|or|xor A B R     R = A op B
  divmod A B Q R                   Q = A // B, R = A % B (B != 0)
  pow A E R                        R = A ** E (E >= 0)
  shl|shr A N R                    R = A << N, A >> N (N in decimal)
  not A R                          R = ~A
  cmp A B C                        C = -1, 0 or 1 (decimal)
  hash A H                         H = A mod 2^32, negated when A < 0, as a signed 32-bit number
  bitlen A N                       N = A.bit_length() (decimal)
  conv A I32 U32 I64 U64           1 when A lies in the symmetric signed / the unsigned range
  float A BITS                     BITS = A rounded to single precision, ties to even (hex)
  truediv A B BITS                 BITS = A / B rounded to single precision, ties to even
  fromfloat BITS V                 V = int(f) for the single-precision f with those bits
  str BASE A TEXT                  TEXT = A in BASE (2..36), lower-case digits
  group BASE SEP A TEXT            TEXT = A in BASE with SEP between digit groups
  parse BASE NEG TEXT V N          digits of TEXT read in BASE (underscores skipped) give
                                   V (negated when NEG is 1) after N characters
  tobytes A LEN ORDER HEX S U      HEX = the LEN two's-complement bytes of A; S and U are 1
                                   when A.to_bytes(LEN, ORDER, signed=...) succeeds
  frombytes ORDER HEX V            V = int.from_bytes(bytes, ORDER); HEX "-" is empty
"""

import argparse
import random
import struct

DIGITS = '0123456789abcdefghijklmnopqrstuvwxyz'
EDGE_BITS = [1, 2, 15, 16, 17, 29, 30, 31, 32, 33, 47, 48, 49, 63, 64, 65, 127, 128, 129]
DIGIT_PATTERNS = [0, 1, 0x7fff, 0x8000, 0xffff, 0xfffe]
PYTHON_FORMATS = {2: 'b', 8: 'o', 10: 'd', 16: 'x'}


def h(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')


def rand_bits(rng):
    r = rng.random()
    if r < 0.25:
        return rng.randint(0, 64)
    if r < 0.45:
        return rng.choice(EDGE_BITS)
    return rng.randint(0, 2000)


def rand_magnitude(rng, bits):
    if bits == 0:
        return 0
    kind = rng.random()
    if kind < 0.5:
        m = rng.getrandbits(bits)
    elif kind < 0.75:
        # 16-bit digits drawn from values that sit on carry and normalisation edges.
        ndig = (bits + 15) // 16
        m = 0
        for _ in range(ndig):
            d = rng.choice(DIGIT_PATTERNS) if rng.random() < 0.7 else rng.getrandbits(16)
            m = (m << 16) | d
        m &= (1 << bits) - 1
    elif kind < 0.9:
        m = (1 << bits) + rng.randint(-2, 2)
    else:
        m = (1 << bits) - 1
    return max(m, 0)


def rand_int(rng, bits=None):
    if bits is None:
        bits = rand_bits(rng)
    m = rand_magnitude(rng, bits)
    return -m if rng.random() < 0.5 else m


def rand_nonzero(rng):
    while True:
        v = rand_int(rng)
        if v != 0:
            return v


def to_base(v, base):
    if base in PYTHON_FORMATS:
        return format(v, PYTHON_FORMATS[base])  # what str(), hex(), oct() and bin() show
    if v == 0:
        return '0'
    m = abs(v)
    out = []
    while m:
        m, d = divmod(m, base)
        out.append(DIGITS[d])
    return ('-' if v < 0 else '') + ''.join(reversed(out))


def grouped(v, base, sep):
    # Python's own format is used where it offers the grouping.
    spec = PYTHON_FORMATS.get(base)
    if spec is not None and (sep == '_' or base == 10):
        return format(v, sep + spec)
    text = to_base(abs(v), base)
    size = 3 if base == 10 else 4
    parts = []
    while text:
        parts.append(text[-size:])
        text = text[:-size]
    return ('-' if v < 0 else '') + sep.join(reversed(parts))


def f32_bits_of_int(v):
    """Single-precision bits of the nearest float to v (ties to even)."""
    if v == 0:
        return 0
    sign = 0x80000000 if v < 0 else 0
    m = abs(v)
    nb = m.bit_length()
    exp = nb - 1
    if nb <= 24:
        mant = m << (24 - nb)
    else:
        shift = nb - 24
        mant = m >> shift
        rem = m - (mant << shift)
        half = 1 << (shift - 1)
        if rem > half or (rem == half and mant & 1):
            mant += 1
            if mant == 1 << 24:
                mant >>= 1
                exp += 1
    if exp > 127:
        return sign | 0x7f800000
    return sign | ((exp + 127) << 23) | (mant & 0x7fffff)


def round_half_even(p, q):
    n, r = divmod(p, q)
    if 2 * r > q or (2 * r == q and n & 1):
        n += 1
    return n


def f32_bits_of_ratio(a, b):
    """Single-precision bits of the nearest float to a / b, subnormals included."""
    sign = 0x80000000 if (a < 0) != (b < 0) else 0
    n, d = abs(a), abs(b)
    if n == 0:
        return sign
    e = n.bit_length() - d.bit_length()  # 2^(e-1) < n/d < 2^(e+1)
    if n < d << e if e >= 0 else (n << -e) < d:
        e -= 1
    # Now 2^e <= n/d < 2^(e+1).
    if e < -126:
        m = round_half_even(n << 149, d)  # units of 2^-149; 2^23 is the smallest normal
        return sign | m
    shift = 23 - e
    m = round_half_even(n << shift, d) if shift >= 0 else round_half_even(n, d << -shift)
    if m == 1 << 24:
        m >>= 1
        e += 1
    if e > 127:
        return sign | 0x7f800000
    return sign | ((e + 127) << 23) | (m & 0x7fffff)


def float_of_bits(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def fits_to_bytes(v, length, order, signed):
    # Zero bytes hold only 0. (The host accepts -1 there when signed, as the sign
    # extension of nothing; the range -2^(8n-1) .. 2^(8n-1) - 1 does not.)
    if length == 0:
        return int(v == 0)
    try:
        v.to_bytes(length, order, signed=signed)
        return 1
    except OverflowError:
        return 0


def gen_arith(rng, out, n):
    for _ in range(n):
        a, b = rand_int(rng), rand_int(rng)
        out.append('add %s %s %s' % (h(a), h(b), h(a + b)))
        a, b = rand_int(rng), rand_int(rng)
        if rng.random() < 0.2:
            b = a + rng.randint(-1, 1)  # near-cancellation
        out.append('sub %s %s %s' % (h(a), h(b), h(a - b)))
        a, b = rand_int(rng), rand_int(rng)
        out.append('mul %s %s %s' % (h(a), h(b), h(a * b)))
        for opname, f in (('and', lambda x, y: x & y), ('or', lambda x, y: x | y), ('xor', lambda x, y: x ^ y)):
            a, b = rand_int(rng), rand_int(rng)
            out.append('%s %s %s %s' % (opname, h(a), h(b), h(f(a, b))))
        a = rand_int(rng)
        out.append('not %s %s' % (h(a), h(~a)))


def gen_divmod(rng, out, n):
    for _ in range(n):
        b = rand_nonzero(rng)
        r = rng.random()
        if r < 0.4:
            a = rand_int(rng)
        elif r < 0.7:
            # Quotient digits of 0xffff and remainders just below the divisor:
            # the cases where a quotient-digit estimate overshoots.
            k = rng.randint(1, 8)
            q = (1 << (16 * k)) - 1
            a = abs(b) * q + abs(b) - rng.randint(1, 2) if abs(b) > 2 else abs(b) * q
            if rng.random() < 0.5:
                a = -a
        else:
            q = rand_int(rng, rng.randint(0, 600))
            a = b * q + rng.randint(-abs(b) + 1, abs(b) - 1) if abs(b) > 1 else b * q
        out.append('divmod %s %s %s %s' % (h(a), h(b), h(a // b), h(a % b)))


def gen_pow(rng, out, n):
    for _ in range(n):
        a = rand_int(rng, rng.choice([rng.randint(0, 40), rng.randint(0, 400), rng.randint(0, 2000)]))
        bits = max(abs(a).bit_length(), 1)
        e = rng.choice([0, 1, 2, 3, rng.randint(0, max(1, 6000 // bits))])
        out.append('pow %s %s %s' % (h(a), h(e), h(a ** e)))


def gen_shifts(rng, out, n):
    for _ in range(n):
        a = rand_int(rng)
        s = rng.choice([0, 1, 15, 16, 17, 31, 32, 33, rng.randint(0, 2100)])
        out.append('shl %s %d %s' % (h(a), s, h(a << s)))
        a = rand_int(rng)
        s = rng.choice([0, 1, 15, 16, 17, abs(a).bit_length(), abs(a).bit_length() + 1, rng.randint(0, 2100)])
        out.append('shr %s %d %s' % (h(a), s, h(a >> s)))


def gen_compare(rng, out, n):
    for _ in range(n):
        a = rand_int(rng)
        r = rng.random()
        if r < 0.3:
            b = a
        elif r < 0.5:
            b = -a
        elif r < 0.8:
            b = a + rng.choice([-1, 1, 1 << rng.randint(0, 1000)])
        else:
            b = rand_int(rng)
        out.append('cmp %s %s %d' % (h(a), h(b), (a > b) - (a < b)))


def gen_conversions(rng, out, n):
    for _ in range(n):
        a = rand_int(rng)
        hv = abs(a) % (1 << 32)
        if a < 0:
            hv = (-hv) % (1 << 32)
        if hv >= 1 << 31:
            hv -= 1 << 32
        out.append('hash %s %s' % (h(a), h(hv)))
        out.append('bitlen %s %d' % (h(a), a.bit_length()))
        a = rand_int(rng, rng.choice([rng.randint(0, 70), rng.choice(EDGE_BITS)]))
        out.append('conv %s %d %d %d %d' % (
            h(a), int(abs(a) < 1 << 31), int(0 <= a < 1 << 32), int(abs(a) < 1 << 63), int(0 <= a < 1 << 64)))
        # Floats: random magnitudes up to beyond the single-precision range, and
        # exact ties and their neighbours at the rounding position.
        if rng.random() < 0.5:
            a = rand_int(rng, rng.randint(0, 140))
        else:
            nb = rng.randint(25, 130)
            shift = nb - 24
            m = (1 << 23) | rng.getrandbits(23)
            a = ((m << shift) | (1 << (shift - 1))) + rng.randint(-1, 1) * rng.choice([0, 1])
            if rng.random() < 0.5:
                a = -a
        out.append('float %s %08x' % (h(a), f32_bits_of_int(a)))
        # Quotients across the whole float range, and operands beyond it.
        r = rng.random()
        if r < 0.25:
            a, b = rand_int(rng, rng.randint(0, 40)), rand_nonzero(rng)
        elif r < 0.4:
            nb = rng.randint(130, 400)  # quotients in the subnormal range
            a = rand_int(rng, max(0, nb - rng.randint(122, 152)))
            b = rand_int(rng, nb) or 1
        elif r < 0.5:
            # Exact ties at the rounding position, normal and subnormal, with a
            # common factor so that neither operand is a power of two.
            m = rand_nonzero(rng) | 1
            if rng.random() < 0.5:
                a, b = m * (2 * rng.getrandbits(23) + 1), abs(m) << 150
            else:
                a, b = m * ((1 << 24) | (2 * rng.getrandbits(23) + 1)), abs(m) << rng.randint(0, 140)
        elif r < 0.6:
            nb = rng.randint(1, 600)
            a = rand_int(rng, max(0, nb + rng.randint(-160, 140)))
            b = rand_int(rng, nb) or 1
        else:
            k = rng.randint(0, 300)
            b = rand_int(rng, rng.randint(1, 300)) or 3
            a = b * rand_int(rng, rng.randint(0, 30)) + rng.randint(-1, 1) * (1 << k)
        out.append('truediv %s %s %08x' % (h(a), h(b), f32_bits_of_ratio(a, b)))
        bits = rng.getrandbits(32)
        if (bits >> 23) & 0xff == 0xff:
            bits &= ~(1 << 30)
        out.append('fromfloat %08x %s' % (bits, h(int(float_of_bits(bits)))))


def gen_text(rng, out, n):
    for _ in range(n):
        base = rng.choice([2, 8, 10, 16, rng.randint(2, 36), rng.randint(2, 36)])
        a = rand_int(rng)
        out.append('str %d %s %s' % (base, h(a), to_base(a, base)))
        base = rng.choice([2, 8, 10, 16, rng.randint(2, 36)])
        sep = rng.choice(['_', ','])
        a = rand_int(rng)
        out.append('group %d %s %s %s' % (base, sep, h(a), grouped(a, base, sep)))
        # Text to number: mixed case, underscores, leading zeros, and a character
        # after the digits that is not a digit of the base.
        base = rng.randint(2, 36)
        m = abs(rand_int(rng))
        digits = to_base(m, base)
        if rng.random() < 0.3:
            digits = '0' * rng.randint(1, 3) + digits
        text = ''
        for i, c in enumerate(digits):
            if i > 0 and rng.random() < 0.1:
                text += '_'
            text += c.upper() if rng.random() < 0.5 else c
        assert int(text, base) == m
        consumed = len(text)
        if rng.random() < 0.5:
            stops = '.!#-+' + (DIGITS[base] if base < 36 else '')
            text += rng.choice(stops) + to_base(rng.randint(0, 99), base)
        neg = rng.randint(0, 1)
        v = -m if neg else m
        out.append('parse %d %d %s %s %d' % (base, neg, text, h(v), consumed))


def gen_bytes(rng, out, n):
    for _ in range(n):
        a = rand_int(rng, rng.choice([rng.randint(0, 40), rng.randint(0, 300)]))
        need = (a.bit_length() + 8) // 8
        length = max(0, need + rng.randint(-2, 3))
        order = rng.choice(['big', 'little'])
        data = (a % (1 << (8 * length))).to_bytes(length, order) if length else b''
        out.append('tobytes %s %d %s %s %d %d' % (
            h(a), length, order, data.hex() or '-', fits_to_bytes(a, length, order, True),
            fits_to_bytes(a, length, order, False)))
        length = rng.choice([0, 1, 3, 4, 5, rng.randint(0, 260)])
        data = bytes(rng.getrandbits(8) for _ in range(length))
        if data and rng.random() < 0.3:
            data = b'\x00' * rng.randint(1, 4) + data[:-1]
        order = rng.choice(['big', 'little'])
        out.append('frombytes %s %s %s' % (order, data.hex() or '-', h(int.from_bytes(data, order))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', required=True)
    ap.add_argument('--seed', type=int, default=20240611)
    ap.add_argument('--count', type=int, default=600, help='vectors per group')
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = ['# generated by tests/unit/gen_int_vectors.py --seed %d --count %d; do not edit' % (args.seed, args.count)]
    for gen in (gen_arith, gen_divmod, gen_pow, gen_shifts, gen_compare, gen_conversions, gen_text, gen_bytes):
        gen(rng, out, args.count)
    with open(args.out, 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
