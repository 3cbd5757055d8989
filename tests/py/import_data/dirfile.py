# Beside the directory dirfile/ (which has no __init__.py): the file is chosen.
kind = 'file'
