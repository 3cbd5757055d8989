# Compile throughput: a large generated module (functions, classes, loops,
# comprehensions, literals) is compiled from source several times; the last
# compilation is run and its functions checked.


def make_source(n):
    parts = []
    for i in range(n):
        parts.append(
            "def f%d(a, b=%d, *args, **kw):\n"
            "    total = a + b\n"
            "    for i in range(%d):\n"
            "        if i %% 3 == 0 and total > -1000:\n"
            "            total += i * %d\n"
            "        elif i %% 3 == 1:\n"
            "            total -= len(args)\n"
            "        else:\n"
            "            total ^= i\n"
            "    values = [x * 2 for x in range(5) if x != %d]\n"
            "    table = {'k%d': total, 'v': values, 'n': None}\n"
            "    try:\n"
            "        total += table['k%d'] // (a or 1)\n"
            "    except ZeroDivisionError:\n"
            "        total = 0\n"
            "    return total + sum(values) + len(kw)\n"
            "\n"
            "class C%d:\n"
            "    scale = %d\n"
            "    def __init__(self, v):\n"
            "        self.v = v * self.scale\n"
            "    def get(self):\n"
            "        return self.v + f%d(%d)\n"
            "\n" % (i, i % 7, i % 5 + 2, i, i % 5, i, i, i, i % 9 + 1, i, i)
        )
    parts.append("result = sum([f%d(%d) + C%d(2).get() for i in range(1)])\n" % (n - 1, n, n - 1))
    return "".join(parts)


source = make_source(300)
print(len(source), source.count("\n"))
for _ in range(8):
    code = compile(source, "generated", "exec")
namespace = {}
exec(code, namespace)
print(namespace["result"], namespace["f7"](3, 4, 5, 6, x=1), namespace["C12"](3).get())
