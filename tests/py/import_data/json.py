# Found on sys.path before the built-in json, which may be replaced.
print('running json.py')
source = 'file'
