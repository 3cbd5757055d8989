# Prelude signatures for each kind of parameter, and a closure with a cell.
def plain(a, b):
    return b

def defaults(a, b=1, c=2):
    return a

def star(*args, **kwargs):
    return args

def kwonly(a, *, k, j=3):
    return k

def outer(x):
    def inner():
        return x
    return inner
