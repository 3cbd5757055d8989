# Fannkuch-redux: every permutation of n items, prefix reversals done with
# slices; prints the checksum and the largest number of flips.


def fannkuch(n):
    perm = list(range(n))
    count = [0] * n
    max_flips = 0
    checksum = 0
    parity = 0
    r = n
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        p = perm[:]
        flips = 0
        k = p[0]
        while k:
            p[:k + 1] = p[k::-1]
            flips += 1
            k = p[0]
        if flips > max_flips:
            max_flips = flips
        checksum += -flips if parity else flips
        # The next permutation: rotate the first r + 1 items left, carrying
        # into higher positions as the counters run out.
        while True:
            if r == n:
                return checksum, max_flips
            first = perm[0]
            perm[:r] = perm[1:r + 1]
            perm[r] = first
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        parity ^= 1


n = 9
checksum, flips = fannkuch(n)
print(checksum)
print("Pfannkuchen(%d) = %d" % (n, flips))
