# json.dumps and json.dump: the JSON forms of the encodable types, separators,
# and the types that cannot be encoded.
import io
import json


def check(f):
    try:
        r = f()
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print(repr(r))


d = {'a': [1, 2.5, None, True]}
print(json.dumps(d))
print(json.dumps(d, separators=(',', ':')))
print(json.dumps(d, separators=[' , ', ' = ']))
print(json.dumps([1, (2, 3), [], {}, ()]))
print(json.dumps((1,)), json.dumps(()))
print(json.dumps(None), json.dumps(True), json.dumps(False), json.dumps(0), json.dumps(-7), json.dumps(2 ** 70))
print(json.dumps(1.5), json.dumps(-0.25), json.dumps(1e10))
print(json.dumps('plain'), json.dumps('q"b\\s'), json.dumps('\n\r\t\x01\x1f'), json.dumps('\xe9\u20ac'))
print(json.dumps({'x': {'y': {}}}))
check(lambda: json.dumps({1, 2}))
check(lambda: json.dumps([1, b'x']))
check(lambda: json.dumps({'k': bytearray(1)}))
check(lambda: json.dumps(object()))
# A dict key must be a string: other keys have no JSON form.
check(lambda: json.dumps({1: 2}))
check(lambda: json.dumps({'a': [{('x', 'y'): 1}]}))
check(lambda: json.dumps([1], separators=(',',)))
check(lambda: json.dumps([1], separators=(',', ':', '')))
check(lambda: json.dumps([1], separators=(1, 2)))
check(lambda: json.dumps([1], separators=','))
check(lambda: json.dumps([1], ','))
check(lambda: json.dumps())

# dump writes to a stream.
s = io.StringIO()
print(json.dump({'k': [1, 'v']}, s), s.getvalue())
s = io.StringIO()
json.dump([1, 2], s, separators=(';', '='))
print(s.getvalue())
b = io.BytesIO()
json.dump('x', b)
print(b.getvalue())
check(lambda: json.dump(1, 5))
check(lambda: json.dump(1, None))

# What dumps writes, loads reads back.
value = {'list': [1, -2, 3.25, 'four', None, False, {'nested': [[], {}]}], 'e': '\xe9\n'}
print(json.loads(json.dumps(value)) == value)
