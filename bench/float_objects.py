# Floats in objects: many small point objects are made, normalised and folded
# into their componentwise maximum; float arithmetic, attribute stores and a
# lot of short-lived garbage.


class Point:
    def __init__(self, i):
        self.x = x = (i % 17) * 0.5 + 1.0
        self.y = x * 3.0 / ((i % 5) + 1.0)
        self.z = (x * x) / 2.0 - (i % 3)

    def normalize(self):
        x = self.x
        y = self.y
        z = self.z
        norm = (x * x + y * y + z * z) ** 0.5
        self.x = x / norm
        self.y = y / norm
        self.z = z / norm

    def maximize(self, other):
        self.x = self.x if self.x > other.x else other.x
        self.y = self.y if self.y > other.y else other.y
        self.z = self.z if self.z > other.z else other.z
        return self


def run(n):
    points = [Point(i) for i in range(n)]
    for p in points:
        p.normalize()
    best = points[0]
    for p in points[1:]:
        best = best.maximize(p)
    return best


for _ in range(6):
    best = run(50000)
print("%.4f %.4f %.4f" % (best.x, best.y, best.z))
