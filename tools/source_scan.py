"""Shared source scanner for the build-time generators.

Finds TAV_QSTR_<name> references and TAV_ERROR_TEXT("...") message literals in
firmware sources. Comments are skipped so that a name mentioned in prose does
not end up in flash.
"""

import re

_COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
_STRING = r'"(?:[^"\\\n]|\\.)*"'
_QSTR_REF = re.compile(r'\bTAV_QSTR_([A-Za-z0-9_]+)')
_MESSAGE = re.compile(r'\bTAV_ERROR_TEXT\(\s*((?:' + _STRING + r'\s*)+)\)')
_PIECE = re.compile(_STRING)

_ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '\\': '\\', '"': '"', "'": "'", '0': '\0'}


def strip_comments(text):
    # Keep string literals intact while removing comments.
    out, pos = [], 0
    token = re.compile(_STRING + r"|'(?:[^'\\\n]|\\.)*'|//[^\n]*|/\*.*?\*/", re.S)
    for m in token.finditer(text):
        out.append(text[pos:m.start()])
        t = m.group(0)
        out.append(t if t[0] in '"\'' else ' ')
        pos = m.end()
    out.append(text[pos:])
    return ''.join(out)


def unescape(literal):
    body = literal[1:-1]
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == 'x':
            j = i + 2
            while j < len(body) and body[j] in '0123456789abcdefABCDEF':
                j += 1
            out.append(chr(int(body[i + 2:j], 16)))
            i = j
        elif n in _ESCAPES:
            out.append(_ESCAPES[n])
            i += 2
        else:
            raise ValueError('unsupported escape in %s' % literal)
    return ''.join(out)


def read(path):
    with open(path, encoding='utf-8') as f:
        return strip_comments(f.read())


def qstr_refs(text):
    return _QSTR_REF.findall(text)


def messages(text):
    """Message texts (adjacent literals concatenated), as Python strings."""
    found = []
    for m in _MESSAGE.finditer(text):
        found.append(''.join(unescape(p) for p in _PIECE.findall(m.group(1))))
    return found
