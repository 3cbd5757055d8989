from .. import x as parent_x
from ..x import name
from . import leaf
