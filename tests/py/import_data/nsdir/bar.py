print('running nsdir/bar.py as', __name__)
