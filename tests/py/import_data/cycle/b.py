from . import a
print('b sees a.first =', a.first, 'while a is still loading')
second = 'b'
