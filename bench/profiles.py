"""The two codec profiles, read from their records in codec/profile.hpp.

    from profiles import PROFILES
    PROFILES["2k"]["max_match"]    # 34

The benchmark scripts take the format's numbers from here, so that they
follow the one place that fixes them.
"""
import os
import re

_SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "codec", "profile.hpp")


def _read_profiles():
    with open(_SOURCE, encoding="utf-8") as f:
        source = f.read()
    profiles = {}
    for name, record in re.findall(r"CodecProfile profile_(\w+)\{([^}]*)\}", source):
        profiles[name] = {field: int(value, 0) for field, value in re.findall(r"\.(\w+) = (0x[0-9A-Fa-f]+|\d+)", record)}
    if set(profiles) != {"2k", "4k"}:
        raise RuntimeError(f"{_SOURCE}: expected the records profile_2k and profile_4k")
    return profiles


PROFILES = _read_profiles()
