# The common paths allocate nothing: loops over ranges and lists, method calls,
# plain calls and super() calls leave the heap's use unchanged.
import gc

class Base:
    def m(self):
        return 1

class Derived(Base):
    def m(self):
        return super().m() + 1

def f(a, b):
    return a

items = [1, 2, 3]
o = Derived()

def measure(label, body):
    gc.collect()
    before = gc.mem_alloc()
    body()
    after = gc.mem_alloc()
    print(label, after - before)

def range_loop():
    for i in range(1000):
        pass

def list_loop():
    for _ in range(100):
        for x in items:
            pass

def method_calls():
    for i in range(1000):
        o.m()

def plain_calls():
    for i in range(1000):
        f(i, i)

for label, body in (("range loop", range_loop), ("list loop", list_loop),
                    ("method and super calls", method_calls), ("plain calls", plain_calls)):
    body()
    measure(label, body)
