# A package with __init__.py wins over dirinit.py beside it.
kind = 'package'
