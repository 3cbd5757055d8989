# With a large value stack, unbounded recursion is stopped by the native stack
# check; the program catches the error and goes on.
def deep(n):
    return deep(n + 1)

for attempt in range(2):
    try:
        deep(0)
    except RuntimeError as e:
        print("recursion:", e)

class Nested:
    def __init__(self, depth):
        self.child = Nested(depth - 1) if depth else None
    def __repr__(self):
        return "N(" + repr(self.child) + ")"

try:
    repr(Nested(100000))
except RuntimeError as e:
    print("printing:", e)

t = ()
for i in range(100000):
    t = (t,)
try:
    s = repr(t)
except RuntimeError as e:
    print("nested tuple:", e)
try:
    t == t[0]
except RuntimeError as e:
    print("nested equality:", e)
print("the program continues")
