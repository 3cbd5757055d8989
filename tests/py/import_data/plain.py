print('running plain.py as', __name__)
value = 7
