# Small-integer arithmetic in loops: a congruential generator, greatest common
# divisors, digit sums and a sieve, all within the 31-bit small-integer range.


def lcg_mix(n):
    x = 1
    acc = 0
    for i in range(n):
        x = (x * 75 + 74) % 65537
        acc = (acc + (x ^ i)) & 0xFFFFFF
    return acc


def gcd_sum(n):
    total = 0
    for a in range(1, n):
        b = n * 7 + 3
        while b:
            a, b = b, a % b
        total += a
    return total


def digit_sums(n):
    total = 0
    for i in range(n):
        while i:
            total += i % 10
            i //= 10
    return total


def sieve(n):
    flags = [True] * (n + 1)
    flags[0] = flags[1] = False
    i = 2
    while i * i <= n:
        if flags[i]:
            j = i * i
            while j <= n:
                flags[j] = False
                j += i
        i += 1
    count = 0
    for f in flags:
        if f:
            count += 1
    return count


print(lcg_mix(1000000))
print(gcd_sum(300000))
print(digit_sums(300000))
print(sieve(600000))
