"""Pairs of 16-byte ASCII strings on which the reader's table of index
strings (src/binary_format/string_table.h) computes the same hash: one pair
that differs only in its second 8-byte word, one that differs only in its
first. Found by a birthday search over the hash as that header computes
it; test_binary_string_table.py keeps the pairs this prints.

    python3 string_collisions.py
"""

import random
import string

MASK = (1 << 64) - 1


def rotl(value, bits):
    return ((value << bits) | (value >> (64 - bits))) & MASK


def short_hash(text):
    """string_table::short_hash of the key of `text` (16 bytes at most):
    its two little-endian words, zero-filled, and its length."""
    data = text.encode().ljust(16, b"\0")
    lo, hi = int.from_bytes(data[:8], "little"), int.from_bytes(data[8:], "little")
    mixed = (lo ^ rotl(hi * 0x9E3779B97F4A7C15 & MASK, 29) ^ len(text.encode())) * 0xD6E8FEB86659FD93 & MASK
    return mixed >> 32


def birthday_pair(make, seed):
    """Two different texts make(random 8 letters) with the same hash."""
    rng = random.Random(seed)
    seen = {}
    while True:
        text = make("".join(rng.choice(string.ascii_letters) for _ in range(8)))
        other = seen.setdefault(short_hash(text), text)
        if other != text:
            return other, text


def second_word_pair():
    return birthday_pair(lambda word: "index:a" + "_" + word, 1)


def first_word_pair():
    return birthday_pair(lambda word: word + "_index:b", 2)


if __name__ == "__main__":
    print(second_word_pair())
    print(first_word_pair())
