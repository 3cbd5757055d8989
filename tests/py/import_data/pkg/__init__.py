print('running pkg/__init__.py as', __name__)
from . import x
