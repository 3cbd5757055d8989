# strip, replace, center, lower/upper and the class tests. Classes and case
# are ASCII only; stripping and replacing never cut a UTF-8 character.
def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))

for text in ('', '  ', ' \t\n\r\x0b\x0ca b\x0c ', 'xyabcyx', 'abc'):
    print(repr(text), repr(text.strip()), repr(text.lstrip()), repr(text.rstrip()),
          repr(text.strip('xy')), repr(text.lstrip('xy')), repr(text.rstrip(None)))
# A non-ASCII character in chars strips that whole character and no other
# character that shares one of its bytes ('é' and 'è' share their lead byte).
print(repr('éèaè'.strip('é')), repr('éèaè'.strip('è')), repr('ééaé'.rstrip('é')), repr('èéè'.lstrip('é')))
print(repr('€x€'.strip('€')), repr('\u20ac\u20ad'.rstrip('\u20ac')), repr('aé'.strip('éa')))
print(b'xxabx'.strip(b'x'), b' a '.strip(), b'\xc3\xa9\xc3'.strip(b'\xc3'), b'ab'.strip(b'ab'))
s = 'abc' + ''
print(s.strip() is s, s.strip('x') is s, s.lstrip('') is s)
check(lambda: 'a'.strip(b'a'))
check(lambda: b'a'.strip('a'))
check(lambda: 'a'.strip(1))

print('aXbXc'.replace('X', '--'), 'aXbXc'.replace('X', '', 1), 'aaa'.replace('a', 'b', -1), 'aaaa'.replace('aa', 'a'))
print('ab'.replace('', '-'), 'ab'.replace('', '-', 2), 'ab'.replace('', '-', 0), ''.replace('', 'x'), 'xy'.replace('', ''))
# The empty pattern inserts between characters, not between the bytes of one.
print('éa€'.replace('', '|'), 'éa'.replace('', '.', 2), 'é'.replace('é', 'e'), 'aé'.replace('é', ''))
print(b'ab'.replace(b'', b'-'), b'\xc3\xa9'.replace(b'', b'.'), b'aXa'.replace(b'X', b'YY'))
s = 'hello' + ''
print(s.replace('x', 'y') is s, s.replace('l', 'L', 0) is s, s.replace('hellos', '') is s)
check(lambda: 'a'.replace('a'))
check(lambda: 'a'.replace('a', 1))
check(lambda: 'a'.replace(b'a', 'b'))

# center: (width - len) // 2 spaces on the left, widths in bytes.
for w in (-1, 0, 2, 3, 4, 5, 6, 7):
    print(w, repr('ab'.center(w)), repr('abc'.center(w)), repr('é'.center(w)))
print(b'x'.center(3))
check(lambda: 'a'.center('3'))

print('aBc1 é'.lower(), 'aBc1 é'.upper(), b'aBc\xc3\xa9'.lower(), b'aBz'.upper(), ''.upper())
for text in ('', ' ', ' \t\n', 'a', 'aZ', 'a1', '123', 'é', 'ABC', 'AbC', 'A1 B', 'abc def', '12a', '1', 'É'):
    print(repr(text), text.isspace(), text.isalpha(), text.isdigit(), text.isupper(), text.islower())
print(b'ab'.isalpha(), b'12'.isdigit(), b' '.isspace(), b'AB'.isupper(), b'a1'.islower(), b''.isdigit())
