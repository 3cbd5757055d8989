# Generator pipelines: numbers flow through chains of generator functions and
# generator expressions (filter, map, windows, yield from).


def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1


def only_odd(source):
    for x in source:
        if x & 1:
            yield x


def scaled(source, k):
    for x in source:
        yield x * k % 1009


def pairs(source):
    it = iter(source)
    for a in it:
        for b in it:
            yield a, b
            break


def chained(n):
    yield from numbers(n)
    yield from numbers(n // 2)


def pipeline(n):
    total = 0
    for a, b in pairs(scaled(only_odd(numbers(n)), 7)):
        total += a - b
    return total


def expressions(n):
    squares = (i * i for i in range(n))
    small = (s % 1000 for s in squares if s % 3)
    return sum(small)


def windows(n):
    best = 0
    window = []
    for x in chained(n):
        window.append(x % 97)
        if len(window) > 4:
            del window[0]
        s = sum(window)
        if s > best:
            best = s
    return best


print(pipeline(1500000))
print(expressions(500000))
print(windows(200000))
