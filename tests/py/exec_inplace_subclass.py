# In-place operators on an instance of a native subclass keep the instance.
class L(list):
    def total(self):
        return sum(self)

x = L([1])
alias = x
x += [2, 3]
print(type(x).__name__, x, x.total(), x is alias)
