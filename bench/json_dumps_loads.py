# JSON: records of nested lists and dicts are encoded with json.dumps and read
# back with json.loads. A plain dict keeps no insertion order here, so the
# checks are independent of key order: text lengths and values read back.
import json


def make_record(i):
    return {
        "id": i,
        "name": "user%d" % i,
        "active": i % 3 == 0,
        "score": (i % 200) + 0.5,
        "tags": ["t%d" % (i % 7), "g%d" % (i % 11), None],
        "pos": [i % 640, i % 480, -(i % 17)],
        "meta": {"level": i % 9, "note": "line\n\"quoted\"" if i % 5 == 0 else "plain"},
    }


def run(n):
    records = [make_record(i) for i in range(n)]
    total_len = 0
    checks = 0
    for start in range(0, n, 50):
        chunk = records[start:start + 50]
        text = json.dumps(chunk)
        total_len += len(text)
        back = json.loads(text)
        for a, b in zip(chunk, back):
            if a == b:
                checks += 1
        checks += len(json.loads(json.dumps(back[0]["tags"])))
    compact = json.dumps(records[:10], separators=(",", ":"))
    return total_len, checks, len(compact)


for _ in range(10):
    result = run(4000)
print(result)
