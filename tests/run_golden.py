#!/usr/bin/env python3
"""Runs one golden program under `velmora run` and compares its output.

Usage: run_golden.py VELMORA PROGRAM.py
stdout and stderr are merged, "\\r" is removed, and the result must equal
PROGRAM.py.exp byte for byte. The program runs with its own folder as "/".
Programs named dis_*.py are compiled and listed (`velmora run --dis`) instead
of run: their expected output is the listing of the compiled code. A file
PROGRAM.py.opts holds extra `velmora run` options (for example --pystack 1024).

A program that writes files gets a scratch root: when PROGRAM.py.root exists,
the program runs in a new temporary folder as "/" instead, which holds a copy
of the program and, when PROGRAM.py.root is a folder, a copy of its contents.
The folder is removed afterwards, so the source tree is never written.
"""

import difflib
import os
import shutil
import subprocess
import sys
import tempfile


def run(velmora, prog, root, options):
    name = os.path.basename(prog)
    return subprocess.run([velmora, 'run', '--root', root] + options + [name], cwd=root,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)


def run_in_scratch_root(velmora, prog, options):
    seed = prog + '.root'
    with tempfile.TemporaryDirectory(prefix='velmora-golden-') as scratch:
        root = os.path.join(scratch, 'root')
        if os.path.isdir(seed):
            shutil.copytree(seed, root, symlinks=True)
        else:
            os.mkdir(root)
        shutil.copy(prog, os.path.join(root, os.path.basename(prog)))
        return run(velmora, prog, root, options)


def main():
    velmora, prog = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(prog + '.exp', 'rb') as f:
        expected = f.read()
    name = os.path.basename(prog)
    options = ['--dis'] if name.startswith('dis_') else []
    if os.path.exists(prog + '.opts'):
        with open(prog + '.opts') as f:
            options += f.read().split()
    if os.path.exists(prog + '.root'):
        proc = run_in_scratch_root(velmora, prog, options)
    else:
        proc = run(velmora, prog, os.path.dirname(os.path.abspath(prog)), options)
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
