from .. import x as leaf_x
