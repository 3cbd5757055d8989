# String building and formatting: %-formatting, str.format, f-strings, joins,
# concatenation, splitting, replacing and searching.


def build_report(start, n):
    lines = []
    for i in range(start, start + n):
        name = "item%d" % i
        lines.append("%-10s|%6d|%08x|%s" % (name, i * 7, i * 2654435 & 0xFFFFFF, "yes" if i % 3 else "no"))
        lines.append("{0:>8}:{1:<5}:{2}".format(name, i % 1000, name.upper()))
        lines.append(f"{name}={i % 97:03d};{len(name)}")
    return "\n".join(lines)


def transform(text):
    total = 0
    for line in text.split("\n"):
        parts = line.replace("|", " ").replace(":", " ").split()
        total += len(parts)
        if line.startswith("item1"):
            total += 1
        total += line.find("=") + line.count("0")
    return total


def concat(n):
    s = ""
    for i in range(n):
        s += str(i % 10)
        if len(s) > 1000:
            s = s[500:]
    return s


length = 0
total = 0
for start in range(0, 50000, 1000):
    report = build_report(start, 1000)
    length += len(report)
    total += transform(report)
print(length)
print(total)
print(concat(300000)[:40])
