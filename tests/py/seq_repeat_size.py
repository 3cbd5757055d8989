# Regression: repetition sizes are checked before anything is allocated. An
# item count that fits a signed word can still overflow the byte size of the
# array on a 32-bit machine; that must be a MemoryError, never an allocation
# of the wrapped size. Counts beyond a signed word are an OverflowError.
def check(f):
    try:
        r = f()
        print(type(r).__name__, len(r))
    except Exception as e:
        print(type(e).__name__, e.args[0][:25] if e.args else '')

check(lambda: [0, 0] * (2 ** 29 + 1))
check(lambda: (0, 0) * (2 ** 29 + 1))
check(lambda: [0] * (2 ** 30))
check(lambda: [0, 0, 0, 0] * (2 ** 28))
check(lambda: [0, 0] * (2 ** 30 + 1))
check(lambda: (0, 0) * (2 ** 30 + 1))
check(lambda: [1] * (2 ** 40))
check(lambda: (1,) * (2 ** 40))
check(lambda: [] * (2 ** 40))
check(lambda: () * (2 ** 40))
check(lambda: [1] * -(2 ** 40))
check(lambda: (2 ** 29 + 1) * [0, 0])

# In-place repetition leaves the list as it was when the size is refused.
l = [1, 2]
try:
    l *= 2 ** 29 + 1
except MemoryError:
    print('MemoryError', l)
try:
    l *= 2 ** 31
except OverflowError:
    print('OverflowError', l)
l *= 3
print(l)
