# Generators: send, throw, close, yield from, return values, pend_throw.
def counter(n):
    total = 0
    for i in range(n):
        got = yield i
        if got is not None:
            total += got
    return total

g = counter(3)
print(next(g), g.send(10), g.send(20))
try:
    g.send(5)
except StopIteration as e:
    print("returned", e.value)

def delegate():
    result = yield from counter(2)
    print("inner returned", result)
    yield "after"

print(list(delegate()))

def guarded():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print("caught in generator:", e)
        yield "recovered"
    finally:
        print("cleanup")

g = guarded()
print(next(g))
print(g.throw(ValueError("boom")))
g.close()
print("closed")

g = guarded()
print(next(g))
g.close()

def finished():
    yield 1
g = finished()
print(list(g))
try:
    g.throw(KeyError("late"))
except KeyError as e:
    print("thrown into finished generator:", repr(e))

g = counter(5)
print(next(g))
g.pend_throw(IndexError("pending"))
try:
    next(g)
except IndexError as e:
    print("pend_throw delivered:", e)

def squares():
    yield from (x * x for x in range(4))
print(sum(squares()), [x for x in squares() if x % 2])

gen = (c for c in "abc")
print(next(gen), next(gen), next(gen), next(gen, "end") if False else "no default")
