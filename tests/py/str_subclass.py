# User subclasses of str and bytes: native methods and operators reach the
# native text inside the instance.
class S(str):
    def shout(self):
        return self.upper() + '!'

class B(bytes):
    pass

s = S('hé' + 'llo')
print(s, repr(s), len(s), s[1], s[1:3], s.shout(), s.find('l'), s.split('l'), s + '?', s * 2, 'é' in s)
print(s.replace('l', 'L'), s.startswith('h'), s.encode(), '%s|%r' % (s, s), '{}|{!r}'.format(s, s), s == 'héllo')
print(type(s).__name__, type(s.upper()).__name__, isinstance(s, str), [c for c in S('ab')])
print('-'.join([S('a'), S('b')]), 'a,b'.split(S(',')), 'xyx'.strip(S('x')), str.upper(s), S('x').format())
b = B(b'ab')
print(b, len(b), b[0], b.hex(), b.decode(), b + b'c', b'c' + b, B.fromhex('41').__class__.__name__, b.upper())
print(bytes(S('ab'), 'utf-8'), str(B(b'q'), 'utf-8'))
