print('running pkg/x.py as', __name__)
name = 'pkg.x'
