# A small value stack: deep recursion with large frames exhausts it first.
def wide(n):
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = n
    return wide(n + 1) + a0 + a9

for attempt in range(2):
    try:
        wide(0)
    except RuntimeError as e:
        print("value stack:", e, e.args)

def ok(n):
    return 0 if n == 0 else 1 + ok(n - 1)
print("after exhaustion a shallow call works:", ok(5))
