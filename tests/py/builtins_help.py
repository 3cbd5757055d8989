# help(): the welcome text, the module list in four columns, and what an
# object, a type or a module offers.
help()
help('modules')

class Small:
    size = 3
    label = 'small'
help(Small)
help(True)

import errno
help(errno)
