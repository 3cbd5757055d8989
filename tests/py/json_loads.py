# json.loads: values, escapes, the permissive handling of separators and
# brackets, and the syntax errors.
import json


def check(text):
    try:
        r = json.loads(text)
    except Exception as e:
        print(repr(text), type(e).__name__, e)
    else:
        print(repr(text), repr(r))


for text in (
    'null', 'true', 'false', '0', '-12', '12345678901234567890', '1.5', '1.5e3', '-2E-2', '1e400',
    '"abc"', '""', '[]', '{}', '[1, [2, [3, []]]]', '{"a": {"b": [true, null]}}', '  \t\n\r 7 \n',
    # escapes
    '"\\u00e9"', '"\\u20AC\\u0041"', '"\\b\\f\\n\\r\\t"', '"\\"\\\\\\/"', '"\\q"', '"\\u12"', '"\\uzzzz"',
    '"\xe9 raw"',
    # separators are not checked
    '[1 2]', '[1,,,2,]', '{"a" 1}', '{"a", 1}', '{"a": 1, "b": 2}', '[:1:]', ',5',
    # brackets close whatever is open
    '[1}', '{"a": [1}]', '{"k": 2]',
    # keys need not be strings, containers may not be keys
    '{1: 2, null: 3, true: [4]}', '{[1]: 2}', '{"a": 1, "a": 2}', '{"dangling"}',
    # numbers
    '-', '1-2', '1.2.3', '--1', '1e', '.5', '+1', '01',
    # syntax errors
    '', '   ', '[', '[1', ']', '}', '"abc', 'tru', 'nul', 'True', '[1] x', '1 2', 'x', '[1]]', '\x00',
    '[1]\x00junk',
):
    check(text)

# Bytes and other buffers are read as well as str.
print(json.loads(b'[1, "two"]'), json.loads(bytearray(b'{"k": 3}')), json.loads(memoryview(b'  4 ')))
try:
    json.loads(5)
except TypeError as e:
    print('TypeError', e)
try:
    json.loads(b'"\xff"')
except ValueError as e:
    print(type(e).__name__)

# Nesting costs heap, not native stack.
deep = json.loads('[' * 2000 + ']' * 2000)
n = 0
while deep:
    deep = deep[0]
    n += 1
print(n)
