# Dict-heavy word counting: lines of generated text are split into words,
# which are counted in a dict by word, by length and by first letter; the most
# frequent words are listed at the end.

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po", "an", "el"]


def make_line(x, n):
    words = []
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        w = SYLLABLES[x % 12] + SYLLABLES[(x >> 4) % 12]
        if x & 0x300 == 0x300:
            w += SYLLABLES[(x >> 10) % 12]
        words.append(w)
    return x, " ".join(words)


def count(lines):
    counts = {}
    by_length = {}
    by_letter = {}
    for line in lines:
        for w in line.split():
            counts[w] = counts.get(w, 0) + 1
            n = len(w)
            if n in by_length:
                by_length[n] += 1
            else:
                by_length[n] = 1
            c = w[0]
            by_letter[c] = by_letter.get(c, 0) + 1
    return counts, by_length, by_letter


x = 1
lines = []
for _ in range(2000):
    x, line = make_line(x, 12)
    lines.append(line)
for _ in range(30):
    counts, by_length, by_letter = count(lines)
print(len(counts), sum(counts.values()))
print(sorted(by_length.items()))
print(sorted(by_letter.items()))
for word, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:8]:
    print(word, n)
