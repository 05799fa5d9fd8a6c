"""A short tour of the Vorda binary data format from Python."""

import os
import tempfile

import _vordapy as vp

data = {
    "Demand": [120.0, 80.5, 95.25],  # a sequence: keyed 1, 2, 3
    "Cities": {"Oslo", "Lyon"},  # a set
    "Distance": {("Oslo", "Lyon"): 2207.5, ("Lyon", "Oslo"): 2207.5},
    "MaxTrucks": 12,
    "Name": "winter plan",
}

blob = vp.to_binary(data)
print(f"to_binary: {len(blob)} bytes: {blob[:24].hex(' ')} ...")

back = vp.from_binary(blob)
for name, value in back.items():
    print(f"  {name:10} -> {value!r}")

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "plan.bin")
    vp.write_binary(path, data)
    assert vp.read_binary(path) == back
    print(f"write_binary/read_binary: {os.path.getsize(path)} bytes in {os.path.basename(path)}, same data")
