#!/usr/bin/env python3
"""A program run by `velmora run` reads its stdin as console input: lines
piped in end as a terminal's Enter does, and waiting for input after stdin
has ended raises EOFError.

Usage: test_program_stdin.py VELMORA
"""

import subprocess
import sys

PROGRAM = """
import sys
print(input('name? '))
print(repr(sys.stdin.read(3)), repr(sys.stdin.readline()))
try:
    input()
except EOFError:
    print('EOFError at the end of stdin')
"""

# input() echoes the line as the console's line editor does.
EXPECTED = "name? Ada\r\nAda\r\n'abc' 'def\\n'\r\nEOFError at the end of stdin\r\n"


def main():
    velmora = sys.argv[1]
    proc = subprocess.run([velmora, 'run', '-c', PROGRAM], input=b'Ada\nabcdef\n', stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    actual = proc.stdout.decode('utf-8', 'replace')
    if actual == EXPECTED and proc.returncode == 0:
        return 0
    print('expected %r\nactual   %r (exit status %d)' % (EXPECTED, actual, proc.returncode))
    return 1


if __name__ == '__main__':
    sys.exit(main())
