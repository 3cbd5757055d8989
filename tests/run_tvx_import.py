#!/usr/bin/env python3
"""Imports compiled modules: modules and a package compiled with tvx-cross
into a scratch root, imported by `velmora run -c` through the filesystem.

Usage: run_tvx_import.py TVX_CROSS VELMORA
"""

import os
import subprocess
import sys
import tempfile

SOURCES = {
    'cmod.py': "print('running cmod as', __name__)\n"
               "def twice(x):\n    return 2 * x\n"
               "values = (1, 2.5, 'text', b'bytes', 10 ** 30, 3j, None)\n",
    'cpkg/__init__.py': "from . import inner\nprint('cpkg sees', inner.name)\n",
    'cpkg/inner.py': "name = 'cpkg.inner'\n",
    'broken.py': "def f():\n    raise KeyError('from compiled code')\nf()\n",
}

PROGRAM = """
import sys
import cmod
print(cmod.twice(21), cmod.values, cmod.__file__)
import cpkg
print(cpkg.__file__, cpkg.inner.__file__)
try:
    import broken
except KeyError as e:
    print('KeyError', e, 'broken' in sys.modules)
import both
print('both from', both.origin)
"""

EXPECTED = """running cmod as cmod
42 (1, 2.5, 'text', b'bytes', 1000000000000000000000000000000, 3j, None) cmod.tvx
cpkg sees cpkg.inner
cpkg/__init__.tvx cpkg/inner.tvx
KeyError from compiled code False
both from source
"""


def main():
    tvx_cross, velmora = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        for name, text in SOURCES.items():
            source = os.path.join(root, 'src', name)
            os.makedirs(os.path.dirname(source), exist_ok=True)
            with open(source, 'w') as f:
                f.write(text)
            target = os.path.join(root, name[:-3] + '.tvx')
            os.makedirs(os.path.dirname(target), exist_ok=True)
            subprocess.run([tvx_cross, '-s', name, '-o', target, source], check=True)
        # A compiled file beside its source: the source is imported.
        with open(os.path.join(root, 'both.py'), 'w') as f:
            f.write("origin = 'source'\n")
        subprocess.run([tvx_cross, '-o', os.path.join(root, 'both.tvx'), os.path.join(root, 'src', 'cmod.py')],
                       check=True)
        proc = subprocess.run([velmora, 'run', '--root', root, '-c', PROGRAM], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    actual = proc.stdout.replace(b'\r', b'').decode('utf-8', 'replace')
    if actual == EXPECTED and proc.returncode == 0:
        return 0
    print('--- expected\n' + EXPECTED + '--- actual (exit status %d)\n' % proc.returncode + actual)
    return 1


if __name__ == '__main__':
    sys.exit(main())
