#!/usr/bin/env python3
"""Runs one golden program from its compiled .tvx file and compares its output.

Usage: run_tvx_roundtrip.py TVX_CROSS VELMORA PROGRAM.py
PROGRAM.py is compiled with tvx-cross (source name PROGRAM.py, so tracebacks
name the source) into a temporary folder, which then serves as "/" for
`velmora run PROGRAM.tvx`. The output is compared with PROGRAM.py.exp exactly
as run_golden.py compares the source run: stdout and stderr merged, "\\r"
removed, byte for byte, with the options of PROGRAM.py.opts. The folder holds
a copy of the program's own folder (the modules and data it may read) or,
when PROGRAM.py.root exists, what run_golden.py's scratch root holds.
"""

import difflib
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    tvx_cross, velmora, prog = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(prog + '.exp', 'rb') as f:
        expected = f.read()
    name = os.path.basename(prog)
    stem = name[:-3] if name.endswith('.py') else name
    options = []
    if os.path.exists(prog + '.opts'):
        with open(prog + '.opts') as f:
            options += f.read().split()
    with tempfile.TemporaryDirectory(prefix='velmora-tvx-') as scratch:
        root = os.path.join(scratch, 'root')
        seed = prog + '.root'
        if os.path.exists(seed):
            if os.path.isdir(seed):
                shutil.copytree(seed, root, symlinks=True)
            else:
                os.mkdir(root)
            shutil.copy(prog, os.path.join(root, name))
        else:
            shutil.copytree(os.path.dirname(os.path.abspath(prog)), root, symlinks=True)
        tvx = os.path.join(root, stem + '.tvx')
        compiled = subprocess.run([tvx_cross, '-s', name, '-o', tvx, prog],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if compiled.returncode != 0:
            sys.stdout.write(compiled.stdout.decode('utf-8', 'replace'))
            print('\n(tvx-cross exit status %d)' % compiled.returncode)
            return 1
        proc = subprocess.run([velmora, 'run', '--root', root] + options + [stem + '.tvx'], cwd=root,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    actual = proc.stdout.replace(b'\r', b'')
    if actual == expected:
        return 0
    sys.stdout.writelines(difflib.unified_diff(expected.decode('utf-8', 'replace').splitlines(True),
                                               actual.decode('utf-8', 'replace').splitlines(True),
                                               'expected', 'actual'))
    print('\n(exit status %d)' % proc.returncode)
    return 1


if __name__ == '__main__':
    sys.exit(main())
