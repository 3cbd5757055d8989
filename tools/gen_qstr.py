#!/usr/bin/env python3
"""Generates the interned-string pools.

Inputs: the fixed pool (tools/qstr_static.txt, 217 entries in a fixed order),
the Q(text) lines of py/qstrdefs.def files, and every TAV_QSTR_<name>
reference in the firmware sources. Outputs, written only when changed:
  qstrdefs.generated.h    enum of TAV_QSTR_<mangled> numbers
  qstr_pools.generated.cpp the fixed pool and the sorted main pool
  qstr_list.txt           every text in number order (for the message compressor)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import source_scan  # noqa: E402

_MANGLE = {'<': 'lt', '>': 'gt', '-': 'hyphen', '.': 'dot', '/': 'slash', '*': 'star', ' ': 'space'}


def mangle(text):
    out = []
    for c in text:
        if c.isalnum() or c == '_':
            out.append(c)
        elif c in _MANGLE:
            out.append('_%s_' % _MANGLE[c])
        else:
            out.append('_0x%02x_' % ord(c))
    return ''.join(out)


def qstr_hash(data):
    h = 5381
    for c in data:
        h = ((h * 33) ^ c) & 0xffffffff
    h &= 0xff
    return h or 1


def read_static(path):
    names = []
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if not line or line.startswith('#'):
            continue
        names.append({'\\null': None, '\\empty': '', '\\n': '\n', '\\space': ' '}.get(line, line))
    if len(names) != 217:
        sys.exit('gen_qstr: the fixed pool must have 217 entries, found %d' % len(names))
    return names


def c_string(text):
    out = []
    for b in text.encode('utf-8'):
        c = chr(b)
        if c in '"\\':
            out.append('\\' + c)
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append('\\%03o' % b)
    return '"' + ''.join(out) + '"'


def write_if_changed(path, content):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(content)


# A constant pool is stored as exactly its header and its own number of text
# pointers (C++ cannot initialise the flexible array of qstr_pool_t itself) and
# seen by the rest of the firmware as a qstr_pool_t through the union.
POOL_STORAGE = '''template <size_t N>
union pool_storage_t {
    struct rom_t {
        const qstr_pool_t *prev;
        size_t total_prev_len : 31;
        size_t is_sorted : 1;
        size_t alloc;
        size_t len;
        const qstr_hash_t *hashes;
        const qstr_len_t *lengths;
        const char *qstrs[N];
    } rom;
    qstr_pool_t pool;
};
static_assert(sizeof(pool_storage_t<3>) == sizeof(qstr_pool_t) + 3 * sizeof(const char *));
static_assert(offsetof(pool_storage_t<3>::rom_t, lengths) == offsetof(qstr_pool_t, lengths));
static_assert(offsetof(pool_storage_t<3>::rom_t, qstrs) == offsetof(qstr_pool_t, qstrs));
'''


def pool_cpp(var, prev, first, names, sorted_):
    hashes = ', '.join(str(qstr_hash((n or '').encode())) if n is not None else '0' for n in names)
    lengths = ', '.join(str(len((n or '').encode())) for n in names)
    texts = ',\n    '.join(c_string(n or '') for n in names)
    return (f'static const qstr_hash_t {var}_hashes[] = {{{hashes}}};\n'
            f'static const qstr_len_t {var}_lengths[] = {{{lengths}}};\n'
            f'static const pool_storage_t<{len(names)}> {var}_storage = {{.rom = {{\n'
            f'    .prev = {prev},\n    .total_prev_len = {first},\n    .is_sorted = {int(sorted_)},\n'
            f'    .alloc = 10,\n    .len = {len(names)},\n'
            f'    .hashes = {var}_hashes,\n    .lengths = {var}_lengths,\n'
            f'    .qstrs = {{\n    {texts}}},\n}}}};\n'
            f'constinit const qstr_pool_t &{var} = {var}_storage.pool;\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('sources', nargs='*')
    args = ap.parse_args()

    static = read_static(os.path.join(os.path.dirname(__file__), 'qstr_static.txt'))
    static_set = set(n for n in static if n is not None)

    special = {}  # mangled -> text, for Q(text) definitions
    referenced = set()
    for path in args.sources:
        if path.endswith('qstrdefs.def'):
            for line in open(path, encoding='utf-8'):
                m = re.match(r'^Q\((.*)\)\s*$', line)
                if m:
                    special[mangle(m.group(1))] = m.group(1)
            continue
        referenced.update(source_scan.qstr_refs(source_scan.read(path)))
    for s in static_set:
        special.setdefault(mangle(s), s)

    main_pool = set(special.values())
    for ref in referenced:
        if ref == 'NULL' or ref == 'number_of':
            continue
        main_pool.add(special.get(ref, ref))
    main_pool -= static_set
    for text in main_pool:
        if len(text.encode()) > 255:
            sys.exit('gen_qstr: name longer than 255 bytes: %r' % text)
    main_sorted = sorted(main_pool, key=lambda t: t.encode())

    all_names = static + main_sorted
    enum = ['    TAV_QSTR_NULL = 0,']
    seen = set()
    for i, text in enumerate(all_names):
        if text is None:
            continue
        name = 'TAV_QSTR_' + mangle(text)
        if name in seen:
            sys.exit('gen_qstr: two texts mangle to %s' % name)
        seen.add(name)
        enum.append('    %s = %d,' % (name, i))
    enum.append('    TAV_QSTR_number_of = %d,' % len(all_names))

    header = ('// Generated automatically by tools/gen_qstr.py from the firmware sources. Do not edit.\n'
              '#pragma once\n\nenum : unsigned int {\n' + '\n'.join(enum) + '\n};\n')
    cpp = ('// Generated automatically by tools/gen_qstr.py from the firmware sources. Do not edit.\n'
           '#include <cstddef>\n\n#include "py/qstr.h"\n\n' + POOL_STORAGE + '\n'
           + pool_cpp('tav_qstr_const_pool_static', 'nullptr', 0, static, False) + '\n'
           + pool_cpp('tav_qstr_const_pool', '&tav_qstr_const_pool_static_storage.pool', len(static),
                      main_sorted, True))
    listing = ''.join(repr(n or '') + '\n' for n in all_names)

    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, 'qstrdefs.generated.h'), header)
    write_if_changed(os.path.join(args.out, 'qstr_pools.generated.cpp'), cpp)
    write_if_changed(os.path.join(args.out, 'qstr_list.txt'), listing)


if __name__ == '__main__':
    main()
