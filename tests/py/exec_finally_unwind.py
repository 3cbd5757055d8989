# A return, break or continue that runs finally bodies on its way out: the
# bodies have room for their own values above the pending action.
def f():
    for i in range(3):
        try:
            break
        finally:
            print(i, i, i, i, i, 99)
    return i
print(f())
def g():
    try:
        return 5
    finally:
        a = [1, 2, 3, 4, 5, 6, 7, 8, 9][0]
        print(a, a, a, a, a, a, a)
print(g())
def h():
    for i in range(2):
        try:
            try:
                continue
            finally:
                print('inner', i, i, i, i)
        finally:
            print('outer', i, i, i, i)
    return 'h'
print(h())
