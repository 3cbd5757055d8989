first = 'a'
from . import b
print('a sees b.second =', b.second)
