#!/usr/bin/env python3
"""Builds the compressed message table from the TAV_ERROR_TEXT("...") literals.

Compression: a dictionary of up to 82 frequent substrings (words may contain
other words), references to interned strings numbered below 2048, and a
canonical Huffman code of lengths 2 to 13 bits over the 8-bit symbols.

Outputs (rewritten only when the message set or the qstr list changes):
  messages.generated.h            the record blob and the compile-time lookup
  messages.generated.cpp          the decoder tables
  messages_all.generated.cpp      every (text, record) pair, linked into tests only
"""

import argparse
import ast
import hashlib
import heapq
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(__file__))
import source_scan  # noqa: E402

QSTR_SYM = 1
WORD_BASE = 0x80
MAX_WORDS = 82
MIN_WORD, MAX_WORD = 2, 11
MIN_CODE, MAX_CODE = 2, 13
QSTR_BITS = 11
MAX_WORD_DEPTH = 8  # words nest at most this deep (the decoder's recursion bound)


def to_symbols(text, qstrs):
    """Characters as their codes; whole identifier-like words that are interned
    strings (long enough to be worth 11 bits) as (QSTR_SYM, number) pairs."""
    syms = []
    for m in re.finditer(r'[A-Za-z_][A-Za-z0-9_]*|.', text, re.S):
        w = m.group(0)
        q = qstrs.get(w)
        if q is not None and q < 2048 and len(w) >= 6:
            syms.append((QSTR_SYM, q))
            continue
        for c in w:
            o = ord(c)
            if not (c in '\n\r' or 32 <= o < 127):
                sys.exit('gen_messages: only printable ASCII, newline and CR may appear: %r' % text)
            syms.append(o)
    return syms


# Inside the word search every symbol is an int: characters as their codes,
# word k as WORD_TAG + k, a qstr reference as QSTR_TAG + number.
WORD_TAG = 0x1000
QSTR_TAG = 0x100000


def substring_counts(seq):
    """Every run of MIN_WORD..MAX_WORD symbols that holds no qstr reference
    (words may contain earlier words), with its number of occurrences."""
    counts = Counter()
    n = len(seq)
    for i in range(n):
        if seq[i] >= QSTR_TAG:
            continue
        for ln in range(MIN_WORD, MAX_WORD + 1):
            if i + ln > n or seq[i + ln - 1] >= QSTR_TAG:
                break
            counts[seq[i:i + ln]] += 1
    return counts


def word_gain(sub, count):
    # Symbols saved by the replacements, less what the word costs in the table.
    return (count - 1) * (len(sub) - 1) - 2


def replace_runs(seq, sub, sym):
    out, i, ln = [], 0, len(sub)
    while i < len(seq):
        if seq[i:i + ln] == sub:
            out.append(sym)
            i += ln
        else:
            out.append(seq[i])
            i += 1
    return tuple(out)


def choose_words(seqs):
    """Greedy dictionary: repeatedly replace the run that saves most. Only the
    messages that held the chosen run are counted again, and a lazy max-heap
    finds the best run without scanning every candidate each round."""
    seqs = [tuple(QSTR_TAG + x[1] if isinstance(x, tuple) else x for x in s) for s in seqs]
    per_seq = [substring_counts(s) for s in seqs]
    total = Counter()
    for c in per_seq:
        total.update(c)
    heap = [(-word_gain(sub, c), sub) for sub, c in total.items() if word_gain(sub, c) > 0]
    heapq.heapify(heap)

    words, depth = [], []
    while len(words) < MAX_WORDS and heap:
        neg_gain, best = heapq.heappop(heap)
        if total.get(best, 0) == 0 or -neg_gain != word_gain(best, total[best]):
            continue  # stale entry
        d = 1 + max((depth[x - WORD_TAG] for x in best if WORD_TAG <= x < QSTR_TAG), default=0)
        if d > MAX_WORD_DEPTH:
            total.pop(best)  # never a word: it would nest too deep
            continue
        depth.append(d)
        sym = WORD_TAG + len(words)
        words.append(best)
        changed = set()
        for k, s in enumerate(seqs):
            if best not in per_seq[k]:
                continue
            total.subtract(per_seq[k])
            changed.update(per_seq[k])
            seqs[k] = replace_runs(s, best, sym)
            per_seq[k] = substring_counts(seqs[k])
            total.update(per_seq[k])
            changed.update(per_seq[k])
        for sub in changed:
            c = total.get(sub, 0)
            if c <= 0:
                total.pop(sub, None)
            elif word_gain(sub, c) > 0:
                heapq.heappush(heap, (-word_gain(sub, c), sub))

    def back(x):
        if x >= QSTR_TAG:
            return (QSTR_SYM, x - QSTR_TAG)
        if x >= WORD_TAG:
            return ('w', x - WORD_TAG)
        return x

    return [[back(x) for x in w] for w in words], [[back(x) for x in s] for s in seqs]


def huffman_lengths(freq):
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = {s: 0 for s in freq}
    uid = len(heap)
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, uid, a + b))
        uid += 1
    # Limit to MIN_CODE..MAX_CODE bits while keeping the Kraft sum at most 1.
    for s in depth:
        depth[s] = min(max(depth[s], MIN_CODE), MAX_CODE)
    order = sorted(depth, key=lambda s: (freq[s], s))
    while sum(2.0 ** -d for d in depth.values()) > 1.0:
        for s in order:
            if depth[s] < MAX_CODE:
                depth[s] += 1
                break
    return depth


def canonical_codes(depth):
    by_len = sorted(depth, key=lambda s: (depth[s], s))
    codes, code, prev = {}, 0, None
    for s in by_len:
        if prev is not None:
            code = (code + 1) << (depth[s] - prev)
        else:
            code = 0
        codes[s] = (code, depth[s])
        prev = depth[s]
    return by_len, codes


def c_bytes(data):
    return ', '.join('0x%02x' % b for b in data)


def c_string(text):
    return '"' + ''.join('\\%03o' % ord(c) if not (32 <= ord(c) < 127) or c in '"\\' else c
                         for c in text) + '"'


def write_if_changed(path, content):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--qstrs', required=True)
    ap.add_argument('sources', nargs='*')
    args = ap.parse_args()

    qstr_lines = open(args.qstrs, encoding='utf-8').read().splitlines()
    qstrs = {}
    for i, line in enumerate(qstr_lines):
        t = ast.literal_eval(line)
        if i > 0 and t and t not in qstrs:
            qstrs[t] = i

    texts = set()
    for path in args.sources:
        if path.endswith(('.cpp', '.h')):
            texts.update(source_scan.messages(source_scan.read(path)))
    texts = sorted(texts)
    for t in texts:
        if len(t.encode()) > 255:
            sys.exit('gen_messages: message longer than 255 bytes: %r' % t)

    stamp = hashlib.sha256(repr((texts, qstr_lines, open(__file__).read())).encode()).hexdigest()
    stamp_path = os.path.join(args.out, 'messages.stamp')
    outputs = ['messages.generated.h', 'messages.generated.cpp', 'messages_all.generated.cpp']
    if (os.path.exists(stamp_path) and open(stamp_path).read() == stamp
            and all(os.path.exists(os.path.join(args.out, o)) for o in outputs)):
        return

    seqs = [to_symbols(t, qstrs) for t in texts]
    words, seqs = choose_words(seqs)

    # Number the words: shorter words first, as the decoder's groups expect.
    order = sorted(range(len(words)), key=lambda i: (len(words[i]), i))
    renum = {('w', old): WORD_BASE + new for new, old in enumerate(order)}

    def sym_of(x):
        if isinstance(x, tuple) and x[0] == 'w':
            return renum[x]
        return x

    words = [[sym_of(x) for x in words[i]] for i in order]
    seqs = [[x if isinstance(x, tuple) and x[0] == QSTR_SYM else sym_of(x) for x in s] for s in seqs]

    freq = Counter()
    for s in seqs:
        for x in s:
            freq[QSTR_SYM if isinstance(x, tuple) else x] += 1
    for w in words:
        freq.update(w)
    if len(freq) < 2:
        freq.update({ord(' '): 1, ord('e'): 1})
    depth = huffman_lengths(freq)
    values, codes = canonical_codes(depth)
    lengths = [0] * 13
    for s in values:
        lengths[depth[s] - 1] += 1

    blob, index = [], []
    for text, s in zip(texts, seqs):
        bits = []
        for x in s:
            if isinstance(x, tuple):
                c, n = codes[QSTR_SYM]
                bits += [(c >> (n - 1 - i)) & 1 for i in range(n)]
                bits += [(x[1] >> (QSTR_BITS - 1 - i)) & 1 for i in range(QSTR_BITS)]
            else:
                c, n = codes[x]
                bits += [(c >> (n - 1 - i)) & 1 for i in range(n)]
        data = [len(text.encode())]
        for i in range(0, len(bits), 8):
            chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
            data.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
        index.append((text, len(blob)))
        blob += data

    wlencount = [sum(1 for w in words if len(w) == ln) for ln in range(MIN_WORD, MAX_WORD + 1)]
    word_syms = [x for w in words for x in w]

    header = ['// Generated automatically by tools/gen_messages.py from the firmware sources. Do not edit.',
              '#pragma once', '#include <cstdint>', '#include <string_view>', '',
              'inline constexpr uint8_t tav_message_blob[] = {%s};' % (c_bytes(blob) or '0'), '',
              'struct tav_message_entry_t {', '    std::string_view text;', '    uint16_t offset;', '};',
              'inline constexpr tav_message_entry_t tav_message_index[] = {']
    header += ['    {std::string_view(%s, %d), %d},' % (c_string(t), len(t), off) for t, off in index]
    if not index:
        header.append('    {std::string_view(), 0},')
    header += ['};', '',
               '// Not constexpr on purpose: reaching it at compile time means the text was not collected.',
               'const uint8_t *tav_message_not_collected();', '',
               'consteval const uint8_t *tav_message_lookup(std::string_view text) {',
               '    for (const auto &e : tav_message_index) {',
               '        if (e.text.data() && e.text == text) {',
               '            return &tav_message_blob[e.offset];',
               '        }',
               '    }',
               '    return tav_message_not_collected();',
               '}', '']
    header_text = '\n'.join(header)

    cpp = ['// Generated automatically by tools/gen_messages.py from the firmware sources. Do not edit.',
           '#include "supervisor/shared/messages.h"', '',
           'const uint8_t tav_message_lengths[13] = {%s};' % c_bytes([0] + lengths[1:13]),
           'const uint8_t tav_message_values[] = {%s};' % c_bytes(values),
           'const uint8_t tav_message_wlencount[10] = {%s};' % c_bytes(wlencount),
           'const uint8_t tav_message_words[] = {%s};' % (c_bytes(word_syms) or '0'), '']
    alltab = ['// Generated automatically by tools/gen_messages.py. Do not edit.',
              '#include "supervisor/shared/messages_all.h"', '',
              'const tav_message_text_t tav_message_all[] = {']
    alltab += ['    {%s, &tav_message_blob[%d]},' % (c_string(t), off) for t, off in index]
    alltab += ['};', 'const size_t tav_message_all_count = %d;' % len(index), '']

    write_if_changed(os.path.join(args.out, 'messages.generated.h'), header_text)
    write_if_changed(os.path.join(args.out, 'messages.generated.cpp'), '\n'.join(cpp))
    write_if_changed(os.path.join(args.out, 'messages_all.generated.cpp'), '\n'.join(alltab))
    with open(stamp_path, 'w') as f:
        f.write(stamp)


if __name__ == '__main__':
    main()
