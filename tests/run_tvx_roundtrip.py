#!/usr/bin/env python3
"""Runs one golden program from its compiled .tvx file and compares its output.

Usage: run_tvx_roundtrip.py TVX_CROSS VELMORA PROGRAM.py
       run_tvx_roundtrip.py --cli TVX_CROSS VELMORA
PROGRAM.py is compiled with tvx-cross (source name PROGRAM.py, so tracebacks
name the source) into a temporary folder, which then serves as "/" for
`velmora run PROGRAM.tvx`. The output is compared with PROGRAM.py.exp exactly
as run_golden.py compares the source run: stdout and stderr merged, "\\r"
removed, byte for byte, with the options of PROGRAM.py.opts. The folder holds
a copy of the program's own folder (the modules and data it may read) or,
when PROGRAM.py.root exists, what run_golden.py's scratch root holds.

With --cli it checks tvx-cross's command line instead: usage errors, the
SyntaxError traceback and its exit status, the default output name, -o, -s
and -O.
"""

import difflib
import os
import shutil
import subprocess
import sys
import tempfile


def check_cli(tvx_cross, velmora):
    failures = []

    def expect(what, cond):
        if not cond:
            failures.append(what)

    def run(args, cwd):
        return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    with tempfile.TemporaryDirectory(prefix='velmora-tvx-cli-') as d:
        with open(os.path.join(d, 'ok.py'), 'w') as f:
            f.write('def f():\n    raise ValueError("v")\nprint("ran")\nf()\n')
        with open(os.path.join(d, 'bad.py'), 'w') as f:
            f.write('x = 1\ny = (\n')
        for args in ([], ['-O'], ['-O', '4', 'ok.py'], ['-x', 'ok.py'], ['ok.py', 'bad.py']):
            p = run([tvx_cross] + args, d)
            expect('usage error %r exits 2 (got %d)' % (args, p.returncode), p.returncode == 2)
            expect('usage error %r prints usage' % (args,), b'usage: tvx-cross' in p.stderr)
        p = run([tvx_cross, 'missing.py'], d)
        expect('a missing file exits 2', p.returncode == 2)
        p = run([tvx_cross, 'bad.py'], d)
        expect('a syntax error exits 1 (got %d)' % p.returncode, p.returncode == 1)
        expect('a syntax error prints a traceback: %r' % p.stderr,
               b'File "bad.py", line' in p.stderr and b'SyntaxError' in p.stderr)
        expect('nothing is written for a syntax error', not os.path.exists(os.path.join(d, 'bad.tvx')))
        p = run([tvx_cross, 'ok.py'], d)
        expect('ok.py compiles to ok.tvx', p.returncode == 0 and os.path.exists(os.path.join(d, 'ok.tvx')))
        p = run([velmora, 'run', '--root', d, 'ok.tvx'], d)
        expect('ok.tvx runs and fails with status 1: %r' % p.stdout,
               p.returncode == 1 and p.stdout.replace(b'\r', b'') == b'ran\n')
        expect('the traceback names the source as given: %r' % p.stderr,
               b'File "ok.py", line 4, in <module>' in p.stderr and b'File "ok.py", line 2, in f' in p.stderr)
        p = run([tvx_cross, '-s', 'lib/named.py', '-o', 'other.tvx', '-O3', 'ok.py'], d)
        expect('-s, -o and -O3 are taken', p.returncode == 0 and os.path.exists(os.path.join(d, 'other.tvx')))
        p = run([velmora, 'run', '--root', d, 'other.tvx'], d)
        expect('-O3 leaves line 1 and -s names the file: %r' % p.stderr,
               b'File "lib/named.py", line 1, in f' in p.stderr)
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


def main():
    if sys.argv[1] == '--cli':
        return check_cli(sys.argv[2], sys.argv[3])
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
