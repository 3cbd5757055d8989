#!/usr/bin/env python3
"""Generates the table of powers of five for the decimal float parser.

Each entry is 5**k (k = -64 .. 64) rounded once, to nearest with ties to even,
to IEEE single precision, so that a literal reads as the same float on every
machine whatever its maths library does. Entries beyond the float range are
infinity (large k) or zero (small k). Output: pow5.generated.h.
"""

import argparse
import os
import struct
from fractions import Fraction

K_MIN, K_MAX = -64, 64


def round_to_float32_bits(x):
    """The bits of the single-precision float nearest to the positive rational x."""
    if x == 0:
        return 0
    # Find e with 2**e <= x < 2**(e+1).
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    elif Fraction(2) ** (e + 1) <= x:
        e += 1
    if e > 127:
        return 0x7f800000
    # Normal numbers keep 24 significant bits; below 2**-126 the step is fixed at 2**-149.
    shift = 23 - max(e, -126)
    scaled = x * (Fraction(2) ** shift)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and m & 1):
        m += 1
    value = Fraction(m) / (Fraction(2) ** shift)
    bits = struct.unpack('<I', struct.pack('<f', float(value)))[0] if value < Fraction(2) ** 128 else 0x7f800000
    return bits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    entries = []
    for k in range(K_MIN, K_MAX + 1):
        bits = round_to_float32_bits(Fraction(5) ** k)
        entries.append('0x%08x' % bits)
    text = ('// Generated automatically by tools/gen_pow5.py. Do not edit.\n#pragma once\n#include <cstdint>\n\n'
            'constexpr int TAV_POW5_K_MIN = %d;\nconstexpr int TAV_POW5_K_MAX = %d;\n'
            '// Bits of 5**k rounded to single precision, k = TAV_POW5_K_MIN .. TAV_POW5_K_MAX.\n'
            'inline constexpr uint32_t tav_pow5_bits[] = {\n    %s};\n'
            % (K_MIN, K_MAX, ',\n    '.join(', '.join(entries[i:i + 6]) for i in range(0, len(entries), 6))))
    path = os.path.join(args.out, 'pow5.generated.h')
    try:
        if open(path).read() == text:
            return
    except FileNotFoundError:
        pass
    with open(path, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
