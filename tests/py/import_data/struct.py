# Never imported: struct is a built-in module that files cannot replace.
print('running struct.py')
