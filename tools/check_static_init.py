#!/usr/bin/env python3
"""Fails if any object file of the firmware library has a dynamic initialiser.

Firmware data must be constant-initialised (it lives in flash on the board);
a translation unit with an .init_array / .ctors section or a static
initialisation function breaks that rule.
"""

import subprocess
import sys


def main():
    lib = sys.argv[1]
    out = subprocess.run(['objdump', '-h', lib], check=True, capture_output=True, text=True).stdout
    bad, member = [], None
    for line in out.splitlines():
        if ':     file format' in line:
            member = line.split(':')[0]
        parts = line.split()
        if len(parts) > 1 and parts[1] in ('.init_array', '.ctors') or '.init_array.' in line:
            bad.append(member)
    syms = subprocess.run(['nm', '-A', lib], check=True, capture_output=True, text=True).stdout
    bad += [l.split(':')[1] for l in syms.splitlines() if '_GLOBAL__sub_I' in l]
    if bad:
        print('dynamic initialisers in:', ', '.join(sorted(set(bad))))
        return 1
    print('no dynamic initialisers in', lib)
    return 0


if __name__ == '__main__':
    sys.exit(main())
