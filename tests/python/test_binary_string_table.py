"""The reader's table of index strings keeps apart strings that share a
hash: pairs of 16-byte strings with one hash, found by a birthday search
(string_collisions.py beside this file, which prints them), stay two keys
whichever of their two 8-byte words tells them apart."""

import pytest

import _vordapy as vp

from string_collisions import short_hash

PAIRS = {
    "second word differs": ("index:a_wAUxNouP", "index:a_fpGWweLz"),
    "first word differs": ("OzwFqLMI_index:b", "FnaDvDmh_index:b"),
}


@pytest.mark.parametrize("pair", PAIRS.values(), ids=PAIRS.keys())
def test_strings_with_one_hash_stay_two_keys(pair):
    a, b = pair
    # Still a collision of the hash as string_collisions.py computes it;
    # should string_table.h hash otherwise, that script and these pairs
    # follow it.
    assert len(a) == len(b) == 16 and short_hash(a) == short_hash(b)
    data = {
        "one part": {a: 1, b: 2},
        "two parts": {(a, 1): 1.5, (b, 1): 2.5, (a, 2): 3.5},
        "three parts": {(1, b, a): "x", (1, a, b): "y"},
    }
    assert vp.from_binary(vp.to_binary(data)) == data
