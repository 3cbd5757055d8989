# Argument binding, defaults, keywords, *args/**kwargs, closures and errors.
def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw.items())

print(f(1, c=3))
print(f(1, 2, 3, 4, c=5, e=6, g=7))
print(f(*[1, 2, 3], **{"c": 9}))

def g(x, y):
    return x - y
print(g(y=1, x=10), g(*(5, 3)))

for call in (lambda: g(1), lambda: g(1, 2, 3), lambda: g(1, x=2), lambda: g(1, z=2), lambda: f(1)):
    try:
        call()
    except TypeError as e:
        print("TypeError:", e)

def make_counter():
    count = 0
    def inc(step=1):
        nonlocal count
        count += step
        return count
    return inc

c1, c2 = make_counter(), make_counter()
print(c1(), c1(5), c2())

def outer():
    values = []
    def add(v):
        values.append(v)
        return len(values)
    return add, values
add, values = outer()
add("a"); add("b")
print(values)

adders = [lambda x, n=n: x + n for n in range(3)]
print([a(10) for a in adders])

def kwonly(*, flag=False):
    return flag
print(kwonly(), kwonly(flag=True))

class Greeter:
    def __init__(self, name):
        self.name = name
    def greet(self, greeting="hello"):
        return greeting + " " + self.name

bound = Greeter("ada").greet
print(bound(), bound("hi"), Greeter.greet(Greeter("bob")))
